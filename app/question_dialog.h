#pragma once
// The question box: a message with "&Yes" and "&No" and up to two check
// boxes, captioned with the application title. The message is as wide as
// its widest line; the dialog grows to fit it and keeps the buttons
// centred. exec() returns kYes or kNo; the check boxes' states reach their
// targets on Yes only.

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;

class CQuestionDlg : public QDialog {
    Q_OBJECT
  public:
    enum Answer : int { kYes = 1, kNo = 2 };

    explicit CQuestionDlg(const QString& message, QWidget* parent = nullptr);

    // Shows check box `which` (0 or 1) with `text`; its state is read from
    // and written to *target. A box without a target stays hidden.
    void SetCheck(int which, const QString& text, bool* target);

    void reject() override;  // Escape and closing the window answer No

    QLabel* Message() const { return message_; }
    QCheckBox* Check(int which) const { return checks_[which]; }
    QPushButton* YesButton() const { return yes_; }
    QPushButton* NoButton() const { return no_; }

  private:
    void Answer(int answer);

    QLabel* message_;
    QCheckBox* checks_[2];
    bool* targets_[2] = {nullptr, nullptr};
    QPushButton* yes_;
    QPushButton* no_;
};
