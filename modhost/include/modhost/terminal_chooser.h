#pragma once
// The "Select module to convert:" question on a terminal, for the command
// line: lists the rows, reads a row number ("2", "2+" for all following
// files, empty for the selected row, "q" to cancel).

#include <cstdio>

#include "modhost/selector.h"

namespace modhost {

// Reads answers from `in` and writes the question to `out`. End of input
// and "q" cancel; after three answers that are no row number it cancels too.
ModuleChooser TerminalChooser(std::FILE* in, std::FILE* out);

// TerminalChooser on stdin/stderr when stdin is a terminal; otherwise an
// empty chooser (the selected row is taken, as OK would).
ModuleChooser InteractiveChooser();

}  // namespace modhost
