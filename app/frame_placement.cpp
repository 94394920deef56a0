// Where the main window opens: the stored position, kept within the
// screen's work area; the first time a size that fits the list and the
// status bar, centred; maximised again when it was left maximised.
#include <QScreen>
#include <algorithm>

#include "app_context.h"
#include "main_frame.h"

namespace {

// Whether the window was maximised when it was closed.
constexpr device::NumberSetting kWindowMaximised{device::setting::kWindowPosition.section, "maximized", 0};
// The first window: big enough for seven columns with whole dates and the
// status panes, at most this share of the work area.
constexpr QSize kFirstSize(900, 600);
constexpr int kMostPercent = 90;
// The window manager's title bar and border, which the placement must
// leave on the screen before the window has them.
constexpr int kTitleAllowance = 32;
constexpr int kBorderAllowance = 4;
// A stored rectangle smaller than this is no window size.
constexpr QSize kSmallest(200, 150);

}  // namespace

QRect CMainFrame::PlaceOnScreen(QRect r, const QRect& area) {
    const QRect room = area.adjusted(kBorderAllowance, kTitleAllowance, -kBorderAllowance, -kBorderAllowance);
    r.setWidth(std::min(r.width(), room.width()));
    r.setHeight(std::min(r.height(), room.height()));
    r.moveLeft(std::clamp(r.left(), room.left(), room.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), room.top(), room.bottom() - r.height() + 1));
    return r;
}

QRect CMainFrame::FirstPlacement(const QRect& area) {
    QRect r(QPoint(), QSize(std::min(kFirstSize.width(), area.width() * kMostPercent / 100),
                            std::min(kFirstSize.height(), area.height() * kMostPercent / 100)));
    r.moveCenter(area.center());
    return PlaceOnScreen(r, area);
}

void CMainFrame::PlaceWindow() {
    const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const QString stored = QString::fromStdString(app_->GetText(device::setting::kWindowPosition));
    QRect r;
    if (stored.isEmpty()) {
        r = FirstPlacement(area);
    } else {
        r = ParsePosition(stored, screen() ? screen()->size() : area.size());
        if (r.width() < kSmallest.width() || r.height() < kSmallest.height()) r.setSize(kFirstSize);
        r = PlaceOnScreen(r, area);
    }
    setGeometry(r);
    if (app_->GetNumber(kWindowMaximised) != 0) setWindowState(windowState() | Qt::WindowMaximized);
}

void CMainFrame::SavePlacement() {
    app_->SetText(device::setting::kWindowPosition, FormatPosition(normalGeometry()).toStdString());
    app_->SetNumber(kWindowMaximised, isMaximized() ? 1 : 0);
}
