#include "status_pane.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace {
// Room around the text inside the sunken frame.
constexpr int kTextMargin = 8;
// The narrowest a pane becomes in a narrow window.
constexpr int kNarrowest = 60;
}  // namespace

CStatusPane::CStatusPane(int preferred, QWidget* parent) : QLabel(parent), preferred_(preferred) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void CStatusPane::setText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    QLabel::setText(text);
    updateGeometry();
    update();
}

QSize CStatusPane::sizeHint() const {
    QSize s = QLabel::sizeHint();
    // The text's width rounded up: a width rounded to the nearest pixel can
    // be a fraction short, and the painting shortens the text then.
    const int text = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_)));
    s.setWidth(std::max(preferred_, text + kTextMargin + 2 * frameWidth()));
    return s;
}

QSize CStatusPane::minimumSizeHint() const {
    QSize s = QLabel::minimumSizeHint();
    s.setWidth(kNarrowest);
    return s;
}

void CStatusPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawFrame(&p);
    const QRect room = contentsRect().adjusted(kTextMargin / 2, 0, -kTextMargin / 2, 0);
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, room.width());
    p.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, shown);
    const QString tip = shown == full_ ? QString() : full_;
    if (toolTip() != tip) const_cast<CStatusPane*>(this)->setToolTip(tip);
}
