/*
 * Watches a file for a document, asks whether a changed file is to be taken back, and renames a
 * converted database on disk. A change reaches the document as a queued FileModified signal
 * carrying the watch id, and AskReload looks the path up again by that id.
 */
#include "file_watch.h"

#include <filesystem>

#include "app_strings.h"
#include "palmdata/palm_db_file.h"
#include "platform/file_watcher.h"
#include "question_dialog.h"
#include "row_list_doc.h"

QuestionBox& ReloadQuestionBox() {
    // Returned by reference, so assigning to the result replaces the box for all later calls of
    // AskReload.
    static QuestionBox box = [](QWidget* parent, const QString& text) {
        CQuestionDlg box(text, parent);
        return box.exec() == CQuestionDlg::kYes;
    };
    return box;
}

bool AskReload(std::uint32_t id, const QString& question, QWidget* parent) {
    const std::optional<std::string> path = platform::ProgramFileWatcher().WatchedPath(id);
    // The watch may have ended between the notice and this call; then there is nothing to ask
    // about.
    if (!path) return false;
    const QString asked = question.isEmpty() ? Str(str::kReloadQuestion) : question;
    return ReloadQuestionBox()(parent, QStringLiteral("%1\n\n%2").arg(QString::fromStdString(*path), asked));
}

bool RenameConvertedDatabase(const std::string& file, const std::string& name) {
    palm::PalmDbFile db;
    if (!db.Open(std::filesystem::path(file))) return false;
    // This changes the database object; the file itself is replaced by the rename at the end,
    // within the same folder.
    db.SetName(name);
    // Written beside it first: a failed write leaves the module's file whole.
    const std::filesystem::path renamed = file + ".renamed";
    if (!db.SaveAs(renamed)) {
        std::error_code ignored;
        std::filesystem::remove(renamed, ignored);
        return false;
    }
    std::error_code error;
    std::filesystem::rename(renamed, file, error);
    return !error;
}

void CRowListDoc::StartFileWatch(const std::string& path) {
    // The document holds one watch id, so the old watch must end before its id is overwritten.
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
    // Zero means no watch, which makes a second stop harmless.
    watchId_ = 0;
}
