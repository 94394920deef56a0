#pragma once
// The errno value a file manager understands for a result of the device
// side: card file errors (-0x2A01 ..), DLP errors (-1 .. -21), the install
// results 3, 4 and 10, and "Card not present".

namespace cli::mount {

// A negative errno for a failed result (never 0 for a failure).
int ErrnoFor(int result);

}  // namespace cli::mount
