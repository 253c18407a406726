// Material's indeterminate circular progress indicator: an arc in the
// primary colour that turns while the widget is shown.
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QWidget>

class QVariantAnimation;

namespace qiwu::ui {

class CircularProgressIndicator : public QWidget {
    Q_OBJECT
public:
    // A square of `size` with a stroke of `strokeWidth` pixels.
    explicit CircularProgressIndicator(int size = 36, double strokeWidth = 4, QWidget* parent = nullptr);

    double strokeWidth() const { return m_strokeWidth; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double m_strokeWidth;
    double m_phase = 0;  // 0 to 1 over one turn
    QVariantAnimation* m_animation;
};

}  // namespace qiwu::ui
