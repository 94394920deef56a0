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

// Install results that are not DLP errors: a text that says what happened
// instead of an empty one.
static std::string InstallResultText(int code) {
    switch (code) {
        case 3:
            return palm::LoadString(palm::str::kHandheldReportedError);
        case 4:
            return palm::LoadString(palm::str::kConnectionLost);
        case 10:
            return palm::LoadString(palm::str::kDatabaseNotCreated);
        default:
            return std::string();
    }
}

std::string DeviceErrorMessage(int code, const std::string& subject) {
    std::string errorText = code < 0 ? palm::DlpErrorText(code) : InstallResultText(code);
    long long magnitude = code < 0 ? -static_cast<long long>(code) : code;
    return palm::FormatString(palm::str::kDeviceError,
                              {subject, errorText, magnitude, static_cast<unsigned long long>(magnitude)});
}

int ReportDeviceError(WorkerHost& host, DeviceConnection* connection, int code, const std::string& subject,
                      BoxStyle style, std::chrono::milliseconds step, int keepAliveEvery) {
    std::string message = DeviceErrorMessage(code, subject);
    if (code == -1 && connection && connection->IsLinkBroken()) {
        // -1 is also the link's failure: say so rather than "General System error".
        message = palm::FormatString(palm::str::kDeviceError,
                                     {subject, palm::LoadString(palm::str::kConnectionLost), 1LL, 1ULL});
    }
    std::future<int> answer = host.ShowErrorBox(message, style);
    if (!answer.valid()) return kButtonOk;
    int sleeps = 0;
    while (answer.wait_for(step) != std::future_status::ready) {
        if (keepAliveEvery > 0 && ++sleeps % keepAliveEvery == 0 && connection) connection->KeepAlive();
    }
    return answer.get();
}

void ShowConnectionNotice(WorkerServices& host, DeviceConnection& connection) {
    if (ReadSetting(host, setting::kShowConnectionOnDevice) == 0) return;
    std::string text = palm::LoadString(palm::str::kConnectionActive);
    while (text.size() < 50) text += "  ";
    connection.ShowTextOnHandheld(text, 0, 28);
    connection.ShowTextOnHandheld(std::string(50, ' '), 0, 38);
}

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

void ItemSkipped(SharedState& state, int row, std::string subject, int code) {
    state.outcomes.push_back(ItemOutcome{row, ItemStatus::kSkipped, code, std::move(subject), std::nullopt});
}

int ItemFailed(SharedState& state, WorkerHost& host, DeviceConnection* connection, int code,
               const std::string& subject, int row, BoxStyle style) {
    if (connection && connection->Cancelled()) {
        state.outcomes.push_back(ItemOutcome{row, ItemStatus::kCancelled, code, subject, std::nullopt});
        return kButtonOk;
    }
    state.outcomes.push_back(ItemOutcome{row, ItemStatus::kFailed, code, subject, std::nullopt});
    return ReportDeviceError(host, connection, code, subject, style);
}

void RecordCommand(WorkerServices& host, int command) {
    WriteSetting(host, setting::kCurrentCommand, command);
}

}  // namespace device
