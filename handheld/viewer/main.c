/* The picture viewer's launch and events: the pen drags the picture, the
 * scroll buttons page up and down, the first and last application buttons
 * page left and right, the second shows the whole picture (its preview) and
 * back, the third or a tap on the title shows name and size. */

#include "hh/text.h"
#include "viewer.h"

/* Runs the viewer from launch to stop around one Viewer structure, which is passed to the handlers
   in place of globals. Run loads the name and picture, opens the screen to suit that picture, and
   stays in EventLoop until the system asks the program to stop. Key and pen events go to HandleKey
   and HandlePen, which change the view or the shown state and redraw; what they turn down goes to
   the system. */
#define ROM_35 0x03503000UL
#define PREVIEW_ID 5000
#define HEAD_ID 0
#define NAME_ID 1000

static Boolean SystemIsRecentEnough(void) {
    UInt32 rom = 0;
    /* The major version sits in the highest bits, so a plain comparison orders the versions. The
       drawing relies on this test, as BmpCreate exists only from 3.5 on. */
    return FtrGet(sysFtrCreator, sysFtrNumROMVersion, &rom) == errNone && rom >= ROM_35;
}

static void LoadName(Viewer* v) {
    MemHandle h = DmGet1Resource(PALM_FOURCC('t', 'A', 'I', 'N'), NAME_ID);
    v->name[0] = 0;
    if (!h) return;
    {
        const char* text = (const char*)MemHandleLock(h);
        UInt32 n = hh_text_len_within(text, MemHandleSize(h));
        /* Leaves room for the closing zero: a name of 40 characters is cut to 31. */
        if (n > NAME_ROOM - 1) n = NAME_ROOM - 1;
        hh_copy(v->name, text, n);
        v->name[n] = 0;
        MemHandleUnlock(h);
    }
    DmReleaseResource(h);
}

static void LoadPicture(Viewer* v) {
    MemHandle h = DmGet1Resource(PALM_FOURCC('H', 'E', 'A', 'D'), HEAD_ID);
    if (!h) return;
    if (hh_picture_parse((const UInt8*)MemHandleLock(h), MemHandleSize(h), &v->pic) != HH_PIC_OK) {
        MemHandleUnlock(h);
        DmReleaseResource(h);
        return;
    }
    /* The chunk stays locked while the picture is in use, because the system may move an unlocked
       one and pointers into it would go stale. Run releases it after the event loop. A missing or
       unreadable preview below only leaves hasPreview false. */
    v->headHandle = h;
    v->hasPicture = true;
    h = DmGet1Resource(PALM_FOURCC('T', 'b', 'm', 'p'), PREVIEW_ID);
    if (!h) return;
    if (hh_preview_parse((const UInt8*)MemHandleLock(h), MemHandleSize(h), v->pic.mode, &v->preview,
                         &v->previewRows) == HH_PIC_OK) {
        v->previewHandle = h;
        v->hasPreview = true;
    } else {
        MemHandleUnlock(h);
        DmReleaseResource(h);
    }
}

/* Takes NULL, so Run can pass both handles whether or not they were loaded. */
static void Release(MemHandle h) {
    if (!h) return;
    MemHandleUnlock(h);
    DmReleaseResource(h);
}

static void TogglePreview(Viewer* v) {
    if (!v->hasPreview) return;
    v->showPreview = !v->showPreview;
    /* The preview has its own size and unit, so the mapping and view must be set up anew before
       anything is drawn. */
    ScreenShowSource(v);
    ScreenDrawAll(v);
}

static void ToggleInfo(Viewer* v) {
    /* Hiding the box needs a full redraw as well, to bring back the picture beneath it. */
    v->infoShown = !v->infoShown;
    ScreenDrawAll(v);
}

/* true when the event was the viewer's. */
static Boolean HandleKey(Viewer* v, const EventType* e) {
    Boolean moved;
    switch (e->data.keyDown.chr) {
        case chrPageUp:
            moved = hh_view_page(&v->view, 0, -1);
            break;
        case chrPageDown:
            moved = hh_view_page(&v->view, 0, 1);
            break;
        /* Returning true for an application button keeps it from SysHandleEvent, which would
           otherwise start the application assigned to it. */
        case vchrHard1:
            moved = hh_view_page(&v->view, -1, 0);
            break;
        case vchrHard4:
            moved = hh_view_page(&v->view, 1, 0);
            break;
        case vchrHard2:
            TogglePreview(v);
            return true;
        case vchrHard3:
            ToggleInfo(v);
            return true;
        default:
            return false;
    }
    /* With the box open the view still moves, but drawing the picture would paint over the box;
       closing it shows the new place. A page key at the edge counts as handled too. */
    if (moved && !v->infoShown) ScreenDrawPicture(v);
    return true;
}

static Boolean HandlePen(Viewer* v, const EventType* e) {
    /* Turns pen positions into pixels of what is shown, counted from below the title. With unit 2,
       a pen at 80, 95 gives 160, 160. */
    Int32 x = (Int32)e->screenX * v->unit;
    Int32 y = (Int32)(e->screenY - TITLE_HEIGHT) * v->unit;
    if (e->eType == penDownEvent) {
        if (e->screenY < TITLE_HEIGHT || v->infoShown) {
            ToggleInfo(v);
            return true;
        }
        hh_drag_start(&v->drag, &v->view, x, y);
        v->dragging = true;
        return true;
    }
    /* Moves count only after a pen-down on the picture, so the rest of a tap on the title goes to
       the system. */
    if (!v->dragging) return false;
    if (hh_drag_move(&v->drag, &v->view, x, y)) ScreenDrawPicture(v);
    if (e->eType == penUpEvent) v->dragging = false;
    return true;
}

static void WaitForStop(void) {
    EventType e;
    do {
        EvtGetEvent(&e, evtWaitForever);
        SysHandleEvent(&e);
    } while (e.eType != appStopEvent);
}

static void EventLoop(Viewer* v) {
    EventType e;
    do {
        EvtGetEvent(&e, evtWaitForever);
        if (v->hasPicture) {
            if (e.eType == keyDownEvent && HandleKey(v, &e)) continue;
            if ((e.eType == penDownEvent || e.eType == penMoveEvent || e.eType == penUpEvent) &&
                HandlePen(v, &e))
                continue;
        }
        SysHandleEvent(&e);
    } while (e.eType != appStopEvent);
}

static void Run(void) {
    Viewer* v = SystemIsRecentEnough() ? (Viewer*)MemPtrNew(sizeof(Viewer)) : NULL;
    if (!v) {
        ScreenDrawMessage("This viewer needs system 3.5 or later.");
        WaitForStop();
        return;
    }
    /* Palm OS takes the length before the value here, unlike memset. The loaders set flags and
       handles only on success, so they must start at zero. */
    MemSet(v, sizeof(Viewer), 0);
    LoadName(v);
    /* Must come before ScreenOpen, which picks the depth from the picture; ScreenShowSource in
       turn needs the depth, scale and size found there. */
    LoadPicture(v);
    ScreenOpen(v);
    ScreenShowSource(v);
    ScreenDrawAll(v);
    EventLoop(v);
    ScreenClose(v);
    Release(v->previewHandle);
    Release(v->headHandle);
    MemPtrFree(v);
}

UInt32 PilotMain(UInt16 cmd, void* cmdPBP, UInt16 launchFlags) {
    (void)cmdPBP;
    (void)launchFlags;
    /* The system also calls programs with other launch codes, for instance during a global find;
       those return at once without touching the screen. */
    if (cmd == sysAppLaunchCmdNormalLaunch) Run();
    return 0;
}
