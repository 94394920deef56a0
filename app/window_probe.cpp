#include "window_probe.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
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

// Counts the keys the program has taken (pressed, modifiers left out), so a
// driver knows when the keys it sent have all been handled. Every press is
// first offered as a shortcut, also one that a shortcut then takes; the
// offer is seen once per widget it travels through, its time stamp tells
// repeats.
class KeyCounter : public QObject {
  public:
    explicit KeyCounter(QObject* parent) : QObject(parent) {}
    long long Count() const { return count_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::ShortcutOverride) {
            auto* k = static_cast<QKeyEvent*>(e);
            const bool modifier = k->key() == Qt::Key_Shift || k->key() == Qt::Key_Control ||
                                  k->key() == Qt::Key_Alt || k->key() == Qt::Key_Meta;
            if (!modifier && !k->isAutoRepeat() && (k->timestamp() != lastStamp_ || k->key() != lastKey_)) {
                lastStamp_ = k->timestamp();
                lastKey_ = k->key();
                ++count_;
            }
        }
        return QObject::eventFilter(watched, e);
    }

  private:
    long long count_ = 0;
    quint64 lastStamp_ = 0;
    int lastKey_ = 0;
};

QString OneLine(QString s) {
    return s.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
}

// One "key=value" line each: the link, the keys taken, the message pane, the open modal
// window (title and, for a message box, its text), the list's entries in
// order and the selected ones.
QString Snapshot(CMainFrame* frame, CRowListDoc* doc, const KeyCounter& keys) {
    QString out;
    auto line = [&](const char* key, const QString& value) {
        out += QLatin1String(key) + QLatin1Char('=') + OneLine(value) + QLatin1Char('\n');
    };
    line("connected", QString::number(doc->IsConnected() ? 1 : 0));
    line("busy", QString::number(doc->IsBusyNoWait() ? 1 : 0));
    line("card", QString::number(doc->IsCardView() ? 1 : 0));
    line("keys", QString::number(keys.Count()));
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
    // Where the first selected entry is on the screen (for pointer drags).
    if (QList<int> sel = view->SelectedPositions(); !sel.isEmpty()) {
        QAbstractItemView* v = view->CurrentView();
        const QRect r = v->visualRect(model->index(sel.first(), 0));
        if (r.isValid()) {
            const QPoint at = v->viewport()->mapToGlobal(r.center());
            line("selected_at", QStringLiteral("%1 %2").arg(at.x()).arg(at.y()));
        }
    }
    return out;
}

}  // namespace

void StartWindowProbe(CMainFrame* frame, CRowListDoc* doc) {
    const QString path = qEnvironmentVariable("TALLOW_WINDOW_PROBE");
    if (path.isEmpty()) return;
    auto* keys = new KeyCounter(frame);
    qApp->installEventFilter(keys);
    auto* timer = new QTimer(frame);
    auto last = std::make_shared<QString>();
    QObject::connect(timer, &QTimer::timeout, frame, [frame, doc, keys, path, last] {
        const QString now = Snapshot(frame, doc, *keys);
        if (now == *last) return;
        // Whole snapshots only: a reader never sees half of one.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(now.toUtf8());
        if (file.commit()) *last = now;
    });
    timer->start(kProbeIntervalMs);
}
