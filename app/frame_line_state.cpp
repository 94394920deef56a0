// What the frame shows of the line: the connection text of status pane 1
// always agrees with the list (connected, connecting, the line's trouble,
// a command waiting for background work, a disconnect under way), list
// reads show their progress, and a trouble with a port the user has just
// chosen is told once in a message.
#include <QMessageBox>

#include "app_strings.h"
#include "main_frame.h"
#include "row_list_doc.h"
#include "row_list_view.h"

void CMainFrame::ConnectLineState() {
    connect(doc_, &CRowListDoc::WaitingForWorker, this, [this](bool) { ShowLinkState(); });
    connect(doc_, &CRowListDoc::UpdateAllViews, this, [this](int) {
        if (doc_->Disconnecting()) ShowLinkState();
    });
    connect(doc_, &CRowListDoc::LineTroubleChanged, this, [this](const QString& text, bool tellUser) {
        if (view_->ShowingNotConnected()) view_->ShowNotConnected();
        ShowLinkState();
        if (tellUser) TellLineTrouble(text);
    });
}

void CMainFrame::ShowLinkState() {
    int done = 0, expected = 0;
    if (doc_->Disconnecting())
        SetStatusText(str::kStatusDisconnecting);
    else if (!doc_->IsConnected())
        SetStatusText(view_->NotConnectedText());
    else if (doc_->CommandWaiting())
        SetStatusText(str::kStatusWaitingForWorker);
    else if (doc_->ListProgress(&done, &expected))
        SetStatusText(expected > 0 ? FormatStr(str::kReadingListOf, {done, expected})
                                   : FormatStr(str::kReadingList, {done}));
    else if (view_->ShowingNotConnected())
        SetStatusText(view_->NotConnectedText());
    else if (!doc_->LineTrouble().isEmpty())
        SetStatusText(doc_->LineTrouble());
    else
        SetStatusText(FormatStr(str::kConnectedToDevice, {doc_->PortName(), doc_->UserName()}));
}

void CMainFrame::ShowListProgress() {
    int done = 0, expected = 0;
    if (doc_->ListProgress(&done, &expected) && !doc_->Disconnecting()) ShowLinkState();
}

void CMainFrame::TellLineTrouble(const QString& text) {
    // Not modal for the timer's sake: the polling goes on behind it.
    auto* box = new QMessageBox(QMessageBox::Warning, AppTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("LineTroubleBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
