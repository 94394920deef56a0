/* Any bytes as a call from the desktop to the on-device helper: the first
 * two bytes are the action, the rest the argument block. What the decoder
 * accepts lies inside the block, terminated, within the caps. */
#include <stddef.h>
#include <stdlib.h>

#include "hh/helper_proto.h"
#include "hh/text.h"

static int Inside(const void* p, const uint8_t* block, size_t size) {
    return (const uint8_t*)p >= block && (const uint8_t*)p < block + size;
}

static void CheckText(const char* text, const uint8_t* block, size_t size, uint32_t max) {
    if (!text) return;
    if (!Inside(text, block, size)) abort();
    if (hh_text_len_within(text, (uint32_t)(block + size - (const uint8_t*)text)) > max) abort();
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hh_request q;
    uint8_t answer[512];
    hh_writer w;
    const uint8_t* block;
    size_t n;
    if (size < 2) return 0;
    block = data + 2;
    n = size - 2;
    if (hh_request_decode(hh_get16(data), block, (uint32_t)n, &q) != HH_REQ_OK) return 0;
    CheckText(q.path, block, n, HH_MAX_PATH);
    CheckText(q.text, block, n, HH_MAX_PATH);
    if (q.path && !hh_path_ok(q.path)) abort();
    if (q.data && (q.length > n || q.data < block || q.data + q.length > block + n)) abort();
    if (q.action == HH_ACT_FILE_READ && q.length > HH_CHUNK_MAX) abort();
    if (q.action == HH_ACT_ROM_READ && q.length > HH_ROM_READ_MAX) abort();
    if (q.action == HH_ACT_FOLDER_ENUMERATE && (q.length > HH_ENUM_ROOM_MAX || q.length < HH_ENUM_HEADER))
        abort();
    /* The answer side with what came in. */
    hh_writer_init(&w, answer, sizeof answer);
    hh_answer_listing_begin(&w);
    while (hh_answer_listing_has_room(&w) && hh_answer_listing_add(&w, q.value, q.path ? q.path : "x")) {
    }
    hh_answer_listing_end(&w, q.value, 0);
    if (w.size > sizeof answer) abort();
    return 0;
}
