#pragma once
// The program's help (the manual in the data folder), opened with the
// desktop's browser at a section ("" = the start).

#include <QString>
#include <functional>

class QUrl;

// False when no browser could be started.
bool OpenHelp(const QString& section = QString());
// The manual's start page on the disk.
QString HelpPagePath();

// What starts the browser (the desktop's handler of the URL); tests
// replace it.
using HelpBrowser = std::function<bool(const QUrl& url)>;
HelpBrowser& HelpBrowserLauncher();
