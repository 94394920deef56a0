// The parts every worker shares: the error box, the connection notice and
// the recorded command number.

#include <cstdlib>
#include <thread>

#include "device/device_connection.h"
#include "device/settings_keys.h"
#include "device/worker_internal.h"
#include "device/workers.h"
#include "palmdata/strings.h"

namespace device {

std::string DeviceErrorMessage(int code, const std::string& subject) {
    return DeviceErrorMessage(DeviceError::Handheld(code), subject);
}

int ReportDeviceError(WorkerHost& host, DeviceConnection* connection, int code, const std::string& subject,
                      BoxStyle style, std::chrono::milliseconds step, int keepAliveEvery) {
    return ReportDeviceError(host, connection, DeviceError::Handheld(code), subject, style, step,
                             keepAliveEvery);
}

// Blocks the calling worker until the box is answered and returns the button. The wait is cut into
// slices of step so that the link can be kept alive meanwhile.
int ReportDeviceError(WorkerHost& host, DeviceConnection* connection, const DeviceError& error,
                      const std::string& subject, BoxStyle style, std::chrono::milliseconds step,
                      int keepAliveEvery) {
    // A request that failed because the link broke has no handheld error:
    // whatever it returned (-1, or a card request's -0x2A01) is the lost link.
    const bool linkLost = error.kind == DeviceErrorKind::kHandheld && error.code < 0 && connection &&
                          connection->IsLinkBroken();
    const std::string message = DeviceErrorMessage(linkLost ? DeviceError::LinkLost() : error, subject);
    std::future<int> answer = host.ShowErrorBox(message, style);
    // Without a valid future there is no answer to wait for, and waiting on it would be undefined,
    // so this counts as OK.
    if (!answer.valid()) return kButtonOk;
    int sleeps = 0;
    while (answer.wait_for(step) != std::future_status::ready) {
        // Testing keepAliveEvery first also prevents a modulo by zero; zero or less turns
        // keep-alives off. With a step of 100 ms and a value of 50, one goes out about every 5
        // seconds.
        if (keepAliveEvery > 0 && ++sleeps % keepAliveEvery == 0 && connection) connection->KeepAlive();
    }
    return answer.get();
}

void ShowConnectionNotice(WorkerServices& host, DeviceConnection& connection) {
    if (ReadSetting(host, setting::kShowConnectionOnDevice) == 0) return;
    // The handheld's screen changes only with what the desktop sends: when
    // nothing went over the link since the notice was drawn (a backup that
    // found nothing to copy), it is still there as drawn.
    auto linkBytes = [&connection] { return connection.BytesSent() + connection.BytesReceived(); };
    if (connection.noticeDrawnAt.load() == linkBytes()) return;
    // Padding adds two spaces at a time, so a short text ends at 50 or 51 characters: 18 grows to
    // 50, 17 to 51.
    std::string text = palm::LoadString(palm::str::kConnectionActive);
    while (text.size() < 50) text += "  ";
    connection.ShowTextOnHandheld(text, 0, 28);
    connection.ShowTextOnHandheld(std::string(50, ' '), 0, 38);
    // Counted after both rows are sent, so the notice's own traffic is included. A total taken
    // earlier would differ at the next call and force a redraw on an idle link.
    connection.noticeDrawnAt = linkBytes();
}

// Returns string literals, which the caller must not free; a value outside the four cases gives an
// empty string.
const char* ItemStatusText(ItemStatus status) {
    switch (status) {
        case ItemStatus::kDone:
            return "done";
        case ItemStatus::kFailed:
            return "failed";
        case ItemStatus::kSkipped:
            return "skipped";
        case ItemStatus::kCancelled:
            return "cancelled";
    }
    return "";
}

void ItemDone(SharedState& state, int row, std::string subject, std::optional<RowItem> produced) {
    state.outcomes.push_back(ItemOutcome{row, ItemStatus::kDone, 0, std::move(subject), std::move(produced)});
}

// Keeps the reason code with the outcome but shows no box, unlike a failure.
void ItemSkipped(SharedState& state, int row, std::string subject, int code) {
    state.outcomes.push_back(ItemOutcome{row, ItemStatus::kSkipped, code, std::move(subject), std::nullopt});
}

int ItemFailed(SharedState& state, WorkerHost& host, DeviceConnection* connection, int code,
               const std::string& subject, int row, BoxStyle style) {
    return ItemFailed(state, host, connection, DeviceError::Handheld(code), subject, row, style);
}

// Records the outcome before showing the box, so the entry exists while the user is still
// deciding. After a cancel it records kCancelled, shows nothing and returns OK at once.
int ItemFailed(SharedState& state, WorkerHost& host, DeviceConnection* connection, const DeviceError& error,
               const std::string& subject, int row, BoxStyle style) {
    // Taken from the error as passed in: if the box reports a lost link instead, the outcome still
    // holds the original code.
    const int code = error.OutcomeCode();
    if (connection && connection->Cancelled()) {
        state.outcomes.push_back(ItemOutcome{row, ItemStatus::kCancelled, code, subject, std::nullopt});
        return kButtonOk;
    }
    state.outcomes.push_back(ItemOutcome{row, ItemStatus::kFailed, code, subject, std::nullopt});
    return ReportDeviceError(host, connection, error, subject, style);
}

void RecordCommand(WorkerServices& host, int command) {
    WriteSetting(host, setting::kCurrentCommand, command);
}

}  // namespace device
