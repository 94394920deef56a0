#include "help_pages.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/folders.h"

void OpenHelp(const QString& section) {
    const std::filesystem::path page = platform::DataFolder() / "help" / "index.html";
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page.string()));
    if (!section.isEmpty()) url.setFragment(section);
    QDesktopServices::openUrl(url);
}
