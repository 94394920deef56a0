#include "progress_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app_icons.h"
#include "app_strings.h"
#include "device/device_connection.h"

// ---- percentage bar ----------------------------------------------------------

CPercentProgressBar::CPercentProgressBar(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(18);
}

void CPercentProgressBar::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    drawnWidth_ = -1;
    update();
}

double CPercentProgressBar::Fraction() const {
    if (lower_ >= upper_) return 0;
    double f = double(position_ - lower_) / double(upper_ - lower_);
    return f < 0 ? 0 : f > 1 ? 1 : f;
}

int CPercentProgressBar::FilledWidth() const {
    return int(Fraction() * width());
}

int CPercentProgressBar::SetPos(int value) {
    int previous = position_;
    position_ = value;
    // Only a change of whole pixels is worth a repaint.
    if (FilledWidth() != drawnWidth_) update();
    return previous;
}

void CPercentProgressBar::SetText(const QString& text) {
    text_ = text;
    update();
}

QString CPercentProgressBar::ShownText() const {
    if (!text_.isEmpty()) return text_;
    return QStringLiteral("%1%").arg(int(Fraction() * 100));
}

void CPercentProgressBar::resizeEvent(QResizeEvent*) {
    drawnWidth_ = -1;
}

void CPercentProgressBar::paintEvent(QPaintEvent*) {
    if (lower_ >= upper_) return;
    QPainter p(this);
    const QPalette& pal = palette();
    const QRect r = rect();
    const int filled = FilledWidth();
    drawnWidth_ = filled;
    QRect left(r.left(), r.top(), filled, r.height());
    QRect right(r.left() + filled, r.top(), r.width() - filled, r.height());
    p.fillRect(left, pal.color(QPalette::Highlight));
    p.fillRect(right, pal.color(QPalette::Base));
    if (showText_) {
        const QString t = ShownText();
        p.save();
        p.setClipRect(left);
        p.setPen(pal.color(QPalette::Base));
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, t);
        p.setClipRect(right);
        p.setPen(pal.color(QPalette::Text));
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, t);
        p.restore();
    }
    p.setPen(pal.color(QPalette::Mid));
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

// ---- progress dialog ---------------------------------------------------------

CProgressDlg::CProgressDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowTitle(Str(str::kProgressTitle));
    setModal(false);
    setWindowIcon(AppIcon());
    bar_ = new CPercentProgressBar(this);
    item_ = new QLabel(QStringLiteral("[x / x]"), this);
    item_->setMinimumWidth(300);
    elapsed_ = new QLabel(QStringLiteral("00:00"), this);
    cancel_ = new QPushButton(Str(str::kProgressCancel), this);
    auto* icon = new QLabel(this);
    icon->setPixmap(BuiltinIcon(BuiltinImage::Handheld, 32).pixmap(32, 32));
    auto* icon2 = new QLabel(this);
    icon2->setPixmap(BuiltinIcon(BuiltinImage::Desktop, 32).pixmap(32, 32));

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addStretch(1);
    top->addWidget(elapsed_);
    top->addStretch(1);
    top->addWidget(icon2);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(item_);
    layout->addWidget(bar_);
    layout->addLayout(bottom);

    timer_ = new QTimer(this);
    timer_->setInterval(250);
    connect(timer_, &QTimer::timeout, this, &CProgressDlg::Tick);
    connect(cancel_, &QPushButton::clicked, this, &CProgressDlg::OnCancel);
}

void CProgressDlg::SetTitle(const QString& title) {
    setWindowTitle(title);
}

void CProgressDlg::Open() {
    if (!clock_.isValid()) {
        clock_.start();
        timer_->start();
    }
    show();
    if (parentWidget()) {
        QRect pr = parentWidget()->window()->geometry();
        adjustSize();
        move(pr.center() - rect().center());
    }
}

void CProgressDlg::OnCancel() {
    if (connection_) connection_->cancelRequested = true;
    cancel_->setEnabled(false);
}

QString CProgressDlg::ShortItemText(const QString& text) {
    QString t = text;
    if (t.startsWith(QLatin1Char('['))) {
        int close = t.indexOf(QLatin1Char(']'));
        if (close >= 0) t = t.mid(close + 1).trimmed();
    }
    // A full path (desktop file, or card file of a backup) shows its last
    // component; names relative to the card folder stay as they are.
    if (t.contains(QLatin1Char('\\')))
        t = t.mid(t.lastIndexOf(QLatin1Char('\\')) + 1);
    else if (t.startsWith(QLatin1Char('/')))
        t = t.mid(t.lastIndexOf(QLatin1Char('/')) + 1);
    return t;
}

QString CProgressDlg::ItemText() const {
    return item_->text();
}
QString CProgressDlg::ElapsedText() const {
    return elapsed_->text();
}

void CProgressDlg::Tick() {
    if (!connection_) return;
    const device::WorkList& items = connection_->items;
    const device::WorkList& cardItems = connection_->cardItems;
    const bool cancelled = connection_->cancelRequested;
    if (cancelled) {
        item_->setText(Str(str::kCanceling));
        if (items.Count() < items.Cursor() + 1) {
            timer_->stop();
            finished_ = true;
            hide();
        }
    } else {
        const int n = items.Count() + cardItems.Count();
        const int c =
            (items.Count() ? items.Cursor() + 1 : 0) + (cardItems.Count() ? cardItems.Cursor() + 1 : 0);
        std::optional<std::string> current = items.Count() < c ? cardItems.Current() : items.Current();
        QString text = ShortItemText(PalmText(current.value_or(std::string())));
        const std::int32_t total = connection_->itemTotal;
        long long e;
        if (total != 0) {
            long long done = connection_->itemDone;
            const int dir = connection_->transferDirection;
            if (dir == device::kTransferToCard)
                done = (long long)connection_->BytesSent() - connection_->linkCounterBase;
            else if (dir == device::kTransferFromCard)
                done = (long long)connection_->BytesReceived() - connection_->linkCounterBase;
            e = done * 100 / total + (long long)c * 100 - 100;
        } else {
            e = (long long)c * 100 - 100;
        }
        if (e < 0) e = 0;
        if (n < c || (n == 0 && c == 0)) {
            bar_->SetRange(0, 100);
            bar_->SetPos(100);
            timer_->stop();
            finished_ = true;
            hide();
        } else {
            bar_->SetRange(0, n * 100);
            bar_->SetPos(int(e));
            if (n != 0) item_->setText(QStringLiteral("[%1/%2] %3").arg(c).arg(n).arg(text));
        }
    }
    const qint64 secs = clock_.isValid() ? clock_.elapsed() / 1000 : 0;
    elapsed_->setText(QString::asprintf("%02d:%02d", int(secs / 60), int(secs % 60)));
}

// ---- pie chart -------------------------------------------------------------------

CPieChartCtrl::CPieChartCtrl(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::CrossCursor);
    setMinimumSize(80, 80);
}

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
        double freeAngle = double(free) * 360.0 / double(total);
        AddSlice(QColor(255, 0, 255), Qt::white, int(freeAngle));
        AddSlice(QColor(0, 0, 255), Qt::white, int(360.0 - freeAngle));
    }
    update();
}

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
    return QString::asprintf("%.0f%%", angle * 0.2777777777777778);
}

QRectF CPieChartCtrl::PieRect() const {
    QRectF r = rect();
    if (!title_.isEmpty()) r.setTop(r.top() + 2 * fontMetrics().height());
    double side = std::min(r.width(), r.height());
    return QRectF(r.left() + (r.width() - side) / 2, r.bottom() - side, side, side);
}

void CPieChartCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().color(QPalette::Button));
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
            QPainterPath path(c);
            // Qt counts counter-clockwise from three o'clock.
            path.arcTo(pie, 90 - start, -s.angle);
            path.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(s.fill);
            p.drawPath(path);
        }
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
    start = startAngle_;
    for (const Slice& s : slices_) {
        if (!s.label.isEmpty()) {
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
        p.drawText(QPointF(1, 1 + QFontMetrics(tf).ascent()), title_);
    }
}
