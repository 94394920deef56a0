/*
 * Lists the conversion modules for the user and gives the modules themselves two exported
 * functions that show their options. The dialog's constructor has the host load the modules and
 * makes one row for each, storing the module's position in the row. ConfigureSelected reads that
 * position back to find the module and asks the host to configure it. Both exports run the same
 * modal window, ShowOptions, and differ only in the widgets they add and read back. The caller's
 * option array is written only after OK.
 */
#include "customize_modules_dialog.h"

#include <modhost/host.h>
#include <modhost/module_interface.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>
#include <memory>
#include <vector>

#include "app_strings.h"
#include "palmdata/strings.h"
#include "platform/settings_store.h"

namespace {

constexpr int kNameWidth = 100;
constexpr int kDescriptionWidth = 170;
constexpr int kVersionWidth = 50;

// A null pointer from a module gives an empty string, so callers need no test of their own. The
// bytes are read in the system's local 8-bit encoding, the same one the text options are written
// back in.
QString Local(const char* text) {
    return QString::fromLocal8Bit(text ? text : "");
}

// The window of one module's options: a group box per group title, in the
// order of the lines; `add` puts one line's widget into its box, `take`
// reads the widgets back when the window closes with OK.
template <typename Line, typename Add, typename Take>
int ShowOptions(const char* caption, Line* lines, int32_t count, Add add, Take take) {
    QDialog dialog;
    dialog.setWindowTitle(Local(caption));
    auto* layout = new QVBoxLayout(&dialog);
    QGroupBox* box = nullptr;
    QString group;
    for (int32_t i = 0; i < count; ++i) {
        // Only neighbouring lines share a box: the groups A, A, B, A give three boxes, two of them
        // titled A. The null test opens a box for the first line even when its group is empty and
        // so equals the initial `group`.
        if (box == nullptr || Local(lines[i].group) != group) {
            group = Local(lines[i].group);
            box = new QGroupBox(group.trimmed(), &dialog);
            // The layout attaches itself to the box; the `add` callbacks reach it through
            // box->layout().
            new QVBoxLayout(box);
            layout->addWidget(box);
        }
        add(lines[i], box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Cancel or closing the window returns 0 before `take` runs, so the caller's lines keep their
    // values. After OK the widgets still exist, because `dialog` lives until the function returns.
    if (dialog.exec() != QDialog::Accepted) return 0;
    take();
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t TallowShowOptionsWindow(const char* caption,
                                                                                  TallowOption* options,
                                                                                  int32_t count) {
    // Pairs each widget with its line in the caller's array, which must therefore stay in place
    // until the window has closed.
    std::vector<std::pair<TallowOption*, QCheckBox*>> boxes;
    return ShowOptions(
        caption, options, count,
        [&](TallowOption& o, QGroupBox* box) {
            // A line without a check box is only a label; it is not entered in `boxes`, so its
            // `checked` is never written.
            if (!o.checkBox) {
                box->layout()->addWidget(new QLabel(Local(o.label), box));
                return;
            }
            auto* check = new QCheckBox(Local(o.label), box);
            check->setChecked(o.checked != 0);
            box->layout()->addWidget(check);
            boxes.emplace_back(&o, check);
        },
        [&] {
            for (auto& [o, check] : boxes) o->checked = check->isChecked() ? 1 : 0;
        });
}

extern "C" __attribute__((visibility("default"))) int32_t TallowShowTextOptionsWindow(
    const char* caption, TallowTextOption* options, int32_t count) {
    std::vector<std::pair<TallowTextOption*, QLineEdit*>> fields;
    return ShowOptions(
        caption, options, count,
        [&](TallowTextOption& o, QGroupBox* box) {
            box->layout()->addWidget(new QLabel(Local(o.label), box));
            if (o.text == nullptr || o.size <= 0) return;
            auto* edit = new QLineEdit(Local(o.text), box);
            // This limit counts characters while `size` counts bytes, so the text is cut again
            // when it is read back. With size 8 the user can type 7 characters; if each takes two
            // bytes, 7 of the 14 bytes are kept and the terminating zero goes into text[7].
            edit->setMaxLength(o.size - 1);
            box->layout()->addWidget(edit);
            fields.emplace_back(&o, edit);
        },
        [&] {
            for (auto& [o, edit] : fields) {
                const QByteArray text = edit->text().toLocal8Bit().left(o->size - 1);
                std::memcpy(o->text, text.constData(), static_cast<std::size_t>(text.size()));
                o->text[text.size()] = '\0';
            }
        });
}

modhost::ModuleHost& ProgramModuleHost() {
    // Declared before the host that is built from it, so it is constructed first and destroyed
    // last.
    static platform::SettingsStore settings("orbelan", "Tallowmere");
    static modhost::ModuleHost host(settings);
    return host;
}

// The dialog keeps a reference to `host`, which must outlive it.
CCustomizeModulesDlg::CCustomizeModulesDlg(modhost::ModuleHost& host, QWidget* parent)
    : QDialog(parent), host_(host) {
    setObjectName(QStringLiteral("CustomizeModulesDlg"));
    setWindowTitle(Str(str::kMenuModulesCustomize).remove(QLatin1Char('&')).remove(QStringLiteral("...")));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("modules"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({Str(str::kModuleName), Str(str::kModuleDescription), Str(str::kModuleVersion)});
    list_->header()->resizeSection(0, kNameWidth);
    list_->header()->resizeSection(1, kDescriptionWidth);
    list_->header()->resizeSection(2, kVersionWidth);
    host_.LoadDefaultModules();
    for (std::size_t i = 0; i < host_.Modules().size(); ++i) {
        modhost::ConversionModule& m = *host_.Modules()[i];
        auto* row = new QTreeWidgetItem(
            list_, {Local(host_.GetName(m).c_str()), Local(host_.GetDescription(m).c_str()),
                    Local(host_.GetVersion(m).c_str())});
        // The position, not the row's text, identifies the module, so two modules with the same
        // name stay distinct.
        row->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    }
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { ConfigureSelected(); });

    auto* buttons = new QDialogButtonBox(this);
    // The action role neither accepts nor rejects the dialog, so it stays open while modules are
    // configured; only Done carries the accept role.
    QPushButton* configure = buttons->addButton(tr("&Configure..."), QDialogButtonBox::ActionRole);
    configure->setObjectName(QStringLiteral("configure"));
    QPushButton* done = buttons->addButton(tr("&Done"), QDialogButtonBox::AcceptRole);
    done->setObjectName(QStringLiteral("done"));
    connect(configure, &QPushButton::clicked, this, [this] { ConfigureSelected(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    resize(420, 240);
}

// True means that a selected module was handed to the host, not that its options changed: a
// negative result shows the "not supported" message and still returns true.
bool CCustomizeModulesDlg::ConfigureSelected() {
    const QList<QTreeWidgetItem*> rows = list_->selectedItems();
    if (rows.isEmpty()) return false;
    const auto index = rows.first()->data(0, Qt::UserRole).toULongLong();
    if (index >= host_.Modules().size()) return false;
    if (host_.Configure(*host_.Modules()[index]) < 0)
        QMessageBox::information(this, AppTitle(), Str(str::kNotSupported));
    return true;
}
