#ifndef HH_VIEW_H
#define HH_VIEW_H
/* Scrolling a picture larger than the screen area: the part shown starts at
 * x, y of the picture and is kept inside it; a picture smaller than the area
 * is centred in it. All in screen pixels. */

#include "hh/fixed.h"

/* Pixels of the last page that stay in sight after a page step. */
#define HH_PAGE_OVERLAP 16

typedef struct {
    int32_t content_w, content_h; /* the picture */
    int32_t view_w, view_h;       /* the area that shows it */
    int32_t x, y;                 /* first picture pixel shown */
} hh_view;

void hh_view_init(hh_view* v, int32_t content_w, int32_t content_h, int32_t view_w, int32_t view_h);
int32_t hh_view_max_x(const hh_view* v);
int32_t hh_view_max_y(const hh_view* v);
/* Moves to x, y kept inside the picture; 1 when the position changed. */
uint8_t hh_view_scroll_to(hh_view* v, int32_t x, int32_t y);
uint8_t hh_view_scroll_by(hh_view* v, int32_t dx, int32_t dy);
/* One page left/right (dir_x -1/+1) or up/down (dir_y -1/+1). */
uint8_t hh_view_page(hh_view* v, int16_t dir_x, int16_t dir_y);
/* Where the picture's first shown pixel lands in the area (the centring
 * offset of a small picture, else 0), and how much of it is shown. */
int32_t hh_view_left(const hh_view* v);
int32_t hh_view_top(const hh_view* v);
int32_t hh_view_shown_w(const hh_view* v);
int32_t hh_view_shown_h(const hh_view* v);

/* A pen drag: the picture follows the pen. */
typedef struct {
    int32_t start_x, start_y; /* view position when the pen went down */
    int32_t pen_x, pen_y;     /* where it went down */
} hh_drag;

void hh_drag_start(hh_drag* d, const hh_view* v, int32_t pen_x, int32_t pen_y);
uint8_t hh_drag_move(const hh_drag* d, hh_view* v, int32_t pen_x, int32_t pen_y);

#endif
