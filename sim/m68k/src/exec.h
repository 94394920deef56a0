// Internal to the core: the 64K-entry table of instruction handlers.
#pragma once

#include <cstdint>

#include "m68k/cpu.h"

namespace m68k {

using Handler = void (*)(Cpu&, uint16_t);

// One handler per opcode word, built on first use.
const Handler* handlerTable();

}  // namespace m68k
