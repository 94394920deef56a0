#pragma once
// A pane of the status bar that never runs over its neighbours: it asks
// for the room its text needs, takes less when the window is narrow, and
// then shortens the text with "..." and shows the whole of it as a tip.

#include <QLabel>

class CStatusPane : public QLabel {
    Q_OBJECT
  public:
    // `preferred`: the width asked for even when the text is shorter
    // (0: just the text's).
    explicit CStatusPane(int preferred, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    QString full_;
    int preferred_;
};
