/*
 * Follows a running transfer by polling: a timer calls Tick, which reads the connection's work
 * lists and byte counters and updates the item text, bar and clock. The connection is set from
 * outside and not owned; the one thing written to it is the cancel request. Tick also detects the
 * end, then stops the timer, sets finished_ and hides the dialog. The bar turns a position in a
 * range into a pixel width and skips repaints that would not change that width.
 */
#include "progress_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app_icons.h"
#include "app_strings.h"
#include "device/device_connection.h"

// ---- percentage bar ----------------------------------------------------------

CPercentProgressBar::CPercentProgressBar(QWidget* parent) : QWidget(parent) {
    // Qt does not clear the background first; with a non-empty range, the two fills in paintEvent
    // cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(18);
}

void CPercentProgressBar::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    // No real width is -1, so the next SetPos asks for a repaint whatever its value.
    drawnWidth_ = -1;
    update();
}

// Position 150 in 0 to 400 gives 0.375. Positions outside the range are held at 0 or 1, and an
// empty range gives 0 instead of a division by zero.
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
    // The percentage is cut, not rounded: 0.375 shows "37%", and "100%" appears at the very end.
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
    // Remembers what is on screen; SetPos compares against this and not against the previous
    // position.
    drawnWidth_ = filled;
    QRect left(r.left(), r.top(), filled, r.height());
    QRect right(r.left() + filled, r.top(), r.width() - filled, r.height());
    p.fillRect(left, pal.color(QPalette::Highlight));
    p.fillRect(right, pal.color(QPalette::Base));
    if (showText_) {
        const QString t = ShownText();
        // The same text is drawn twice at the same place, clipped once to each part, so a letter
        // lying across the edge changes colour exactly there.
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
    // A valid clock means the dialog was opened before: opening it again neither resets the
    // elapsed time nor restarts a stopped timer.
    if (!clock_.isValid()) {
        clock_.start();
        timer_->start();
    }
    show();
    if (parentWidget()) {
        QRect pr = parentWidget()->window()->geometry();
        // The size must be settled before the move, because centring uses half of it.
        adjustSize();
        move(pr.center() - rect().center());
    }
}

// This just asks the worker to stop. The dialog stays until Tick sees the end, and the disabled
// button shows that the request was taken.
void CProgressDlg::OnCancel() {
    if (connection_) connection_->cancelRequested = true;
    cancel_->setEnabled(false);
}

// "[2/5] /PALM/Launcher/a.prc" gives "a.prc", while "Launcher/a.prc" stays whole. A "[" without a
// closing "]" is left in place.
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
        // The cursor counts from 0, so the work is over once it reaches the count: 3 items with
        // the cursor at 3.
        if (items.Count() < items.Cursor() + 1) {
            timer_->stop();
            finished_ = true;
            hide();
        }
    } else {
        // n is the number of items in both lists and c the current one counted from 1; an empty
        // list adds nothing. Four items with the cursor at 1 and no card items give n = 4, c = 2.
        const int n = items.Count() + cardItems.Count();
        const int c =
            (items.Count() ? items.Cursor() + 1 : 0) + (cardItems.Count() ? cardItems.Cursor() + 1 : 0);
        std::optional<std::string> current = items.Count() < c ? cardItems.Current() : items.Current();
        // Past the end there may be no current item; it then counts as an empty text.
        QString text = ShortItemText(PalmText(current.value_or(std::string())));
        const std::int32_t total = connection_->itemTotal;
        long long e;
        if (total != 0) {
            // Card transfers are measured by what the link counter has gained since
            // linkCounterBase, other work by itemDone.
            long long done = connection_->itemDone;
            const int dir = connection_->transferDirection;
            if (dir == device::kTransferToCard)
                done = (long long)connection_->BytesSent() - connection_->linkCounterBase;
            else if (dir == device::kTransferFromCard)
                done = (long long)connection_->BytesReceived() - connection_->linkCounterBase;
            // Each item is worth 100 units: 512 of 2048 bytes of item 2 give 25 + 200 - 100 = 125,
            // which is 31% of four items. The 64-bit type keeps done * 100 from overflowing on
            // large files.
            e = done * 100 / total + (long long)c * 100 - 100;
        } else {
            // Without a known size the bar stands at the start of the item.
            e = (long long)c * 100 - 100;
        }
        if (e < 0) e = 0;
        // Two empty lists count as finished too, so the work must be queued before the first tick;
        // otherwise the dialog closes at once.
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
    // Tick may run without Open, and the time is then 00:00. Minutes go on past 59: 3725 seconds
    // show as 62:05.
    const qint64 secs = clock_.isValid() ? clock_.elapsed() / 1000 : 0;
    elapsed_->setText(QString::asprintf("%02d:%02d", int(secs / 60), int(secs % 60)));
}
