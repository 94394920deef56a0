/*
 * Keeps the scroll position of a window over its content, and centres content smaller than the
 * window. Steps, pages and pen drags all end in hh_view_scroll_to, which clamps the position and
 * tells whether it changed.
 */
#include "hh/view.h"

static int32_t Clamp(int32_t v, int32_t low, int32_t high) {
    return v < low ? low : v > high ? high : v;
}

static int32_t Larger(int32_t a, int32_t b) {
    return a > b ? a : b;
}

void hh_view_init(hh_view* v, int32_t content_w, int32_t content_h, int32_t view_w, int32_t view_h) {
    v->content_w = Larger(content_w, 0);
    v->content_h = Larger(content_h, 0);
    v->view_w = Larger(view_w, 1);
    v->view_h = Larger(view_h, 1);
    v->x = v->y = 0;
}

int32_t hh_view_max_x(const hh_view* v) {
    return Larger(v->content_w - v->view_w, 0);
}

int32_t hh_view_max_y(const hh_view* v) {
    return Larger(v->content_h - v->view_h, 0);
}

uint8_t hh_view_scroll_to(hh_view* v, int32_t x, int32_t y) {
    int32_t nx = Clamp(x, 0, hh_view_max_x(v));
    int32_t ny = Clamp(y, 0, hh_view_max_y(v));
    uint8_t moved = (uint8_t)(nx != v->x || ny != v->y);
    v->x = nx;
    v->y = ny;
    return moved;
}

uint8_t hh_view_scroll_by(hh_view* v, int32_t dx, int32_t dy) {
    return hh_view_scroll_to(v, v->x + dx, v->y + dy);
}

static int32_t PageStep(int32_t side) {
    /* The overlap keeps a strip of the previous page in sight; the minimum of 1 keeps tiny windows
       moving. */
    return Larger(side - HH_PAGE_OVERLAP, 1);
}

uint8_t hh_view_page(hh_view* v, int16_t dir_x, int16_t dir_y) {
    return hh_view_scroll_by(v, (int32_t)dir_x * PageStep(v->view_w), (int32_t)dir_y * PageStep(v->view_h));
}

int32_t hh_view_left(const hh_view* v) {
    return Larger((v->view_w - v->content_w) / 2, 0);
}

int32_t hh_view_top(const hh_view* v) {
    return Larger((v->view_h - v->content_h) / 2, 0);
}

int32_t hh_view_shown_w(const hh_view* v) {
    /* Near the end less than a window is left: content 350 at x 200 shows 150 of 160. */
    return v->content_w - v->x < v->view_w ? v->content_w - v->x : v->view_w;
}

int32_t hh_view_shown_h(const hh_view* v) {
    return v->content_h - v->y < v->view_h ? v->content_h - v->y : v->view_h;
}

void hh_drag_start(hh_drag* d, const hh_view* v, int32_t pen_x, int32_t pen_y) {
    d->start_x = v->x;
    d->start_y = v->y;
    d->pen_x = pen_x;
    d->pen_y = pen_y;
}

uint8_t hh_drag_move(const hh_drag* d, hh_view* v, int32_t pen_x, int32_t pen_y) {
    /* Measured from the start of the drag, so clamped moves don't add up. The content follows the
       pen: from start_x 50, moving the pen from 100 to 80 asks for x 70. */
    return hh_view_scroll_to(v, d->start_x - (pen_x - d->pen_x), d->start_y - (pen_y - d->pen_y));
}
