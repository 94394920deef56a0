#pragma once
// CMoveFiles: the page of the properties sheet for several rows: how many
// there are and their summed size. Nothing on it can be changed.

#include <QWidget>
#include <vector>

#include "device/row_item.h"

class QLabel;

class CMoveFiles : public QWidget {
    Q_OBJECT
  public:
    explicit CMoveFiles(QWidget* parent = nullptr);
    void Load(const std::vector<device::RowItem>& rows);

    QLabel* CountText() const { return count_; }
    QLabel* SizeText() const { return size_; }

  private:
    QLabel* count_;
    QLabel* size_;
};
