#include "components/case_list_scaffold.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "components/app_bar.h"
#include "components/circular_progress_indicator.h"
#include "components/clearable_text_field.h"
#include "components/icon_button.h"
#include "components/list_empty_widget.h"
#include "components/outlined_text_field.h"
#include "components/state_layer.h"
#include "components/theme.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

constexpr int kBatch = 20;              // cards built at a time
constexpr int kPullWheel = 2 * 120;     // two wheel notches up at the top
constexpr int kPullDrag = 64;           // pixels dragged down from the top
constexpr int kFabSize = 56;
constexpr int kFabMargin = 16;

// Material's floating action button: a rounded square in the primary
// container colour with the add icon.
class FloatingAddButton : public StateLayer<QAbstractButton> {
public:
    explicit FloatingAddButton(const QString& name, QWidget* parent) : StateLayer(parent) {
        setAccessibleName(name);
        setToolTip(name);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(kFabSize, kFabSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::current().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(c.shadow, 0.18));
        p.drawRoundedRect(box.translated(0, 1.5), 16, 16);
        p.setBrush(c.primaryContainer);
        p.drawRoundedRect(box, 16, 16);
        const double layer = stateLayerOpacity(isDown());
        if (layer > 0) {
            p.setBrush(withOpacity(c.onPrimaryContainer, layer));
            p.drawRoundedRect(box, 16, 16);
        }
        paintMaterialIcon(p, QRectF(box.center().x() - 12, box.center().y() - 12, 24, 24), MaterialIcon::add,
                          c.onPrimaryContainer);
    }
};

}  // namespace

CaseListScaffold::CaseListScaffold(Texts texts, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_appBar = new AppBar(QString(), this);
    m_search = new ClearableTextField(
        QString(), texts.searchHint, [this](const QString& text) { Q_EMIT searchEdited(text); },
        [this] { Q_EMIT searchCleared(); });
    m_search->setObjectName(u"caseListSearch"_s);
    m_appBar->setTitleWidget(m_search);
    m_filter = new IconButton(MaterialIcon::filterList, u"过滤条件"_s);
    m_filter->setObjectName(u"caseListFilterButton"_s);
    connect(m_filter, &IconButton::clicked, this, &CaseListScaffold::filterRequested);
    m_appBar->addAction(m_filter);
    layout->addWidget(m_appBar);
    setCount(0);

    m_stack = new QStackedWidget(this);
    m_loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new CircularProgressIndicator, 0, Qt::AlignCenter);
    m_stack->addWidget(m_loading);

    m_error = new QLabel;
    m_error->setObjectName(u"caseListError"_s);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_stack->addWidget(m_error);

    m_empty = new ListEmptyWidget(texts.emptyTitle, texts.emptySubtitle, [this] { Q_EMIT addRequested(); });
    m_stack->addWidget(m_empty);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(u"caseListScroll"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_items = new QWidget;
    m_items->setAutoFillBackground(false);
    m_itemsLayout = new QVBoxLayout(m_items);
    m_itemsLayout->setContentsMargins(0, 0, 0, kFabSize + 2 * kFabMargin);
    m_itemsLayout->setSpacing(0);
    m_refreshMark = new CircularProgressIndicator(28, 3);
    m_refreshMark->setObjectName(u"caseListRefreshing"_s);
    m_refreshMark->hide();
    m_itemsLayout->addWidget(m_refreshMark, 0, Qt::AlignHCenter);
    m_itemsLayout->addStretch(1);
    m_scroll->setWidget(m_items);
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value + m_scroll->viewport()->height() >= m_scroll->verticalScrollBar()->maximum()) buildMore();
    });
    m_stack->addWidget(m_scroll);
    layout->addWidget(m_stack, 1);

    auto* add = new FloatingAddButton(texts.addTooltip, this);
    add->setObjectName(u"caseListAddButton"_s);
    connect(add, &QAbstractButton::clicked, this, &CaseListScaffold::addRequested);
    m_add = add;
    m_add->raise();
    showLoading();
}

void CaseListScaffold::setCount(qint64 count) {
    m_search->field()->setLabelText(u"搜索(共 "_s + QString::number(count) + u" 条记录)"_s);
}

QWidget* CaseListScaffold::body() const { return m_stack->currentWidget(); }

void CaseListScaffold::showLoading() { m_stack->setCurrentWidget(m_loading); }

void CaseListScaffold::showError(const QString& error) {
    m_error->setText(u"Error: "_s + error);
    m_stack->setCurrentWidget(m_error);
}

void CaseListScaffold::showItems(int count, std::function<QWidget*(int)> build) {
    // The old cards go; the refresh mark and the closing stretch stay.
    while (m_itemsLayout->count() > 2) {
        QLayoutItem* item = m_itemsLayout->takeAt(1);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_count = count;
    m_built = 0;
    m_build = std::move(build);
    if (count == 0) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    m_stack->setCurrentWidget(m_scroll);
    buildMore();
}

void CaseListScaffold::buildMore() {
    if (!m_build || m_built >= m_count) return;
    const int until = std::min(m_count, m_built + kBatch);
    for (; m_built < until; ++m_built) {
        QWidget* card = m_build(m_built);
        m_itemsLayout->insertWidget(1 + m_built, card);
        // Shown now, not on the next turn, so that the list is measured with it.
        card->show();
    }
    // A first batch shorter than the window leaves no scrolling to ask for
    // the next one: keep building until the list fills the window.
    if (m_built < m_count && m_items->sizeHint().height() < m_scroll->viewport()->height() * 2) buildMore();
}

void CaseListScaffold::setRefresh(std::function<QFuture<void>()> refresh) { m_refresh = std::move(refresh); }

void CaseListScaffold::refresh() {
    if (m_refreshing || !m_refresh) return;
    m_refreshing = true;
    m_refreshMark->show();
    future_util::whenFinished(this, m_refresh(), [this](const QFuture<void>&) {
        m_refreshing = false;
        m_refreshMark->hide();
    });
}

bool CaseListScaffold::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_scroll->viewport()) return QWidget::eventFilter(watched, event);
    const bool atTop = m_scroll->verticalScrollBar()->value() == 0;
    switch (event->type()) {
    case QEvent::Wheel: {
        // Scrolling the list puts the keyboard away from the search field.
        m_search->clearFocus();
        const int up = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (atTop && up > 0) {
            m_pull += up;
            if (m_pull >= kPullWheel) {
                m_pull = 0;
                refresh();
            }
        } else {
            m_pull = 0;
        }
        break;
    }
    case QEvent::MouseButtonPress:
        m_search->clearFocus();
        m_dragStartY = atTop ? static_cast<QMouseEvent*>(event)->position().toPoint().y() : -1;
        break;
    case QEvent::MouseMove:
        if (m_dragStartY >= 0 && static_cast<QMouseEvent*>(event)->position().toPoint().y() - m_dragStartY >= kPullDrag) {
            m_dragStartY = -1;
            refresh();
        }
        break;
    case QEvent::MouseButtonRelease:
        m_dragStartY = -1;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void CaseListScaffold::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAddButton();
}

void CaseListScaffold::placeAddButton() {
    m_add->move(width() - kFabSize - kFabMargin, height() - kFabSize - kFabMargin);
    m_add->raise();
}

}  // namespace qiwu::ui
