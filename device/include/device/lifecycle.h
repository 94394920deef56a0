#pragma once
// The rules of a connection's life that both programs follow: the order in
// which the database list is shown, the merge of details with the overlay
// names, the idle tick of a connected link and its end. The window drives
// them from its 300 ms timer, the command line from its own loop; the
// threads behind them are the JobRunner's (job_runner.h).

#include <cstdint>
#include <ctime>

#include "device/row_item.h"

namespace device {

class DeviceConnection;

// The rows of a database list (or a card folder) in display order: first,
// in their order, applications ('appl', 'APPL'), query applications ('pqa '
// or creator 'clpr') and overlays ('ovly') whose name contains the locale
// suffix (every overlay when the suffix is empty); card rows: folders and
// names ending in ".prc". Then all other rows in their order. Indexes are
// renumbered from 0.
RowList InDisplayOrder(RowList rows, const std::string& localeSuffix);

// Takes the rows of a details batch into `rows`: each detail row with
// detailsLoaded replaces the row of its index (but for its data size). When
// language and country are known (not -1), an overlay named after the
// first application of its creator plus "_" + language + country gives that
// application its name (hasLocalizedName).
void MergeDetails(RowList& rows, const RowList& details, std::int32_t languageCode, std::int32_t countryCode);

// What the idle tick of a connected link asks for.
struct IdleStep {
    bool readDetails = false;  // request the details of the next rows
    bool disconnect = false;   // the keep-alive failed, or the idle minutes are over
};

// The tick of a connected link with nothing running: details while some
// rows lack them, else a keep-alive; then the auto-disconnect after
// `autoDisconnectMinutes` (0 = never) since `lastActivity`.
IdleStep IdleTick(DeviceConnection& connection, bool detailsPending, int autoDisconnectMinutes,
                  std::time_t lastActivity, std::time_t now, int secondsPerMinute = 60);

// The end of a connection: DlpEndConnection (status 0) when a handheld is
// connected (the caller closes the connection after it). Safe on a
// connection that never connected.
void EndConnection(DeviceConnection& connection);

}  // namespace device
