/*
 * Shows the document's rows, either the handheld's databases or a card folder, and turns user
 * commands into calls on the document. Document updates arrive in OnUpdate, which shows a single
 * message row without a connection, rebuilds all entries, or refreshes those whose details have
 * arrived. Entries are made from document rows and hold an index into one of two image lists, so
 * the matching list must be filled and attached first. Commands that reload the list are mostly
 * handed to the document to run once its worker has stopped.
 */
#include "row_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QMimeDatabase>
#include <QPixmap>
#include <QTreeView>
#include <unordered_set>

#include "app_context.h"
#include "app_icons.h"
#include "app_strings.h"
#include "commands.h"
#include "drag_drop.h"
#include "palmdata/icon_cache.h"
#include "progress_dialog.h"
#include "row_list_doc.h"

using device::RowItem;

namespace {

constexpr std::uint32_t kCreatorReader = palm::FourChar("REAd");
// Widths in column order, used when no width is stored or the stored one is not positive.
constexpr int kDefaultWidths[kColumnCount] = {300, 100, 80, 70, 150, 150, 50};

// A cached icon (24-bit bottom-up, blue-green-red) with its mask colour
// (0x00BBGGRR) as a pixmap with transparency.
QPixmap DibToPixmap(const palm::Dib& dib, std::uint32_t mask) {
    // Inconsistent sizes give a null pixmap, which LoadIcons checks for. A row needs three bytes
    // per pixel, so a width of 32 requires a stride of at least 96, and the buffer must hold
    // stride times height bytes.
    if (dib.width <= 0 || dib.height <= 0 || dib.stride < dib.width * 3 ||
        dib.bits.size() < size_t(dib.stride) * size_t(dib.height))
        return QPixmap();
    QImage img(dib.width, dib.height, QImage::Format_ARGB32);
    const bool masked = mask != palm::kNoMaskColor;
    // Red sits in the lowest byte of the mask: 0x00FF0080 splits into red 128, green 0 and blue
    // 255. Only pixels equal in all three parts become transparent.
    const int mr = int(mask & 0xFF), mg = int((mask >> 8) & 0xFF), mb = int((mask >> 16) & 0xFF);
    for (int y = 0; y < dib.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < dib.width; ++x) {
            const std::uint8_t* px = dib.PixelAt(x, y);
            int b = px[0], g = px[1], r = px[2];
            bool clear = masked && r == mr && g == mg && b == mb;
            line[x] = clear ? qRgba(0, 0, 0, 0) : qRgb(r, g, b);
        }
    }
    return QPixmap::fromImage(img);
}

}  // namespace

// Only the signals are connected here; stored widths, view mode and the first contents wait for
// OnInitialUpdate.
CRowListView::CRowListView(AppContext& app, CRowListDoc* doc, QWidget* parent)
    : CListViewEx(parent), app_(&app), doc_(doc) {
    setObjectName(QStringLiteral("RowListView"));
    connect(this, &CListViewEx::Activated, this, &CRowListView::OnActivated);
    connect(this, &CListViewEx::ContextMenuRequested, this, &CRowListView::OnContextMenu);
    connect(doc_, &CRowListDoc::UpdateAllViews, this, &CRowListView::OnUpdate);
}

// Column widths are stored under names numbered from 1, while the columns count from 0.
// OnInitialUpdate reads them back with the same shift, so the two must stay in step.
CRowListView::~CRowListView() {
    for (int c = 0; c < kColumnCount; ++c)
        app_->SetNumber(device::setting::kColumnWidths.section,
                        device::setting::kColumnWidths.Name(c + 1).c_str(), ColumnWidth(c));
    app_->SetNumber(device::setting::kViewType, GetViewMode());
    if (progress_) delete progress_.data();
}

void CRowListView::OnInitialUpdate() {
    ResetImageLists();
    for (int c = 0; c < kColumnCount; ++c) {
        int w = app_->GetNumber(device::setting::kColumnWidths.section,
                                device::setting::kColumnWidths.Name(c + 1).c_str(), kDefaultWidths[c]);
        // A stored width may be too narrow for the dates, so these two columns are widened to at
        // least DateColumnWidth.
        if (c == kColModified || c == kColCreated) w = std::max(w, DateColumnWidth());
        SetColumnWidth(c, w > 0 ? w : kDefaultWidths[c]);
    }
    SetViewMode(app_->GetNumber(device::setting::kViewType));
    ShowNotConnected();
}

// The lists must be emptied before the built-in images are added, so that these get indexes 0 to
// 3. Other code uses those numbers directly: 1 is the fallback of ImageOfRow and 2 the image of
// the message row.
void CRowListView::ResetImageLists() {
    own_.Clear();
    iconKeys_.clear();
    keyIndex_.clear();
    const BuiltinImage builtins[4] = {BuiltinImage::Placeholder, BuiltinImage::Database,
                                      BuiltinImage::NotConnected, BuiltinImage::DocText};
    // The first three keys equal their own indexes. The fourth is a creator code: rows with that
    // icon key get the built-in text image, and LoadIcons finds the key taken and doesn't look in
    // the cache.
    const std::uint32_t keys[4] = {0, 1, 2, kCreatorReader};
    for (int i = 0; i < 4; ++i) {
        int idx = own_.Add(BuiltinIconFamily(builtins[i]));
        // iconKeys_ gives the key of an image index and keyIndex_ the index of a key; both must be
        // filled together with own_.
        iconKeys_.push_back(keys[i]);
        keyIndex_.emplace(keys[i], idx);
    }
}

QString CRowListView::NotConnectedText() const {
    const std::string port = doc_->PortName();
    // What keeps the line from working says more than the usual request.
    if (doc_->IsConnected()) return FormatStr(str::kConnecting, {port});
    if (!doc_->LineTrouble().isEmpty())
        return FormatStr(str::kNotConnectedBecause, {port, doc_->LineTrouble().toStdString()});
    // Only a port named exactly IRDA gets the infrared wording; every other name gets the cradle
    // text.
    const int id = port == "IRDA" ? str::kNotConnectedInfrared : str::kNotConnectedCradle;
    return FormatStr(id, {port});
}

void CRowListView::ShowNotConnected() {
    const QString text = NotConnectedText();
    emit StatusText(text);
    ResetImageLists();
    cardImages_ = false;
    // The message uses image 2 of own_, so that list is attached before the entry is set. After a
    // card view the model would still point at the desktop's images.
    model_->SetImageList(&own_);
    ListEntry e;
    e.rowIndex = -1;
    e.texts[0] = text;
    e.image = 2;
    std::vector<ListEntry> one;
    one.push_back(std::move(e));
    model_->SetEntries(std::move(one));
    // The message reads across the columns of the details mode.
    DetailsView()->setFirstColumnSpanned(0, QModelIndex(), true);
    // While this is set, RefreshChangedRows leaves the message alone; only Rebuild clears it.
    showingNotConnected_ = true;
    SetMessageRow(true);
    SelectPosition(0, true);
}

// A lost connection takes precedence over the kind of update. Hints other than state-only and
// rebuild refresh the entries in place.
void CRowListView::OnUpdate(int hint) {
    if (hint == kHintStateOnly) return;
    if (!doc_->IsConnected()) {
        ShowNotConnected();
        return;
    }
    if (hint == kHintRebuild)
        Rebuild();
    else
        RefreshChangedRows();
}

void CRowListView::LoadIcons(bool onlyLoaded) {
    // Keys without a usable icon are remembered for this call only. Many rows sharing a key cost
    // one lookup, and a later call tries again in case the icon has appeared by then.
    std::unordered_set<std::uint32_t> missing;
    const std::filesystem::path folder = app_->GetIconsFolder();
    for (const RowItem& row : doc_->Rows()) {
        if (row.kind != device::RowKind::kDatabase) continue;
        // During a refresh, rows without details are passed over, and a later refresh picks them
        // up.
        if (onlyLoaded && !row.detailsLoaded) continue;
        const std::uint32_t key = palm::IconKey(row.info);
        if (keyIndex_.count(key) || missing.count(key)) continue;
        std::optional<palm::CachedIcons> icons = palm::LoadCachedIcons(key, folder);
        if (!icons) {
            missing.insert(key);
            continue;
        }
        QPixmap large = DibToPixmap(icons->large, icons->large_mask);
        if (large.isNull()) {
            // Without a usable large icon the key counts as missing even if a small one exists.
            // The reverse case is mended below by scaling the large icon down to fit 16 by 16.
            missing.insert(key);
            continue;
        }
        QPixmap small = DibToPixmap(icons->small, icons->small_mask);
        if (small.isNull()) small = large.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        int idx = own_.Add(large, small);
        if (size_t(idx) >= iconKeys_.size()) iconKeys_.resize(size_t(idx) + 1, 0);
        iconKeys_[size_t(idx)] = key;
        keyIndex_.emplace(key, idx);
    }
}

// A key without an image gets index 1, the built-in database icon.
int CRowListView::ImageOfRow(const RowItem& row) const {
    auto it = keyIndex_.find(palm::IconKey(row.info));
    return it == keyIndex_.end() ? 1 : it->second;
}

// Returns an index into system_ and sets the type name. Names ending in .CDF in any case, such as
// news.cdf, give -1 and an empty type name, and MakeEntry then picks the image.
int CRowListView::SystemImage(const RowItem& row, QString* typeName) {
    const QString name = PalmText(row.cardName);
    if (name.toUpper().endsWith(QStringLiteral(".CDF"))) {
        *typeName = QString();
        return -1;
    }
    // The desktop's icon and type name for a file of that name, without
    // looking at any file.
    static QMimeDatabase mimes;
    QMimeType mime = row.IsFolder() ? mimes.mimeTypeForName(QStringLiteral("inode/directory"))
                                    : mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QString key = mime.name();
    // Images are shared by MIME type, so a folder full of text files adds one image. The type name
    // is stored in the same step as the index, which lets the lookup at the end rely on it.
    auto it = systemIndex_.find(key);
    if (it == systemIndex_.end()) {
        // The theme's icon for the exact type is tried first, then its generic icon, then a
        // built-in one for themes that have neither.
        QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
        if (icon.isNull())
            icon = BuiltinIconFamily(row.IsFolder() ? BuiltinImage::Folder : BuiltinImage::File);
        int idx = system_.Add(icon);
        it = systemIndex_.emplace(key, idx).first;
        systemTypeName_.emplace(key, mime.comment());
    }
    *typeName = systemTypeName_[key];
    return it->second;
}

// Builds everything the model needs to show one row. The image index refers to system_ for card
// files and to own_ for other rows, so the model must have the list of the current view attached.
ListEntry CRowListView::MakeEntry(const RowItem& row) {
    ListEntry e;
    e.rowIndex = row.index;
    QString typeName;
    if (row.kind == device::RowKind::kCardFile) {
        int img = SystemImage(row, &typeName);
        // The database image is added to system_ once, under a key with an asterisk and no slash,
        // which can't clash with a MIME type name.
        if (img < 0) {
            // ".CDF" files get the generic database image.
            auto it = systemIndex_.find(QStringLiteral("*cdf"));
            if (it == systemIndex_.end())
                it = systemIndex_
                         .emplace(QStringLiteral("*cdf"),
                                  system_.Add(BuiltinIconFamily(BuiltinImage::Database)))
                         .first;
            img = it->second;
        }
        e.image = img;
    } else {
        e.image = ImageOfRow(row);
    }
    for (int c = 0; c < kColumnCount; ++c) e.texts[size_t(c)] = RowColumnText(row, c, typeName);
    // The order size, modified, created is what the model's SortBy expects; changing it here alone
    // would sort by the wrong column.
    e.numbers = {RowSortNumber(row, kColSize), RowSortNumber(row, kColModified),
                 RowSortNumber(row, kColCreated)};
    e.cut = IsHiddenRow(row);
    return e;
}

// The images are prepared before the entries, because MakeEntry looks up indexes that
// ResetImageLists and LoadIcons assign. Painting is off meanwhile, so no half-built state shows;
// the same view pointer is used to turn it on again.
void CRowListView::Rebuild() {
    QAbstractItemView* view = CurrentView();
    view->setUpdatesEnabled(false);
    cardImages_ = doc_->IsCardView();
    if (cardImages_) {
        model_->SetImageList(&system_);
    } else {
        ResetImageLists();
        LoadIcons(false);
        model_->SetImageList(&own_);
    }
    // The filter settings are read once, so all rows are judged by the same values.
    RowFilter filter{app_->FilterMode(), app_->MemorySelection(), app_->FilterCreator(), app_->FilterType()};
    std::vector<ListEntry> entries;
    entries.reserve(doc_->Rows().size());
    for (const RowItem& row : doc_->Rows())
        if (RowPassesFilter(row, filter)) entries.push_back(MakeEntry(row));
    model_->SetEntries(std::move(entries));
    showingNotConnected_ = false;
    SetMessageRow(false);
    view->setUpdatesEnabled(true);
}

// Updates entries where they stand, which keeps their order and the selection. Rows that newly
// pass or fail the filter are not added or removed; that takes a Rebuild.
void CRowListView::RefreshChangedRows() {
    if (showingNotConnected_) return;
    // Newly read details can bring icon keys not seen before, so their images are loaded before
    // the entries are made.
    if (!cardImages_) LoadIcons(true);
    for (int i = 0; i < model_->rowCount(); ++i) {
        const RowItem* row = doc_->FindRowByIndex(model_->Entry(i).rowIndex);
        if (!row || !row->detailsLoaded) continue;
        model_->UpdateEntry(i, MakeEntry(*row));
    }
    // Names that grew or shrank in place change the items' sizes: the
    // icon views lay them out again, or old pixels stay beside the new text.
    if (GetViewMode() != kViewDetails) IconView()->doItemsLayout();
}

void CRowListView::ShowProgress(int stringId) {
    // An open dialog is reused: a second call changes its connection and title instead of stacking
    // another one.
    if (!progress_) progress_ = new CProgressDlg(this);
    progress_->SetConnection(doc_->Connection());
    progress_->SetTitle(Str(stringId));
    progress_->Open();
}

void CRowListView::OnWorkerDone(int code, int) {
    // The end of the details worker leaves an open dialog alone; any other worker's end closes it.
    if (code == device::WORKER_DETAILS) return;
    if (progress_) {
        delete progress_.data();
        progress_ = nullptr;
    }
}

// Translates a position in the list, which sorting and filtering change, into the document's row.
// Callers must expect null, for a position out of range or an entry with no matching row.
const RowItem* CRowListView::RowAt(int position) const {
    if (position < 0 || position >= model_->rowCount()) return nullptr;
    return doc_->FindRowByIndex(model_->Entry(position).rowIndex);
}

std::vector<const RowItem*> CRowListView::SelectedRows() const {
    std::vector<const RowItem*> rows;
    for (int position : SelectedPositions()) {
        const RowItem* row = RowAt(position);
        // The entry for the parent folder is left out, so commands that work on the selection
        // don't act on it.
        if (row && row->Name() != "..") rows.push_back(row);
    }
    return rows;
}

bool CRowListView::Idle() {
    return doc_->IsConnected() && !doc_->IsBusyNoWait();
}

void CRowListView::OnActivated(int position) {
    // Activation during a running command is ignored, not queued.
    if (doc_->IsBusyNoWait()) return;
    const RowItem* row = RowAt(position);
    if (!row) return;
    if (row->IsFolder()) {
        emit StatusText(Str(str::kStatusGettingDirectory));
        doc_->OpenCardFolder(row->cardName);
    } else {
        // The row's index is sent instead of its pointer, so the receiver looks the row up itself.
        emit OpenRequested(row->index);
    }
}

// Tells which command ids this view takes; it must agree with the cases of OnCommand. The card
// slots form a range of kCardSlots ids from CardSlotFirst, with the end excluded.
bool CRowListView::HandlesCommand(int c) const {
    switch (c) {
        case cmd::Refresh:
        case cmd::Disconnect:
        case cmd::ViewCard:
        case cmd::ExpansionCard:
        case cmd::MainMemory:
        case cmd::Up:
        case cmd::ToggleDetails:
        case cmd::SelectAll:
        case cmd::ReverseSelection:
        case cmd::SortByName:
        case cmd::SortBySize:
        case cmd::SortByDate:
        case cmd::SortByCreator:
        case cmd::ViewLargeIcons:
        case cmd::ViewSmallIcons:
        case cmd::ViewList:
        case cmd::ViewDetails:
        case cmd::Open:
            return true;
        default:
            return c >= cmd::CardSlotFirst && c < cmd::CardSlotFirst + cmd::kCardSlots;
    }
}

bool CRowListView::IsCommandEnabled(int c, bool* checked) {
    *checked = false;
    switch (c) {
        case cmd::Disconnect:
            // Also while a command runs: it is cancelled.
            return doc_->IsConnected() && !doc_->Disconnecting();
        case cmd::MainMemory:
            return Idle();
        case cmd::ViewCard:
            *checked = doc_->IsCardView();
            return Idle() && doc_->CardPresent();
        case cmd::ExpansionCard:
            return Idle() && doc_->CardPresent();
        case cmd::Up:
            return doc_->IsCardView();
        case cmd::Open: {
            // Open acts on the first selected entry only, so just that one must stand for a
            // document row. The message row is selected too, but without a connection Idle already
            // disables the command.
            QList<int> sel = SelectedPositions();
            return Idle() && !sel.isEmpty() && RowAt(sel.first());
        }
        case cmd::ViewLargeIcons:
            *checked = GetViewMode() == kViewLargeIcons;
            return true;
        case cmd::ViewSmallIcons:
            *checked = GetViewMode() == kViewSmallIcons;
            return true;
        case cmd::ViewList:
            *checked = GetViewMode() == kViewList;
            return true;
        case cmd::ViewDetails:
            *checked = GetViewMode() == kViewDetails;
            return true;
        default:
            if (c >= cmd::CardSlotFirst && c < cmd::CardSlotFirst + cmd::kCardSlots) {
                *checked = doc_->IsCardView() && doc_->CurrentVolume() == c - cmd::CardSlotFirst;
                return Idle() && doc_->CardPresent();
            }
            // Commands without a condition of their own, such as Refresh, the sorts and the
            // selection commands, stay enabled.
            return true;
    }
}

// Returns true for each command that belongs to the view, even when the current state leaves
// nothing to do, and false for ids it doesn't know.
bool CRowListView::OnCommand(int c) {
    switch (c) {
        case cmd::ViewLargeIcons:
            SetViewMode(kViewLargeIcons);
            return true;
        case cmd::ViewSmallIcons:
            SetViewMode(kViewSmallIcons);
            return true;
        case cmd::ViewList:
            SetViewMode(kViewList);
            return true;
        case cmd::ViewDetails:
            SetViewMode(kViewDetails);
            return true;
        case cmd::SortByName:
            Sort(kColName);
            return true;
        case cmd::SortBySize:
            Sort(kColSize);
            return true;
        case cmd::SortByDate:
            Sort(kColModified);
            return true;
        case cmd::SortByCreator:
            Sort(kColCreator);
            return true;
        case cmd::Refresh:
            if (doc_->IsConnected())
                doc_->RunWhenWorkerStopped([this] {
                    emit StatusText(Str(str::kStatusGettingDirectory));
                    // The view is examined inside the deferred function, so the choice fits what
                    // is shown when the worker has stopped, not when the command was given.
                    if (doc_->IsCardView()) {
                        doc_->OpenCardFolder(std::string());
                    } else {
                        ResetImageLists();
                        doc_->ShowDatabaseList(true);
                    }
                });
            return true;
        case cmd::Disconnect:
            doc_->RequestDisconnect();
            return true;
        case cmd::ViewCard:
        case cmd::ExpansionCard:
            // Both commands work as a switch: from the card view they lead back to the databases,
            // from there to the card.
            doc_->RunWhenWorkerStopped([this] {
                emit StatusText(Str(str::kStatusGettingDirectory));
                if (doc_->IsCardView())
                    doc_->ShowDatabaseList(false);
                else
                    doc_->OpenCardFolder(std::string());
            });
            return true;
        case cmd::MainMemory:
            // With main memory already on show nothing is reloaded.
            if (doc_->IsCardView())
                doc_->RunWhenWorkerStopped([this] {
                    emit StatusText(Str(str::kStatusGettingDirectory));
                    doc_->ShowDatabaseList(false);
                });
            return true;
        case cmd::Up:
            doc_->OpenCardFolder("..");
            return true;
        case cmd::Open: {
            QList<int> sel = SelectedPositions();
            // Goes through OnActivated, so the menu command gets the same busy check and folder
            // handling as a double click.
            if (!sel.isEmpty()) OnActivated(sel.first());
            return true;
        }
        case cmd::ToggleDetails:
            if (!doc_->IsCardView()) doc_->SetDetailsPending(!doc_->DetailsPending());
            return true;
        case cmd::SelectAll:
        case cmd::ReverseSelection: {
            QItemSelection sel;
            for (int i = 0; i < model_->rowCount(); ++i) {
                // The parent folder entry stays out of the set, so selecting all doesn't pick it
                // and reversing leaves its state as it was.
                if (model_->Entry(i).texts[0] == QLatin1String("..")) continue;
                QModelIndex idx = model_->index(i, 0);
                sel.select(idx, idx);
            }
            // Select adds to the present selection, while Toggle flips each listed row: with rows
            // 1 and 2 of 1 to 4 selected, 3 and 4 remain. The Rows flag extends the first-column
            // indexes to whole rows.
            Selection()->select(
                sel, (c == cmd::SelectAll ? QItemSelectionModel::Select : QItemSelectionModel::Toggle) |
                         QItemSelectionModel::Rows);
            return true;
        }
        default:
            if (c >= cmd::CardSlotFirst && c < cmd::CardSlotFirst + cmd::kCardSlots) {
                const int slot = c - cmd::CardSlotFirst;
                doc_->RunWhenWorkerStopped([this, slot] {
                    int previous = doc_->SelectVolume(slot);
                    // Choosing the slot already on show does nothing. If the same slot was current
                    // but the databases are showing, its root folder is still opened.
                    if (previous == slot && doc_->IsCardView()) return;
                    emit StatusText(Str(str::kStatusGettingDirectory));
                    doc_->OpenCardFolder("/");
                });
                return true;
            }
            return false;
    }
}

// Entries only emit CommandRequested; the command runs wherever that signal is handled. What is
// enabled is decided once, while building, so the menu is made afresh for each opening.
QMenu* CRowListView::BuildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    const bool connected = doc_->IsConnected();
    bool unused = false;
    auto add = [&](int command, int textId, bool enabled) {
        QAction* a = menu->addAction(Str(textId), [this, command] { emit CommandRequested(command); });
        a->setEnabled(enabled);
        return a;
    };
    // Upload, download, delete, properties and paste come with the transfer
    // commands; they are shown disabled until then.
    add(cmd::Open, str::kMenuOpen, connected && IsCommandEnabled(cmd::Open, &unused));
    add(cmd::Download, str::kMenuDownload, false);
    add(cmd::Upload, str::kMenuUpload, false);
    // The text is cut at its first tab, which drops a shortcut hint: "Copy", a tab and "F5" would
    // leave "Copy".
    QAction* toCard = menu->addAction(
        FormatStr(str::kMenuCopyToCardPath, {doc_->CardPath()}).section(QLatin1Char('\t'), 0, 0),
        [this] { emit CommandRequested(cmd::CopyToCard); });
    toCard->setEnabled(connected && doc_->CardPresent() && !doc_->IsCardView());
    add(cmd::CopyToMainMemory, str::kMenuCopyToMainMemory, connected && doc_->IsCardView());
    add(cmd::NewFolder, str::kMenuNewFolder, false);
    add(cmd::Delete, str::kMenuDelete, false);
    add(cmd::Properties, str::kMenuProperties, connected);
    menu->addSeparator();
    add(cmd::Paste, str::kMenuPaste, connected && dnd::HasFileList(QGuiApplication::clipboard()->mimeData()));
    add(cmd::SelectAll, str::kMenuSelectAll, true);
    add(cmd::ReverseSelection, str::kMenuReverseSelection, true);
    QMenu* sort = menu->addMenu(Str(str::kMenuSort));
    // Command ids and menu texts are paired by offset, so both sets must be consecutive and in the
    // same order.
    for (int i = 0; i < 4; ++i) {
        int command = cmd::SortByName + i;
        sort->addAction(Str(str::kMenuSortByName + i), [this, command] { emit CommandRequested(command); });
    }
    return menu;
}

void CRowListView::OnContextMenu(const QPoint& globalPos, int position) {
    // A right click on an unselected row selects that row, while one inside the selection keeps it
    // whole, so the command applies to all of it. A negative position means no row was hit.
    if (position >= 0 && !Selection()->isRowSelected(position, QModelIndex())) SelectPosition(position, true);
    QMenu* menu = BuildContextMenu(this);
    // popup returns at once, so the menu can't be deleted here; it deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}
