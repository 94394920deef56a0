/*
 * Builds a local file URL for the manual, adds the section as its fragment, and passes it to a
 * launcher kept in one static that callers can overwrite.
 */
#include "help_pages.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/folders.h"

QString HelpPagePath() {
    return QString::fromStdString((platform::DataFolder() / "help" / "index.html").string());
}

HelpBrowser& HelpBrowserLauncher() {
    static HelpBrowser launch = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return launch;
}

bool OpenHelp(const QString& section) {
    QUrl url = QUrl::fromLocalFile(HelpPagePath());
    if (!section.isEmpty()) url.setFragment(section);
    return HelpBrowserLauncher()(url);
}
