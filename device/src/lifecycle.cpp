// Display order, details merge, the idle tick and the end of a connection.

#include "device/lifecycle.h"

#include "device/device_connection.h"
#include "device/device_info.h"
#include "plink/dlp_requests.h"

namespace device {
namespace {

// Decides which of two groups a row belongs to: true puts it in the leading group of
// InDisplayOrder. The suffix matters for overlays alone.
bool ShownFirst(const RowItem& row, const std::string& suffix) {
    if (row.kind == RowKind::kCardFile) {
        const std::string& n = row.cardName;
        // The length test comes first because n.size() - 4 would wrap around for a shorter name.
        // The match is case-sensitive: "a.prc" passes, "a.PRC" does not.
        return row.IsFolder() || (n.size() >= 4 && n.compare(n.size() - 4, 4, ".prc") == 0);
    }
    if (row.info.IsApplication()) return true;
    if (row.info.type == palm::kTypeQueryApp || row.info.creator == palm::kCreatorQueryApp) return true;
    // Without a suffix each overlay goes to the front; with one, the suffix may stand anywhere in
    // the name.
    if (row.info.IsOverlay()) return suffix.empty() || row.info.Name().find(suffix) != std::string::npos;
    return false;
}

}  // namespace

RowList InDisplayOrder(RowList rows, const std::string& localeSuffix) {
    RowList ordered;
    ordered.reserve(rows.size());
    for (RowItem& r : rows)
        if (ShownFirst(r, localeSuffix)) ordered.push_back(std::move(r));
    for (RowItem& r : rows)
        if (!ShownFirst(r, localeSuffix)) ordered.push_back(std::move(r));
    // Index equals position from here on, which is what the quick lookup in MergeDetails relies
    // on.
    for (std::size_t i = 0; i < ordered.size(); ++i) ordered[i].index = static_cast<std::int32_t>(i);
    return ordered;
}

void MergeDetails(RowList& rows, const RowList& details, std::int32_t languageCode,
                  std::int32_t countryCode) {
    // A value of -1 in either code means the locale is unknown; details are still merged then, but
    // no localized names are set.
    const bool localeKnown = languageCode != -1 && countryCode != -1;
    auto rowOf = [&](int index) -> RowItem* {
        // Rows are renumbered after every change: the index is the position.
        if (index >= 0 && index < static_cast<int>(rows.size()) && rows[std::size_t(index)].index == index)
            return &rows[std::size_t(index)];
        // Fallback for an index that is no longer the position: a linear search, with null when
        // the row has gone.
        for (RowItem& r : rows)
            if (r.index == index) return &r;
        return nullptr;
    };
    for (const RowItem& d : details) {
        if (!d.detailsLoaded) continue;
        RowItem* target = rowOf(d.index);
        if (!target) continue;
        target->AssignFromWorker(d);
        if (!localeKnown || d.kind != RowKind::kDatabase || !d.info.IsOverlay()) continue;
        for (RowItem& app : rows) {
            if (app.info.creator != d.info.creator || !app.info.IsApplication()) continue;
            // With the texts "de" and "DE", the overlay of MemoPad must be called "MemoPad_deDE"
            // for its name to be taken over.
            std::string expected =
                app.info.Name() + "_" + LanguageText(languageCode) + CountryText(countryCode);
            if (expected == d.info.Name()) {
                app.appName = d.appName;
                app.hasLocalizedName = true;
            }
            // The first application with this creator settles the matter, even when its name did
            // not match.
            break;
        }
    }
}

IdleStep IdleTick(DeviceConnection& connection, bool detailsPending, int autoDisconnectMinutes,
                  std::time_t lastActivity, std::time_t now, int secondsPerMinute) {
    IdleStep step;
    // While details are pending no keep-alive is sent in this tick; an answer of -1 to one ends
    // the connection.
    if (detailsPending)
        step.readDetails = true;
    else if (connection.KeepAlive() == -1)
        step.disconnect = true;
    // Zero minutes turns the limit off. With 5 minutes of 60 seconds and activity at 1000, a tick
    // at 1300 still stays connected and one at 1301 disconnects. This check is independent of the
    // first, so a step can ask for details and a disconnect together.
    if (autoDisconnectMinutes != 0 &&
        lastActivity + std::time_t(autoDisconnectMinutes) * secondsPerMinute < now)
        step.disconnect = true;
    return step;
}

void EndConnection(DeviceConnection& connection) {
    if (connection.IsOpen() && connection.IsConnected()) plink::DlpEndConnection(connection.Socket(), 0);
}

}  // namespace device
