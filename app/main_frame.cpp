/*
 * Builds the main window around the document and the row view and routes commands between them.
 * Menus, toolbar and shortcuts share one QAction per command number, kept in actions_; a triggered
 * action goes to OnCommand, which offers the number to groups of handlers in turn, while
 * UpdateCommandUI asks such groups for the enabled state. A 300 ms timer drives the document,
 * queued uploads and the refresh of the actions. Results of background jobs arrive as custom
 * events in event(), which drops those of an earlier connection. The menus must be built before
 * the toolbar and status bar, which look up their actions.
 */
#include "main_frame.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include "app_context.h"
#include "app_events.h"
#include "app_icons.h"
#include "app_strings.h"
#include "commands.h"
#include "connection_dialog.h"
#include "customize_modules_dialog.h"
#include "frame_device.h"
#include "help_pages.h"
#include "palmdata/palm_types.h"
#include "platform/folders.h"
#include "row_list_doc.h"
#include "row_list_view.h"
#include "shellext/desktop_integration.h"
#include "status_pane.h"

#ifndef TALLOW_VERSION
// Stands in when the build defines no version; ShowAbout prints it.
#define TALLOW_VERSION "0.1.0"
#endif

namespace {

// Commands whose handlers come with the transfer and dialog commands: shown,
// but disabled until then.
bool NotBuiltYet(int c) {
    switch (c) {
        case cmd::Unused32858:
            return true;
        default:
            return false;
    }
}

// Gives the access key for a recent entry counted from 0: entries 0 to 8 get 1 to 9, entry 9 gets
// 0, entry 10 gets A and entry 11 gets B.
QString Mnemonic(int i) {
    if (i < 9) return QString::number(i + 1);
    if (i == 9) return QStringLiteral("0");
    return QString(QChar('A' + (i - 10)));
}

}  // namespace

// Creates the parts in the order of their dependencies: the view and device commands first, then
// menus, toolbar and status bar, then the stored lists and check marks, and last the signals and
// the timer. Both app and doc are borrowed and must outlive the window, since the destructor still
// calls the document.
CMainFrame::CMainFrame(AppContext& app, CRowListDoc* doc) : app_(&app), doc_(doc) {
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(AppTitle());
    setWindowIcon(AppIcon());
    firstRun_ = app_->GetNumber(device::setting::kFirstStart) == 0;

    view_ = new CRowListView(*app_, doc_, this);
    setCentralWidget(view_);
    doc_->SetMainWindow(this);
    // The document's connection settings command asks through this hook.
    doc_->connectionDialog = [this] { return RunConnectionDialog(); };

    SetDefaultQuestions();
    SetUpDesktopExchange();
    // UpdateCommandUI asks this object about its commands without a null check, so it has to exist
    // before the first refresh.
    deviceCommands_ = std::make_unique<CDeviceCommands>(*this, *doc_);
    BuildMenus();
    BuildToolbar();
    BuildStatusBar();
    AddDesktopKeys();

    // Exports fill the download list and imports the upload list. Empty and repeated entries are
    // skipped, so stored slots "a", "", "a", "b" load as a, b and the menus show no gaps.
    for (int i = 0; i < cmd::kRecentCount; ++i) {
        QString e = QString::fromStdString(app_->GetText(
            device::setting::kRecentExports.section, device::setting::kRecentExports.Name(i).c_str(), ""));
        if (!e.isEmpty() && !downloads_.contains(e)) downloads_.append(e);
        QString u = QString::fromStdString(app_->GetText(
            device::setting::kRecentImports.section, device::setting::kRecentImports.Name(i).c_str(), ""));
        if (!u.isEmpty() && !uploads_.contains(u)) uploads_.append(u);
    }
    // Needs both the finished menus and the loaded lists, as it turns the lists into menu entries.
    UpdateMenus();

    // Check marks from the settings.
    const int mode = app_->FilterMode();
    const int filterCommands[5] = {cmd::FilterAll, cmd::FilterApplications, cmd::FilterNonApplications,
                                   cmd::FilterCreator, cmd::FilterType};
    // The stored mode counts from 1, so 3 checks the entry at index 2, FilterNonApplications; a
    // number outside 1 to 5 checks nothing. Checking from code sends toggled but not triggered, so
    // restoring the marks does not run the commands.
    if (mode >= 1 && mode <= 5) Action(filterCommands[mode - 1])->setChecked(true);
    // The selection is a bit mask: 2 stands for RAM and 1 for ROM, so 3 checks both entries.
    Action(cmd::Ram)->setChecked(app_->MemorySelection() & 2);
    Action(cmd::Rom)->setChecked(app_->MemorySelection() & 1);
    int autoMinutes = app_->GetNumber(device::setting::kAutoDisconnectMinutes);
    // The stored number is an offset into four consecutive commands: 0 checks the first entry and
    // 2 the third.
    if (autoMinutes >= 0 && autoMinutes <= 3) Action(cmd::AutoDisconnectNone + autoMinutes)->setChecked(true);
    Action(cmd::ShowConnectionOnDevice)
        ->setChecked(app_->GetNumber(device::setting::kShowConnectionOnDevice) != 0);
    Action(cmd::ShellExtension)->setChecked(app_->GetNumber(device::setting::kShellExtension) != 0);

    connect(doc_, &CRowListDoc::TitleChanged, this, &QWidget::setWindowTitle);
    // Qt keeps override cursors on a stack, so two switches to on need two to off before the
    // normal cursor returns. The check ignores an off when no override is set.
    connect(doc_, &CRowListDoc::WaitCursor, this, [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    });
    // The idle text contains the row count, so it is made again after a view update, whatever the
    // hint says.
    connect(doc_, &CRowListDoc::UpdateAllViews, this, [this](int) { ShowIdleMessage(); });
    ConnectLineState();
    connect(view_, &CRowListView::StatusText, this, [this](const QString& t) { SetStatusText(t); });
    // Requests from the view take the way through RunCommand, which checks the enabled state
    // first; a triggered action has had that check from Qt.
    connect(view_, &CRowListView::CommandRequested, this, [this](int c) { RunCommand(c); });
    connect(view_, &CRowListView::OpenRequested, this, &CMainFrame::OpenRow);

    SetStatusText(FormatStr(str::kNotConnectedCradle, {doc_->PortName()}));
    // The view's first update comes after the frame is made; its
    // not-connected row sets the text that fits the port.
    view_->OnInitialUpdate();
    ShowIdleMessage();

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("timer4312"));
    timer_->setInterval(300);
    // The refresh of the actions comes last, so it shows what the steps before it have changed.
    // Because this runs about three times a second, work added here has to be short or it holds up
    // the window.
    connect(timer_, &QTimer::timeout, this, [this] {
        doc_->OnTimer();
        UploadQueuedFiles();
        ShowListProgress();
        UpdateCommandUI();
    });
    timer_->start();
    UpdateCommandUI();
}

// Saves the placement once more, for a window that is destroyed without having been closed. The
// paths in openedFiles_ are deleted from the disk, so only throwaway copies may be put in that
// list. The document is told last that the window is gone.
CMainFrame::~CMainFrame() {
    SavePlacement();
    for (const QString& f : openedFiles_) QFile::remove(f);
    doc_->SetMainWindow(nullptr);
}

// Returns null for a command that has no action yet. Several callers use the result unchecked, so
// a command they look up must have gone through MakeAction before, as BuildMenus does for the
// fixed ones.
QAction* CMainFrame::Action(int command) const {
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

// Makes the action for a command on the first call and returns the same one afterwards, so menus
// that are rebuilt do not pile up actions or connections. A later call changes the text or the
// shortcut only when it passes one: text 0 and an empty key leave them as they are.
QAction* CMainFrame::MakeAction(int command, int textId, const QKeySequence& key) {
    QAction* a = Action(command);
    if (!a) {
        a = new QAction(this);
        a->setObjectName(QStringLiteral("cmd%1").arg(command));
        // The number is also stored in the action, so code that holds just the action can tell its
        // command.
        a->setData(command);
        connect(a, &QAction::triggered, this, [this, command] { OnCommand(command); });
        actions_[command] = a;
        addAction(a);  // shortcuts work while menus and toolbar are hidden
    }
    if (textId) a->setText(MenuText(textId));
    if (!key.isEmpty()) a->setShortcut(key);
    const QString prompt = CommandPrompt(command);
    if (!prompt.isEmpty()) {
        a->setStatusTip(prompt);
        a->setToolTip(CommandTip(command));
    }
    if (NotBuiltYet(command)) a->setEnabled(false);
    return a;
}

// Creates the fixed actions and hangs them into the menus. Checkable entries get their marks
// later, from the settings in the constructor or from UpdateCommandUI; the toolbar and status bar
// entries start checked.
void CMainFrame::BuildMenus() {
    QMenuBar* bar = menuBar();
    // &File
    QMenu* file = bar->addMenu(Str(str::kMenuFile));
    uploadMenu_ = file->addMenu(Str(str::kMenuUpload));
    downloadMenu_ = file->addMenu(Str(str::kMenuDownload));
    // Upload and Download are made here for their shortcuts but not added to the File menu itself;
    // UpdateMenus puts them at the top of the two submenus.
    MakeAction(cmd::Upload, str::kMenuUploadSelect, QKeySequence(Qt::CTRL | Qt::Key_U));
    MakeAction(cmd::Download, str::kMenuDownloadSelect, QKeySequence(Qt::CTRL | Qt::Key_D));
    file->addAction(MakeAction(cmd::Open, str::kMenuOpen, QKeySequence(Qt::Key_Return)));
    file->addAction(MakeAction(cmd::Delete, str::kMenuDelete, QKeySequence(Qt::Key_Delete)));
    file->addAction(
        MakeAction(cmd::Properties, str::kMenuProperties, QKeySequence(Qt::ALT | Qt::Key_Return)));
    QMenu* newMenu = file->addMenu(Str(str::kMenuNew));
    newMenu->addAction(MakeAction(cmd::NewFolder, str::kMenuNewFolder));
    file->addAction(MakeAction(cmd::Disconnect, str::kMenuDisconnect, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    file->addSeparator();
    file->addAction(MakeAction(cmd::AppExit, str::kMenuExit));
    // &Special
    QMenu* special = bar->addMenu(Str(str::kMenuSpecial));
    special->addAction(
        MakeAction(cmd::DeviceInformation, str::kMenuDeviceInformation, QKeySequence(Qt::CTRL | Qt::Key_I)));
    special->addAction(MakeAction(cmd::RetrieveRom, str::kMenuRetrieveRom));
    special->addSeparator();
    special->addAction(MakeAction(cmd::Backup, str::kMenuBackup));
    special->addAction(MakeAction(cmd::Restore, str::kMenuRestore));
    // &Card
    QMenu* card = bar->addMenu(Str(str::kMenuCard));
    QAction* viewCard = MakeAction(cmd::ViewCard, str::kMenuViewCard);
    viewCard->setCheckable(true);
    card->addAction(viewCard);
    card->addAction(MakeAction(cmd::CardInformation, str::kMenuCardInformation));
    card->addSeparator();
    card->addAction(MakeAction(cmd::CopyToCard, str::kMenuCopyToCard));
    card->addAction(MakeAction(cmd::CopyToMainMemory, str::kMenuCopyToMainMemory));
    card->addSeparator();
    card->addAction(MakeAction(cmd::FormatCard, str::kMenuFormatCard));
    // &Options
    QMenu* options = bar->addMenu(Str(str::kMenuOptions));
    options->addAction(
        MakeAction(cmd::ConnectionSettings, str::kMenuConnection, QKeySequence(Qt::CTRL | Qt::Key_T)));
    options->addAction(MakeAction(cmd::DetectUsb, str::kMenuDetectUsb));
    options->addSeparator();
    QAction* printMsg = MakeAction(cmd::ShowConnectionOnDevice, str::kMenuShowConnectionOnDevice);
    printMsg->setCheckable(true);
    options->addAction(printMsg);
    QAction* shellExt = MakeAction(cmd::ShellExtension, str::kMenuShellExtension);
    shellExt->setCheckable(true);
    options->addAction(shellExt);
    QMenu* autoMenu = options->addMenu(Str(str::kMenuAutoDisconnect));
    // An action group is exclusive by default, so checking one entry clears the others. The view
    // and filter groups below rely on the same rule.
    autoGroup_ = new QActionGroup(this);
    for (int i = 0; i < 4; ++i) {
        // Both the command numbers and the text numbers have to stay consecutive: i = 2 takes the
        // third of each.
        QAction* a = MakeAction(cmd::AutoDisconnectNone + i, str::kMenuAutoDisconnectNone + i);
        a->setCheckable(true);
        autoGroup_->addAction(a);
        autoMenu->addAction(a);
    }
    // &View
    viewMenu_ = bar->addMenu(Str(str::kMenuView));
    QAction* tb = MakeAction(cmd::ViewToolbar, str::kMenuToolbar);
    tb->setCheckable(true);
    // Sets the mark alone, as toggled is connected to the toolbar's visibility later, in
    // BuildToolbar.
    tb->setChecked(true);
    viewMenu_->addAction(tb);
    QAction* sb = MakeAction(cmd::ViewStatusBar, str::kMenuStatusBar);
    sb->setCheckable(true);
    sb->setChecked(true);
    viewMenu_->addAction(sb);
    viewMenu_->addSeparator();
    viewGroup_ = new QActionGroup(this);
    // Pairs of command and text in menu order. Details comes last here, although its ViewMode
    // number is 1, so the row index must not be used as a mode.
    const int modes[4][2] = {{cmd::ViewLargeIcons, str::kMenuLargeIcons},
                             {cmd::ViewSmallIcons, str::kMenuSmallIcons},
                             {cmd::ViewList, str::kMenuList},
                             {cmd::ViewDetails, str::kMenuDetails}};
    for (const auto& m : modes) {
        QAction* a = MakeAction(m[0], m[1]);
        a->setCheckable(true);
        viewGroup_->addAction(a);
        viewMenu_->addAction(a);
    }
    viewMenu_->addSeparator();
    filterGroup_ = new QActionGroup(this);
    const int filters[5][2] = {{cmd::FilterAll, str::kMenuFilterAll},
                               {cmd::FilterApplications, str::kMenuFilterApplications},
                               {cmd::FilterNonApplications, str::kMenuFilterNonApplications},
                               {cmd::FilterCreator, str::kMenuFilterCreator},
                               {cmd::FilterType, str::kMenuFilterType}};
    for (const auto& f : filters) {
        QAction* a = MakeAction(f[0], f[1]);
        a->setCheckable(true);
        filterGroup_->addAction(a);
        viewMenu_->addAction(a);
    }
    viewMenu_->addAction(MakeAction(cmd::SelectFilterCreator, str::kMenuSelectFilterCreator));
    viewMenu_->addAction(MakeAction(cmd::SelectFilterType, str::kMenuSelectFilterType));
    viewMenu_->addSeparator();
    QAction* ram = MakeAction(cmd::Ram, str::kMenuRam);
    ram->setCheckable(true);
    viewMenu_->addAction(ram);
    QAction* rom = MakeAction(cmd::Rom, str::kMenuRom);
    rom->setCheckable(true);
    viewMenu_->addAction(rom);
    viewMenu_->addSeparator();
    viewMenu_->addAction(MakeAction(cmd::Refresh, str::kMenuRefresh, QKeySequence(Qt::Key_F5)));
    // &Modules
    QMenu* modules = bar->addMenu(Str(str::kMenuModules));
    modules->addAction(MakeAction(cmd::ModulesCustomize, str::kMenuModulesCustomize));
    // ?
    QMenu* help = bar->addMenu(Str(str::kMenuHelpTitle));
    help->addAction(MakeAction(cmd::Help, str::kMenuHelp, QKeySequence(QKeySequence::HelpContents)));
    help->addAction(MakeAction(cmd::AppAbout, str::kMenuAbout));

    // Commands reached by shortcut or toolbar only.
    MakeAction(cmd::ToggleDetails, 0, QKeySequence(Qt::CTRL | Qt::Key_S));
    MakeAction(cmd::SelectAll, str::kMenuSelectAll, QKeySequence(Qt::CTRL | Qt::Key_A));
    MakeAction(cmd::ReverseSelection, str::kMenuReverseSelection);
    MakeAction(cmd::Up, 0, QKeySequence(Qt::Key_Backspace));
    MakeAction(cmd::Paste, str::kMenuPaste, QKeySequence(Qt::CTRL | Qt::Key_V));
    // Counts through four consecutive sort commands and their texts, so neither numbering may be
    // broken up.
    for (int i = 0; i < 4; ++i) MakeAction(cmd::SortByName + i, str::kMenuSortByName + i);

    // The search goes down into submenus, which are children of their parent menu. Each menu found
    // gets its states refreshed just before it opens; menus made after this loop or outside the
    // menu bar are not covered.
    for (QMenu* m : bar->findChildren<QMenu*>())
        connect(m, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
}

void CMainFrame::BuildToolbar() {
    QToolBar* tb = addToolBar(AppTitle());
    tb->setObjectName(QStringLiteral("Toolbar"));
    tb->setIconSize(QSize(16, 16));
    tb->setMovable(true);
    tb->setFloatable(true);
    tb->setAllowedAreas(Qt::AllToolBarAreas);
    // The action comes from BuildMenus, which therefore has to run first.
    connect(Action(cmd::ViewToolbar), &QAction::toggled, tb, &QWidget::setVisible);

    // Puts a command on the toolbar with the same action the menus use, so enabling or checking it
    // changes both places. Commands found on the toolbar alone, such as MainMemory, get their
    // action here. With a drop-down, instant makes the whole button open the menu; otherwise the
    // button runs the command and its arrow opens the menu.
    auto button = [&](int command, QMenu* dropDown, bool instant) {
        QAction* a = Action(command);
        if (!a) a = MakeAction(command, 0);
        a->setIcon(ToolbarIcon(command));
        if (a->toolTip().isEmpty() || command == cmd::Unused32858) a->setToolTip(CommandTip(command));
        if (!dropDown) {
            tb->addAction(a);
            return;
        }
        auto* b = new QToolButton(tb);
        b->setDefaultAction(a);
        b->setMenu(dropDown);
        b->setPopupMode(instant ? QToolButton::InstantPopup : QToolButton::MenuButtonPopup);
        b->setObjectName(QStringLiteral("button%1").arg(command));
        tb->addWidget(b);
    };
    // The recent lists change while the program runs, so these drop-downs are filled each time
    // they open instead of once here.
    auto* uploadDrop = new QMenu(this);
    connect(uploadDrop, &QMenu::aboutToShow, this,
            [this, uploadDrop] { FillRecentMenu(uploadDrop, kRecentUploads); });
    auto* downloadDrop = new QMenu(this);
    connect(downloadDrop, &QMenu::aboutToShow, this,
            [this, downloadDrop] { FillRecentMenu(downloadDrop, kRecentDownloads); });
    auto* viewsDrop = new QMenu(this);
    for (int c : {cmd::ViewLargeIcons, cmd::ViewSmallIcons, cmd::ViewList, cmd::ViewDetails})
        viewsDrop->addAction(Action(c));
    cardMenu_ = new QMenu(this);
    // The slots are read again at each opening, so the entries follow the cards that are present
    // at that moment.
    connect(cardMenu_, &QMenu::aboutToShow, this, [this] { CardSlotMenu(); });

    button(cmd::Upload, uploadDrop, false);
    button(cmd::Download, downloadDrop, false);
    button(cmd::Disconnect, nullptr, false);
    tb->addSeparator();
    button(cmd::MainMemory, nullptr, false);
    button(cmd::ExpansionCard, cardMenu_, false);
    button(cmd::Up, nullptr, false);
    button(cmd::NewFolder, nullptr, false);
    tb->addSeparator();
    button(cmd::Backup, nullptr, false);
    button(cmd::Restore, nullptr, false);
    tb->addSeparator();
    // The one button that opens its menu at once; OnCommand does nothing for the command itself.
    button(cmd::Views, viewsDrop, true);
    tb->addSeparator();
    button(cmd::Unused32858, nullptr, false);
    button(cmd::AppAbout, nullptr, false);
}

void CMainFrame::BuildStatusBar() {
    QStatusBar* sb = statusBar();
    sb->setObjectName(QStringLiteral("StatusBar"));
    // Pane 0: the idle text; command prompts are shown over it and it
    // comes back when they go.
    idleLabel_ = new CStatusPane(0, this);
    idleLabel_->setObjectName(QStringLiteral("pane0"));
    sb->addWidget(idleLabel_, 1);
    // 400 pixels, more when its text needs them, less in a narrow window.
    pane1_ = new CStatusPane(400, this);
    pane1_->setObjectName(QStringLiteral("pane1"));
    pane1_->setFrameShape(QFrame::Panel);
    pane1_->setFrameShadow(QFrame::Sunken);
    // A permanent widget is not covered by temporary messages, so this text stays readable while a
    // command prompt is shown in pane 0.
    sb->addPermanentWidget(pane1_);
    for (int i = 0; i < 3; ++i) {
        indicators_[i] = new QLabel(Str(str::kIndicatorCaps + i), this);
        indicators_[i]->setFrameShape(QFrame::Panel);
        indicators_[i]->setFrameShadow(QFrame::Sunken);
        indicators_[i]->setAlignment(Qt::AlignCenter);
        // The same minimum width for the three panes, taken from one sample text plus 8 pixels,
        // keeps them aligned whatever their own text.
        indicators_[i]->setMinimumWidth(
            indicators_[i]->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 8);
        // The lock states are not reported to programs on this desktop:
        // the panes are hidden rather than always dimmed.
        indicators_[i]->setEnabled(false);
        indicators_[i]->setVisible(false);
        sb->addPermanentWidget(indicators_[i]);
    }
    connect(Action(cmd::ViewStatusBar), &QAction::toggled, sb, &QWidget::setVisible);
}

// Fills a toolbar drop-down with the actions that UpdateMenus has prepared, so that must have run
// since the list last changed. Clearing the menu deletes its separator, which it owns, but not the
// command actions, which belong to the window.
void CMainFrame::FillRecentMenu(QMenu* menu, RecentList which) {
    menu->clear();
    const int base = which == kRecentUploads ? cmd::RecentUploadFirst : cmd::RecentDownloadFirst;
    menu->addAction(Action(which == kRecentUploads ? cmd::Upload : cmd::Download));
    const QStringList& list = Recent(which);
    if (!list.isEmpty()) menu->addSeparator();
    for (int i = 0; i < list.size(); ++i) menu->addAction(Action(base + i));
    UpdateCommandUI();
}

QMenu* CMainFrame::CardSlotMenu() {
    cardMenu_->clear();
    for (int i = 0; i < cmd::kCardSlots; ++i) {
        // Empty slots are left out but the numbering follows the slot, not the place in the menu:
        // cards in slots 0 and 2 appear as 1 and 3. The command number is derived from the slot in
        // the same way.
        if (!doc_->VolumePresent(i)) continue;
        std::string label = doc_->VolumeLabel(i);
        QString text = QStringLiteral("&%1 %2 - %3")
                           .arg(i + 1)
                           .arg(label.empty() ? Str(str::kUnnamed) : PalmText(label))
                           .arg(PalmText(doc_->VolumeMediaName(i)));
        QAction* a = MakeAction(cmd::CardSlotFirst + i, 0);
        a->setText(text);
        // Made checkable so that UpdateCommandUI, called below, can mark an entry; it sets marks
        // from the view on checkable actions only.
        a->setCheckable(true);
        cardMenu_->addAction(a);
    }
    UpdateCommandUI();
    return cardMenu_;
}

// Brings the recent submenus and the two filter captions up to date and writes the recent lists to
// the settings. Call it after a change to either list or to a filter code.
void CMainFrame::UpdateMenus() {
    auto rebuild = [this](QMenu* menu, RecentList which) {
        const int base = which == kRecentUploads ? cmd::RecentUploadFirst : cmd::RecentDownloadFirst;
        menu->clear();
        menu->addAction(Action(which == kRecentUploads ? cmd::Upload : cmd::Download));
        menu->addSeparator();
        const QStringList& list = Recent(which);
        // Runs over the full number of slots, not just the filled ones. With three entries, slots
        // 0 to 2 are shown and the remaining actions are hidden, so none keeps the text of an
        // entry that has moved.
        for (int i = 0; i < cmd::kRecentCount; ++i) {
            QAction* a = MakeAction(base + i, 0);
            if (i < list.size()) {
                // Both values go into one arg call, which replaces the markers in a single pass; a
                // file name that contains %1 or %2 is therefore kept as it is.
                a->setText(QStringLiteral("&%1 %2").arg(Mnemonic(i), list[i]));
                a->setVisible(true);
                menu->addAction(a);
            } else {
                a->setVisible(false);
            }
        }
    };
    rebuild(uploadMenu_, kRecentUploads);
    rebuild(downloadMenu_, kRecentDownloads);
    // The current four-character code is appended to the fixed caption, so the text is built from
    // the string table again and not from the action's old text.
    Action(cmd::FilterCreator)->setText(Str(str::kMenuFilterCreator) + FourCharText(app_->FilterCreator()));
    Action(cmd::FilterType)->setText(Str(str::kMenuFilterType) + FourCharText(app_->FilterType()));
    for (int i = 0; i < downloads_.size(); ++i)
        app_->SetText(device::setting::kRecentExports.section,
                      device::setting::kRecentExports.Name(i).c_str(), downloads_[i].toStdString());
    for (int i = 0; i < uploads_.size(); ++i)
        app_->SetText(device::setting::kRecentImports.section,
                      device::setting::kRecentImports.Name(i).c_str(), uploads_[i].toStdString());
}

// Moves the text to the front, newest first: adding c to a, b, c gives c, a, b. Removing it first
// prevents duplicates, and the oldest entries drop out beyond kRecentCount, which keeps the list
// within the range of command numbers reserved for it.
void CMainFrame::AddRecent(RecentList which, const QString& text) {
    QStringList& list = which == kRecentDownloads ? downloads_ : uploads_;
    list.removeAll(text);
    list.prepend(text);
    while (list.size() > cmd::kRecentCount) list.removeLast();
    UpdateMenus();
}

// Changes the list alone; the menus keep the entry until the next UpdateMenus. An index out of
// range is ignored.
void CMainFrame::RemoveRecent(RecentList which, int index) {
    QStringList& list = which == kRecentDownloads ? downloads_ : uploads_;
    if (index >= 0 && index < list.size()) list.removeAt(index);
}

// Returns a copy, which stays valid when AddRecent reorders the list afterwards. An index out of
// range gives an empty string.
QString CMainFrame::GetRecent(RecentList which, int index) const {
    const QStringList& list = Recent(which);
    return index >= 0 && index < list.size() ? list[index] : QString();
}

void CMainFrame::SetStatusText(const QString& text) {
    pane1_->setText(text);
}
void CMainFrame::SetStatusText(int stringId) {
    SetStatusText(Str(stringId));
}
QString CMainFrame::StatusText() const {
    return pane1_->text();
}

void CMainFrame::ShowIdleMessage() {
    // The not-connected row is no object of the handheld.
    if (doc_->IsConnected() && !view_->ShowingNotConnected()) {
        // Free memory is shown in units of 1024 bytes: 2097152 bytes appear as 2048.
        idleText_ =
            FormatStr(str::kIdleSummary, {view_->Model()->rowCount(), Str(str::kObjects).toStdString(),
                                          (long long)(doc_->FreeBytes() / 1024)});
    } else {
        idleText_ = Str(str::kReady);
    }
    idleLabel_->setText(idleText_);
}

// Sets the enabled state, and for some commands the check mark, of the registered actions. The
// groups are asked in a fixed order and the first that claims a command decides; a command that
// none claims is enabled. It runs from the timer, before menus open and after commands, so the
// functions it asks should answer quickly and change nothing.
void CMainFrame::UpdateCommandUI() {
    const bool connected = doc_->IsConnected();
    for (auto& [command, action] : actions_) {
        if (NotBuiltYet(command)) {
            action->setEnabled(false);
            continue;
        }
        if (CDeviceCommands::Handles(command)) {
            action->setEnabled(deviceCommands_->IsEnabled(command));
            continue;
        }
        if (command == cmd::DetectUsb) {
            action->setEnabled(UsbDetectionAvailable());
            continue;
        }
        // Shared by the calls below: a group sets it when the command is its own, and the next
        // group is asked only while it is still false.
        bool handled = false;
        const bool transferEnabled = TransferCommandEnabled(command, &handled);
        if (handled) {
            action->setEnabled(transferEnabled);
            continue;
        }
        const bool dialogEnabled = DialogCommandEnabled(command, &handled);
        if (handled) {
            action->setEnabled(dialogEnabled);
            continue;
        }
        bool checked = false;
        const bool desktopEnabled = DesktopCommandEnabled(command, &handled, &checked);
        if (handled) {
            action->setEnabled(desktopEnabled);
            // The group's commands are made checkable here, since a mark set on an action that is
            // not checkable has no effect.
            action->setCheckable(true);
            action->setChecked(checked);
            continue;
        }
        const bool backupEnabled = BackupCommandEnabled(command, &handled);
        if (handled) {
            action->setEnabled(backupEnabled);
            continue;
        }
        if (view_->HandlesCommand(command)) {
            bool checked = false;
            bool enabled = view_->IsCommandEnabled(command, &checked);
            action->setEnabled(enabled);
            // A view command without a mark is left alone; the view fills in checked for those
            // that have one.
            if (action->isCheckable()) action->setChecked(checked);
            continue;
        }
        (void)connected;
        // Reached by commands that do not depend on the connection or the selection here, such as
        // Help or AppExit.
        action->setEnabled(true);
    }
}

// Runs a command that did not come from its own action. The states are refreshed first, as they
// may be as old as the last timer tick. False means the command was disabled and not run; true
// means it was handed on, not that it succeeded. A command without an action is handed on
// unchecked.
bool CMainFrame::RunCommand(int command) {
    UpdateCommandUI();
    QAction* a = Action(command);
    if (a && !a->isEnabled()) return false;
    OnCommand(command);
    return true;
}

// Carries out a command by number. The transfer, backup and dialog groups are asked first and end
// the search when they claim it; then come pasting, the device commands, the window's own commands
// and last the view. A number nobody knows is dropped without a message.
void CMainFrame::OnCommand(int c) {
    if (NotBuiltYet(c)) return;
    if (OnTransferCommand(c) || OnBackupCommand(c)) return;
    if (OnDialogCommand(c)) return;
    if (c == cmd::Paste) {
        PasteCommand();
        return;
    }
    if (CDeviceCommands::Handles(c)) {
        deviceCommands_->Run(c);
        return;
    }
    switch (c) {
        case cmd::FilterAll:
            // The numbers 1 to 5 passed in these cases match the order of the filterCommands table
            // in SetFilterMode and in the constructor.
            SetFilterMode(1);
            return;
        case cmd::FilterApplications:
            SetFilterMode(2);
            return;
        case cmd::FilterNonApplications:
            SetFilterMode(3);
            return;
        case cmd::FilterCreator:
            SetFilterMode(4);
            return;
        case cmd::FilterType:
            SetFilterMode(5);
            return;
        case cmd::SelectFilterCreator:
            // True selects the creator code, false in the next case the type code.
            SelectFilterCode(true);
            return;
        case cmd::SelectFilterType:
            SelectFilterCode(false);
            return;
        case cmd::Ram:
            // Qt flips the mark of a checkable action before it sends triggered, so isChecked
            // already gives the new state here and in the option cases below.
            OnMemorySelection(2, Action(cmd::Ram)->isChecked());
            return;
        case cmd::Rom:
            OnMemorySelection(1, Action(cmd::Rom)->isChecked());
            return;
        case cmd::ShowConnectionOnDevice:
            app_->SetNumber(device::setting::kShowConnectionOnDevice, Action(c)->isChecked() ? 1 : 0);
            return;
        case cmd::ShellExtension:
            app_->SetNumber(device::setting::kShellExtension, Action(c)->isChecked() ? 1 : 0);
            SwitchShellExtension(Action(c)->isChecked());
            return;
        case cmd::ConnectionSettings:
            doc_->ConnectionSettingsCommand();
            return;
        case cmd::DetectUsb:
            OnDetectUsb();
            return;
        case cmd::ModulesCustomize: {
            CCustomizeModulesDlg dialog(ProgramModuleHost(), this);
            dialog.exec();
            return;
        }
        case cmd::AppExit:
            // Leads to closeEvent, so leaving by the menu saves the placement just like the
            // window's close button.
            close();
            return;
        case cmd::AppAbout:
            ShowAbout();
            return;
        case cmd::Help:
            ShowHelp();
            return;
        case cmd::Views:
            return;  // the drop-down menu does the work
        case cmd::ViewToolbar:
        case cmd::ViewStatusBar:
            return;  // toggled() does it
        default:
            break;
    }
    if (c >= cmd::AutoDisconnectNone && c <= cmd::AutoDisconnectNone + 3) {
        // Set here as well, for a command that arrives without a click on its entry; the group
        // clears the other marks. The offset from the first entry, 0 to 3, is what the constructor
        // reads back.
        Action(c)->setChecked(true);
        app_->SetNumber(device::setting::kAutoDisconnectMinutes, c - cmd::AutoDisconnectNone);
        return;
    }
    if (view_->HandlesCommand(c)) {
        view_->OnCommand(c);
        // Refreshed at once, since the command may have changed the view's mode or selection and
        // the next timer tick would show it late.
        UpdateCommandUI();
    }
}

// mode must be 1 to 5, because mode - 1 is used as an index without a check.
void CMainFrame::SetFilterMode(int mode) {
    app_->SetFilterMode(mode);
    const int filterCommands[5] = {cmd::FilterAll, cmd::FilterApplications, cmd::FilterNonApplications,
                                   cmd::FilterCreator, cmd::FilterType};
    Action(filterCommands[mode - 1])->setChecked(true);
    // Sent after the mode is stored, so views that rebuild now already find the new filter. The
    // window's own connection to this signal renews the idle text as well.
    emit doc_->UpdateAllViews(kHintRebuild);
}

// Switches one bit of the memory mask and leaves the other: from 3, turning ROM (1) off gives 3 &
// ~1 = 2, and from 2, turning it on gives 3. The new mask is stored before the document is asked
// to read.
void CMainFrame::OnMemorySelection(int bit, bool on) {
    int sel = app_->MemorySelection();
    sel = on ? (sel | bit) : (sel & ~bit);
    app_->SetMemorySelection(sel);
    doc_->ReadMissingMemoryPart();
}

// The desktop's file types, thumbnails and launcher for this user (the
// shell extension's registration of the original).
void CMainFrame::SwitchShellExtension(bool on) {
    const std::string error = shellext::SwitchDesktopIntegration(on);
    // An empty string means success; any other text is put into the warning.
    if (!error.empty())
        QMessageBox::warning(this, AppTitle(), FormatStr(str::kDeviceError, {"", error, -1, -1}));
}

void CMainFrame::ShowAbout() {
    QMessageBox box(this);
    box.setWindowTitle(AppTitle());
    box.setIconPixmap(AppIcon().pixmap(48, 48));
    box.setText(
        QStringLiteral("<b>%1</b><br>%2<br>%3")
            .arg(AppTitle(), FormatStr(str::kAboutVersion, {TALLOW_VERSION}), Str(str::kAboutDescription)));
    box.exec();
}

void CMainFrame::ShowHelp() {
    // When no browser starts, the message names the page's path on the disk, so the user can still
    // find the manual.
    if (!OpenHelp())
        QMessageBox::information(this, AppTitle(),
                                 FormatStr(str::kNoBrowser, {HelpPagePath().toStdString()}));
}

// Fills the dialog from the settings, remembers what it showed and stores the fields after OK.
// True means that something was changed and stored; Cancel and an unchanged OK both return false
// and write nothing.
bool CMainFrame::RunConnectionDialog() {
    using namespace device::setting;
    CConnectionDlg dlg(this);
    dlg.portIndex = app_->GetNumber(kConnectionPort);
    dlg.speedIndex = app_->GetNumber(kConnectionSpeedShown);
    dlg.compatible = app_->GetNumber(kConnectionCompatible) != 0;
    // What is in use: the virtual handheld of --sim, else the stored path.
    dlg.devicePath = QString::fromStdString(app_->PortOverride().empty() ? app_->GetText(kConnectionDevice)
                                                                         : app_->PortOverride());
    dlg.netAddress = QString::fromStdString(app_->GetText(kConnectionNetAddress));
    dlg.netPort = app_->GetNumber(kConnectionNetPort);
    // The comparison uses the values as shown, not the stored ones, because the path may come from
    // the override. Otherwise an OK without an edit would count as a change and write the
    // override's path to the settings.
    const int shownPort = dlg.portIndex, shownSpeed = dlg.speedIndex, shownNetPort = dlg.netPort;
    const bool shownCompatible = dlg.compatible;
    const QString shownPath = dlg.devicePath, shownAddress = dlg.netAddress;
    if (dlg.exec() != QDialog::Accepted) return false;
    // OK without a change keeps the link that works.
    if (dlg.portIndex == shownPort && dlg.speedIndex == shownSpeed && dlg.compatible == shownCompatible &&
        dlg.devicePath.trimmed() == shownPath && dlg.netAddress.trimmed() == shownAddress &&
        dlg.netPort == shownNetPort)
        return false;
    // Paths and addresses are stored trimmed, as they are compared, so blanks typed around them do
    // not reach the settings.
    app_->SetNumber(kConnectionPort, dlg.portIndex);
    app_->SetNumber(kConnectionSpeed, dlg.speedIndex);
    app_->SetNumber(kConnectionCompatible, dlg.compatible ? 1 : 0);
    app_->SetText(kConnectionDevice, dlg.devicePath.trimmed().toStdString());
    app_->SetText(kConnectionNetAddress, dlg.netAddress.trimmed().toStdString());
    app_->SetNumber(kConnectionNetPort, dlg.netPort);
    return true;
}

// Ends a background job in a fixed order: the view and the transfer code come first, while the
// document still holds the job's results, then the document, then the displays that depend on its
// new state.
void CMainFrame::OnWorkerDone(const device::JobEnd& end) {
    const int code = end.code;
    view_->OnWorkerDone(code, end.flag);
    TransferEnded(code);  // before the document lets go of the result list
    doc_->OnWorkerDone(end);
    ShowLinkState();
    // Waits until the document has finished with the job; other kinds of job do not open a file.
    if (code == device::WORKER_DOWNLOAD) OpenPendingFile();
    // A details job leaves the idle text as it is; other jobs have it made again with the current
    // count and free memory.
    if (code != device::WORKER_DETAILS) ShowIdleMessage();
    UpdateCommandUI();
}

// Receives the two custom events of the connection and worker side. An event whose generation is
// no longer current belongs to an earlier connection; it is dropped but still reported as handled,
// so it goes no further.
bool CMainFrame::event(QEvent* e) {
    if (e->type() == kHandheldConnectedEvent) {
        auto* ev = static_cast<HandheldConnectedEvent*>(e);
        if (doc_->IsCurrentGeneration(ev->generation)) {
            SetStatusText(str::kStatusGettingDirectory);
            doc_->OnHandheldConnected();
            // The row says the handheld is being identified, not that
            // nothing is connected.
            if (view_->ShowingNotConnected()) view_->ShowNotConnected();
            // Set a second time, because showing the row again can put the view's own text into
            // the pane.
            SetStatusText(str::kStatusGettingDirectory);
        }
        return true;
    }
    if (e->type() == kWorkerDoneEvent) {
        auto* ev = static_cast<WorkerDoneEvent*>(e);
        if (doc_->IsCurrentGeneration(ev->generation)) OnWorkerDone(ev->end);
        return true;
    }
    return QMainWindow::event(e);
}

// Reads four numbers from fields that start at 0, 5, 10 and 15: "0010 0020 0650 0420" gives left
// 10, top 20, right 650, bottom 420. An empty text gives the default place. A missing field reads
// as 0, and a left or top that is negative or beyond the screen becomes 0, so on a screen 1920
// wide a left of 2500 turns into 0.
QRect CMainFrame::ParsePosition(const QString& text, const QSize& screen) {
    if (text.isEmpty()) return QRect(QPoint(10, 10), QPoint(640, 400));
    auto field = [&](int at) {
        // A decimal number at a fixed position, up to the first non-digit.
        QString s = text.mid(at, 5);
        int i = 0;
        bool neg = false;
        if (i < s.size() && s[i] == QLatin1Char('-')) {
            neg = true;
            ++i;
        }
        long v = 0;
        for (; i < s.size() && s[i].isDigit(); ++i) v = v * 10 + s[i].digitValue();
        return int(neg ? -v : v);
    };
    int left = field(0), top = field(5), right = field(10), bottom = field(15);
    if (left < 0 || left > screen.width()) left = 0;
    if (top < 0 || top > screen.height()) top = 0;
    // The corners are inclusive in QRect: left 10 and right 640 make a width of 631.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Writes what ParsePosition reads: corners 10, 10 and 640, 400 become "0010 0010 0640 0400". The
// fields line up only while a number fits into four characters, that is from -999 to 9999. Using
// right() and bottom() matches the inclusive corners there, so the size survives the round trip.
QString CMainFrame::FormatPosition(const QRect& r) {
    return QString::asprintf("%04d %04d %04d %04d", r.left(), r.top(), r.right(), r.bottom());
}

void CMainFrame::showEvent(QShowEvent* e) {
    // Placed at the first show only; later shows, such as after minimizing, keep the place the
    // user chose. The flag is cleared first, so a show event caused by the placing itself does not
    // start it again.
    if (positionPending_) {
        positionPending_ = false;
        PlaceWindow();
    }
    QMainWindow::showEvent(e);
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    // Saved before the base class handles the closing, while the window still has its place on the
    // screen.
    SavePlacement();
    QMainWindow::closeEvent(e);
}
