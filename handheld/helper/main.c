/* The on-device helper of the desktop program: the desktop calls it (launch
 * code "call from the desktop") with an action code and an argument block,
 * and it answers through the desktop link's call-application reply. */

#include "helper.h"
#include "hh/text.h"

#define SMALL_ANSWER 300 /* labels, volume tables, references, sizes */
#define SMALLER_LISTING 4096
#define SMALLER_READ 8192
#define REPLY_BLOCK_SIZE 22

/* The structures the system shares with us must have its layout. */
typedef char CheckLaunchBlock[sizeof(SysAppLaunchCmdHandleSyncCallAppType) == 28 ? 1 : -1];
typedef char CheckReplyBlock[sizeof(DlkCallAppReplyParamType) == REPLY_BLOCK_SIZE ? 1 : -1];
typedef char CheckEvent[sizeof(EventType) == 24 ? 1 : -1];

UInt32 HelperAnswerRoom(const hh_request* req) {
    switch (req->action) {
        case HH_ACT_FOLDER_ENUMERATE:
            return req->length;
        case HH_ACT_FILE_READ:
            return HH_READ_HEADER + req->length;
        case HH_ACT_ROM_READ:
            return req->length;
        default:
            return SMALL_ANSWER;
    }
}

UInt32 HelperSmallerRoom(const hh_request* req, UInt32 room) {
    UInt32 smaller = 0;
    if (req->action == HH_ACT_FOLDER_ENUMERATE) smaller = SMALLER_LISTING;
    if (req->action == HH_ACT_FILE_READ) smaller = HH_READ_HEADER + SMALLER_READ;
    if (req->action == HH_ACT_ROM_READ) smaller = SMALLER_READ;
    return smaller < room ? smaller : 0;
}

static Err DecodeError(hh_request_status status) {
    switch (status) {
        case HH_REQ_BAD_PATH:
        case HH_REQ_BAD_NAME:
            return vfsErrBadName;
        default:
            return sysErrParamErr;
    }
}

static void Reply(SysAppLaunchCmdHandleSyncCallAppType* pb, Err result, const void* data, UInt32 size) {
    DlkCallAppReplyParamType reply;
    MemSet(&reply, sizeof reply, 0);
    reply.pbSize = REPLY_BLOCK_SIZE;
    reply.dwResultCode = result;
    reply.resultP = data;
    reply.dwResultSize = data ? size : 0;
    reply.dlRefP = pb->dlRefP;
    pb->replyErr = DlkControl(dlkCtlSendCallAppReply, &reply, NULL);
    pb->handled = true;
}

static void HandleCall(SysAppLaunchCmdHandleSyncCallAppType* pb) {
    hh_request req;
    hh_writer answer;
    UInt32 room;
    void* buffer = NULL;
    Err err;
    UInt32 size = pb->dwParamSize;
    /* A block the desktop link could not have sent is refused whole. */
    hh_request_status status = hh_request_decode(pb->action, pb->paramP, pb->paramP ? size : 0, &req);
    if (status != HH_REQ_OK) {
        Reply(pb, DecodeError(status), NULL, 0);
        return;
    }
    room = HelperAnswerRoom(&req);
    /* An answer of no bytes (a ROM read of length 0) needs no buffer. */
    if (room) {
        while (room && (buffer = MemPtrNew(room)) == NULL) room = HelperSmallerRoom(&req, room);
        if (!buffer) {
            Reply(pb, memErrNotEnoughSpace, NULL, 0);
            return;
        }
    }
    /* A smaller buffer than asked: deliver less, the desktop asks again. */
    if (req.action == HH_ACT_FOLDER_ENUMERATE || req.action == HH_ACT_ROM_READ) req.length = room;
    if (req.action == HH_ACT_FILE_READ) req.length = room - HH_READ_HEADER;
    hh_writer_init(&answer, buffer, room);
    if (hh_action_is_card(req.action)) {
        err = CardPerform(&req, &answer);
        if (err) {
            hh_writer_init(&answer, buffer, room);
            CardFailedAnswer(&req, &answer);
        }
    } else {
        err = RomPerform(&req, &answer);
        if (err) answer.size = 0;
    }
    if (!err && answer.failed) err = sysErrBufTooSmall;
    Reply(pb, err, buffer, answer.failed ? 0 : answer.size);
    if (buffer) MemPtrFree(buffer);
}

/* Started from the launcher: say what the program is for and wait to be
 * left. */
static void ShowNote(void) {
    /* Lines separated by zero bytes (no pointer tables in handheld code). */
    static const char kNote[] =
        "Tallowmere helper\0The desktop program uses this\0application for card and ROM\0transfers. Nothing "
        "to do "
        "here.\0";
    EventType event;
    const char* line = kNote;
    Coord y = 20;
    Int16 height = FntLineHeight();
    WinEraseWindow();
    while (*line) {
        Int16 len = (Int16)hh_text_len(line);
        WinDrawChars(line, len, 8, y);
        y = (Coord)(y + height + 2);
        line += len + 1;
    }
    do {
        EvtGetEvent(&event, evtWaitForever);
        SysHandleEvent(&event);
    } while (event.eType != appStopEvent);
}

UInt32 PilotMain(UInt16 cmd, void* cmdPBP, UInt16 launchFlags) {
    (void)launchFlags;
    if (cmd == sysAppLaunchCmdHandleSyncCallApp && cmdPBP)
        HandleCall((SysAppLaunchCmdHandleSyncCallAppType*)cmdPBP);
    else if (cmd == sysAppLaunchCmdNormalLaunch)
        ShowNote();
    return 0;
}
