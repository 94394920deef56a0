/* The viewer's drawing: the screen depth chosen for the picture, the title,
 * the picture drawn tile by tile in bands through a bitmap of the screen's
 * depth, and the information box. On a high-density screen the picture is
 * drawn one picture pixel per screen pixel (the preview at standard size). */

#include "hh/text.h"
#include "viewer.h"

/* Draws what the Viewer holds, with ScreenDrawAll layering title, picture and information box in
   that order. ScreenOpen settles depth and scale once; ScreenShowSource then sets the unit, colour
   mapping and view, and must run again whenever picture and preview change places.
   ScreenDrawPicture cuts the visible area into tile parts, and DrawTilePart reads each part row by
   row, converts it into a band and draws the band. Title and box use standard coordinates, so the
   picture code puts coordinates and clipping back when it is done. */
#define BAND_BYTES 8192UL
#define DEPTHS 5
#define MODES 5
#define INFO_MARGIN 10
#define TEXT_LEFT 2
#define LINE_ROOM 48

/* Depths to try for each mode, best first: exact greys for the grey modes,
 * colour for the colour modes. Bytes, not pointers (no relocation). */
static const UInt8 kDepthOrder[MODES][DEPTHS] = {
    {1, 2, 4, 8, 16}, /* 2 colours */
    {2, 4, 8, 16, 1}, /* 4 greys */
    {4, 8, 16, 2, 1}, /* 16 greys */
    {8, 16, 4, 2, 1}, /* 256 colours */
    {16, 8, 4, 2, 1}, /* 16-bit colour */
};

/* The row of kDepthOrder: log2 of the picture's bits per pixel. */
static UInt16 ModeClass(UInt8 bpp) {
    /* Counts up until 1 << c reaches bpp: 8 bits stop at 3, since 1, 2 and 4 are smaller. The
       limit keeps the result a valid row even for more than 16 bits. */
    UInt16 c = 0;
    while (c < MODES - 1 && (1u << c) < bpp) ++c;
    return c;
}

static UInt8 ChooseDepth(UInt32 supported, UInt8 bpp, UInt8 current) {
    UInt16 i;
    const UInt8* order = kDepthOrder[ModeClass(bpp)];
    /* Depth d is supported when bit d - 1 is set. With 0x0B (depths 1, 2 and 4), an 8-bit picture
       fails at 8 and 16 and gets 4. If nothing matches, the depth stays as it is. */
    for (i = 0; i < DEPTHS; ++i)
        if (supported & (1UL << (order[i] - 1))) return order[i];
    return current;
}

void ScreenOpen(Viewer* v) {
    UInt32 depths = 0, density = kDensityLow, version = 0, depth;
    Boolean colour = false;
    WinGetDisplayExtent(&v->width, &v->height);
    /* The old depth is kept before any change, because ScreenClose sets it back. */
    WinScreenMode(winScreenModeGet, NULL, NULL, &v->oldDepth, &colour);
    v->depth = (UInt8)v->oldDepth;
    if (v->hasPicture &&
        WinScreenMode(winScreenModeGetSupportedDepths, NULL, NULL, &depths, NULL) == errNone) {
        depth = ChooseDepth(depths, v->pic.bpp, v->depth);
        /* Only a successful switch is recorded; otherwise depth still tells what the screen really
           has, and the bands are built to that. */
        if (depth != v->oldDepth && WinScreenMode(winScreenModeSet, NULL, NULL, &depth, NULL) == errNone) {
            v->depth = (UInt8)depth;
            v->depthChanged = true;
        }
    }
    /* Asked again because the answer can differ after the depth change. Below 8 bits the mapping
       is set up without colour. */
    WinScreenMode(winScreenModeGet, NULL, NULL, NULL, &colour);
    v->colour = (UInt8)(colour && v->depth >= 8);
    v->scale = 1;
    /* The density may be asked for only when the window manager is new enough to know the call;
       otherwise the scale stays 1. */
    if (FtrGet(sysFtrCreator, sysFtrNumWinVersion, &version) == errNone && version >= winVersionHighDensity) {
        v->highDensityCalls = true;
        if (WinScreenGetAttribute(winScreenDensity, &density) == errNone && density >= kDensityDouble)
            v->scale = 2;
    }
}

void ScreenClose(Viewer* v) {
    if (v->depthChanged) WinScreenMode(winScreenModeSet, NULL, NULL, &v->oldDepth, NULL);
}

static const hh_picture* Shown(const Viewer* v) {
    return v->showPreview ? &v->preview : &v->pic;
}

void ScreenShowSource(Viewer* v) {
    const hh_picture* pic = Shown(v);
    if (!v->hasPicture) return;
    /* The preview keeps unit 1 even on a double-density screen, where each of its pixels then
       covers 2 x 2 screen pixels. For the picture on a 160 x 160 display with unit 2, the view
       becomes 320 x 290. */
    v->unit = (UInt8)(v->showPreview ? 1 : v->scale);
    hh_screen_map_init(&v->map, pic, v->depth, v->colour);
    hh_view_init(&v->view, (Int32)pic->width, (Int32)pic->height, (Int32)v->width * v->unit,
                 (Int32)(v->height - TITLE_HEIGHT) * v->unit);
}

static void DrawText(const char* text, Coord x, Coord y) {
    WinDrawChars(text, (Int16)hh_text_len(text), x, y);
}

static void DrawTitle(const Viewer* v) {
    RectangleType r;
    r.topLeft.x = 0;
    r.topLeft.y = 0;
    r.extent.x = v->width;
    r.extent.y = TITLE_HEIGHT;
    WinEraseRectangle(&r, 0);
    DrawText(v->name[0] ? v->name : "Viewer", TEXT_LEFT, 1);
    /* Row 14 is the title's last; the picture area begins at row 15. */
    WinDrawLine(0, TITLE_HEIGHT - 1, (Coord)(v->width - 1), TITLE_HEIGHT - 1);
}

void ScreenDrawMessage(const char* text) {
    WinEraseWindow();
    DrawText(text, TEXT_LEFT, 70);
}

/* One band of screen rows, drawn at x, y in the current coordinates. */
typedef struct {
    BitmapPtr bitmap;  /* rows of the screen's depth */
    BitmapPtr density; /* the same bits as a double-density bitmap, or NULL */
    UInt8* bits;
    UInt32 rowBytes;
    UInt16 rows;
} Band;

static Boolean BandOpen(const Viewer* v, Band* b, UInt32 width, UInt32 height) {
    UInt16 err = 0;
    /* Must match the row length of the bitmap made below, since rows are written into its bits at
       this step. The width must not be 0, which the caller makes sure of. */
    b->rowBytes = hh_screen_row_bytes(width, v->depth);
    /* As many rows as fit the band size, but at least one and no more than the part needs: rows of
       320 bytes give 25. */
    b->rows = (UInt16)(BAND_BYTES / b->rowBytes);
    if (b->rows == 0) b->rows = 1;
    if (b->rows > height) b->rows = (UInt16)height;
    b->density = NULL;
    b->bitmap = BmpCreate((Coord)width, (Coord)b->rows, v->depth, NULL, &err);
    if (!b->bitmap) return false;
    b->bits = (UInt8*)BmpGetBits(b->bitmap);
    /* Adds a second header over the same bits, which makes the system draw one bitmap pixel per
       screen pixel. */
    if (v->unit == 2) b->density = BmpCreateBitmapV3(b->bitmap, kDensityDouble, b->bits, NULL);
    if (!b->bits || (v->unit == 2 && !b->density)) {
        BmpDelete(b->bitmap);
        return false;
    }
    return true;
}

static void BandClose(Band* b) {
    /* The double-density bitmap borrows the bits of the other one, so it goes first. */
    if (b->density) BmpDelete(b->density);
    BmpDelete(b->bitmap);
}

static void BandDraw(const Band* b, Coord x, Coord y) {
    WinDrawBitmap(b->density ? b->density : b->bitmap, x, y);
}

/* Draws the part px, py, pw, ph (picture pixels) of tile k at x, y (pixels
 * of what is shown, from the top-left of the screen). */
static void DrawTilePart(Viewer* v, UInt32 k, UInt32 px, UInt32 py, UInt32 pw, UInt32 ph, Int32 x, Int32 y) {
    const hh_picture* pic = Shown(v);
    MemHandle h = NULL;
    const UInt8* stored;
    UInt32 storedSize;
    hh_tile_box box;
    hh_tile_reader reader;
    Boolean readable;
    Band band;
    UInt32 row, filled = 0;
    UInt16 white = hh_screen_white(v->depth);

    if (!hh_tile_box_of(pic, k, &box)) return;
    /* The preview's rows were set at loading, so no handle is taken here and h stays NULL for the
       clean-up at the end. */
    if (v->showPreview) {
        stored = v->previewRows;
        storedSize = box.bytes;
    } else {
        h = DmGet1Resource(PALM_FOURCC('B', 'I', 'T', 'M'), (UInt16)k);
        stored = h ? (const UInt8*)MemHandleLock(h) : NULL;
        storedSize = h ? MemHandleSize(h) : 0;
    }
    /* A tile that is missing or broken shows white. */
    readable = hh_tile_reader_start(&reader, pic, &box, stored, storedSize);
    /* The reader gives rows only in order from the top of the tile, so those above the part are
       read and dropped: for a tile starting at 160 and a part at 200, that is 40 rows. */
    for (row = box.y; readable && row < py; ++row) readable = hh_tile_reader_row(&reader, v->row) != NULL;
    if (BandOpen(v, &band, pw, ph)) {
        for (row = 0; row < ph; ++row) {
            UInt8* out = band.bits + (row % band.rows) * band.rowBytes;
            const UInt8* in = readable ? hh_tile_reader_row(&reader, v->row) : NULL;
            UInt32 i;
            if (in) {
                hh_convert_row(&v->map, in, px - box.x, pw, out, 0);
            } else {
                /* One failed row ends the reading, and the rest of the part is filled with white. */
                readable = false;
                for (i = 0; i < pw; ++i) hh_screen_put(out, v->depth, i, white);
            }
            /* Draws when the band is full or the part ends. With 60 rows and bands of 25, this
               happens after rows 24, 49 and 59, at offsets 0, 25 and 50. */
            if (++filled == band.rows || row + 1 == ph) {
                BandDraw(&band, (Coord)x, (Coord)(y + (Int32)(row + 1 - filled)));
                filled = 0;
            }
        }
        BandClose(&band);
    }
    /* Reached even when no band could be made, so the tile's resource is given back in that case
       too. */
    if (h) {
        MemHandleUnlock(h);
        DmReleaseResource(h);
    }
}

void ScreenDrawPicture(Viewer* v) {
    const hh_picture* pic = Shown(v);
    hh_tile_range range;
    RectangleType area;
    UInt32 col, row;
    UInt32 x0 = (UInt32)v->view.x, y0 = (UInt32)v->view.y;
    UInt32 w = (UInt32)hh_view_shown_w(&v->view), h = (UInt32)hh_view_shown_h(&v->view);
    Int32 left = hh_view_left(&v->view), top = (Int32)TITLE_HEIGHT * v->unit + hh_view_top(&v->view);
    UInt16 oldCoordinates = 0;

    if (!v->hasPicture) return;
    area.topLeft.x = 0;
    area.topLeft.y = TITLE_HEIGHT;
    area.extent.x = v->width;
    area.extent.y = (Coord)(v->height - TITLE_HEIGHT);
    /* Erases only when the picture leaves a margin; otherwise the tiles cover the area and erasing
       would just flicker. This is in standard coordinates, so it comes before the switch below. */
    if (left > 0 || top > (Int32)TITLE_HEIGHT * v->unit) WinEraseRectangle(&area, 0);
    if (!hh_tiles_meeting(pic, x0, y0, w, h, &range)) return;
    if (v->unit == 2) {
        oldCoordinates = WinSetCoordinateSystem(kCoordinatesNative);
    }
    for (row = range.first_row; row <= range.last_row; ++row) {
        for (col = range.first_col; col <= range.last_col; ++col) {
            /* Tiles are numbered row by row: with 4 per row, row 2 and column 1 give tile 9. */
            UInt32 k = row * pic->tiles_per_row + col;
            UInt32 tx = col * pic->tile, ty = row * pic->tile;
            /* Intersects the tile with the visible area. With tiles of 160, x0 = 100 and w = 320,
               the three columns give 100 to 160, 160 to 320 and 320 to 420. */
            UInt32 px = tx > x0 ? tx : x0, py = ty > y0 ? ty : y0;
            UInt32 right = tx + pic->tile < x0 + w ? tx + pic->tile : x0 + w;
            UInt32 bottom = ty + pic->tile < y0 + h ? ty + pic->tile : y0 + h;
            /* The values are unsigned, so an empty overlap must be skipped before the subtractions
               below could wrap round. */
            if (px >= right || py >= bottom) continue;
            {
                /* Clipped to the part: the last band of a tile may still
                 * hold rows of the band before. */
                RectangleType clip;
                clip.topLeft.x = (Coord)(left + (Int32)(px - x0));
                clip.topLeft.y = (Coord)(top + (Int32)(py - y0));
                clip.extent.x = (Coord)(right - px);
                clip.extent.y = (Coord)(bottom - py);
                WinSetClip(&clip);
                DrawTilePart(v, k, px, py, right - px, bottom - py, clip.topLeft.x, clip.topLeft.y);
            }
        }
    }
    /* Without this, later drawing such as the information box would be cut to the last tile part. */
    WinResetClip();
    if (v->unit == 2) WinSetCoordinateSystem(oldCoordinates);
}

static Coord InfoLine(const char* text, Coord y) {
    DrawText(text, INFO_MARGIN + 4, y);
    return (Coord)(y + FntLineHeight());
}

void ScreenDrawInfo(Viewer* v) {
    char line[LINE_ROOM];
    RectangleType box;
    Coord y;
    box.topLeft.x = INFO_MARGIN;
    box.topLeft.y = TITLE_HEIGHT + INFO_MARGIN;
    box.extent.x = (Coord)(v->width - 2 * INFO_MARGIN);
    /* Room for five lines and their gaps: with a line height of 11 the box is 74 high, and the
       last line ends 61 below its top. */
    box.extent.y = (Coord)(6 * FntLineHeight() + 8);
    WinEraseRectangle(&box, 0);
    WinDrawRectangleFrame(simpleFrame, &box);
    y = (Coord)(box.topLeft.y + 4);
    y = InfoLine(v->name[0] ? v->name : "(no name)", y);
    hh_format_u32(line, v->pic.width);
    hh_text_append(line, sizeof line, " x ");
    /* Writes at the end of the text so far, giving for example "640 x 480". */
    hh_format_u32(line + hh_text_len(line), v->pic.height);
    hh_text_append(line, sizeof line, " pixels");
    y = InfoLine(line, y);
    /* 512 marks 16-bit colour; for the other modes the number is itself the count of greys or
       colours. */
    if (v->pic.mode == 512) {
        /* Appending needs a closed string to start from, and the buffer still holds the size line. */
        line[0] = 0;
        hh_text_append(line, sizeof line, "16-bit colour");
    } else {
        hh_format_u32(line, v->pic.mode);
        hh_text_append(line, sizeof line, v->pic.mode <= 16 ? " greys" : " colours");
    }
    y = InfoLine(line, y);
    hh_format_u32(line, v->pic.tile_count);
    hh_text_append(line, sizeof line, v->pic.tile_count == 1 ? " tile, " : " tiles, ");
    hh_format_size(line + hh_text_len(line), v->pic.total_size);
    y = InfoLine(line, y);
    InfoLine("Tap to go back.", (Coord)(y + 2));
}

void ScreenDrawAll(Viewer* v) {
    WinEraseWindow();
    DrawTitle(v);
    if (!v->hasPicture) {
        DrawText("No picture in this viewer.", TEXT_LEFT, 70);
        return;
    }
    ScreenDrawPicture(v);
    /* The box comes last because the picture is drawn over the same area. */
    if (v->infoShown) ScreenDrawInfo(v);
}
