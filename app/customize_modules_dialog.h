#pragma once
// "Customize modules...": the conversion modules of the module folders with
// name, description and version; "Configure..." (or a double click) shows
// the chosen module's own options window.
//
// The options windows that modules ask the program for by name
// (TALLOW_OPTIONS_WINDOW_SYMBOL, TALLOW_TEXT_OPTIONS_WINDOW_SYMBOL) live
// here too, as exports of the program.

#include <QDialog>

class QTreeWidget;

namespace modhost {
class ModuleHost;
}

class CCustomizeModulesDlg : public QDialog {
    Q_OBJECT
  public:
    CCustomizeModulesDlg(modhost::ModuleHost& host, QWidget* parent = nullptr);

    QTreeWidget* List() const { return list_; }
    // Configure on the selected row: false when no row is selected.
    bool ConfigureSelected();

  private:
    modhost::ModuleHost& host_;
    QTreeWidget* list_ = nullptr;
};

// The module host of this program run (loaded on first use, kept until the
// program ends).
modhost::ModuleHost& ProgramModuleHost();
