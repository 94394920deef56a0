#pragma once
// The pie chart of the device and card information dialogs.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <vector>

// The pie chart: a disc in the base colour with slices drawn clockwise from
// twelve o'clock, their percentages, optional labels and a title.
class CPieChartCtrl : public QWidget {
    Q_OBJECT
  public:
    struct Slice {
        QColor fill;
        QColor text;
        int angle = 0;  // whole degrees
        QString label;
    };
    explicit CPieChartCtrl(QWidget* parent = nullptr);
    bool AddSlice(const QColor& fill, const QColor& text, int angle, const QString& label = QString());
    void SetTitle(const QString& title);
    void SetStartAngle(int degrees) {
        startAngle_ = degrees;
        update();
    }
    const std::vector<Slice>& Slices() const { return slices_; }
    // The free/used pair of the information dialogs: free part in magenta
    // (free x 360 / total degrees), the rest in blue. Nothing for total 0;
    // free is taken as at most the total.
    void SetFreeAndTotal(qint64 free, qint64 total);
    static QColor FreeColour() { return QColor(255, 0, 255); }
    static QColor UsedColour() { return QColor(0, 0, 255); }
    // Point on the circle of `radius` around `centre` at `angle` degrees.
    static QPointF PointAt(QPointF centre, double radius, int angle);
    // The percentage text of a slice, empty for 25 degrees or less.
    static QString PercentText(int angle);
    QSize sizeHint() const override { return QSize(120, 120); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QRectF PieRect() const;
    int startAngle_ = 0;
    QColor base_ = QColor(0, 0, 255);
    QColor line_ = Qt::black;
    std::vector<Slice> slices_;
    QString title_;
};

// The key to the free/used pair, for beside the chart: a swatch of each
// colour with its word.
QWidget* MakeFreeUsedLegend(QWidget* parent);
