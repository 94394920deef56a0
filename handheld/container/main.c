/* The container program: a desktop file travels inside it as BODY
 * resources, which it carries untouched. It shows the file's name
 * (tSTR 1000) and size (tSTR 1100); a tap on the title shows what it is. */

#include "hh/text.h"
#include "palm/palm_api.h"

/* Shows the name and size of the carried file and waits for events until the system asks the
   program to stop. Run loads both texts once into a Container on its stack, and the drawing
   functions only read from it. One flag, aboutShown, tells which of the two views is up, and each
   accepted tap flips it and redraws. Text goes through DrawWrapped, whose returned y places
   whatever comes below. */
#define TITLE_HEIGHT 15
#define NAME_ID 1000
#define SIZE_ID 1100
/* Counts the terminating zero, so a text keeps at most 63 characters. */
#define TEXT_ROOM 64
#define LEFT 4
#define BOX_MARGIN 8

typedef struct {
    char name[TEXT_ROOM];
    char size[TEXT_ROOM];
    Coord width, height;
    Boolean aboutShown;
} Container;

/* A text resource, cut to the room and always terminated. */
static void LoadText(UInt16 id, char* out) {
    /* A missing resource leaves the empty string set on the next line; DrawMain then shows "(no
       file)" for the name. */
    MemHandle h = DmGet1Resource(PALM_FOURCC('t', 'S', 'T', 'R'), id);
    out[0] = 0;
    if (!h) return;
    {
        const char* text = (const char*)MemHandleLock(h);
        /* The search for the end stops at the resource's own size, so a text without a terminating
           zero is not read past its block. */
        UInt32 n = hh_text_len_within(text, MemHandleSize(h));
        if (n > TEXT_ROOM - 1) n = TEXT_ROOM - 1;
        hh_copy(out, text, n);
        out[n] = 0;
        MemHandleUnlock(h);
    }
    DmReleaseResource(h);
}

/* The size text is the decimal byte count; shown with a unit too when it
 * is large. */
static void SizeLine(const char* digits, char* out) {
    UInt32 v = 0;
    const char* p;
    Boolean valid = digits[0] != 0;
    for (p = digits; *p && valid; ++p) {
        UInt32 digit = (UInt32)(*p - '0');
        /* Tests for overflow before multiplying. With v at 429496729 a digit 5 passes, as
           (4294967295 - 5) / 10 is 429496729, and gives 4294967295; a digit 6 lowers the bound to
           429496728 and is refused. */
        if (*p < '0' || *p > '9' || v > (0xFFFFFFFFUL - digit) / 10)
            valid = false;
        else
            v = v * 10 + digit;
    }
    out[0] = 0;
    /* Text that is no 32-bit decimal number is shown as it stands, and an empty text stays empty. */
    if (!valid) {
        hh_text_append(out, TEXT_ROOM, digits);
        return;
    }
    hh_format_u32(out, v);
    hh_text_append(out, TEXT_ROOM, v == 1 ? " byte" : " bytes");
    /* 9999 shows as "9999 bytes" alone; from 10000 on the formatted size follows in brackets. */
    if (v >= 10000) {
        char unit[16];
        hh_format_size(unit, v);
        hh_text_append(out, TEXT_ROOM, " (");
        hh_text_append(out, TEXT_ROOM, unit);
        hh_text_append(out, TEXT_ROOM, ")");
    }
}

/* Draws a text within the width, wrapped at the pixel width; returns the
 * next line's y. */
static Coord DrawWrapped(const char* text, Coord x, Coord y, Coord width) {
    Int16 line = FntLineHeight();
    Int16 len = (Int16)hh_text_len(text);
    while (len > 0) {
        /* Starts from the whole rest and drops characters until it fits, so a line can break
           inside a word. n never falls below 1, so the loop ends even when a single character is
           wider than the space. An empty text draws nothing and returns y unchanged. */
        Int16 n = len;
        while (n > 1 && FntCharsWidth(text, n) > width) --n;
        WinDrawChars(text, n, x, y);
        text += n;
        len = (Int16)(len - n);
        y = (Coord)(y + line);
    }
    return y;
}

static void DrawMain(const Container* c) {
    Coord y = TITLE_HEIGHT + 8;
    Coord width = (Coord)(c->width - 2 * LEFT);
    WinEraseWindow();
    WinDrawChars("Container", 9, 2, 1);
    WinDrawLine(0, TITLE_HEIGHT - 1, (Coord)(c->width - 1), TITLE_HEIGHT - 1);
    y = DrawWrapped("File:", LEFT, y, width);
    /* The value is indented by 8 pixels, so its width shrinks by the same 8 to keep the right
       margin. */
    y = DrawWrapped(c->name[0] ? c->name : "(no file)", LEFT + 8, y, (Coord)(width - 8));
    y = (Coord)(y + 6);
    y = DrawWrapped("Size:", LEFT, y, width);
    y = DrawWrapped(c->size, LEFT + 8, y, (Coord)(width - 8));
    y = (Coord)(y + 12);
    DrawWrapped("The file travels in this application. Fetch it with the desktop program to open it there.",
                LEFT, y, width);
}

static void DrawAbout(const Container* c) {
    RectangleType box;
    Coord y;
    /* Leaves 4 pixels between text and frame on both sides: on a 160-pixel display the box spans 8
       to 152 and the text 12 to 148. */
    Coord width = (Coord)(c->width - 2 * BOX_MARGIN - 8);
    box.topLeft.x = BOX_MARGIN;
    box.topLeft.y = 30;
    box.extent.x = (Coord)(c->width - 2 * BOX_MARGIN);
    box.extent.y = 100;
    WinEraseRectangle(&box, 0);
    WinDrawRectangleFrame(simpleFrame, &box);
    y = DrawWrapped("About Container", BOX_MARGIN + 4, 34, width);
    WinDrawLine(BOX_MARGIN, (Coord)(y + 1), (Coord)(BOX_MARGIN + box.extent.x - 1), (Coord)(y + 1));
    y = DrawWrapped("Tallowmere desktop container 1.0. It carries one desktop file, unchanged.",
                    BOX_MARGIN + 4, (Coord)(y + 4), width);
    DrawWrapped("Tap to close.", BOX_MARGIN + 4, (Coord)(y + 6), width);
}

static void Run(void) {
    Container c;
    EventType e;
    char digits[TEXT_ROOM];
    /* MemSet takes the size before the value, the reverse of the C library's memset. The zeroing
       also starts the program with aboutShown false. */
    MemSet(&c, sizeof c, 0);
    WinGetDisplayExtent(&c.width, &c.height);
    LoadText(NAME_ID, c.name);
    LoadText(SIZE_ID, digits);
    SizeLine(digits, c.size);
    DrawMain(&c);
    do {
        EvtGetEvent(&e, evtWaitForever);
        /* Only a tap on the title opens the box, but a tap anywhere closes it. DrawMain erases the
           whole window, so the box needs no saved background. */
        if (e.eType == penDownEvent && (c.aboutShown || e.screenY < TITLE_HEIGHT)) {
            c.aboutShown = !c.aboutShown;
            if (c.aboutShown)
                DrawAbout(&c);
            else
                DrawMain(&c);
            /* The tap is used up here and does not reach SysHandleEvent. In a do loop, continue
               goes to the condition, which holds for a pen event. */
            continue;
        }
        SysHandleEvent(&e);
    } while (e.eType != appStopEvent);
}

UInt32 PilotMain(UInt16 cmd, void* cmdPBP, UInt16 launchFlags) {
    (void)cmdPBP;
    (void)launchFlags;
    /* The system also launches applications with other codes, for instance to notify them; those
       return at once without drawing. */
    if (cmd == sysAppLaunchCmdNormalLaunch) Run();
    return 0;
}
