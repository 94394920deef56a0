#pragma once
// The expansion card information dialog ("Expansion Card information"): the
// card's label (which the user can change), its media type, and its free
// and used space as text and pie chart.

#include <QDialog>
#include <QString>

class CPieChartCtrl;
class QLabel;
class QLineEdit;

class CCardInfoDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CCardInfoDlg(QWidget* parent = nullptr);

    // Fields, exchanged with the controls when the dialog opens and on OK
    // (only the name is taken back).
    QString cardName;  // the volume label
    QString mediaType;
    qint64 totalBytes = 0;
    qint64 usedBytes = 0;

    int exec() override;
    void accept() override;
    // Fields to controls (done by exec(); tests and pictures call it).
    void LoadFields();

    // "%d Bytes - %d KB" of a byte count.
    static QString SizeText(qint64 bytes);

    QLineEdit* NameEdit() const { return name_; }
    QLabel* FreeLabel() const { return free_; }
    QLabel* UsedLabel() const { return used_; }
    CPieChartCtrl* Chart() const { return chart_; }

  private:
    QLineEdit* name_;
    QLineEdit* media_;
    QLabel* free_;
    QLabel* used_;
    CPieChartCtrl* chart_;
};
