// Another program of the desktop for the real-X checks of drag and drop and
// the clipboard (the drag and drop and clipboard flows of tests/window):
//   desktop_peer target OUT    a window that takes dropped files: it writes
//                              their paths to OUT and copies them into OUT.d
//   desktop_peer source FILE   a window that drags FILE when the mouse is
//                              pressed in it and moved
//   desktop_peer copy FILE...  puts the files on the clipboard as a file
//                              manager does and keeps them there
//   desktop_peer paste OUT     writes the files the clipboard names to OUT
//                              and copies them into OUT.d, then ends
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace {

constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";

// Writes the paths to `out` and a copy of each file into out.d (the
// sender may remove its files once the transfer has ended).
void Record(const QList<QUrl>& urls, const QString& out) {
    QDir().mkpath(out + QStringLiteral(".d"));
    QFile list(out + QStringLiteral(".tmp"));
    if (!list.open(QIODevice::WriteOnly)) return;
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        list.write(path.toUtf8() + '\n');
        QFile::copy(path, out + QStringLiteral(".d/") + QFileInfo(path).fileName());
    }
    list.close();
    QFile::remove(out);
    QFile::rename(out + QStringLiteral(".tmp"), out);
}

class Window : public QLabel {
  public:
    Window(const QString& text, QString out, QString source)
        : QLabel(text), out_(std::move(out)), source_(std::move(source)) {
        setObjectName(QStringLiteral("DesktopPeer"));
        setAlignment(Qt::AlignCenter);
        setAcceptDrops(!out_.isEmpty());
        resize(300, 200);
    }

  protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override {
        e->acceptProposedAction();
        Record(e->mimeData()->urls(), out_);
        setText(QStringLiteral("dropped %1").arg(e->mimeData()->urls().size()));
    }
    void mousePressEvent(QMouseEvent*) override { pressed_ = true; }
    void mouseMoveEvent(QMouseEvent*) override {
        if (!pressed_ || source_.isEmpty()) return;
        pressed_ = false;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(source_)});
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
    }

  private:
    QString out_;
    QString source_;
    bool pressed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: desktop_peer target OUT | source FILE | copy FILE... | paste OUT\n");
        return 2;
    }
    const QString mode = args[1];
    if (mode == QLatin1String("target") || mode == QLatin1String("source")) {
        const bool target = mode == QLatin1String("target");
        Window w(target ? QStringLiteral("drop here") : QStringLiteral("drag from here"),
                 target ? args[2] : QString(), target ? QString() : QFileInfo(args[2]).absoluteFilePath());
        w.setWindowTitle(QStringLiteral("desktop_peer ") + mode);
        w.show();
        return app.exec();
    }
    if (mode == QLatin1String("copy")) {
        QList<QUrl> urls;
        QByteArray text = "copy";
        for (int i = 2; i < args.size(); ++i) {
            urls << QUrl::fromLocalFile(QFileInfo(args[i]).absoluteFilePath());
            text += '\n' + urls.back().toEncoded();
        }
        auto* data = new QMimeData;
        data->setUrls(urls);
        data->setData(QLatin1String(kCopiedFiles), text);
        QGuiApplication::clipboard()->setMimeData(data);
        // The driver waits for this line before it pastes.
        std::printf("copied\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (mode == QLatin1String("paste")) {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QList<QUrl> urls;
        const QList<QByteArray> lines = data->data(QLatin1String(kCopiedFiles)).split('\n');
        for (int i = 1; i < lines.size(); ++i) urls << QUrl::fromEncoded(lines[i]);
        if (urls.isEmpty()) urls = data->urls();
        Record(urls, args[2]);
        return urls.isEmpty() ? 1 : 0;
    }
    return 2;
}
