// Material's modal bottom sheet as the content of a pop-up route: a surface
// with rounded top corners standing on the window's lower edge, as high as a
// share of the window. Show it with showBottomSheet.
//
// Thread: UI thread. Owned by the navigator once pushed.
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace qiwu::ui {

class Route;

class BottomSheet : public QWidget {
    Q_OBJECT
public:
    // `heightShare`: the sheet's height as a share of the window's (0 to 0.9).
    explicit BottomSheet(double heightShare, QWidget* parent = nullptr);

    // Where the sheet's content goes.
    QVBoxLayout* contentLayout() const { return m_layout; }
    // Pops the sheet's route while it is the top route.
    void close();

    QSize sizeHint() const override;
    // Its height is its share of the window, whatever it holds.
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_share;
    QVBoxLayout* m_layout;
};

// Pushes `sheet` as a pop-up at the bottom, named `name`, on the navigator of
// `context`; returns its route, or none without a navigator (the sheet is
// then deleted).
Route* showBottomSheet(const QWidget* context, BottomSheet* sheet, const QString& name = {});

}  // namespace qiwu::ui
