/* The ROM actions: where the ROM lies and its bytes. The system tells the
 * ROM's size (MemCardInfo) and where its first heap lies; the ROM starts at
 * the 64 KB boundary at or below that heap, where the card header sits. */

#include "helper.h"

#define ROM_CARD 0
#define ROM_ALIGN 0x10000UL

static Err RomArea(UInt32* start, UInt32* size) {
    UInt16 ramHeaps = MemNumRAMHeaps(ROM_CARD);
    UInt16 heap = MemHeapID(ROM_CARD, ramHeaps);
    MemPtr first = MemHeapPtr(heap);
    UInt32 romSize = 0;
    Err err = MemCardInfo(ROM_CARD, NULL, NULL, NULL, NULL, &romSize, NULL, NULL);
    if (err) return err;
    if (!first || romSize == 0) return sysErrNotAllowed;
    *start = (UInt32)first & ~(ROM_ALIGN - 1);
    *size = romSize;
    return errNone;
}

Err RomPerform(const hh_request* req, hh_writer* w) {
    UInt32 start = 0, size = 0, version = 0;
    UInt32 n;
    UInt8* out;
    Err err = RomArea(&start, &size);
    if (err) return err;
    if (req->action == HH_ACT_ROM_INFO) {
        hh_write32(w, start);
        hh_write32(w, size);
        return errNone;
    }
    /* The size told is the system's; reads reach to the ROM's real end,
     * where the desktop reads to. */
    FtrGet(sysFtrCreator, sysFtrNumROMVersion, &version);
    n = hh_rom_clip(start, hh_rom_real_size(version, size), req->value, req->length);
    if (n == 0 && req->length != 0) return sysErrParamErr;
    out = hh_write_reserve(w, n);
    if (!out && n) return sysErrBufTooSmall;
    if (n) MemMove(out, (const void*)req->value, (Int32)n);
    return errNone;
}
