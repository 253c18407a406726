/*
 * Lays out a centred notice from the parts it is given; an absent part adds neither a widget nor
 * its spacing. The labels and the button are child widgets, while the icon is painted by the view
 * itself at the place the layout gives an empty box.
 */
#include "components/status_view.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/button_variant.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr int kStatusIconSize = 64;

}  // namespace

StatusView::StatusView(std::optional<MaterialIcon> icon, const QString& text, const QString& secondLine,
                       const QString& actionLabel, std::function<void()> onAction, QWidget* parent)
    : QWidget(parent), m_icon(icon) {
    setObjectName(u"statusView"_s);
    const Theme& theme = Theme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(metrics::kSpaceXl, metrics::kSpaceXl, metrics::kSpaceXl, metrics::kSpaceXl);
    layout->setSpacing(0);
    // This stretch and the equal one at the end share the spare height and keep the content
    // centred vertically.
    layout->addStretch(1);
    if (icon) {
        // Only holds the icon's place in the layout; paintEvent() draws into its geometry.
        m_iconBox = new QWidget(this);
        m_iconBox->setFixedSize(kStatusIconSize, kStatusIconSize);
        layout->addWidget(m_iconBox, 0, Qt::AlignHCenter);
        layout->addSpacing(metrics::kSpaceLg);
    }
    m_text = new QLabel(text, this);
    // Plain text keeps any markup in the message from being interpreted.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setObjectName(u"statusViewText"_s);
    m_text->setFont(theme.font(TextRole::titleMedium));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    layout->addWidget(m_text);
    if (!secondLine.isEmpty()) {
        layout->addSpacing(metrics::kSpaceSm);
        m_secondLine = new QLabel(secondLine, this);
        m_secondLine->setTextFormat(Qt::PlainText);
        m_secondLine->setObjectName(u"statusViewSecondLine"_s);
        m_secondLine->setFont(theme.font(TextRole::bodyMedium));
        m_secondLine->setForegroundRole(QPalette::PlaceholderText);  // on-surface-variant
        m_secondLine->setAlignment(Qt::AlignCenter);
        m_secondLine->setWordWrap(true);
        layout->addWidget(m_secondLine);
    }
    if (!actionLabel.isEmpty()) {
        layout->addSpacing(metrics::kSpaceLg);
        m_action = makeButton(actionLabel, ButtonVariant::text, this);
        m_action->setObjectName(u"statusViewAction"_s);
        // An empty std::function throws when called, so it is not connected; the button then shows
        // but does nothing.
        if (onAction) connect(m_action, &QPushButton::clicked, this, std::move(onAction));
        layout->addWidget(m_action, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
}

void StatusView::paintEvent(QPaintEvent*) {
    if (!m_icon || !m_iconBox) return;
    QPainter p(this);
    // The colour is read on each paint, so a repaint after a theme change picks up the new one.
    paintMaterialIcon(p, QRectF(m_iconBox->geometry()), *m_icon, Theme::current().colors().onSurfaceVariant);
}

}  // namespace qiwu::ui
