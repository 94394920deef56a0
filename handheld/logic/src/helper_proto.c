/*
 * Decodes a request block into an hh_request according to its action code, and builds the answer
 * blocks for volumes, folder listings and file reads. Decoding takes the fields in wire order from
 * one hh_reader and mostly leaves the test for a short block to the end. Text and data pointers in
 * the request point into the caller's block, so the block must outlive the request. Listing and
 * read answers reserve a header at the start of the buffer and fill it in once the result is
 * known.
 */
#include "hh/helper_proto.h"

#include "hh/text.h"

#define MAX_LABEL 255

/* Keeps two failures apart: text that can't be read makes the block bad, while readable text that
   hh_path_ok refuses is a bad path. */
static hh_request_status Path(hh_reader* r, const char** path) {
    *path = hh_read_text(r, HH_MAX_PATH);
    if (!*path) return HH_REQ_BAD_BLOCK;
    return hh_path_ok(*path) ? HH_REQ_OK : HH_REQ_BAD_PATH;
}

static uint32_t Cap(uint32_t v, uint32_t max) {
    return v < max ? v : max;
}

uint8_t hh_action_is_card(uint16_t action) {
    /* The range test depends on the numeric order of the action codes: a code placed between these
       two counts as a card action. */
    return (uint8_t)(action == HH_ACT_MOVE || (action >= HH_ACT_IMPORT_DB && action <= HH_ACT_FILE_SIZE));
}

hh_request_status hh_request_decode(uint16_t action, const void* block, uint32_t size, hh_request* req) {
    hh_reader r;
    hh_request_status status = HH_REQ_OK;
    /* Fields that the action doesn't use stay zero or null. */
    hh_fill(req, 0, sizeof *req);
    req->action = action;
    hh_reader_init(&r, block, size);
    switch (action) {
        case HH_ACT_VOLUME_ENUMERATE:
        case HH_ACT_ROM_INFO:
            break;
        case HH_ACT_VOLUME_INFO:
        case HH_ACT_VOLUME_GET_LABEL:
        case HH_ACT_VOLUME_SIZE:
            req->volume = hh_read16(&r);
            break;
        case HH_ACT_VOLUME_SET_LABEL:
            req->volume = hh_read16(&r);
            req->text = hh_read_text(&r, MAX_LABEL);
            break;
        case HH_ACT_VOLUME_FORMAT: {
            const uint8_t* mount;
            req->fs_lib_ref = hh_read16(&r);
            /* The stated size must be exactly the number of bytes copied into req->mount below. */
            if (hh_read16(&r) != HH_MOUNT_PARAM_SIZE) return HH_REQ_BAD_BLOCK;
            req->format_flags = hh_read8(&r);
            /* Skips one byte, so that the mount parameters start at offset 6 (2 + 2 + 1 + 1). */
            hh_read8(&r);
            mount = hh_read_bytes(&r, HH_MOUNT_PARAM_SIZE);
            if (mount) hh_copy(req->mount, mount, HH_MOUNT_PARAM_SIZE);
            break;
        }
        case HH_ACT_FILE_CREATE:
        case HH_ACT_FILE_DELETE:
        case HH_ACT_FOLDER_CREATE:
        case HH_ACT_IMPORT_DB:
            req->volume = hh_read16(&r);
            status = Path(&r, &req->path);
            break;
        case HH_ACT_FILE_OPEN:
            req->volume = hh_read16(&r);
            req->mode = (uint16_t)(hh_read16(&r) & HH_OPEN_MODE_MASK);
            status = Path(&r, &req->path);
            break;
        case HH_ACT_FILE_RENAME:
        case HH_ACT_MOVE:
            req->volume = hh_read16(&r);
            /* Skips two bytes: the path starts at offset 4, the same place as in the file open
               block. */
            hh_read16(&r);
            status = Path(&r, &req->path);
            /* Leaving here keeps the first path's error from being overwritten by the result of
               the second text. */
            if (status != HH_REQ_OK) break;
            if (action == HH_ACT_MOVE) {
                status = Path(&r, &req->text);
            } else {
                req->text = hh_read_text(&r, HH_MAX_NAME);
                /* A null text is left to the failed test at the end, which reports it as a bad
                   block. */
                if (req->text && !hh_name_ok(req->text)) status = HH_REQ_BAD_NAME;
            }
            break;
        case HH_ACT_EXPORT_DB:
            req->volume = hh_read16(&r);
            req->card = hh_read16(&r);
            req->value = hh_read32(&r);
            status = Path(&r, &req->path);
            break;
        case HH_ACT_FILE_CLOSE:
        case HH_ACT_FILE_SIZE:
            req->ref = hh_read32(&r);
            break;
        case HH_ACT_FILE_SET_ATTRIBUTES:
        case HH_ACT_FILE_RESIZE:
            req->ref = hh_read32(&r);
            req->value = hh_read32(&r);
            break;
        case HH_ACT_FILE_GET_DATE:
            req->ref = hh_read32(&r);
            req->which = hh_read16(&r);
            if (!r.failed && (req->which < HH_DATE_FIRST || req->which > HH_DATE_LAST))
                return HH_REQ_BAD_BLOCK;
            break;
        case HH_ACT_FOLDER_ENUMERATE:
            req->ref = hh_read32(&r);
            req->value = hh_read32(&r);
            req->length = Cap(hh_read32(&r), HH_ENUM_ROOM_MAX);
            /* Too large a room is cut down, but one that can't hold even the listing header is
               refused. */
            if (!r.failed && req->length < HH_ENUM_HEADER) return HH_REQ_BAD_BLOCK;
            break;
        case HH_ACT_FILE_WRITE:
            req->ref = hh_read32(&r);
            req->length = hh_read32(&r);
            /* The chunk must be in the block, all of it. */
            req->data = hh_read_bytes(&r, req->length);
            break;
        case HH_ACT_FILE_READ:
            req->ref = hh_read32(&r);
            req->length = Cap(hh_read32(&r), HH_CHUNK_MAX);
            break;
        case HH_ACT_ROM_READ:
            req->value = hh_read32(&r);
            req->length = Cap(hh_read32(&r), HH_ROM_READ_MAX);
            break;
        default:
            return HH_REQ_UNKNOWN;
    }
    /* One test covers the reads above, since a failed reader stays failed. */
    if (r.failed) return HH_REQ_BAD_BLOCK;
    return status;
}

void hh_answer_volumes(hh_writer* w, const uint16_t* refs, uint16_t count) {
    uint16_t i;
    hh_write16(w, count);
    for (i = 0; i < count; ++i) hh_write16(w, refs[i]);
    /* The desktop reads at least a count and one reference. */
    if (count == 0) hh_write16(w, 0);
}

void hh_answer_volume_info(hh_writer* w, const hh_volume_info* info) {
    hh_write32(w, info->attributes);
    hh_write32(w, info->fs_type);
    hh_write32(w, info->fs_creator);
    hh_write32(w, info->mount_class);
    hh_write16(w, info->slot_lib_ref);
    hh_write16(w, info->slot_ref);
    hh_write32(w, info->media_type);
    hh_write32(w, info->reserved);
}

void hh_answer_listing_begin(hh_writer* w) {
    uint8_t* header = hh_write_reserve(w, HH_ENUM_HEADER);
    if (header) hh_fill(header, 0, HH_ENUM_HEADER);
}

uint8_t hh_answer_listing_has_room(const hh_writer* w) {
    return (uint8_t)(hh_writer_left(w) >= HH_ENUM_ENTRY_MAX);
}

uint8_t hh_answer_listing_add(hh_writer* w, uint32_t attributes, const char* name) {
    uint32_t len = hh_text_len_within(name, HH_MAX_NAME);
    /* The name with its terminator is rounded up to an even length: 4 characters take 6 bytes, and
       so do 5. */
    uint32_t padded = (len + 1) + ((len + 1) & 1);
    uint8_t* p;
    /* Testing the room first leaves the writer's failed flag clear, so a full listing can still be
       closed with the entries it has. */
    if (w->failed || hh_writer_left(w) < 4 + padded) return 0;
    p = hh_write_reserve(w, 4 + padded);
    hh_put32(p, attributes);
    hh_copy(p + 4, name, len);
    /* Writes the terminator and, if needed, the pad byte: one or two zeros. */
    hh_fill(p + 4 + len, 0, padded - len);
    return 1;
}

void hh_answer_listing_end(hh_writer* w, uint32_t next_iterator, uint32_t count) {
    if (w->failed || w->size < HH_ENUM_HEADER) return;
    hh_put32(w->data, next_iterator);
    hh_put32(w->data + 4, count);
}

/* The caller puts up to length bytes at the returned pointer and then calls hh_answer_read_end,
   which stores the count; until then the count reads 0. */
uint8_t* hh_answer_read_begin(hh_writer* w, uint32_t length) {
    uint8_t* p = hh_write_reserve(w, HH_READ_HEADER + length);
    if (!p) return NULL;
    hh_put32(p, 0);
    return p + HH_READ_HEADER;
}

void hh_answer_read_end(hh_writer* w, uint32_t delivered) {
    if (w->failed || w->size < HH_READ_HEADER) return;
    if (delivered > w->size - HH_READ_HEADER) delivered = w->size - HH_READ_HEADER;
    hh_put32(w->data, delivered);
    /* Gives back the unused part of the reservation: if 100 bytes were reserved and 30 delivered,
       the answer ends 30 bytes after the header. */
    w->size = HH_READ_HEADER + delivered;
}

/* Returns how many bytes may be read at address, or 0 outside the ROM. With start 0x1000, size
   0x100 and address 0x10F0, at most 0x10 bytes remain, whatever length asks for. */
uint32_t hh_rom_clip(uint32_t start, uint32_t size, uint32_t address, uint32_t length) {
    uint32_t offset;
    if (address < start || address - start >= size) return 0;
    offset = address - start;
    length = Cap(length, HH_ROM_READ_MAX);
    return Cap(length, size - offset);
}

#define OS30_REPORTED_ROM 0x100000UL
#define OS30_REAL_ROM 0x200000UL

uint32_t hh_rom_real_size(uint32_t rom_version, uint32_t reported) {
    /* Major version 3 (two decimal digits), minor version 0. */
    const int os30 = (rom_version >> 24) == 0x03 && ((rom_version >> 20) & 0xF) == 0;
    /* Version 0x03000000 with 0x100000 reported gives 0x200000; version 0x03100000 has minor
       version 1 and keeps the reported size. */
    return os30 && reported == OS30_REPORTED_ROM ? OS30_REAL_ROM : reported;
}
