#pragma once
// CFileMain: the properties sheet ("Properties...") of the selected rows.
// It works on copies: one database row gets the pages CFileSheet and
// FileAttrDB, one card row CFileSheet and FileAttrVFS, several rows only
// CMoveFiles. On OK the edited copies are in Rows() for the document.

#include <QDialog>
#include <vector>

#include "device/row_item.h"

class CFileSheet;
class CMoveFiles;
class FileAttrDB;
class FileAttrVFS;
class QTabWidget;

class CFileMain : public QDialog {
    Q_OBJECT
  public:
    explicit CFileMain(std::vector<device::RowItem> rows, QWidget* parent = nullptr);

    const std::vector<device::RowItem>& Rows() const { return rows_; }
    QTabWidget* Pages() const { return pages_; }
    // The pages shown (none for the pages the selection does not have).
    CFileSheet* Common() const { return common_; }
    FileAttrDB* DatabaseAttributes() const { return dbAttributes_; }
    FileAttrVFS* CardAttributes() const { return cardAttributes_; }
    CMoveFiles* Several() const { return several_; }

    void accept() override;

  private:
    std::vector<device::RowItem> rows_;
    QTabWidget* pages_;
    CFileSheet* common_ = nullptr;
    FileAttrDB* dbAttributes_ = nullptr;
    FileAttrVFS* cardAttributes_ = nullptr;
    CMoveFiles* several_ = nullptr;
};
