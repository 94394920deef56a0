/*
 * Puts the selector's candidate modules in a list, lets the user pick one and hands the answer
 * back. DialogModuleChooser returns a function that builds a new dialog for each question and runs
 * it modally. The check box writes to the selector at once, while the row is read after OK. The
 * dialog keeps a reference to the selector, which must therefore outlive it.
 */
#include "module_select_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app_strings.h"

namespace {

constexpr int kNameWidth = 105;
constexpr int kDescriptionWidth = 215;
constexpr int kVersionWidth = 50;

QString Local(const std::string& text) {
    return QString::fromLocal8Bit(text.c_str());
}

}  // namespace

CModuleSelectDlg::CModuleSelectDlg(modhost::ModuleSelector& selector, QWidget* parent)
    : QDialog(parent), selector_(selector) {
    setObjectName(QStringLiteral("CModuleSelectDlg"));
    setWindowTitle(Str(str::kSelectModuleTitle));
    auto* layout = new QVBoxLayout(this);
    auto* file = new QLabel(QString::fromStdString(selector.Request().file), this);
    file->setObjectName(QStringLiteral("control1078"));
    layout->addWidget(file);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("control1060"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({Str(str::kModuleName), Str(str::kModuleDescription), Str(str::kModuleVersion)});
    list_->header()->resizeSection(0, kNameWidth);
    list_->header()->resizeSection(1, kDescriptionWidth);
    list_->header()->resizeSection(2, kVersionWidth);
    // Rows go in unsorted, so an item's index is the selector's row number; sorting the list would
    // make the index returned after OK name another module.
    for (const modhost::ModuleRow& row : selector.Rows())
        new QTreeWidgetItem(list_, {Local(row.name), Local(row.description), Local(row.version)});
    // topLevelItem gives null for an index outside the list, such as -1, and then nothing is
    // preselected.
    if (QTreeWidgetItem* preselected = list_->topLevelItem(selector.SelectedRow())) {
        preselected->setSelected(true);
        list_->setCurrentItem(preselected);
    }
    layout->addWidget(list_);

    forAll_ = new QCheckBox(Str(str::kForAllFollowingFiles), this);
    forAll_->setObjectName(QStringLiteral("control1081"));
    forAll_->setChecked(selector.ForAllFollowing());
    // Connected after setChecked, so the initial state is not written back. A change stays in the
    // selector even when the dialog is cancelled.
    connect(forAll_, &QCheckBox::toggled, this, [this](bool on) { selector_.SetForAllFollowing(on); });
    layout->addWidget(forAll_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(420, 260);
}

modhost::ModuleChooser DialogModuleChooser(QWidget* parent) {
    // The parent is captured as a plain pointer and must still exist whenever the chooser is
    // called.
    return [parent](modhost::ModuleSelector& selector) {
        CModuleSelectDlg dialog(selector, parent);
        if (dialog.exec() != QDialog::Accepted) return selector.Cancel();
        const QList<QTreeWidgetItem*> chosen = dialog.List()->selectedItems();
        // OK without a selected row passes -1 to the selector before Accept.
        selector.SelectRow(chosen.isEmpty() ? -1 : dialog.List()->indexOfTopLevelItem(chosen.first()));
        return selector.Accept();
    };
}
