#pragma once
// The pictures of the window under real conditions: the first start at its
// own size with no handheld answering, a port another program holds, a
// slow list read with its progress, and the icon view after a rename.

#include <QString>
#include <functional>
#include <string>

class CMainFrame;
class QWidget;

// `save` grabs a window into OUT/NAME.png; `wait` waits for a condition (ms).
using ShotSave = std::function<void(QWidget*, const QString&)>;
using ShotWait = std::function<bool(const std::function<bool()>&, int)>;

// Each opens and closes windows of its own: call them before the main
// window of the other pictures is made.
void ShootFirstStartAndBusyPort(const ShotSave& save, const ShotWait& wait);
void ShootSlowListRead(const std::string& profile, const ShotSave& save, const ShotWait& wait);

// In the connected window: a card file renamed in the Large Icons view
// (main memory is shown again afterwards).
void ShootRenamedInIcons(CMainFrame* frame, const ShotSave& save, const ShotWait& wait);
