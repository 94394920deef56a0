#include "window_probe.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSaveFile>
#include <QTimer>
#include <memory>

#include "app_strings.h"
#include "main_frame.h"
#include "row_list_doc.h"
#include "row_list_model.h"
#include "row_list_view.h"

namespace {

constexpr int kProbeIntervalMs = 100;

QString OneLine(QString s) {
    return s.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
}

// One "key=value" line each: the link, the message pane, the open modal
// window (title and, for a message box, its text), the list's entries in
// order and the selected ones.
QString Snapshot(CMainFrame* frame, CRowListDoc* doc) {
    QString out;
    auto line = [&](const char* key, const QString& value) {
        out += QLatin1String(key) + QLatin1Char('=') + OneLine(value) + QLatin1Char('\n');
    };
    line("connected", QString::number(doc->IsConnected() ? 1 : 0));
    line("busy", QString::number(doc->IsBusyNoWait() ? 1 : 0));
    line("card", QString::number(doc->IsCardView() ? 1 : 0));
    line("status", frame->StatusText());
    line("idle", frame->IdleText());
    if (QWidget* focus = QApplication::focusWidget()) {
        line("focus", QString::fromLatin1(focus->metaObject()->className()));
        if (auto* edit = qobject_cast<QLineEdit*>(focus)) line("focus_text", edit->text());
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
        line("modal", modal->windowTitle());
        if (auto* box = qobject_cast<QMessageBox*>(modal)) line("modal_text", box->text());
    }
    CRowListView* view = frame->View();
    const CRowListModel* model = view->Model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const device::RowItem* row = doc->FindRowByIndex(model->Entry(i).rowIndex);
        if (row) line("row", PalmText(row->Name()));
    }
    for (const device::RowItem* row : view->SelectedRows()) line("selected", PalmText(row->Name()));
    return out;
}

}  // namespace

void StartWindowProbe(CMainFrame* frame, CRowListDoc* doc) {
    const QString path = qEnvironmentVariable("TALLOW_WINDOW_PROBE");
    if (path.isEmpty()) return;
    auto* timer = new QTimer(frame);
    auto last = std::make_shared<QString>();
    QObject::connect(timer, &QTimer::timeout, frame, [frame, doc, path, last] {
        const QString now = Snapshot(frame, doc);
        if (now == *last) return;
        // Whole snapshots only: a reader never sees half of one.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(now.toUtf8());
        if (file.commit()) *last = now;
    });
    timer->start(kProbeIntervalMs);
}
