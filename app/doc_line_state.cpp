// The document's view of the line: why a port cannot be used, a link that
// broke, a list that could not be read completely, the progress of a list
// read, and the user's Disconnect that waits for the worker without
// blocking the window.
#include <QTimer>

#include "app_strings.h"
#include "row_list_doc.h"

void CRowListDoc::SetLineTrouble(const QString& text, bool tellUser) {
    if (text == lineTrouble_ && !tellUser) return;
    lineTrouble_ = text;
    emit LineTroubleChanged(lineTrouble_, tellUser && !text.isEmpty());
}

void CRowListDoc::CheckLine() {
    if (!connection_ || connected_) return;
    // The reason is in the user's language already; the call that failed
    // (pi_bind, pi_accept) means nothing to the user.
    const std::string reason = connection_->LastReason();
    const bool tell = tellNextTrouble_;
    tellNextTrouble_ = false;
    if (!reason.empty())
        SetLineTrouble(QString::fromStdString(reason), tell);
    else if (!connection_->IsOpen())
        SetLineTrouble(FormatStr(str::kPortCannotOpen, {PortName(), ""}), tell);
}

void CRowListDoc::LinkLost() {
    const QString text = Str(str::kLinkLost);
    // Set first: the rebuild after the disconnect shows it in the row.
    lineTrouble_ = text;
    Disconnect();
    emit LineTroubleChanged(text, false);
}

bool CRowListDoc::LinkStillGood() {
    if (!connection_ || !connected_) return false;
    if (!connection_->IsLinkBroken()) return true;
    LinkLost();
    return false;
}

bool CRowListDoc::ListProgress(int* done, int* expected) const {
    if (!readingList_ || !connection_) return false;
    *done = connection_->itemDone.load();
    *expected = expectedListSize_ >= *done ? expectedListSize_ : 0;
    return true;
}

void CRowListDoc::RequestDisconnect() {
    SetLineTrouble(QString());
    if (disconnecting_) return;
    if (!connected_ || !runner_->HasWorkerThread()) {
        Disconnect();
        return;
    }
    // The worker stops after its current request; its end finishes the
    // disconnect (OnWorkerDone). One that does not end in time is left to
    // run into the closed line.
    disconnecting_ = true;
    DropWaitingCommand();
    runner_->Cancel();
    SetWaitCursor(true);
    emit UpdateAllViews(kHintStateOnly);
    const unsigned generation = runner_->Generation();
    QTimer::singleShot(timing_.workerStopRound * timing_.workerStopRounds, this, [this, generation] {
        if (!disconnecting_ || !runner_->IsCurrent(generation)) return;
        const int rounds = timing_.workerStopRounds;
        timing_.workerStopRounds = 1;  // waited long enough already
        FinishDisconnect();
        timing_.workerStopRounds = rounds;
    });
}

void CRowListDoc::FinishDisconnect() {
    disconnecting_ = false;
    SetWaitCursor(false);
    Disconnect();
}

void CRowListDoc::SetWaitCursor(bool on) {
    if (!on && waitCursorDepth_ == 0) return;
    waitCursorDepth_ += on ? 1 : -1;
    emit WaitCursor(on);
}
