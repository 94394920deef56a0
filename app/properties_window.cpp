/*
 * Shows the details of one database file in a read-only dialog and can run that dialog as a whole
 * program. The constructor builds and lays out the controls empty, then reads the file once; that
 * single result sets hasDatabase_ and decides whether texts and ticks are filled in. Nothing is
 * read again later, so a change of the file on disk does not reach an open window.
 */
#include "properties_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "app_icons.h"
#include "app_strings.h"
#include "property_texts.h"
#include "shellext/database_properties.h"

namespace {

// The parent owns the label. The constructor keeps no pointers to its labels, so the object name
// is what finds one from outside.
QLabel* Field(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

CFilePropertiesWindow::CFilePropertiesWindow(const QString& file, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FilePropertiesWindow"));
    const std::filesystem::path path(file.toStdString());
    setWindowTitle(QString::fromStdString(shellext::PropertiesTitle(path)));
    setWindowIcon(AppIcon());

    auto* form = new QFormLayout;
    QLabel* name = Field(QStringLiteral("name"), this);
    QLabel* creator = Field(QStringLiteral("creator"), this);
    QLabel* creatorHex = Field(QStringLiteral("creatorHex"), this);
    QLabel* type = Field(QStringLiteral("type"), this);
    QLabel* typeHex = Field(QStringLiteral("typeHex"), this);
    QLabel* created = Field(QStringLiteral("created"), this);
    QLabel* modified = Field(QStringLiteral("modified"), this);
    QLabel* backedUp = Field(QStringLiteral("backedUp"), this);
    QLabel* application = Field(QStringLiteral("application"), this);
    QLabel* count = Field(QStringLiteral("count"), this);
    // The row has no parent until addRow() puts it into the form. The stretch at its end keeps the
    // hexadecimal code right beside the text.
    auto pair = [this](QLabel* text, QLabel* hex) {
        auto* row = new QHBoxLayout;
        row->addWidget(text);
        row->addWidget(hex);
        row->addStretch();
        return row;
    };
    form->addRow(tr("Name:"), name);
    form->addRow(tr("Creator:"), pair(creator, creatorHex));
    form->addRow(tr("Type:"), pair(type, typeHex));
    form->addRow(tr("Created:"), created);
    form->addRow(tr("Modified:"), modified);
    form->addRow(tr("Backed up:"), backedUp);
    // Made by hand, not from a string as in the other rows, so that it can be hidden together with
    // its value below.
    auto* applicationLabel = new QLabel(tr("Application:"), this);
    applicationLabel->setObjectName(QStringLiteral("applicationLabel"));
    form->addRow(applicationLabel, application);
    form->addRow(tr("Contents:"), count);

    auto* attributes = new QGroupBox(tr("Attributes"), this);
    auto* grid = new QGridLayout(attributes);
    // Filled in the order of kAttributeBoxes; the loop that sets the ticks pairs both by index.
    std::vector<QCheckBox*> boxes;
    int n = 0;
    for (const shellext::AttributeBox& a : shellext::kAttributeBoxes) {
        auto* box = new QCheckBox(QString::fromLatin1(a.label), attributes);
        box->setObjectName(QStringLiteral("attr%1").arg(a.control));
        box->setEnabled(false);
        // Three boxes to a row: the fifth, n = 4, lands in row 1, column 1.
        grid->addWidget(box, n / 3, n % 3);
        boxes.push_back(box);
        ++n;
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(attributes);
    layout->addWidget(buttons);

    // Read only after the layout is complete, so the early return still leaves a whole window,
    // with empty labels and no box ticked.
    const auto p = shellext::ReadDatabaseProperties(path);
    hasDatabase_ = p.has_value();
    if (!p) return;
    name->setText(PalmText(p->info.Name()));
    creator->setText(PalmText(p->CreatorText()));
    creatorHex->setText(CodeHexText(p->info.creator));
    type->setText(PalmText(p->TypeText()));
    typeHex->setText(CodeHexText(p->info.type));
    created->setText(QString::fromLocal8Bit(shellext::PropertiesDate(p->info.created)));
    modified->setText(QString::fromLocal8Bit(shellext::PropertiesDate(p->info.modified)));
    backedUp->setText(QString::fromLocal8Bit(shellext::PropertiesDate(p->info.backedUp)));
    for (std::size_t i = 0; i < boxes.size(); ++i)
        boxes[i]->setChecked((p->info.attributes & shellext::kAttributeBoxes[i].bit) != 0);
    if (p->application) {
        application->setText(PalmText(*p->application));
    } else {
        // Data of an application: no application line.
        applicationLabel->hide();
        application->hide();
    }
    count->setText(QString::fromStdString(p->CountText()));
}

// QApplication keeps a reference to argc, which is why it is passed by reference here. The
// application object must exist before any widget, so it is built before the window and destroyed
// after it.
int RunPropertiesWindow(int& argc, char** argv, const QString& file) {
    QApplication app(argc, argv);
    CFilePropertiesWindow window(file);
    window.show();
    return app.exec();
}
