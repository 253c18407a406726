#include "components/case_list_scaffold.h"

#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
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
#include "service/failure_sentence.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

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
    QPainterPath focusRingPath() const override { return focusRingInside(QRectF(rect()).adjusted(1, 1, -1, -1), 16); }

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

// The cards of a list, built only when they come into view and dropped again
// once they are far out of it, so a list of ten thousand cases scrolls as
// lightly as one of ten. Cards are placed by hand, one under the other: a
// card never built yet counts with the mean height of those measured.
class CaseListScaffold::CardColumn : public QWidget {
public:
    CardColumn(QScrollArea* scroll, QWidget* refreshMark, int bottomInset)
        : m_scroll(scroll), m_refreshMark(refreshMark), m_bottomInset(bottomInset) {
        m_refreshMark->setParent(this);
    }

    void reset(int count, std::function<QWidget*(int)> build) {
        for (QWidget* card : std::as_const(m_cards)) {
            card->hide();
            card->deleteLater();
        }
        m_cards.clear();
        m_heights = QList<int>(count, -1);
        m_build = std::move(build);
        m_built = 0;
        m_measured = 0;
        m_measuredSum = 0;
        m_topsDirty = true;
        place();
    }

    int built() const { return m_built; }

    // Builds the cards the window shows (and one window more each way),
    // drops those far away, and puts every card in its place.
    void place() {
        if (m_placing) return;
        m_placing = true;
        const int width = m_scroll->viewport()->width();
        const int viewHeight = std::max(1, m_scroll->viewport()->height());
        QScrollBar* bar = m_scroll->verticalScrollBar();
        const int top = bar->value();
        const int from = std::max(0, top - viewHeight);
        const int to = top + 2 * viewHeight;

        // Cards measured above the window push it down by what they differ
        // from their estimate: the scroll position follows, so what the user
        // looks at stays where it is.
        int shift = 0;
        for (int i = indexAt(from); i < m_heights.size() && offset(i) < to; ++i) {
            if (m_cards.contains(i)) continue;
            QWidget* card = m_build(i);
            ++m_built;
            card->setParent(this);
            m_cards.insert(i, card);
            const int before = height(i);
            measure(i, card, width);
            if (offset(i) + before <= top) shift += height(i) - before;
        }
        // Far away (three windows out): dropped, to be built again if they
        // come back.
        const int keepFrom = top - 3 * viewHeight;
        const int keepTo = top + 4 * viewHeight;
        for (auto it = m_cards.begin(); it != m_cards.end();) {
            const int y = offset(it.key());
            if (y + height(it.key()) < keepFrom || y > keepTo) {
                // Not the card under the pointer or in any event now: those
                // are in view.
                delete it.value();
                it = m_cards.erase(it);
            } else {
                ++it;
            }
        }
        const int total = offset(int(m_heights.size())) + m_bottomInset;
        if (minimumHeight() != total) setMinimumHeight(total);
        if (shift != 0) bar->setValue(top + shift);
        const int markHeight = m_refreshMark->isVisibleTo(this) ? m_refreshMark->sizeHint().height() : 0;
        m_refreshMark->setGeometry((width - markHeight) / 2, 0, markHeight, markHeight);
        for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it) {
            const QRect rect(0, offset(it.key()), width, height(it.key()));
            if (it.value()->geometry() != rect) it.value()->setGeometry(rect);
            if (!it.value()->isVisibleTo(this)) it.value()->show();
        }
        m_placing = false;
    }

    // A new width may change every card's height.
    void remeasure() {
        const int width = m_scroll->viewport()->width();
        for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it) measure(it.key(), it.value(), width);
        place();
    }

protected:
    bool event(QEvent* event) override {
        // A card's own size changed (a font, a theme, its content).
        if (event->type() == QEvent::LayoutRequest) {
            remeasure();
            return true;
        }
        return QWidget::event(event);
    }

private:
    int estimate() const { return m_measured ? int(m_measuredSum / m_measured) : 120; }
    int height(int i) const { return m_heights[i] >= 0 ? m_heights[i] : estimate(); }

    void measure(int i, QWidget* card, int width) {
        card->ensurePolished();
        int h = card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
        h = std::max({h, card->minimumSizeHint().height(), card->minimumHeight()});
        h = std::min(h, card->maximumHeight());
        if (m_heights[i] == h) return;
        if (m_heights[i] >= 0) {
            m_measuredSum -= m_heights[i];
        } else {
            ++m_measured;
        }
        m_measuredSum += h;
        m_heights[i] = h;
        m_topsDirty = true;
    }

    // The top of card i (i == count gives the end of the last card).
    int offset(int i) const {
        if (m_topsDirty || m_tops.size() != m_heights.size() + 1 || m_topsEstimate != estimate()) {
            m_tops.resize(m_heights.size() + 1);
            m_tops[0] = m_refreshMark->isVisibleTo(this) ? m_refreshMark->sizeHint().height() + metrics::kSpaceSm : 0;
            for (int k = 0; k < m_heights.size(); ++k) m_tops[k + 1] = m_tops[k] + height(k);
            m_topsDirty = false;
            m_topsEstimate = estimate();
        }
        return m_tops[i];
    }

    // The card at y (the first card when y lies above it).
    int indexAt(int y) const {
        offset(0);
        const auto it = std::upper_bound(m_tops.cbegin(), m_tops.cend() - 1, y);
        return std::max(0, int(it - m_tops.cbegin()) - 1);
    }

public:
    void refreshMarkChanged() {
        m_topsDirty = true;
        place();
    }

private:
    QScrollArea* m_scroll;
    QWidget* m_refreshMark;
    int m_bottomInset;
    std::function<QWidget*(int)> m_build;
    QList<int> m_heights;        // measured heights; -1 for a card never built
    QHash<int, QWidget*> m_cards;  // the cards alive, by index
    int m_built = 0;
    int m_measured = 0;
    qint64 m_measuredSum = 0;
    mutable QList<int> m_tops;
    mutable bool m_topsDirty = true;
    mutable int m_topsEstimate = 0;
    bool m_placing = false;
};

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
    m_error->setTextFormat(Qt::PlainText);
    m_error->setObjectName(u"caseListError"_s);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_stack->addWidget(m_error);

    m_empty = new ListEmptyWidget(texts.emptyTitle, texts.emptySubtitle, [this] { Q_EMIT addRequested(); });
    m_stack->addWidget(m_empty);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(u"caseListScroll"_s);
    // Tab goes to the cards themselves; the list frame would be a stop that
    // shows nothing (keys still scroll it from a focused card).
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_refreshMark = new CircularProgressIndicator(28, texts.refreshStrokeWidth);
    m_refreshMark->setObjectName(u"caseListRefreshing"_s);
    m_refreshMark->hide();
    // Room under the last card, so the add button never hides it.
    m_items = new CardColumn(m_scroll, m_refreshMark, kFabSize + 2 * kFabMargin);
    m_items->setAutoFillBackground(false);
    m_scroll->setWidget(m_items);
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, m_items, &CardColumn::place);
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

void CaseListScaffold::showError(const std::exception_ptr& error) {
    showError(failureSentence(error, u"未知错误"_s));
}

void CaseListScaffold::showItems(int count, std::function<QWidget*(int)> build) {
    if (count == 0) {
        m_items->reset(0, {});
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    m_stack->setCurrentWidget(m_scroll);
    m_items->reset(count, std::move(build));
}

int CaseListScaffold::builtCount() const { return m_items->built(); }

void CaseListScaffold::setRefresh(std::function<QFuture<void>()> refresh) { m_refresh = std::move(refresh); }

void CaseListScaffold::refresh() {
    if (m_refreshing || !m_refresh) return;
    m_refreshing = true;
    m_refreshMark->show();
    m_items->refreshMarkChanged();
    future_util::whenFinished(this, m_refresh(), [this](const QFuture<void>&) {
        m_refreshing = false;
        m_refreshMark->hide();
        m_items->refreshMarkChanged();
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
    case QEvent::Resize: {
        auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width()) m_items->remeasure();
        else m_items->place();
        break;
    }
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
