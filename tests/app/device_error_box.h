#pragma once
// The window's device error box, as the tests wait for it.

#include <testsupport/qt_wait_for.h>

#include <QApplication>
#include <QMessageBox>

// The device error box once it is shown, or null after `ms`.
inline QMessageBox* WaitForErrorBox(int ms) {
    QMessageBox* box = nullptr;
    testsupport::qt::WaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("DeviceErrorBox") && w->isVisible())
                    box = qobject_cast<QMessageBox*>(w);
            return box != nullptr;
        },
        ms);
    return box;
}
