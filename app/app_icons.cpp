/*
 * Paints the program's icons with QPainter, and chooses for a toolbar command between such a
 * drawing and an icon of the desktop theme. A Draw function paints one image in box units; Render
 * scales it onto a pixmap, and Family or BuiltinIconFamily gather several sizes in one QIcon.
 * SetupIconTheme may set g_fallbackTheme, which ToolbarIcon reads, so it has to run before the
 * toolbar icons are fetched.
 */
#include "app_icons.h"

#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "commands.h"

namespace {

// True when the desktop chose no icon theme and we picked one for the
// file-type icons of the card view: the toolbar then keeps its own look.
bool g_fallbackTheme = false;

// Every drawing works in a 32 x 32 box scaled to the size asked for.
using Draw = void (*)(QPainter&);

QPixmap Render(Draw draw, int size) {
    QPixmap pm(size, size);
    // A new pixmap has undefined contents, so whatever a drawing does not cover must be cleared
    // first.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Scales pen widths as well as shapes: at size 16 the factor is 0.5, and a pen of 1.2 comes
    // out 0.6 pixels wide.
    p.scale(size / 32.0, size / 32.0);
    draw(p);
    return pm;
}

// Runs the drawing again for each size instead of shrinking one pixmap, which keeps edges and thin
// lines sharper.
QIcon Family(Draw draw) {
    QIcon icon;
    for (int s : {16, 22, 24, 32, 48}) icon.addPixmap(Render(draw, s));
    return icon;
}

const QColor kOutline(40, 40, 48);

// Places screen and buttons as fractions of r, so one shape serves the large picture (18 x 28) and
// the smaller one beside an arrow (15 x 24). Pen and brush are left changed; a caller that paints
// on must set its own.
void Handheld(QPainter& p, QRectF r) {
    p.setPen(QPen(kOutline, 1.4));
    p.setBrush(QColor(96, 104, 120));
    p.drawRoundedRect(r, 3, 3);
    QRectF screen(r.left() + r.width() * 0.14, r.top() + r.height() * 0.1, r.width() * 0.72,
                  r.height() * 0.55);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(176, 200, 150));
    p.drawRect(screen);
    p.setBrush(QColor(220, 220, 230));
    const double by = r.top() + r.height() * 0.8;
    // Button centres lie at 0.2, 0.4, 0.6 and 0.8 of the width: with r starting at 7 and 18 wide,
    // that is x = 10.6, 14.2, 17.8 and 21.4.
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(r.left() + r.width() * (0.2 + 0.2 * i), by), r.width() * 0.07,
                      r.width() * 0.07);
}

// Traces the outline from the tip, 14 units long and 14 wide. Since y grows downwards, d = 1 puts
// the shaft below the tip for an upward arrow, and -1 puts it above. An upward arrow with its tip
// at y = 2 ends at 16, and a downward one with its tip at 30 ends at 16 too.
void Arrow(QPainter& p, QPointF tip, bool up, QColor colour) {
    const double d = up ? 1 : -1;
    QPainterPath path;
    path.moveTo(tip);
    path.lineTo(tip.x() + 7, tip.y() + 7 * d);
    path.lineTo(tip.x() + 3, tip.y() + 7 * d);
    path.lineTo(tip.x() + 3, tip.y() + 14 * d);
    path.lineTo(tip.x() - 3, tip.y() + 14 * d);
    path.lineTo(tip.x() - 3, tip.y() + 7 * d);
    path.lineTo(tip.x() - 7, tip.y() + 7 * d);
    path.closeSubpath();
    p.setPen(QPen(colour.darker(160), 1.2));
    p.setBrush(colour);
    p.drawPath(path);
}

// The tab takes the left 40% of the width and starts 3 units below the top of r; the body starts 6
// below. The top 3 units of r therefore stay empty.
void FolderShape(QPainter& p, QRectF r) {
    p.setPen(QPen(QColor(150, 110, 20), 1.2));
    p.setBrush(QColor(245, 200, 80));
    QPainterPath path;
    path.moveTo(r.left(), r.top() + 3);
    path.lineTo(r.left() + r.width() * 0.4, r.top() + 3);
    path.lineTo(r.left() + r.width() * 0.48, r.top() + 6);
    path.lineTo(r.right(), r.top() + 6);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.drawPath(path);
}

// Paints the body first and the lighter lid over its straight top edge, so the order matters. The
// ellipses are a quarter of the height: 6 units for a height of 24.
void Cylinder(QPainter& p, QRectF r, QColor c) {
    p.setPen(QPen(c.darker(170), 1.2));
    p.setBrush(c);
    const double eh = r.height() * 0.25;
    QPainterPath body;
    body.moveTo(r.left(), r.top() + eh / 2);
    body.lineTo(r.left(), r.bottom() - eh / 2);
    // Qt counts angles counter-clockwise from three o'clock, so 180 degrees onward from 180 runs
    // from the left side through the bottom to the right side, where the next line goes up.
    body.arcTo(QRectF(r.left(), r.bottom() - eh, r.width(), eh), 180, 180);
    body.lineTo(r.right(), r.top() + eh / 2);
    body.closeSubpath();
    p.drawPath(body);
    p.setBrush(c.lighter(130));
    p.drawEllipse(QRectF(r.left(), r.top(), r.width(), eh));
}

// The top right corner is cut by 7 units in both directions, so r must be wider and higher than
// that.
void Page(QPainter& p, QRectF r) {
    p.setPen(QPen(kOutline, 1.2));
    p.setBrush(Qt::white);
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.right() - 7, r.top());
    path.lineTo(r.right(), r.top() + 7);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    p.drawPath(path);
}

// Paints nothing, which leaves the pixmap of Render fully transparent but still of the size asked
// for.
void DrawPlaceholder(QPainter&) {}
void DrawDatabase(QPainter& p) {
    Cylinder(p, QRectF(6, 4, 20, 24), QColor(90, 140, 210));
}
void DrawHandheld(QPainter& p) {
    Handheld(p, QRectF(7, 2, 18, 28));
}
void DrawNotConnected(QPainter& p) {
    // A handheld standing in its cradle, with a red mark.
    p.setPen(QPen(kOutline, 1.2));
    p.setBrush(QColor(70, 70, 80));
    p.drawRoundedRect(QRectF(3, 23, 26, 7), 2, 2);
    // Comes after the cradle because it overlaps it: the handheld reaches down to y = 25 and the
    // cradle begins at 23.
    Handheld(p, QRectF(9, 1, 14, 24));
    p.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 18), QPointF(29, 27));
    p.drawLine(QPointF(29, 18), QPointF(20, 27));
}
void DrawDoc(QPainter& p) {
    Page(p, QRectF(6, 3, 20, 26));
    p.setPen(QPen(QColor(60, 60, 150), 1.5));
    for (int y = 10; y <= 25; y += 4) p.drawLine(QPointF(9, y), QPointF(y == 25 ? 17 : 23, y));
}
void DrawDesktop(QPainter& p) {
    p.setPen(QPen(kOutline, 1.4));
    p.setBrush(QColor(200, 200, 210));
    p.drawRoundedRect(QRectF(2, 4, 28, 19), 2, 2);
    p.setBrush(QColor(60, 120, 200));
    p.drawRect(QRectF(5, 7, 22, 13));
    p.setBrush(QColor(160, 160, 170));
    p.drawRect(QRectF(12, 23, 8, 4));
    p.drawRect(QRectF(8, 27, 16, 2));
}
void DrawFolder(QPainter& p) {
    FolderShape(p, QRectF(2, 5, 28, 22));
}
void DrawFile(QPainter& p) {
    Page(p, QRectF(7, 3, 18, 26));
}

void DrawUpload(QPainter& p) {
    Handheld(p, QRectF(3, 6, 15, 24));
    Arrow(p, QPointF(24, 2), true, QColor(60, 170, 60));
}
void DrawDownload(QPainter& p) {
    Handheld(p, QRectF(3, 6, 15, 24));
    Arrow(p, QPointF(24, 30), false, QColor(50, 110, 210));
}
// Two plug halves with their cables. The prongs of the left one stop at x = 15 and the right one
// starts at 20, so a gap remains for the red stroke, which is painted last to lie on top.
void DrawDisconnect(QPainter& p) {
    p.setPen(QPen(kOutline, 1.2));
    p.setBrush(QColor(180, 180, 190));
    p.drawRect(QRectF(3, 12, 9, 8));
    p.drawRect(QRectF(20, 12, 9, 8));
    p.setPen(QPen(kOutline, 2));
    p.drawLine(QPointF(0, 16), QPointF(3, 16));
    p.drawLine(QPointF(29, 16), QPointF(32, 16));
    p.drawLine(QPointF(12, 14), QPointF(15, 14));
    p.drawLine(QPointF(12, 18), QPointF(15, 18));
    p.setPen(QPen(QColor(200, 30, 30), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 6), QPointF(19, 26));
}
void DrawMainMemory(QPainter& p) {
    p.setPen(QPen(kOutline, 1.2));
    p.setBrush(QColor(40, 120, 70));
    p.drawRect(QRectF(2, 9, 28, 14));
    p.setBrush(QColor(30, 30, 30));
    // Chips start at x = 5, 13.5 and 22; the last ends at 28, inside the board's right edge at 30.
    for (int i = 0; i < 3; ++i) p.drawRect(QRectF(5 + i * 8.5, 12, 6, 8));
    p.setPen(QPen(QColor(220, 180, 60), 1.5));
    // Contacts stand at x = 4, 7 and so on up to 28, hanging from the lower edge of the board at y
    // = 23.
    for (int x = 4; x < 30; x += 3) p.drawLine(QPointF(x, 23), QPointF(x, 27));
}
void DrawCard(QPainter& p) {
    QPainterPath path;
    path.moveTo(8, 3);
    path.lineTo(22, 3);
    path.lineTo(26, 7);
    path.lineTo(26, 29);
    path.lineTo(6, 29);
    path.lineTo(6, 5);
    path.closeSubpath();
    p.setPen(QPen(kOutline, 1.2));
    p.setBrush(QColor(60, 80, 160));
    p.drawPath(path);
    p.setBrush(QColor(230, 190, 60));
    // Without a pen the contacts and the label get no outline, which would fill much of the narrow
    // gaps between contacts 2.5 wide at a spacing of 4.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(9 + i * 4, 5, 2.5, 5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 15, 14, 10));
}
void DrawUp(QPainter& p) {
    FolderShape(p, QRectF(2, 9, 26, 20));
    // Painted after the folder so that the shaft, which reaches down to y = 18, lies over it.
    Arrow(p, QPointF(17, 4), true, QColor(60, 170, 60));
}
void DrawNewFolder(QPainter& p) {
    FolderShape(p, QRectF(2, 9, 26, 20));
    p.setPen(QPen(QColor(230, 140, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24, 2), QPointF(24, 12));
    p.drawLine(QPointF(19, 7), QPointF(29, 7));
}
void Box(QPainter& p) {
    p.setPen(QPen(QColor(110, 80, 40), 1.2));
    p.setBrush(QColor(200, 160, 100));
    p.drawRect(QRectF(3, 16, 26, 13));
    p.drawLine(QPointF(3, 20), QPointF(29, 20));
}
// The arrow goes over the box: its tip at y = 20 touches the lid line, as if it went in. In
// DrawRestore the arrow runs from y = 15 up to 1, just clear of the box top at 16.
void DrawBackup(QPainter& p) {
    Box(p);
    Arrow(p, QPointF(16, 20), false, QColor(50, 110, 210));
}
void DrawRestore(QPainter& p) {
    Box(p);
    Arrow(p, QPointF(16, 1), true, QColor(60, 170, 60));
}
void DrawViews(QPainter& p) {
    p.setPen(QPen(kOutline, 1.2));
    p.setBrush(QColor(90, 140, 210));
    // i % 2 gives the column and i / 2 the row: i = 3 lands at (17, 17).
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(4 + (i % 2) * 13, 4 + (i / 2) * 13, 10, 10));
}
void DrawAbout(QPainter& p) {
    p.setPen(QPen(QColor(30, 70, 150), 1.2));
    p.setBrush(QColor(70, 130, 220));
    p.drawEllipse(QRectF(3, 3, 26, 26));
    QFont f;
    // A pixel size is in box units and scales with the painter, so the mark is 10 pixels high in a
    // 16 pixel icon. A point size would depend on the resolution of the device as well.
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
}
void DrawBlank(QPainter& p) {
    p.setPen(QPen(QColor(150, 150, 150), 1.2, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(6, 6, 20, 20));
}

// The switch has no default, so a compiler can warn when BuiltinImage gains a value without a case
// here. The return after it serves a number cast to the enum that matches no case.
Draw BuiltinDraw(BuiltinImage image) {
    switch (image) {
        case BuiltinImage::Placeholder:
            return DrawPlaceholder;
        case BuiltinImage::Database:
            return DrawDatabase;
        case BuiltinImage::NotConnected:
            return DrawNotConnected;
        case BuiltinImage::DocText:
            return DrawDoc;
        case BuiltinImage::Handheld:
            return DrawHandheld;
        case BuiltinImage::Desktop:
            return DrawDesktop;
        case BuiltinImage::Folder:
            return DrawFolder;
        case BuiltinImage::File:
            return DrawFile;
    }
    return DrawPlaceholder;
}

}  // namespace

QIcon BuiltinIcon(BuiltinImage image, int size) {
    return QIcon(Render(BuiltinDraw(image), size));
}

QIcon BuiltinIconFamily(BuiltinImage image) {
    QIcon icon;
    icon.addPixmap(Render(BuiltinDraw(image), 32));
    icon.addPixmap(Render(BuiltinDraw(image), 16));
    return icon;
}

// Finds the command in the table and returns the theme's icon when the entry names one, the
// desktop chose its theme itself, and that theme has the icon; otherwise the drawing. A command
// that is not in the table gets a null icon, which callers can test with isNull().
QIcon ToolbarIcon(int command) {
    struct Entry {
        int command;
        const char* theme;
        Draw draw;
    };
    static const Entry kEntries[] = {
        {cmd::Upload, "tallow-upload", DrawUpload},
        {cmd::Download, "tallow-download", DrawDownload},
        {cmd::Disconnect, "network-offline", DrawDisconnect},
        {cmd::MainMemory, "media-memory", DrawMainMemory},
        {cmd::ExpansionCard, "media-flash", DrawCard},
        {cmd::Up, "go-up", DrawUp},
        {cmd::NewFolder, "folder-new", DrawNewFolder},
        {cmd::Backup, "tallow-backup", DrawBackup},
        {cmd::Restore, "tallow-restore", DrawRestore},
        {cmd::Views, "view-list-icons", DrawViews},
        {cmd::Unused32858, "", DrawBlank},
        {cmd::AppAbout, "help-about", DrawAbout},
    };
    for (const Entry& e : kEntries) {
        if (e.command != command) continue;
        QIcon drawn = Family(e.draw);
        // A theme set by SetupIconTheme does not count as the desktop's choice, so the toolbar
        // then shows its drawings even where that theme has a matching icon.
        if (*e.theme && !g_fallbackTheme && QIcon::hasThemeIcon(QString::fromLatin1(e.theme)))
            return QIcon::fromTheme(QString::fromLatin1(e.theme));
        return drawn;
    }
    return QIcon();
}

QIcon AppIcon() {
    return Family(DrawHandheld);
}

void SetupIconTheme() {
    const QString theme = QIcon::themeName();
    // "hicolor" is the common base theme that others fall back on, so it counts as no choice, like
    // an empty name.
    if (theme.isEmpty() || theme == QLatin1String("hicolor")) {
        // Without this folder both the theme name and the flag stay as they were, and ToolbarIcon
        // goes on asking the current theme first.
        if (QDir(QStringLiteral("/usr/share/icons/Adwaita")).exists()) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
            g_fallbackTheme = true;
        }
    }
}
