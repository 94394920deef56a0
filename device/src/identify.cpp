// What the desktop learns about a handheld when it connects.

#include <cstdio>

#include "device/card_workers.h"
#include "device/device_connection.h"
#include "device/worker_internal.h"
#include "device/workers.h"
#include "plink/dlp_requests.h"

namespace device {
namespace {

// The format must hold exactly one %lld, and the finished line is cut at 63 characters.
void AppendLine(std::string& text, const char* format, long long value) {
    char line[64];
    std::snprintf(line, sizeof line, format, value);
    text += line;
}

// A feature that cannot be read counts as 0.
std::uint32_t Feature(int sd, palm::FourCharCode creator, int number) {
    std::uint32_t value = 0;
    if (plink::DlpReadFeature(sd, creator, number, value) < 0) return 0;
    return value;
}

}  // namespace

// Refills the shared state for the connected handheld. Old values are reset first, so a feature
// that fails to read now cannot leave the previous device's number behind. The ROM version is
// settled early because the later steps branch on it.
void IdentifyHandheld(SharedState& state, WorkerHost& host) {
    (void)host;
    DeviceConnection* c = state.connection.load();
    if (!c || !c->IsOpen()) return;
    int sd = c->Socket();

    state.deviceDescription.clear();
    state.companyId = state.deviceId = state.halId = 0;
    state.countryCode = state.languageCode = -1;
    state.cardsSupported = false;

    palm::SysInfo sysInfo;
    // A failed read keeps the earlier sysInfo.
    if (plink::DlpReadSystemInfo(sd, sysInfo) >= 0) state.sysInfo = sysInfo;
    // A version already stored in the connection wins; the one from sysInfo fills in when it is
    // still 0.
    if (c->romVersion.load() == 0) c->romVersion = state.sysInfo.romVersion;
    std::uint32_t rom = c->romVersion.load();
    char os[32];
    std::snprintf(os, sizeof os, "OS=%d.%d\n", static_cast<int>(palm::RomMajorVersion(rom)),
                  static_cast<int>(palm::RomMinorVersion(rom)));
    state.deviceDescription += os;

    // Handhelds below OS 4 have no DLP card requests: when they have the
    // expansion and card file-system services, every card request goes to
    // the helper application.
    if (!palm::RomVersionAtLeast(rom, 4)) {
        std::uint32_t expn = Feature(sd, palm::kCreatorExpansion, 0);
        std::uint32_t vfsm = Feature(sd, palm::kCreatorCardFs, 0);
        if (expn != 0 && vfsm != 0) {
            state.cardsSupported = true;
            c->helperMode = true;
        }
    } else {
        // The card file system is queried just when the expansion service exists; cardsSupported
        // stays false otherwise.
        if (Feature(sd, palm::kCreatorExpansion, 0) != 0)
            state.cardsSupported = Feature(sd, palm::kCreatorCardFs, 0) != 0;
    }
    // helperMode has been decided by now, and the helper goes in before the storage is read.
    if (state.cardsSupported) InstallHelper(*c);

    palm::UserInfo user;
    if (plink::DlpReadUserInfo(sd, user) >= 0) state.userInfo = user;
    ReadStorage(*c);

    struct FeatureLine {
        int number;
        const char* format;
    };
    const FeatureLine lines[] = {{7, "DISPLAYDEPTH=%lld\n"},
                                 {2, "PROCESSOR=%lld\n"},
                                 {20, "COMPANYID=%lld\n"},
                                 {21, "DEVICEID=%lld\n"},
                                 {22, "HALID=%lld\n"}};
    for (const FeatureLine& line : lines) {
        // A failed read yields 0 and still writes its line, unlike country and language below. The
        // cast makes 0xFFFFFFFF print as -1.
        std::uint32_t value = Feature(sd, palm::kCreatorSystem, line.number);
        // The values are printed as the handheld's signed 32-bit numbers.
        AppendLine(state.deviceDescription, line.format, static_cast<std::int32_t>(value));
        if (line.number == 20) state.companyId = value;
        if (line.number == 21) state.deviceId = value;
        if (line.number == 22) state.halId = value;
    }

    if (palm::RomVersionAtLeast(rom, 3, 5)) {
        std::uint32_t value = 0;
        // The direct call is used instead of Feature because 0 is a valid country and language. On
        // failure the code stays -1 and no line is written, which lets LocaleSuffix tell unknown
        // from the first table entry.
        if (plink::DlpReadFeature(sd, palm::kCreatorSystem, 5, value) >= 0) {
            state.countryCode = static_cast<std::int32_t>(value);
            AppendLine(state.deviceDescription, "COUNTRY=%lld\n", state.countryCode);
        }
        if (plink::DlpReadFeature(sd, palm::kCreatorSystem, 6, value) >= 0) {
            state.languageCode = static_cast<std::int32_t>(value);
            AppendLine(state.deviceDescription, "LANGUAGE=%lld\n", state.languageCode);
        }
    }
}

// The first job after a handheld is accepted. It identifies the device, announces an operation,
// and reads the volume table if cards are supported.
void ConnectHandheldWorker(SharedState& state, WorkerHost& host) {
    IdentifyHandheld(state, host);
    // The link counts as lost until the check below says otherwise, so a missing connection is
    // also reported as lost.
    int lost = 1;
    if (DeviceConnection* c = state.connection.load()) {
        plink::DlpBeginOperation(c->Socket());
        if (state.cardsSupported) ReadVolumeTable(state, *c);
        lost = c->IsLinkBroken() ? 1 : 0;
    }
    // The event is set before the post, and the post comes last: JobRunner joins this thread once
    // the end is reported and expects it to be about to finish.
    state.workerFinished.Set();
    host.PostWorkerDone(WORKER_IDENTIFIED, lost);
}

}  // namespace device
