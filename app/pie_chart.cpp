/*
 * Paints a disc with wedges, percentages, labels and a title from a list of slices in whole
 * degrees. The setters change the stored state and request a repaint; paintEvent then derives all
 * positions from the current widget size. Angles run clockwise from twelve o'clock, and PointAt
 * turns them into widget coordinates. Slices follow one another in list order from the start
 * angle.
 */
#include "pie_chart.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <new>

#include "app_strings.h"

CPieChartCtrl::CPieChartCtrl(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::CrossCursor);
    setMinimumSize(80, 80);
}

// Returns false when memory for the slice runs out; the slices already there are kept.
bool CPieChartCtrl::AddSlice(const QColor& fill, const QColor& text, int angle, const QString& label) {
    try {
        slices_.push_back(Slice{fill, text, angle, label});
    } catch (const std::bad_alloc&) {
        return false;
    }
    update();
    return true;
}

void CPieChartCtrl::SetTitle(const QString& title) {
    title_ = title;
    update();
}

void CPieChartCtrl::SetFreeAndTotal(qint64 free, qint64 total) {
    slices_.clear();
    // A total of 0 (no figures from the handheld) leaves the plain disc.
    if (total > 0) {
        // The clamp keeps both angles within 0 to 360, also for a negative free value.
        free = std::clamp<qint64>(free, 0, total);
        double freeAngle = double(free) * 360.0 / double(total);
        AddSlice(FreeColour(), Qt::white, int(freeAngle));
        // Both angles are cut to whole degrees: 1 free of 7 gives 51 and 308, and the missing
        // degree shows the base disc, which has the same blue as the used part.
        AddSlice(UsedColour(), Qt::white, int(360.0 - freeAngle));
    }
    update();
}

// Brings the angle into 0 to 359 first: -90 becomes 359 - (449 % 360) = 270. Sine goes with x and
// cosine is subtracted from y, because widget y grows downwards; 0 is the top and 90 the right.
QPointF CPieChartCtrl::PointAt(QPointF centre, double radius, int a) {
    if (a < 0)
        a = 359 - ((359 - a) % 360);
    else if (a >= 360)
        a %= 360;
    double rad = a * 3.1415926535 * (1.0 / 180.0);
    return QPointF(centre.x() + radius * std::sin(rad), centre.y() - radius * std::cos(rad));
}

QString CPieChartCtrl::PercentText(int angle) {
    if (angle <= 25) return QString();
    // The factor is 100 / 360: 90 degrees give "25%" and 26 give "7%".
    return QString::asprintf("%.0f%%", angle * 0.2777777777777778);
}

// The largest square that fits, centred across the width and standing on the bottom edge. A title
// reserves two text lines above it.
QRectF CPieChartCtrl::PieRect() const {
    QRectF r = rect();
    if (!title_.isEmpty()) r.setTop(r.top() + 2 * fontMetrics().height());
    double side = std::min(r.width(), r.height());
    return QRectF(r.left() + (r.width() - side) / 2, r.bottom() - side, side, side);
}

void CPieChartCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // No fill of its own: the chart stands on the background of the
    // dialog around it.
    const QRectF pie = PieRect().adjusted(1, 1, -1, -1);
    const QPointF c = pie.center();
    const double r = pie.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(base_);
    p.drawEllipse(pie);
    int start = startAngle_;
    for (const Slice& s : slices_) {
        int end = start + s.angle;
        if (PointAt(c, r, start) != PointAt(c, r, end)) {
            // The path starts at the centre, so arcTo first adds the line out to the arc. A slice
            // from 0 to 90 becomes a start of 90 and a sweep of -90 in Qt's terms.
            QPainterPath path(c);
            // Qt counts counter-clockwise from three o'clock.
            path.arcTo(pie, 90 - start, -s.angle);
            path.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(s.fill);
            p.drawPath(path);
        }
        // The borders come after the fill, since a wedge can paint over the edge it shares with
        // the one before; drawing its own start line restores that edge.
        p.setPen(line_);
        p.drawLine(PointAt(c, r, start), c);
        p.drawLine(c, PointAt(c, r, end));
        start = end;
    }
    QFont labelFont(QStringLiteral("Sans"));
    labelFont.setPixelSize(13);
    p.setFont(labelFont);
    const int lh = QFontMetrics(labelFont).height();
    int boxY = 0;
    // A second pass from the same start angle puts the texts above all wedges.
    start = startAngle_;
    for (const Slice& s : slices_) {
        if (!s.label.isEmpty()) {
            // Labels stack downwards at the right edge, a swatch with its text to the left; slices
            // without a label take no line.
            QRect box(width() - lh, boxY, lh, lh);
            p.fillRect(box, s.fill);
            p.setPen(palette().color(QPalette::Dark));
            p.drawRect(box.adjusted(0, 0, -1, -1));
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(QRect(0, boxY, width() - lh - 3, lh), Qt::AlignRight | Qt::AlignVCenter, s.label);
            boxY += lh;
        }
        QString pct = PercentText(s.angle);
        if (!pct.isEmpty()) {
            // The percentage is centred on the slice's middle angle at 0.6 of the radius: 45
            // degrees for a slice from 0 to 90.
            QPointF at = PointAt(c, r * 0.6, start + s.angle / 2);
            p.setPen(s.text);
            QRectF tr(at.x() - 30, at.y() - lh / 2.0, 60, lh);
            p.drawText(tr, Qt::AlignCenter, pct);
        }
        start += s.angle;
    }
    p.setPen(line_);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(pie);
    if (!title_.isEmpty()) {
        QFont tf(QStringLiteral("Sans"));
        tf.setPixelSize(15);
        p.setFont(tf);
        p.setPen(palette().color(QPalette::WindowText));
        // drawText takes the baseline here, so the ascent is added to keep the letters inside the
        // widget.
        p.drawText(QPointF(1, 1 + QFontMetrics(tf).ascent()), title_);
    }
}

QWidget* MakeFreeUsedLegend(QWidget* parent) {
    auto* legend = new QWidget(parent);
    auto* row = new QHBoxLayout(legend);
    row->setContentsMargins(0, 0, 0, 0);
    const int side = legend->fontMetrics().height() - 2;
    auto entry = [&](const QColor& colour, int textId) {
        QPixmap swatch(side, side);
        swatch.fill(colour);
        QPainter p(&swatch);
        p.setPen(legend->palette().color(QPalette::Dark));
        p.drawRect(0, 0, side - 1, side - 1);
        // The painter must release the pixmap before the label takes it.
        p.end();
        auto* box = new QLabel(legend);
        box->setPixmap(swatch);
        row->addWidget(box);
        row->addWidget(new QLabel(Str(textId), legend));
        row->addSpacing(8);
    };
    entry(CPieChartCtrl::FreeColour(), str::kChartFree);
    entry(CPieChartCtrl::UsedColour(), str::kChartUsed);
    row->addStretch(1);
    return legend;
}
