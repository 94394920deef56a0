#pragma once
// Handheld texts on the terminal. Names come from the handheld and may hold
// any byte; a control character written as it is could move the cursor,
// clear the screen or forge a line, so text output shows them as \xNN.

#include <string>

namespace cli {

enum class LineBreaks { kEscape, kKeep };

// Handheld text (Palm Latin) as UTF-8 for text output: C0 controls, DEL and
// C1 controls become \xNN (the handheld byte) and a backslash is doubled, so
// the shown text maps back to exactly one name. kKeep lets '\n' through, for
// messages whose lines the desktop composed.
std::string ShownText(const std::string& palmText, LineBreaks lineBreaks = LineBreaks::kEscape);

// A desktop path (UTF-8) made from handheld names, by the same rule: control
// characters, also C1 ones encoded in UTF-8, become \xNN.
std::string ShownPath(const std::string& utf8Path);

}  // namespace cli
