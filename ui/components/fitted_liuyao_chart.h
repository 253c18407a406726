// Gives a liuyao table the width it is offered: the width of the line bars
// follows from it, and a table that is still wider than the offer is shrunk,
// never grown, so the whole chart stays readable in a narrow window.
//
// Thread: UI thread. The chart owns its content.
#pragma once

#include <QWidget>

namespace qiwu::ui {

// A table that a FittedLiuyaoChart can lay out: it draws its line bars
// `lineWidth` wide and everything (texts, spaces, bars) at `scale` of its
// natural size.
class FittedChartContent : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Requires: 0 < scale <= 1.
    virtual void setMetrics(double lineWidth, double scale) = 0;
};

class FittedLiuyaoChart : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `content`.
    explicit FittedLiuyaoChart(FittedChartContent* content, QWidget* parent = nullptr);

    // The line width for a maximum width: (width − 40) / 13, kept within 30
    // to 100 logical pixels.
    static double lineWidthFor(double maxWidth);

    FittedChartContent* content() const { return m_content; }
    // What the content was last laid out with.
    double lineWidth() const { return m_lineWidth; }
    double scale() const { return m_scale; }

    // Lays the content out for `width` now (also while hidden, for an image
    // drawn off screen) and returns the height it needs.
    int fitTo(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    FittedChartContent* m_content;
    int m_fittedWidth = -1;
    int m_fittedHeight = 0;
    double m_lineWidth = 0;
    double m_scale = 1;
};

}  // namespace qiwu::ui
