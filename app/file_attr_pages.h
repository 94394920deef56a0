#pragma once
// The "Attributes" pages of the properties sheet: FileAttrDB for a
// database's DbAttributes, FileAttrVFS for a card entry's
// CardFileAttributes. One check box per flag; only the flags the handheld
// lets the program change can be ticked.

#include <QWidget>
#include <cstdint>
#include <span>
#include <vector>

#include "device/row_item.h"

class QCheckBox;

// One check box of an attributes page.
struct AttributeCheck {
    int control;
    int textId;
    std::uint32_t bit;
    bool enabled;
};

class CAttributePage : public QWidget {
    Q_OBJECT
  public:
    CAttributePage(std::span<const AttributeCheck> table, QWidget* parent);

    // The box of a control number; none when the page has no such box.
    QCheckBox* Box(int control) const;

  protected:
    // Ticks each box whose flag is set in `value`.
    void ShowFlags(std::uint32_t value);
    // `value` with each box's flag set or cleared as the box is; other bits
    // are kept.
    std::uint32_t ApplyFlags(std::uint32_t value) const;

    std::span<const AttributeCheck> table_;
    std::vector<QCheckBox*> boxes_;
    bool loaded_ = false;
};

class FileAttrDB : public CAttributePage {
    Q_OBJECT
  public:
    explicit FileAttrDB(QWidget* parent = nullptr);
    void Load(const device::RowItem& row);
    void Store(device::RowItem& row) const;
};

class FileAttrVFS : public CAttributePage {
    Q_OBJECT
  public:
    explicit FileAttrVFS(QWidget* parent = nullptr);
    // A folder's attributes cannot be changed at all.
    void Load(const device::RowItem& row);
    void Store(device::RowItem& row) const;
};
