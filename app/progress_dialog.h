#pragma once
// The modeless progress dialog that follows a worker through the
// connection's work lists, and its percentage bar.

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

namespace device {
class DeviceConnection;
}

// A progress bar drawn by the program: the filled part in the highlight
// colour, the percentage (or a text) centred over it, readable over both
// parts.
class CPercentProgressBar : public QWidget {
    Q_OBJECT
  public:
    explicit CPercentProgressBar(QWidget* parent = nullptr);
    void SetRange(int lower, int upper);
    int SetPos(int value);  // returns the previous position
    int Pos() const { return position_; }
    int Lower() const { return lower_; }
    int Upper() const { return upper_; }
    void SetText(const QString& text);
    QString Text() const { return text_; }
    // The text drawn: the text when set, else the whole percentage.
    QString ShownText() const;
    double Fraction() const;
    QSize sizeHint() const override { return QSize(240, 20); }

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    int FilledWidth() const;
    int position_ = 0;
    int lower_ = 0;
    int upper_ = 100;
    bool showText_ = true;
    QString text_;
    int drawnWidth_ = -1;
};

class CProgressDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CProgressDlg(QWidget* parent = nullptr);
    void SetConnection(device::DeviceConnection* connection) { connection_ = connection; }
    void SetTitle(const QString& title);
    // Starts the clock and the 250 ms timer and shows the dialog.
    void Open();
    // One step of the timer (public for the tests).
    void Tick();

    bool Finished() const { return finished_; }
    CPercentProgressBar* Bar() const { return bar_; }
    QString ItemText() const;
    QString ElapsedText() const;

    // The item text shown for a work-list text: without a leading "[...]"
    // part and without the folders of a desktop path.
    static QString ShortItemText(const QString& text);

  private:
    void OnCancel();
    device::DeviceConnection* connection_ = nullptr;
    CPercentProgressBar* bar_;
    QLabel* item_;
    QLabel* elapsed_;
    QPushButton* cancel_;
    QTimer* timer_;
    QElapsedTimer clock_;
    bool finished_ = false;
};
