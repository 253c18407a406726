/*
 * Stacks two centred, word-wrapped labels and turns a left press and release inside the widget
 * into a tap. The press handler records the button, and the release handler checks that record and
 * the position before it emits tapped() and then runs the callback.
 */
#include "components/list_empty_widget.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

ListEmptyWidget::ListEmptyWidget(const QString& title, const QString& subtitle, std::function<void()> onTap,
                                 QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)) {
    setObjectName(u"listEmptyWidget"_s);
    // Without a callback the cursor stays plain, though tapped() is still emitted.
    if (m_onTap) setCursor(Qt::PointingHandCursor);
    const Theme& theme = Theme::current();

    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    // This stretch and its equal at the end share the spare height and keep the texts in the
    // middle.
    outer->addStretch(1);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(u"listEmptyTitle"_s);
    m_title->setFont(theme.font(TextRole::titleMedium));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    outer->addWidget(m_title);
    outer->addSpacing(metrics::kSpaceSm);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setObjectName(u"listEmptySubtitle"_s);
    m_subtitle->setFont(theme.font(TextRole::titleSmall));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    outer->addWidget(m_subtitle);
    outer->addStretch(1);
}

void ListEmptyWidget::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ListEmptyWidget::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Dragging off the widget before letting go cancels the tap.
    if (!m_pressed || !rect().contains(event->position().toPoint())) return;
    m_pressed = false;
    Q_EMIT tapped();
    if (m_onTap) m_onTap();
}

}  // namespace qiwu::ui
