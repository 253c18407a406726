/*
 * Draws a strip with a back button, a title and trailing actions in one horizontal layout. A press
 * on the button first emits a signal, then asks the enclosing navigator to pop. Whether the button
 * shows is worked out from the forced setting or, without one, from the page's route, both when
 * the bar is shown and when the setting changes.
 */
#include "components/app_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "components/icon_button.h"
#include "components/navigator.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

AppBar::AppBar(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(u"appBar"_s);
    setFixedHeight(metrics::kAppBarHeight);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(metrics::kSpaceXs, 0, metrics::kSpaceXs, 0);
    m_layout->setSpacing(0);

    m_back = new IconButton(MaterialIcon::arrowBack, u"返回"_s, this);
    m_back->setObjectName(u"appBarBackButton"_s);
    m_back->hide();
    connect(m_back, &IconButton::clicked, this, [this] {
        Q_EMIT backRequested();
        // Directly connected listeners have run by now: if one of them already put another route
        // on top, nothing more is popped.
        if (Navigator* nav = Navigator::of(this)) {
            // The user's going back: a page holding unsaved work asks first.
            if (Route* route = Navigator::routeOf(this); route && route == nav->topRoute()) nav->maybePop();
        }
    });
    m_layout->addWidget(m_back);

    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(u"appBarTitle"_s);
    m_title->setFont(Theme::current().font(TextRole::titleLarge));
    m_title->setContentsMargins(metrics::kSpaceMd, 0, metrics::kSpaceMd, 0);
    m_layout->addWidget(m_title, 1);
}

void AppBar::setTitle(const QString& title) { m_title->setText(title); }

QString AppBar::title() const { return m_title->text(); }

void AppBar::setTitleWidget(QWidget* widget) {
    if (m_titleWidget) {
        m_titleWidget->hide();  // no frame with both it and the title
        m_titleWidget->deleteLater();
    }
    m_titleWidget = widget;
    // Null brings the text title back; its text was kept meanwhile.
    m_title->setVisible(!widget);
    // One place after the hidden title keeps the widget ahead of the actions.
    if (widget) m_layout->insertWidget(m_layout->indexOf(m_title) + 1, widget, 1);
}

void AppBar::addAction(QWidget* action) { m_layout->addWidget(action); }

void AppBar::setShowBackButton(bool show) {
    m_forcedBack = show ? 1 : 0;
    updateBackButton();
}

void AppBar::updateBackButton() {
    bool show = m_forcedBack == 1;
    // Not forced: the route decides, and a bar outside any route shows no button.
    if (m_forcedBack < 0) {
        Route* route = Navigator::routeOf(this);
        show = route && !route->isFirst() && !route->isPopup();
    }
    m_back->setVisible(show);
}

void AppBar::showEvent(QShowEvent* event) {
    updateBackButton();
    QWidget::showEvent(event);
}

void AppBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::current().colors().surface);
}

}  // namespace qiwu::ui
