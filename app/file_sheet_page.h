#pragma once
// CFileSheet: the "Common" page of the properties sheet for one row: name,
// size, creator and type (as text and in hexadecimal), the three dates with
// their "never" boxes, version and modification number. Only the name of a
// card row other than ".." can be edited.

#include <QWidget>

#include "device/row_item.h"

class QCheckBox;
class QLabel;
class QLineEdit;

class CFileSheet : public QWidget {
    Q_OBJECT
  public:
    explicit CFileSheet(QWidget* parent = nullptr);

    // Fills the controls from the row (the page is activated).
    void Load(const device::RowItem& row);
    // Writes the edited values into the row copy (the page is left); nothing
    // when the page was never filled.
    void Store(device::RowItem& row) const;

    QLineEdit* NameEdit() const { return name_; }
    QLabel* SizeText() const { return size_; }

  private:
    bool loaded_ = false;
    QLineEdit* name_;
    QLabel* size_;
    QLineEdit* creator_;
    QLineEdit* creatorHex_;
    QLineEdit* type_;
    QLineEdit* typeHex_;
    QLineEdit* dates_[3];
    QCheckBox* never_[3];
    QLineEdit* version_;
    QLineEdit* modification_;
    QLabel* codeLabels_[4];  // creator, type, version, modification number
};
