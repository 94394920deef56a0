// Files named when the program starts: a double-click on a handheld file in
// a file manager, or its "Install to handheld" entry, runs the program with
// the files (or hands them to the program already running). They wait until
// the handheld is connected and idle, then go up as a drop of them would.
#include <QFileInfo>

#include "app_strings.h"
#include "main_frame.h"
#include "row_list_doc.h"

void CMainFrame::QueueUploads(const QStringList& files) {
    for (const QString& f : files) {
        const QFileInfo info(f);
        if (!info.isFile()) continue;
        const QString path = info.absoluteFilePath();
        if (!startFiles_.contains(path)) startFiles_ << path;
    }
    if (startFiles_.isEmpty()) return;
    if (!doc_->IsConnected()) SetStatusText(FormatStr(str::kFilesWaitForHandheld, {int(startFiles_.size())}));
    UploadQueuedFiles();
}

void CMainFrame::UploadQueuedFiles() {
    if (startFiles_.isEmpty() || !doc_->IsConnected() || doc_->IsBusy()) return;
    const QStringList files = std::exchange(startFiles_, {});
    DropFiles(files);
}
