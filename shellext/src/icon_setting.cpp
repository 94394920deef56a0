/*
 * Reads the stored "Transparent" number; a missing one counts as 1, so only zero turns
 * transparency off.
 */
#include <platform/settings_store.h>

#include "shellext/handheld_icon.h"

namespace shellext {

bool TransparentIconsSetting() {
    const platform::SettingsStore store("orbelan", "TallowIcon");
    return store.GetNumber("TallowIcon", "Transparent", 1) != 0;
}

}  // namespace shellext
