/*
 * Lays out the common properties of a row in a grid and moves them between the row and the
 * controls. The constructor makes all the controls once; Load fills them and adapts the page to
 * the kind of row, hiding the code and version fields for a card file. Store takes back nothing
 * but a changed name, and it relies on the read-only state that Load gave the name box to know
 * whether a new name is allowed.
 */
#include "file_sheet_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "app_strings.h"
#include "property_texts.h"
#include "row_format.h"

namespace {

// Control numbers of the page (dialog 136).
enum : int {
    kName = 1000,
    kCreator = 1002,
    kType = 1003,
    kSize = 1004,
    // First of three numbers in a row: the date boxes take 1005 to 1007, so the next free number
    // is 1008.
    kCreated = 1005,
    kVersion = 1008,
    kModificationNumber = 1009,
    // First of three as well: the "never" boxes take 1010 to 1012.
    kNeverCreated = 1010,
    kTypeHex = 1013,
    // First of four: the labels of creator, type, version and modification number take 1066 to
    // 1069, in the order of codeLabels_.
    kCreatorLabel = 1066,
    kCreatorHex = 1087,
};
constexpr int kMaxName = 250;
constexpr int kCodeCharacters = 4;

QLineEdit* ReadOnlyEdit(int control, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("control%1").arg(control));
    edit->setReadOnly(true);
    return edit;
}

}  // namespace

CFileSheet::CFileSheet(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CFileSheet"));
    auto* grid = new QGridLayout(this);
    int line = 0;
    // Puts a label in column 0 of the current line without moving on; the last control added to a
    // line advances `line`. Control number 0 leaves the label without an object name.
    auto label = [&](int textId, int control = 0) {
        auto* l = new QLabel(Str(textId), this);
        if (control) l->setObjectName(QStringLiteral("control%1").arg(control));
        grid->addWidget(l, line, 0);
        return l;
    };

    label(str::kSheetName);
    name_ = ReadOnlyEdit(kName, this);
    name_->setMaxLength(kMaxName);
    // A new name is a name, not a path that would move the entry.
    name_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^/\\\\]*")), name_));
    grid->addWidget(name_, line++, 1, 1, 3);

    label(str::kSheetSize);
    size_ = new QLabel(this);
    size_->setObjectName(QStringLiteral("control%1").arg(kSize));
    size_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(size_, line++, 1, 1, 3);

    const int codeWidth = fontMetrics().horizontalAdvance(QStringLiteral("MMMMMM"));
    // Addresses of the members, so that one loop can create the creator and type boxes and store
    // them. Index 0 of a pair is the text box, index 1 the hexadecimal one.
    QLineEdit** codes[2][2] = {{&creator_, &creatorHex_}, {&type_, &typeHex_}};
    const int codeControls[2][2] = {{kCreator, kCreatorHex}, {kType, kTypeHex}};
    const int codeTexts[2] = {str::kSheetCreator, str::kSheetType};
    for (int i = 0; i < 2; ++i) {
        codeLabels_[i] = label(codeTexts[i], kCreatorLabel + i);
        *codes[i][0] = ReadOnlyEdit(codeControls[i][0], this);
        (*codes[i][0])->setMaxLength(kCodeCharacters);
        (*codes[i][0])->setFixedWidth(codeWidth);
        *codes[i][1] = ReadOnlyEdit(codeControls[i][1], this);
        grid->addWidget(*codes[i][0], line, 1);
        grid->addWidget(*codes[i][1], line++, 2, 1, 2);
    }

    const int dateTexts[3] = {str::kSheetCreated, str::kSheetModified, str::kSheetBackedUp};
    for (int i = 0; i < 3; ++i) {
        label(dateTexts[i]);
        dates_[i] = ReadOnlyEdit(kCreated + i, this);
        never_[i] = new QCheckBox(Str(str::kSheetNever), this);
        never_[i]->setObjectName(QStringLiteral("control%1").arg(kNeverCreated + i));
        // The box only reports that a date is missing; the user cannot tick it.
        never_[i]->setEnabled(false);
        grid->addWidget(dates_[i], line, 1, 1, 2);
        grid->addWidget(never_[i], line++, 3);
    }

    codeLabels_[2] = label(str::kSheetVersion, kCreatorLabel + 2);
    version_ = ReadOnlyEdit(kVersion, this);
    grid->addWidget(version_, line++, 1, 1, 2);
    codeLabels_[3] = label(str::kSheetModificationNumber, kCreatorLabel + 3);
    modification_ = ReadOnlyEdit(kModificationNumber, this);
    grid->addWidget(modification_, line++, 1, 1, 2);
    grid->setColumnStretch(2, 1);
    // By now `line` is 9, one past the modification number in row 8, so spare height collects
    // below the controls.
    grid->setRowStretch(line, 1);
}

void CFileSheet::Load(const device::RowItem& row) {
    loaded_ = true;
    const bool card = row.kind == device::RowKind::kCardFile;
    name_->setText(card ? PalmText(row.cardName) : PalmText(row.info.Name()));
    // This also decides whether Store may set a new name: a database's name and the ".." entry
    // stay fixed.
    name_->setReadOnly(!card || row.cardName == "..");
    size_->setText(RowPropertiesSizeText(row));
    creator_->setText(FourCharText(row.info.creator));
    creatorHex_->setText(CodeHexText(row.info.creator));
    type_->setText(FourCharText(row.info.type));
    typeHex_->setText(CodeHexText(row.info.type));
    const std::int64_t times[3] = {row.info.created, row.info.modified, row.info.backedUp};
    for (int i = 0; i < 3; ++i) {
        // A time of -1 stands for a date that was never set; it shows as an empty box with the
        // "never" box ticked.
        const bool never = times[i] == -1;
        dates_[i]->setText(never ? QString() : RowDateText(times[i]));
        // The whole date in view, from its start.
        dates_[i]->setMinimumWidth(dates_[i]->fontMetrics().horizontalAdvance(dates_[i]->text()) +
                                   dates_[i]->fontMetrics().averageCharWidth() * 3);
        // Setting the text leaves the cursor at its end, which would scroll a long date out of
        // view at the front.
        dates_[i]->setCursorPosition(0);
        never_[i]->setChecked(never);
    }
    version_->setText(QString::number(row.info.version));
    modification_->setText(QString::number(row.info.modificationNumber));
    name_->setCursorPosition(0);
    // A card file has no creator, type, version or modification number.
    for (QWidget* w :
         std::initializer_list<QWidget*>{version_, modification_, creator_, creatorHex_, type_, typeHex_}) {
        // Set in both directions on every load, since the same page may show a database after a
        // card file.
        w->setVisible(!card);
        w->setEnabled(!card);
    }
    for (QLabel* l : codeLabels_) l->setVisible(!card);
}

void CFileSheet::Store(device::RowItem& row) const {
    if (!loaded_) return;
    // The comparison ignores case, so changing "Memo.txt" to "MEMO.TXT" does not count as a new
    // name and newName is not written. A real change goes into newName in the handheld's bytes,
    // while the row's present name stays in place.
    const QString typed = name_->text();
    if (!name_->isReadOnly() && typed.compare(PalmText(row.Name()), Qt::CaseInsensitive) != 0)
        row.newName = PalmBytes(typed);
    // Creator, type, version and modification number are shown read-only,
    // so the row keeps its own values: writing the shown text back would
    // turn a code of 0 (shown empty) into four blanks.
}
