/* Any bytes as a viewer's picture: the first two bytes give the length of
 * the header resource, the rest is tile 0 as stored; also the whole input as
 * a preview bitmap. Whatever parses is read row by row and mapped to every
 * screen depth without leaving its buffers. */
#include <stddef.h>
#include <stdlib.h>

#include "hh/be.h"
#include "hh/picture.h"

static void ReadTile(const hh_picture* pic, const uint8_t* stored, uint32_t size) {
    static const uint8_t kDepths[] = {1, 2, 4, 8, 16};
    static uint8_t screen[HH_MAX_ROW_BYTES * 2];
    static hh_screen_map maps[sizeof kDepths];
    uint8_t buffer[HH_MAX_ROW_BYTES];
    hh_tile_box box;
    hh_tile_reader r;
    const uint8_t* row;
    uint32_t d;
    if (!hh_tile_box_of(pic, 0, &box)) return;
    if (box.row_bytes > HH_MAX_ROW_BYTES || box.w > HH_MAX_ROW_BYTES) abort();
    if (!hh_tile_reader_start(&r, pic, &box, stored, size)) return;
    for (d = 0; d < sizeof kDepths; ++d) hh_screen_map_init(&maps[d], pic, kDepths[d], d >= 3);
    while ((row = hh_tile_reader_row(&r, buffer)) != NULL) {
        if (row != buffer && (row < stored || row + box.row_bytes > stored + size)) abort();
        /* at most a screen row of 320 pixels */
        for (d = 0; d < sizeof kDepths; ++d)
            hh_convert_row(&maps[d], row, 0, box.w < 320 ? box.w : 320, screen, 0);
    }
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hh_picture pic;
    const uint8_t* rows = NULL;
    uint32_t head;
    if (size < 2) return 0;
    head = hh_get16(data);
    if (head <= size - 2 && hh_picture_parse(data + 2, head, &pic) == HH_PIC_OK)
        ReadTile(&pic, data + 2 + head, (uint32_t)(size - 2 - head));
    if (hh_preview_parse(data, (uint32_t)size, 256, &pic, &rows) == HH_PIC_OK)
        ReadTile(&pic, rows, pic.total_size);
    return 0;
}
