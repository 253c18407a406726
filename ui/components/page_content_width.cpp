#include "components/page_content_width.h"

#include <QEvent>
#include <algorithm>
#include <cmath>

namespace qiwu::ui {

PageContentWidth::PageContentWidth(QWidget* child, double maxWidth, QWidget* parent)
    : QWidget(parent), m_child(child), m_maxWidth(maxWidth) {
    setObjectName(QStringLiteral("pageContentWidth"));
    m_child->setParent(this);
    // A child that may not grow (an app bar) keeps the wrapper from growing
    // too, so a layout gives the wrapper the child's own height.
    const bool grows = m_child->sizePolicy().verticalPolicy() & QSizePolicy::GrowFlag;
    QSizePolicy policy(QSizePolicy::Expanding, grows ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    // A scroll area asks a widget without a layout of its own through the
    // policy; whether the child's height follows its width can change with
    // what it shows, so the answer is the child's at the time of asking.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

bool PageContentWidth::hasHeightForWidth() const { return m_child->hasHeightForWidth(); }

int PageContentWidth::heightForWidth(int width) const {
    const int w = std::min(width, int(std::floor(m_maxWidth)));
    // Without a height that follows the width, the least it can take.
    const int h = m_child->hasHeightForWidth() ? m_child->heightForWidth(w) : minimumSizeHint().height();
    return std::clamp(h, m_child->minimumHeight(), m_child->maximumHeight());
}

QSize PageContentWidth::sizeHint() const {
    QSize hint = m_child->sizeHint();
    hint.setWidth(std::min(hint.width(), int(std::floor(m_maxWidth))));
    hint.setHeight(std::clamp(hint.height(), m_child->minimumHeight(), m_child->maximumHeight()));
    return hint;
}

QSize PageContentWidth::minimumSizeHint() const {
    QSize hint = m_child->minimumSizeHint();
    hint.setWidth(std::min(hint.width(), int(std::floor(m_maxWidth))));
    hint.setHeight(std::max(hint.height(), m_child->minimumHeight()));
    return hint;
}

void PageContentWidth::placeChild() {
    const int w = std::min(width(), int(std::floor(m_maxWidth)));
    int h = height();
    // A child that may not grow (fixed or maximum height) keeps its own
    // height, at the top; pages fill the height.
    if (!(m_child->sizePolicy().verticalPolicy() & QSizePolicy::GrowFlag)) {
        const int wanted = m_child->hasHeightForWidth() ? m_child->heightForWidth(w) : m_child->sizeHint().height();
        h = std::min(h, std::max(0, wanted));
    }
    m_child->setGeometry((width() - w) / 2, 0, w, h);
}

void PageContentWidth::resizeEvent(QResizeEvent*) { placeChild(); }

bool PageContentWidth::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        placeChild();
        updateGeometry();
    }
    return QWidget::event(event);
}

}  // namespace qiwu::ui
