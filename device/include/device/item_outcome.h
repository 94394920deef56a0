#pragma once
// What became of each item of a command: a worker appends one outcome per
// item it took up, so that hosts read results as values instead of counting
// list entries or reading text prefixes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/row_item.h"

namespace device {

enum class ItemStatus : std::uint8_t {
    kDone = 0,       // the item was done completely
    kFailed = 1,     // refused or failed; code and text say why (the error box showed them)
    kSkipped = 2,    // not done and nothing to report (not found, cannot be opened)
    kCancelled = 3,  // the cancel came while the item was under way
};

// "done", "failed", "skipped", "cancelled".
const char* ItemStatusText(ItemStatus status);

struct ItemOutcome {
    int row = -1;  // index of the row the item stands for; -1 = none (a desktop file, a name)
    ItemStatus status = ItemStatus::kDone;
    int code = 0;                     // the error code of a failed item (of a skipped one: why, or 0)
    std::string text;                 // the item's subject: database name or path
    std::optional<RowItem> produced;  // the row as the item left it, when it made or changed one
};

using OutcomeList = std::vector<ItemOutcome>;

}  // namespace device
