// Keys a Linux desktop user expects, beside the program's own shortcuts:
// F2 renames (the properties with the name field ready), Alt+Up goes up a
// folder, Shift+F10 opens the shortcut menu. Ctrl+Q stays Disconnect, so
// Quit keeps no key of its own; Delete is the Delete command's key already.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QTreeView>
#include <memory>

#include "commands.h"
#include "file_sheet_page.h"
#include "main_frame.h"
#include "properties_sheet.h"
#include "row_list_view.h"

namespace {
// How the F2 key waits for the properties sheet to show.
constexpr int kRenamePollMs = 20;
constexpr int kRenamePolls = 50;
}  // namespace

void CMainFrame::AddDesktopKeys() {
    if (QAction* up = Action(cmd::Up)) {
        QList<QKeySequence> keys = up->shortcuts();
        keys << QKeySequence(Qt::ALT | Qt::Key_Up);
        up->setShortcuts(keys);
    }
    auto* rename = new QAction(this);
    rename->setObjectName(QStringLiteral("RenameKey"));
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    connect(rename, &QAction::triggered, this, [this] { RenameCommand(); });
    addAction(rename);
    auto* menuKey = new QAction(this);
    menuKey->setObjectName(QStringLiteral("ContextMenuKey"));
    menuKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    connect(menuKey, &QAction::triggered, this, [this] {
        // Where the focused entry is, as the menu key of the keyboard does.
        QAbstractItemView* list = view_->CurrentView();
        const QRect at = list->visualRect(list->currentIndex());
        emit list->customContextMenuRequested(at.isValid() ? at.center() : QPoint(8, 8));
    });
    addAction(menuKey);
}

void CMainFrame::RenameCommand() {
    // The sheet opens modal: the name field gets the focus once it shows.
    auto* poll = new QTimer(this);
    poll->setInterval(kRenamePollMs);
    auto tries = std::make_shared<int>(0);
    connect(poll, &QTimer::timeout, this, [poll, tries] {
        auto* sheet = qobject_cast<CFileMain*>(QApplication::activeModalWidget());
        if (sheet && sheet->isVisible() && sheet->Common()) {
            QLineEdit* name = sheet->Common()->NameEdit();
            if (name->isEnabled() && !name->isReadOnly()) {
                sheet->Pages()->setCurrentWidget(sheet->Common());
                sheet->activateWindow();
                name->setFocus(Qt::ShortcutFocusReason);
                name->selectAll();
            }
        } else if (++*tries < kRenamePolls) {
            return;
        }
        poll->deleteLater();
    });
    poll->start();
    RunCommand(cmd::Properties);
}
