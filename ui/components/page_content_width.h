// Keeps a page's content readable on wide windows: the child stands at the
// top centre, as wide as the space given but never wider than a limit. A
// child whose height follows its width (text and chips that wrap) asks for
// the height it needs at the width it gets, so a scroll area around grows.
//
// Thread: UI thread. Owns its child.
#pragma once

#include <QWidget>

namespace qiwu::ui {

class PageContentWidth : public QWidget {
    Q_OBJECT
public:
    PageContentWidth(QWidget* child, double maxWidth, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    double maxWidth() const { return m_maxWidth; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeChild();

    QWidget* m_child;
    double m_maxWidth;
};

}  // namespace qiwu::ui
