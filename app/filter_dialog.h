#pragma once
// The filter dialog ("Filter: "): a creator or type code of at most four
// characters, typed or chosen from the ten codes used before. A new code is
// remembered in the first free of the ten history slots; when all ten are
// used it is not remembered.

#include <QDialog>
#include <QString>

#include "device/settings_keys.h"

class AppContext;
class QComboBox;

class CFilterDlg : public QDialog {
    Q_OBJECT
  public:
    // `history`: "option"/"creator%d" or "option"/"type%d"; `current`: the
    // code's characters shown first.
    CFilterDlg(AppContext& app, const device::SettingRun& history, const QString& current,
               QWidget* parent = nullptr);

    // The code typed (at most four characters), after OK.
    QString Code() const { return code_; }
    QComboBox* CodeBox() const { return box_; }

    void accept() override;

    static constexpr int kSlots = 10;
    static constexpr int kMaxCharacters = 4;

  private:
    void Remember(const QString& code);

    AppContext& app_;
    device::SettingRun history_;
    QComboBox* box_;
    QString code_;
};
