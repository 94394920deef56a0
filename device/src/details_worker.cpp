// The background worker that reads what the list shows beyond the database
// list: sizes, application names (also from language overlays) and icons.

#include <algorithm>
#include <cstring>

#include "device/device_connection.h"
#include "device/device_info.h"
#include "device/worker_internal.h"
#include "device/workers.h"
#include "palmdata/icon_cache.h"
#include "platform/utf8_path.h"
#include "plink/dlp_requests.h"
#include "plink/open_guards.h"

namespace device {
namespace {

const palm::FourCharCode kResourceAppName = palm::FourChar("tAIN");

// Text of a resource or block: the bytes up to the first zero byte.
std::string TextOf(const std::vector<std::uint8_t>& data) {
    // Data without a zero byte is taken whole, so the text need not be terminated.
    auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    return std::string(data.begin(), end);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The size test comes first because a longer suffix would make the subtraction wrap around and
    // compare throw. An empty suffix matches every text, so callers must rule it out themselves.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void WriteFamily(const std::vector<std::uint8_t>& family, std::uint32_t key, palm::IconSize size,
                 const std::string& folder) {
    if (family.empty()) return;
    if (folder.empty())
        palm::WriteIconFamily(family.data(), family.size(), key, size);
    else
        palm::WriteIconFamily(family.data(), family.size(), key, size, platform::PathFromUtf8(folder));
}

// Has to choose between default cache and folder just as WriteFamily does; otherwise the check
// would look at one place while the icons are written to another.
bool IconsCurrent(std::uint32_t key, palm::DesktopTime created, const std::string& folder) {
    return folder.empty() ? palm::IconCacheIsCurrent(key, created)
                          : palm::IconCacheIsCurrent(key, created, platform::PathFromUtf8(folder));
}

// Reads name and icons of one open database into the row.
void ReadAppDetails(int sd, int handle, RowItem& row, std::uint32_t appInfoSize,
                    const std::string& localeSuffix, const std::string& iconFolder) {
    const palm::DbInfo& info = row.info;
    bool app = info.IsApplication();
    bool overlay = info.IsOverlay();
    // Data databases count only if they carry an application info block, as their title and icons
    // are read from it. If the size query failed, appInfoSize is still 0 and they are passed over.
    bool launchable = (info.attributes & palm::kDbAttrLaunchableData) != 0 && appInfoSize > 0;
    if (!(app || overlay || launchable)) return;

    std::uint32_t key = palm::IconKey(info);
    if (app || overlay) {
        if (!info.IsResource()) return;
        // Only the overlay of the handheld's own language takes part.
        if (overlay && (localeSuffix.empty() || !EndsWith(info.Name(), localeSuffix))) return;
        std::vector<std::uint8_t> data;
        // The name is replaced only if the read succeeds and the row has no localized name yet, so
        // a translated name is not overwritten by the database's own.
        if (plink::DlpReadResourceByType(sd, handle, kResourceAppName, 1000, &data, nullptr, nullptr) >= 0 &&
            !row.hasLocalizedName)
            row.appName = TextOf(data);
        // Each icon read is another exchange with the handheld, so both are left out when the
        // cache already matches the creation date. The two sizes are independent: one may be
        // missing and the other is still stored.
        if (!IconsCurrent(key, info.created, iconFolder)) {
            if (plink::DlpReadResourceByType(sd, handle, palm::kResourceAppIcon, palm::kLargeIconId, &data,
                                             nullptr, nullptr) >= 0)
                WriteFamily(data, key, palm::IconSize::kLarge, iconFolder);
            if (plink::DlpReadResourceByType(sd, handle, palm::kResourceAppIcon, palm::kSmallIconId, &data,
                                             nullptr, nullptr) >= 0)
                WriteFamily(data, key, palm::IconSize::kSmall, iconFolder);
        }
        return;
    }
    if (!info.IsQueryApplication()) return;
    std::vector<std::uint8_t> block;
    if (plink::DlpReadAppInfoBlock(sd, handle, 0, -1, &block) < 0) return;
    palm::PqaIcons pqa = palm::ExtractPqaIcons(block.data(), block.size());
    if (!row.hasLocalizedName) row.appName = pqa.title;
    // Title and icons come from the same block, so a current cache saves only the writing here. An
    // empty icon is dropped by WriteFamily.
    if (!IconsCurrent(key, info.created, iconFolder)) {
        WriteFamily(std::vector<std::uint8_t>(pqa.large.begin(), pqa.large.end()), key,
                    palm::IconSize::kLarge, iconFolder);
        WriteFamily(std::vector<std::uint8_t>(pqa.small.begin(), pqa.small.end()), key,
                    palm::IconSize::kSmall, iconFolder);
    }
}

}  // namespace

// Fills the rows of detailsList in place. The flag posted at the end is 1 only if the link was
// found dead; a cancel ends the loop with 0.
void ReadDetailsWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandDetails);
    DeviceConnection* c = state.connection.load();
    int flag = 0;
    if (c && c->IsOpen()) {
        int sd = c->Socket();
        std::string suffix = LocaleSuffix(state.languageCode, state.countryCode);
        for (RowItem& row : state.detailsList) {
            if (c->Cancelled()) break;
            // Lets a cancelled run be taken up again: rows finished earlier are passed over
            // without any request.
            if (row.detailsLoaded) continue;
            std::string name = row.info.Name();
            plink::OpenDatabase db;
            if (db.Open(sd, 0, plink::kDbModeRead, name) < 0 || !db.IsOpen()) {
                // Marked as loaded although nothing was read, so that a later run does not try the
                // same database again.
                row.detailsLoaded = true;
                // A database that cannot be opened is normal; a link that
                // does not answer a begin-operation is gone.
                if (plink::DlpBeginOperation(sd) < 0) {
                    flag = 1;
                    break;
                }
                continue;
            }
            // This database is opened and closed like the others, but its sizes, name and icons
            // are not requested.
            if (name != "GSMActivation") {
                std::uint32_t count = 0, total = 0, dataBytes = 0, appInfoSize = 0;
                // On failure the row keeps its former sizes. The info block size is handed on to
                // ReadAppDetails, so this query has to come first.
                if (plink::DlpFindDatabaseByName(sd, 0, name, &count, &total, &dataBytes, &appInfoSize,
                                                 nullptr) >= 0) {
                    row.entryCount = static_cast<std::int32_t>(count);
                    row.totalSize = static_cast<std::int32_t>(total);
                    row.dataSize = static_cast<std::int32_t>(dataBytes);
                }
                ReadAppDetails(sd, db.Handle(), row, appInfoSize, suffix, state.targetFolder);
            }
            db.Close();
            // Set only after the reads are over, so a cancel, which is checked between rows, never
            // leaves a half-read row marked as loaded.
            row.detailsLoaded = true;
        }
    }
    FinishWorker(state, host, c, WORKER_DETAILS, flag, true, true);
}

}  // namespace device
