/*
 * Runs a folder dialog with a status line added, and supplies the button row for other dialogs.
 * BrowseForFolder is the modal way in: it builds a CFolderChooser, runs it and accepts the result
 * only if ChosenFolder finds an existing folder. ShowInStatus follows the dialog's own signals, so
 * the status line changes with the selection.
 */
#include "folder_chooser.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app_strings.h"

namespace {
constexpr int kStatusLineLength = 35;
}  // namespace

CFolderChooser::CFolderChooser(const QString& initialFolder, const QString& title, QWidget* owner)
    : QFileDialog(owner) {
    setObjectName(QStringLiteral("FolderChooser"));
    setWindowTitle(Str(str::kFolderChooserCaption));
    // The dialog of our own: it carries the status line, and it looks the
    // same on every desktop.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ShowDirsOnly, true);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    // Only folders are listed: the file type row has nothing to choose.
    for (const char* name : {"fileTypeCombo", "fileTypeLabel"})
        if (QWidget* w = findChild<QWidget*>(QLatin1String(name))) w->hide();
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("FolderChooserStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The grid and the widgets hidden above belong to Qt's own dialog, so the native one must be
    // switched off before this point. Under another kind of layout the status line would not be
    // placed.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        // Read before anything is added: the heading takes the first new row and the status line
        // the one after it. A column span of -1 reaches to the right edge.
        const int row = grid->rowCount();
        if (!title.isEmpty()) {
            auto* heading = new QLabel(title, this);
            heading->setObjectName(QStringLiteral("FolderChooserTitle"));
            grid->addWidget(heading, row, 0, 1, -1);
        }
        grid->addWidget(status_, row + 1, 0, 1, -1);
    }
    connect(this, &QFileDialog::currentChanged, this, &CFolderChooser::ShowInStatus);
    connect(this, &QFileDialog::directoryEntered, this, &CFolderChooser::ShowInStatus);

    // For /home/a/Palm the dialog lists /home/a with Palm selected. A root has no parent to list,
    // so it is opened itself.
    const QFileInfo initial(initialFolder);
    if (!initialFolder.isEmpty() && initial.isDir()) {
        // The folder itself is selected, in its parent's list.
        QDir parent = initial.absoluteDir();
        setDirectory(initial.isRoot() ? initial.absoluteFilePath() : parent.absolutePath());
        selectFile(initial.absoluteFilePath());
    } else if (!initialFolder.isEmpty()) {
        // The path is not an existing folder; the dialog gets it as it stands.
        setDirectory(initialFolder);
    }
    // Comes last, so that the line starts with the given folder whatever signals the calls above
    // sent.
    ShowInStatus(initialFolder);
}

QString CFolderChooser::StatusLine(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    // A path of 35 characters is shown whole; one of 36 becomes its first 35 plus three dots, 38
    // in all. ShowInStatus keeps the full path in the tool tip.
    if (native.size() > kStatusLineLength) return native.left(kStatusLineLength) + QStringLiteral("...");
    return native;
}

void CFolderChooser::ShowInStatus(const QString& path) {
    status_->setText(StatusLine(path));
    status_->setToolTip(QDir::toNativeSeparators(path));
}

QString CFolderChooser::StatusText() const {
    return status_->text();
}

QString CFolderChooser::ChosenFolder() const {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return QString();
    // Only the first selected entry counts, and it is checked on disk, so a typed path that is no
    // folder gives an empty result.
    const QFileInfo chosen(files.first());
    if (!chosen.isDir()) return QString();
    return QDir::cleanPath(chosen.absoluteFilePath());
}

int BrowseForFolder(const QString& initialFolder, const QString& title, QString* chosen, QWidget* owner) {
    CFolderChooser chooser(initialFolder, title, owner);
    if (chooser.exec() != QDialog::Accepted) return kFolderNotChosen;
    const QString folder = chooser.ChosenFolder();
    if (folder.isEmpty()) return kFolderNotChosen;
    // `chosen` may be null when just the answer matters; it is left untouched unless a folder was
    // chosen.
    if (chosen) *chosen = folder;
    return kFolderChosen;
}

QDialogButtonBox* StartCancelButtons(QDialog* dialog, QPushButton** start) {
    // The dialog owns the box, but the caller still has to place it in a layout. `start` must not
    // be null.
    auto* buttons = new QDialogButtonBox(dialog);
    *start = buttons->addButton(Str(str::kDialogStart), QDialogButtonBox::AcceptRole);
    (*start)->setObjectName(QStringLiteral("Start"));
    (*start)->setDefault(true);
    QPushButton* cancel = buttons->addButton(Str(str::kDialogCancel), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}
