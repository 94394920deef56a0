#ifndef HH_HELPER_PROTO_H
#define HH_HELPER_PROTO_H
/* What the desktop asks of the on-device helper and how the helper answers:
 * the action codes, the decoding of each action's argument block (every
 * length and text checked against the block) and the answer blocks. The
 * card actions carry the argument and answer blocks of the desktop link's
 * card requests with the same numbers. */

#include "hh/be.h"
#include "hh/fixed.h"

enum {
    HH_ACT_MOVE = 32,
    HH_ACT_IMPORT_DB = 65,
    HH_ACT_EXPORT_DB = 66,
    HH_ACT_FILE_CREATE = 67,
    HH_ACT_FILE_OPEN = 68,
    HH_ACT_FILE_CLOSE = 69,
    HH_ACT_FILE_WRITE = 70,
    HH_ACT_FILE_READ = 71,
    HH_ACT_FILE_DELETE = 72,
    HH_ACT_FILE_RENAME = 73,
    HH_ACT_FILE_SET_ATTRIBUTES = 77,
    HH_ACT_FILE_GET_DATE = 78,
    HH_ACT_FOLDER_CREATE = 80,
    HH_ACT_FOLDER_ENUMERATE = 81,
    HH_ACT_VOLUME_FORMAT = 84,
    HH_ACT_VOLUME_ENUMERATE = 85,
    HH_ACT_VOLUME_INFO = 86,
    HH_ACT_VOLUME_GET_LABEL = 87,
    HH_ACT_VOLUME_SET_LABEL = 88,
    HH_ACT_VOLUME_SIZE = 89,
    HH_ACT_FILE_RESIZE = 91,
    HH_ACT_FILE_SIZE = 92,
    HH_ACT_ROM_INFO = 240,
    HH_ACT_ROM_READ = 241
};

#define HH_CHUNK_MAX 64000UL            /* largest card read or write chunk */
#define HH_ROM_READ_MAX 32768UL         /* largest ROM read */
#define HH_ENUM_ROOM_MAX 65436UL        /* largest folder listing answer */
#define HH_ENUM_HEADER 8                /* next iterator, entry count */
#define HH_ENUM_ENTRY_MAX (4 + 256 + 1) /* attributes, longest name, terminator, pad */
#define HH_READ_HEADER 4                /* byte count before the data */
#define HH_VOLUME_INFO_SIZE 28
#define HH_MOUNT_PARAM_SIZE 12
#define HH_OPEN_MODE_MASK 0x003F
#define HH_DATE_FIRST 1 /* created */
#define HH_DATE_LAST 3  /* accessed */

typedef enum {
    HH_REQ_OK = 0,
    HH_REQ_UNKNOWN,   /* no such action */
    HH_REQ_BAD_BLOCK, /* the block is shorter than the action needs, or inconsistent */
    HH_REQ_BAD_PATH,  /* a path that is not a card path */
    HH_REQ_BAD_NAME,  /* a new name that is no file name */
} hh_request_status;

typedef struct {
    uint16_t action;
    uint16_t volume;
    uint16_t mode;                      /* file open mode */
    uint16_t which;                     /* date selector */
    uint16_t card;                      /* memory card of an exported database */
    uint32_t ref;                       /* file or folder reference */
    uint32_t value;                     /* attributes, size, iterator, local id or ROM address */
    uint32_t length;                    /* chunk length, answer room or ROM length (already capped) */
    const char* path;                   /* card path */
    const char* text;                   /* new name, destination path or label */
    const uint8_t* data;                /* bytes to write (length of them) */
    uint16_t fs_lib_ref;                /* format: file-system library */
    uint8_t format_flags;               /* format: flags */
    uint8_t mount[HH_MOUNT_PARAM_SIZE]; /* format: the mount parameters as sent */
} hh_request;

hh_request_status hh_request_decode(uint16_t action, const void* block, uint32_t size, hh_request* req);
/* The action needs the card file system. */
uint8_t hh_action_is_card(uint16_t action);

/* ---- answers ------------------------------------------------------------- */
void hh_answer_volumes(hh_writer* w, const uint16_t* refs, uint16_t count);

typedef struct {
    uint32_t attributes, fs_type, fs_creator, mount_class;
    uint16_t slot_lib_ref, slot_ref;
    uint32_t media_type, reserved;
} hh_volume_info;
void hh_answer_volume_info(hh_writer* w, const hh_volume_info* info);

/* Folder listing: begin, add entries while they fit, end. */
void hh_answer_listing_begin(hh_writer* w);
/* 0 (and nothing written) when the entry would not fit. */
uint8_t hh_answer_listing_add(hh_writer* w, uint32_t attributes, const char* name);
uint8_t hh_answer_listing_has_room(const hh_writer* w);
void hh_answer_listing_end(hh_writer* w, uint32_t next_iterator, uint32_t count);

/* Card read: room for length bytes after the count; NULL when the answer
 * buffer cannot hold them. end() stores the count delivered. */
uint8_t* hh_answer_read_begin(hh_writer* w, uint32_t length);
void hh_answer_read_end(hh_writer* w, uint32_t delivered);

/* ROM: n bytes of the ROM from address can be sent; 0 when the address is
 * outside the ROM. */
uint32_t hh_rom_clip(uint32_t start, uint32_t size, uint32_t address, uint32_t length);

/* The ROM's real size from the size the system reports and its ROM version
 * (0xMMmf....): OS 3.0 reports 1 MB of its 2 MB ROM, and the desktop reads
 * all 2 MB of it. */
uint32_t hh_rom_real_size(uint32_t rom_version, uint32_t reported);

#endif
