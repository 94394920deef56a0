#ifndef VIEWER_H
#define VIEWER_H
/* The picture viewer: shows the picture held in its own HEAD 0, BITM 0..n-1
 * and Tbmp 5000 resources. */

#include "hh/picture.h"
#include "hh/view.h"
#include "palm/palm_api.h"

#define TITLE_HEIGHT 15 /* standard pixels */
#define NAME_ROOM 32

typedef struct {
    /* the picture */
    MemHandle headHandle;
    hh_picture pic;
    MemHandle previewHandle;
    hh_picture preview;
    const UInt8* previewRows;
    Boolean hasPicture, hasPreview, showPreview;
    char name[NAME_ROOM];
    /* the screen */
    UInt8 depth, colour;
    UInt8 scale; /* screen pixels per standard pixel: 1, or 2 on high density */
    Boolean highDensityCalls;
    Coord width, height; /* standard pixels */
    UInt32 oldDepth;
    Boolean depthChanged;
    /* showing */
    hh_screen_map map;
    hh_view view; /* in pixels of what is shown */
    UInt8 unit;   /* those pixels per standard pixel: 2 for the picture on high density */
    hh_drag drag;
    Boolean dragging, infoShown;
    UInt8 row[HH_MAX_ROW_BYTES];
} Viewer;

/* screen.c */
void ScreenOpen(Viewer* v);
void ScreenClose(Viewer* v);
/* Sets the mapping and the scrolling for what is shown now. */
void ScreenShowSource(Viewer* v);
void ScreenDrawAll(Viewer* v);
void ScreenDrawPicture(Viewer* v);
void ScreenDrawInfo(Viewer* v);
void ScreenDrawMessage(const char* text);

#endif
