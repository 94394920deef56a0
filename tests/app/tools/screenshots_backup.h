#pragma once
// The backup pictures of the screenshot tool: the backup and restore
// options dialogs, the folder chooser and the progress dialog in the middle
// of a backup.

#include <QString>
#include <functional>

class CMainFrame;
class QWidget;

// `save` grabs a window into OUT/NAME.png; `wait` waits for a condition (ms).
void ShootBackupAndRestore(CMainFrame* frame, const std::function<void(QWidget*, const QString&)>& save,
                           const std::function<bool(const std::function<bool()>&, int)>& wait);
