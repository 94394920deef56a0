#include "file_watch.h"

#include "app_strings.h"
#include "platform/file_watcher.h"
#include "question_dialog.h"
#include "row_list_doc.h"

QuestionBox& ReloadQuestionBox() {
    static QuestionBox box = [](QWidget* parent, const QString& text) {
        CQuestionDlg box(text, parent);
        return box.exec() == CQuestionDlg::kYes;
    };
    return box;
}

bool AskReload(std::uint32_t id, const QString& question, QWidget* parent) {
    const std::optional<std::string> path = platform::ProgramFileWatcher().WatchedPath(id);
    if (!path) return false;
    const QString asked = question.isEmpty() ? Str(str::kReloadQuestion) : question;
    return ReloadQuestionBox()(parent, QStringLiteral("%1\n\n%2").arg(QString::fromStdString(*path), asked));
}

void CRowListDoc::StartFileWatch(const std::string& path) {
    StopFileWatch();
    // The watcher thread hands the notice to the user-interface thread; a
    // notice still queued when the document goes is dropped with it.
    watchId_ = platform::ProgramFileWatcher().StartWatch(path, [this](std::uint32_t id,
                                                                      const std::string& p) {
        QMetaObject::invokeMethod(
            this, [this, id, p] { emit FileModified(id, QString::fromStdString(p)); }, Qt::QueuedConnection);
    });
}

void CRowListDoc::StopFileWatch() {
    if (watchId_ != 0) platform::ProgramFileWatcher().StopWatch(watchId_);
    watchId_ = 0;
}
