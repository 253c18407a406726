/*
 * Shows a card that explains a tapped chart term, and makes labels act as buttons where the
 * glossary has something to say. A label finds its serving scope through its parents and registers
 * there. A tap goes to that scope, which waits for the glossary if need be, resolves the label's
 * terms and lays an overlay over the navigator or window. A generation number, raised by new
 * requests, closes and moves to another page, lets a late answer see that it is out of date. The
 * overlay derives its geometry from a scale and an offset, and hands taps outside the card back to
 * the scope.
 */
#include "components/chart_meaning.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFutureWatcher>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "components/app_font.h"
#include "components/chart_meaning_internal.h"
#include "components/navigator.h"
#include "components/theme.h"
#include "components/vek_card.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace meaning_card {

// Works out the card's place from the free space, the label's rectangle and the user's own shift
// and zoom. Width comes first, because the text's height depends on it, then height, then
// position.
Geometry layout(QSizeF space, const QRectF& anchor, QPointF offset, double scale,
                const std::function<double(double width)>& estimatedHeight) {
    Geometry g;
    const double left = kEdge;
    const double top = kEdge;
    const double right = space.width() - kEdge;
    const double bottom = space.height() - kEdge;
    g.bounds = QRectF(QPointF(left, top), QPointF(right, bottom));

    // The outer maximum keeps the width from going negative in a space narrower than its two
    // edges.
    g.width = std::max(0.0, std::min(kWidth * scale, right - left));
    const double above = anchor.top() - top - kGap;
    const double below = bottom - anchor.bottom() - kGap;
    // The height is held to the scaled maximum, to 65 percent of the space and to the larger room
    // above or below the label. kMinHeight overrides all three, so in a very low window the card
    // can cover its label.
    g.heightLimit =
        std::max(kMinHeight, std::min({kMaxHeight * scale, 0.65 * (bottom - top), std::max(above, below)}));
    g.height = std::min(g.heightLimit, estimatedHeight(g.width));

    g.defaultTop = anchor.bottom() + kGap;
    // Below the label is preferred. If the gap were 8, a label ending at 500 with a card 200 high
    // would need 708; with the bottom at 600 the card goes above instead, but not past the top
    // edge.
    if (g.defaultTop + g.height > bottom) g.defaultTop = std::max(top, anchor.top() - g.height - kGap);

    const double x = anchor.center().x() - g.width / 2 + offset.x();
    const double y = g.defaultTop + offset.y();
    // std::clamp needs its upper bound to be no less than the lower one, so a card larger than the
    // space is pinned to the left or top edge.
    g.topLeft = QPointF(std::clamp(x, left, std::max(left, right - g.width)),
                        std::clamp(y, top, std::max(top, bottom - g.height)));
    return g;
}

}  // namespace meaning_card

namespace {

QColor accentColor() {
    return Theme::current().isDark() ? QColor::fromRgba(0xFFE4B77D) : QColor::fromRgba(0xFF8A5A20);
}

QFont meaningFont(double scale) {
    QFont font;
    font.setFamilies({QString::fromLatin1(kChineseFontFamily)});
    font.setStyleStrategy(QFont::PreferAntialias);
    // The card's zoom and the theme's text scale multiply. The size is rounded and kept at 1 or
    // more, since Qt does not accept a pixel size of 0.
    font.setPixelSize(std::max(1, int(std::lround(meaning_card::kFontSize * scale * Theme::current().textScale()))));
    return font;
}

// One explanation line as the card shows it: the title and "：" in weight
// 600 and the accent colour, then the text, at 1.65 times the font size.
std::unique_ptr<QTextDocument> lineDocument(const GlossaryLine& line, double scale, double width) {
    auto doc = std::make_unique<QTextDocument>();
    const QFont font = meaningFont(scale);
    doc->setDefaultFont(font);
    doc->setDocumentMargin(0);
    // Kept at 1 or more because QTextDocument takes a width of -1 as no wrapping at all.
    doc->setTextWidth(std::max(width, 1.0));
    QTextCursor cursor(doc.get());
    QTextBlockFormat block;
    // Taken from the rounded pixel size, so the line spacing matches the font that is really
    // drawn.
    block.setLineHeight(meaning_card::kLineHeight * font.pixelSize(), QTextBlockFormat::FixedHeight);
    block.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    cursor.setBlockFormat(block);
    QTextCharFormat title;
    title.setFontWeight(600);
    title.setForeground(accentColor());
    cursor.insertText(line.title + u"："_s, title);
    QTextCharFormat body;
    body.setFontWeight(QFont::Normal);
    body.setForeground(Theme::current().colors().onSurface);
    QString text = line.text;
    text.replace(u'\n', QChar::LineSeparator);  // a line break inside the one paragraph
    cursor.insertText(text, body);
    return doc;
}

}  // namespace

// The lines of one card, stacked with a gap below each.
class MeaningLinesView : public QWidget {
public:
    MeaningLinesView(QList<GlossaryLine> lines, QWidget* parent) : QWidget(parent), m_lines(std::move(lines)) {
        setObjectName(u"chart-meaning-lines"_s);
        setAttribute(Qt::WA_TranslucentBackground);
    }

    const QList<GlossaryLine>& lines() const { return m_lines; }

    // The cached documents fit one scale and one width, so they are dropped here and on a resize,
    // and built again by the next paint.
    void setScale(double scale) {
        m_scale = scale;
        m_docs.clear();
        update();
    }

    // Height of the lines at `width`, the gap under each line included.
    double heightFor(double width) const {
        // Measures with temporary documents, so a caller can try widths other than the widget's
        // own without disturbing the cached ones.
        double h = 0;
        for (const GlossaryLine& line : m_lines) h += lineDocument(line, m_scale, width)->size().height() + meaning_card::kLineGap;
        return h;
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_docs.clear(); }

    void paintEvent(QPaintEvent*) override {
        if (m_docs.empty()) {
            for (const GlossaryLine& line : m_lines) m_docs.push_back(lineDocument(line, m_scale, width()));
        }
        QPainter p(this);
        double y = 0;
        for (const auto& doc : m_docs) {
            p.save();
            p.translate(0, y);
            doc->drawContents(&p);
            p.restore();
            y += doc->size().height() + meaning_card::kLineGap;
        }
    }

private:
    QList<GlossaryLine> m_lines;
    double m_scale = 1;
    std::vector<std::unique_ptr<QTextDocument>> m_docs;
};

// --- the card layer ---

MeaningOverlay::MeaningOverlay(QWidget* host, const QRectF& anchor, QList<GlossaryLine> lines, bool bazi,
                               ChartMeaningScope* scope)
    : QWidget(host), m_scope(scope), m_anchor(anchor) {
    setObjectName(u"chart-meaning-overlay"_s);
    setFocusPolicy(Qt::StrongFocus);
    // The layer is still hidden, so Qt holds back the resize event until show(); relayout()
    // therefore does not run before the widgets it needs are made.
    setGeometry(host->rect());

    // Made without a parent because setWidget below gives it to the scroll area.
    m_lines = new MeaningLinesView(std::move(lines), nullptr);
    m_scroll = new QScrollArea;
    // The layer holds the focus and scrolls the lines with the keys: the
    // scroll area would be a Tab stop of its own that shows nothing.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(false);
    m_scroll->setWidget(m_lines);
    m_scroll->setStyleSheet(u"QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"_s);
    m_scroll->viewport()->setAutoFillBackground(false);

    const int pad = int(meaning_card::kPadding);
    // The margin leaves room for the card's shadow around the card itself.
    m_card = new VekCard(m_scroll, QMargins(pad, pad, pad, pad), QMargins(4, 4, 4, 4), {}, this);
    m_card->setObjectName(u"chart-meaning-card"_s);
    m_card->setCornerRadius(metrics::kRadiusMedium);
    // Above the chart's own cards (elevation 2), as a menu stands.
    m_card->setElevation(3);
    m_card->setOutlined(!bazi);

    for (QWidget* w : {static_cast<QWidget*>(m_card), static_cast<QWidget*>(m_scroll), m_scroll->viewport(),
                       static_cast<QWidget*>(m_lines)}) {
        // Wheel and pinch events arrive at these inner widgets first, so zooming has to be picked
        // up there before the scroll area uses the wheel.
        w->installEventFilter(this);
    }
    // The layer is not in a layout of its host, so it watches the host's resizes to keep covering
    // it.
    host->installEventFilter(this);

    relayout();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
    // Focus again after the first frame: a press that opened the card may
    // still hand focus to the label it landed on.
    QTimer::singleShot(0, this, [this] { setFocus(Qt::PopupFocusReason); });
}

void MeaningOverlay::relayout() {
    // The scale goes to the lines first, because the height estimate below measures them at that
    // scale.
    m_lines->setScale(m_scale);
    const double innerPad = 2 * meaning_card::kPadding;
    m_geometry = meaning_card::layout(size(), m_anchor, m_offset, m_scale, [this, innerPad](double w) {
        return innerPad + m_lines->heightFor(std::max(w - innerPad, 1.0));
    });
    const QRectF card = m_geometry.card();
    // The widget is larger than the visible card by its shadow margin, so the margin is added back
    // to put the card itself at the computed place.
    m_card->setGeometry(QRect(card.topLeft().toPoint(), card.size().toSize()).marginsAdded(m_card->margin()));

    // The lines take the card's inner width, less the scroll bar once they
    // do not fit.
    const int inner = std::max(1, int(card.width() - innerPad));
    const int visible = std::max(0, int(card.height() - innerPad));
    int h = int(std::ceil(m_lines->heightFor(inner)));
    int w = inner;
    if (h > visible) {
        w = std::max(1, inner - m_scroll->verticalScrollBar()->sizeHint().width());
        h = int(std::ceil(m_lines->heightFor(w)));
    }
    m_lines->resize(w, h);
}

// Zoom factors count from the scale at the gesture's start, so this must run before the first
// updateGesture of a drag, pinch or wheel step.
void MeaningOverlay::beginGesture() { m_baseScale = m_scale; }

// Applies a total zoom factor since beginGesture together with a movement since the last call: the
// factor replaces the earlier one, while movements add up.
void MeaningOverlay::updateGesture(double factor, QPointF focalDelta) {
    const meaning_card::Geometry last = m_geometry;
    const QRectF& b = last.bounds;
    m_scale = std::clamp(m_baseScale * factor, meaning_card::kMinScale, meaning_card::kMaxScale);
    // The corner is clamped before it is stored, so movement past an edge is not saved up. With
    // the left bound at 8, a card at 20 moved by -50 stops at 8, and a move back by 10 puts it at
    // 18 at once.
    const double left = std::clamp(last.topLeft.x() + focalDelta.x(), b.left(), std::max(b.left(), b.right() - last.width));
    const double top =
        std::clamp(last.topLeft.y() + focalDelta.y(), b.top(), std::max(b.top(), b.bottom() - last.height));
    // Stored as the distance from the default place, which layout() adds back. Across, that is the
    // distance between the centres of card and label, so a zoom widens the card evenly to both
    // sides until an edge stops it.
    m_offset = QPointF(left - (m_anchor.center().x() - last.width / 2), top - last.defaultTop);
    relayout();
}

bool MeaningOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        // The new geometry brings a resize event, and with it relayout(), when the size really
        // changes.
        if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return false;
    }
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Without Ctrl the wheel passes on to the scroll area and scrolls the lines.
        if (wheel->modifiers() & Qt::ControlModifier) return zoomByWheel(wheel);
        return false;
    }
    case QEvent::NativeGesture: return handleNativeGesture(event);
    default: return false;
    }
}

bool MeaningOverlay::zoomByWheel(QWheelEvent* event) {
    // One usual wheel notch is 120 units, so one notch up zooms by 1.1, two by 1.21 and one down
    // by about 0.91. A purely sideways wheel gives 0 and leaves the scale alone.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) {
        beginGesture();
        updateGesture(std::pow(1.1, steps), QPointF());
    }
    event->accept();
    return true;
}

bool MeaningOverlay::handleNativeGesture(QEvent* event) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
        beginGesture();
        m_pinchFactor = 1;
        m_lastPinchPos = gesture->globalPosition();
        break;
    case Qt::ZoomNativeGesture: {
        // Qt reports a pinch in small steps, which are multiplied up because updateGesture wants
        // the total: two steps of 0.1 give 1.21.
        m_pinchFactor *= 1 + gesture->value();
        const QPointF pos = gesture->globalPosition();
        // The card also follows the movement of the pinch's position while it zooms.
        updateGesture(m_pinchFactor, pos - m_lastPinchPos);
        m_lastPinchPos = pos;
        break;
    }
    default: break;
    }
    event->accept();
    return true;
}

void MeaningOverlay::resizeEvent(QResizeEvent*) { relayout(); }

void MeaningOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // The shadow margin belongs to the widget but not to the card seen, so a press there counts as
    // outside.
    if (m_card->geometry().marginsRemoved(m_card->margin()).contains(event->position().toPoint())) {
        m_dragging = true;
        m_lastDragPos = event->globalPosition();
        beginGesture();
    } else {
        // Only noted here; the tap is handled on release, so the release does not go to a layer
        // that has already closed.
        m_pressedOutside = true;
    }
}

void MeaningOverlay::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!m_dragging) return;
    const QPointF pos = event->globalPosition();
    // A factor of 1 keeps the scale taken in beginGesture, so the drag only moves the card.
    updateGesture(1, pos - m_lastDragPos);
    m_lastDragPos = pos;
}

void MeaningOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    m_dragging = false;
    // The flag is reset before the scope is called, as that call may close this layer.
    if (!std::exchange(m_pressedOutside, false)) return;
    // The scope may close this layer (deleted later) or open another card.
    if (m_scope) m_scope->tapOutside(event->globalPosition().toPoint());
}

void MeaningOverlay::wheelEvent(QWheelEvent* event) {
    // Nothing under the layer scrolls while the card is open.
    if (event->modifiers() & Qt::ControlModifier) zoomByWheel(event);
    event->accept();
}

void MeaningOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (m_scope) m_scope->closeMeaning();
        return;
    }
    // Lines longer than the card scroll as a focused scroll area would.
    static const QHash<int, QAbstractSlider::SliderAction> scrolls{
        {Qt::Key_Up, QAbstractSlider::SliderSingleStepSub},   {Qt::Key_Down, QAbstractSlider::SliderSingleStepAdd},
        {Qt::Key_PageUp, QAbstractSlider::SliderPageStepSub}, {Qt::Key_PageDown, QAbstractSlider::SliderPageStepAdd},
        {Qt::Key_Home, QAbstractSlider::SliderToMinimum},     {Qt::Key_End, QAbstractSlider::SliderToMaximum},
    };
    // Modifiers other than the keypad's leave the key to the base class, so Ctrl+Home does not
    // scroll but Home on the keypad does.
    if (const auto action = scrolls.constFind(event->key());
        action != scrolls.cend() && !(event->modifiers() & ~Qt::KeypadModifier)) {
        m_scroll->verticalScrollBar()->triggerAction(*action);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- the scope ---

ChartMeaningScope::ChartMeaningScope(QWidget* child, bool bazi, QWidget* parent)
    : QWidget(parent), m_child(child), m_bazi(bazi) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);

    // The labels become buttons (or stay plain) once the glossary is there.
    auto* watcher = new QFutureWatcher<std::shared_ptr<const ChartGlossary>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        // The list is read when the load ends, so labels that registered in the meantime are
        // refreshed too.
        for (const QPointer<MeaningText>& text : std::as_const(m_texts)) {
            if (text) text->refresh();
        }
    });
    watcher->setFuture(ChartGlossary::load());

    // Labels inside the child were made before this scope stood above them, and a parent change is
    // reported only to the widget that was moved, so they are attached here.
    for (MeaningText* text : findChildren<MeaningText*>()) text->attachToScope();
}

ChartMeaningScope::~ChartMeaningScope() {
    // The overlay is a child of its host, not of this scope, and would otherwise stay on screen.
    closeMeaning();
    for (const QPointer<MeaningText>& text : std::as_const(m_texts)) {
        // A label may have moved on to another scope, whose link must be left alone.
        if (text && text->m_scope == this) text->m_scope.clear();
    }
}

// Climbs as long as the scopes above share this one's domain. With bazi scope A around bazi scope
// B around another scope C, labels in B are served by A and labels in C by C. A scope of the other
// domain in between breaks the chain, even if one further out would match.
ChartMeaningScope* ChartMeaningScope::servingScope() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* outer = qobject_cast<ChartMeaningScope*>(w)) {
            ChartMeaningScope* serving = outer->servingScope();
            return serving->m_bazi == m_bazi ? serving : const_cast<ChartMeaningScope*>(this);
        }
    }
    return const_cast<ChartMeaningScope*>(this);
}

QWidget* ChartMeaningScope::card() const { return m_overlay ? m_overlay->card() : nullptr; }

QList<MeaningText*> ChartMeaningScope::texts() const {
    QList<MeaningText*> out;
    for (const QPointer<MeaningText>& text : m_texts) {
        if (text) out.append(text);
    }
    return out;
}

bool ChartMeaningScope::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
        followNavigator();
        // A scope that moved under another of its domain hands its labels to
        // that one, and the other way round.
        for (MeaningText* text : findChildren<MeaningText*>()) text->attachToScope();
        break;
    default: break;
    }
    return QWidget::event(event);
}

void ChartMeaningScope::registerText(MeaningText* text) {
    if (!m_texts.contains(text)) m_texts.append(text);
}

void ChartMeaningScope::unregisterText(MeaningText* text) { m_texts.removeAll(text); }

void ChartMeaningScope::followNavigator() {
    // The old connection goes first, as this runs on each show and parent change and would
    // otherwise connect twice.
    disconnect(m_navigatorConnection);
    if (Navigator* navigator = Navigator::of(this)) {
        m_navigatorConnection = connect(navigator, &Navigator::routesChanged, this, &ChartMeaningScope::routesChanged);
    }
}

bool ChartMeaningScope::isOnCurrentPage() const {
    Route* route = Navigator::routeOf(this);
    // A scope outside any route counts as being on the current page.
    return !route || route == route->navigator()->topRoute();
}

// The card is placed in the navigator, or in the window without one, so that the scope's own
// bounds do not cut it off.
QWidget* ChartMeaningScope::overlayHost() const {
    if (Navigator* navigator = Navigator::of(this)) return navigator;
    return window();
}

void ChartMeaningScope::routesChanged() {
    if (isOnCurrentPage()) return;
    // Raised even with no card open, so a request still waiting for the glossary does not open a
    // card on a page that is no longer on top.
    const quint64 raised = ++m_generation;
    if (!m_overlay) return;
    // Closed after the push has been laid out, unless something happened since.
    QTimer::singleShot(0, this, [this, raised] {
        if (m_generation == raised) closeMeaning();
    });
}

void ChartMeaningScope::showMeaning(MeaningText* label) {
    if (!label) return;
    // The number is taken before the load begins; present() compares it, so of several taps made
    // while loading only the last can open a card.
    const quint64 generation = ++m_generation;
    if (std::shared_ptr<const ChartGlossary> glossary = ChartGlossary::instance()) {
        present(generation, label, std::move(glossary));
        return;
    }
    auto* watcher = new QFutureWatcher<std::shared_ptr<const ChartGlossary>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, generation, target = QPointer<MeaningText>(label)] {
                watcher->deleteLater();
                std::shared_ptr<const ChartGlossary> glossary;
                try {
                    // result() throws again what the load threw.
                    glossary = watcher->future().result();
                } catch (...) {
                    // The load has recorded its failure; the next tap loads again.
                    if (m_generation == generation) closeMeaning();
                    return;
                }
                present(generation, target, std::move(glossary));
            });
    watcher->setFuture(ChartGlossary::load());
}

void ChartMeaningScope::present(quint64 generation, QPointer<MeaningText> label,
                                std::shared_ptr<const ChartGlossary> glossary) {
    // These checks come after a possible wait: the label may be gone, a newer request or a close
    // may have come, or another page may be on top.
    if (!label || !glossary || generation != m_generation || !isOnCurrentPage()) return;
    const QList<GlossaryLine> lines = glossary->resolve(label->currentTerms(*glossary), domain());
    QWidget* host = overlayHost();
    // With nothing to explain, an open card is closed rather than left showing another label's
    // lines. The ancestor check also guards mapTo below, which needs the host to be a parent of
    // the label.
    if (lines.isEmpty() || !label->isVisible() || !host || !host->isAncestorOf(label)) {
        closeMeaning();
        return;
    }
    const QRectF anchor(QPointF(label->mapTo(host, QPoint(0, 0))), QSizeF(label->size()));
    // Closing the old card first hands the focus back, so the widget recorded below is normally
    // the page's own and not the card being replaced. The generation rises here, but it has
    // already been checked.
    closeMeaning();

    if (Route* route = Navigator::routeOf(this)) {
        m_historyRoute = route;
        m_historyEntry = route->addLocalHistoryEntry([scope = QPointer<ChartMeaningScope>(this)] {
            if (!scope) return;
            // Cleared first, so that closeMeaning does not ask the route to remove the entry whose
            // callback is running.
            scope->m_historyRoute.clear();
            scope->closeMeaning();
        });
    }
    if (!m_focusBefore) m_focusBefore = QApplication::focusWidget();
    m_overlay = new MeaningOverlay(host, anchor, lines, m_bazi, this);
    Q_EMIT cardChanged();
}

// Also works with no card open: it then only cancels a request that is still loading and drops any
// history entry.
void ChartMeaningScope::closeMeaning() {
    ++m_generation;
    if (m_historyRoute) m_historyRoute->removeLocalHistoryEntry(m_historyEntry);
    m_historyRoute.clear();
    m_historyEntry = 0;
    if (!m_overlay) return;
    MeaningOverlay* overlay = m_overlay;
    // Cleared before the layer is hidden, so a nested call finds no card open and returns early.
    m_overlay.clear();
    overlay->hide();
    // Deleted later because Escape and outside taps get here from the overlay's own event
    // handlers, which still have to return.
    overlay->deleteLater();
    // The focus goes back only to a widget that still exists and can be seen.
    if (QWidget* before = std::exchange(m_focusBefore, nullptr); before && before->isVisible()) {
        before->setFocus(Qt::OtherFocusReason);
    }
    Q_EMIT cardChanged();
}

// The layer covers the labels, so they do not get this click themselves; the scope looks up the
// one under the pointer and switches to it in a single tap.
void ChartMeaningScope::tapOutside(QPoint globalPos) {
    // Runs backwards, so where labels overlap the one registered last wins. Whether a label is
    // tappable is not asked: one without lines makes present() close the card.
    for (auto it = m_texts.crbegin(); it != m_texts.crend(); ++it) {
        MeaningText* text = *it;
        if (!text || !text->isVisible()) continue;
        if (QRect(text->mapToGlobal(QPoint(0, 0)), text->size()).contains(globalPos)) {
            showMeaning(text);
            return;
        }
    }
    closeMeaning();
}

// --- the label ---

namespace {

// A label announces itself as a button only while a tap explains it.
class MeaningTextAccessible : public QAccessibleWidget {
public:
    explicit MeaningTextAccessible(MeaningText* text)
        : QAccessibleWidget(text, QAccessible::StaticText), m_text(text) {}

    QAccessible::Role role() const override {
        return m_text->isTappable() ? QAccessible::Button : QAccessible::StaticText;
    }
    QString text(QAccessible::Text t) const override {
        // The added words tell a screen reader that activating the label shows its meaning.
        if (t == QAccessible::Name) return m_text->isTappable() ? m_text->text() + u"，查看释义"_s : m_text->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return m_text->isTappable() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& name) override {
        // Takes the same path as a tap, with the scope checked because a label can be without one.
        if (name == pressAction() && m_text->isTappable() && m_text->scope()) m_text->scope()->showMeaning(m_text);
    }

private:
    MeaningText* m_text;
};

QAccessibleInterface* meaningTextAccessible(const QString& className, QObject* object) {
    if (className == u"qiwu::ui::MeaningText"_s) {
        if (auto* text = qobject_cast<MeaningText*>(object)) return new MeaningTextAccessible(text);
    }
    // Null leaves other classes to Qt's remaining factories.
    return nullptr;
}

}  // namespace

MeaningText::MeaningText(const QString& text, MeaningTextOptions options, QWidget* parent)
    : StateLayer(parent), m_options(std::move(options)) {
    // A static initialiser runs once, so the factory is installed a single time however many
    // labels are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(meaningTextAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(text, this);
    // Presses fall through the inner label to this widget, which handles the tap.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setTextFormat(Qt::PlainText);
    layout->addWidget(m_label);
    applyStyle();
    attachToScope();
    refresh();
}

MeaningText::~MeaningText() {
    if (m_scope) m_scope->unregisterText(this);
}

QString MeaningText::text() const { return m_label->text(); }

void MeaningText::setText(const QString& text) {
    m_label->setText(text);
    refresh();
}

void MeaningText::setOptions(MeaningTextOptions options) {
    m_options = std::move(options);
    applyStyle();
    refresh();
}

void MeaningText::applyStyle() {
    m_label->setAlignment(m_options.alignment);
    if (m_options.font) m_label->setFont(*m_options.font);
    QPalette palette = m_label->palette();
    if (m_options.color) {
        palette.setColor(QPalette::WindowText, *m_options.color);
        m_label->setPalette(palette);
    }
}

QList<GlossaryTerm> MeaningText::currentTerms(const ChartGlossary& glossary) const {
    // Terms given in the options win over any lookup; an empty list there means the label explains
    // nothing.
    if (m_options.terms) return *m_options.terms;
    if (!m_scope) return {};
    // The lookup text, when set, replaces the shown text, so a label can show one wording and be
    // matched by another.
    return glossary.match(m_options.lookupText.value_or(text()), m_options.categories, m_scope->domain());
}

void MeaningText::attachToScope() {
    ChartMeaningScope* nearest = nullptr;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if ((nearest = qobject_cast<ChartMeaningScope*>(w))) break;
    }
    ChartMeaningScope* serving = nearest ? nearest->servingScope() : nullptr;
    // Shows and parent changes call this often; an unchanged scope must not be registered or
    // refreshed again.
    if (serving == m_scope) return;
    if (m_scope) m_scope->unregisterText(this);
    m_scope = serving;
    if (serving) serving->registerText(this);
    refresh();
}

void MeaningText::refresh() {
    bool tappable = false;
    if (m_scope && !text().trimmed().isEmpty()) {
        // Until the glossary is loaded, a label with text and a scope counts as tappable, and the
        // scope refreshes it once the load ends.
        if (std::shared_ptr<const ChartGlossary> glossary = ChartGlossary::instance()) {
            tappable = !glossary->resolve(currentTerms(*glossary), m_scope->domain()).isEmpty();
        } else {
            tappable = true;  // decided when the glossary is there
        }
    }
    // Without a change, assistive tools are not told anything and nothing is repainted.
    if (tappable == m_tappable) return;
    m_tappable = tappable;
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(tappable ? Qt::TabFocus : Qt::NoFocus);
    // The accessible name carries an addition only while the label is tappable, so it changes
    // along with the state.
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    update();
}

// The totals include the label's own contents margins, which a chart table
// uses for the space around a cell.
QSize MeaningText::sizeHint() const { return layout()->totalSizeHint(); }

QSize MeaningText::minimumSizeHint() const { return layout()->totalMinimumSize(); }

bool MeaningText::event(QEvent* event) {
    // Show is needed as well, because a label gets no parent change of its own when a widget
    // further up is moved.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) attachToScope();
    return StateLayer::event(event);
}

void MeaningText::paintEvent(QPaintEvent*) {
    // Only the hover and press tint is painted here; the text is drawn by the inner label.
    if (!m_tappable) return;
    const double layer = stateLayerOpacity(m_pressed);
    if (layer <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(Theme::current().colors().onSurface, layer));
    p.drawRoundedRect(QRectF(rect()), metrics::kRadiusSmall, metrics::kRadiusSmall);
}

void MeaningText::mousePressEvent(QMouseEvent* event) {
    if (!m_tappable || event->button() != Qt::LeftButton) {
        StateLayer::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    update();
    event->accept();
}

void MeaningText::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || event->button() != Qt::LeftButton) {
        StateLayer::mouseReleaseEvent(event);
        return;
    }
    // Reset before the scope is called, so the label is no longer drawn as pressed when the card
    // opens.
    m_pressed = false;
    update();
    event->accept();
    // Letting go outside the label cancels the tap, as with a button.
    if (rect().contains(event->position().toPoint()) && m_scope) m_scope->showMeaning(this);
}

void MeaningText::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keyboard opens the card without a pointer; other keys, and keys on a label with nothing
    // to explain, go to the base class.
    if (m_tappable && m_scope && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        m_scope->showMeaning(this);
        return;
    }
    StateLayer::keyPressEvent(event);
}

}  // namespace qiwu::ui
