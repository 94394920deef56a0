#pragma once
// "Select module to convert:": the modules that accept one file (the file's
// path above them), "For all following files", OK. The choice logic is the
// module host's selector; this is its window, used by the upload and
// download commands for every file the selector cannot decide alone.

#include <modhost/selector.h>

#include <QDialog>

class QCheckBox;
class QTreeWidget;

class CModuleSelectDlg : public QDialog {
    Q_OBJECT
  public:
    CModuleSelectDlg(modhost::ModuleSelector& selector, QWidget* parent = nullptr);

    QTreeWidget* List() const { return list_; }
    QCheckBox* ForAll() const { return forAll_; }

  private:
    modhost::ModuleSelector& selector_;
    QTreeWidget* list_ = nullptr;
    QCheckBox* forAll_ = nullptr;
};

// Asks with the dialog whenever the selector needs an answer.
modhost::ModuleChooser DialogModuleChooser(QWidget* parent);
