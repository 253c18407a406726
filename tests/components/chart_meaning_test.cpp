// Meaning pop-ups: which chart labels become buttons, the one card per chart
// that a tap opens next to its label, how the card stays in its bounds, moves
// and zooms, and every way it closes (a tap elsewhere, Escape, Back, another
// page, the chart's end, a glossary that cannot be loaded).
#include "components/chart_meaning.h"

#include <QAccessible>
#include <QFutureWatcher>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "support/test_registry.h"

#include "components/chart_meaning_internal.h"
#include "components/navigator.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "service/chart_glossary_internal.h"
#include "support/screenshots.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

namespace cg = qiwu::chart_glossary;

// The label has no parent; whoever puts it in a layout or a scope takes it over. Its categories
// decide which glossary terms the text may match.
MeaningText* liuyaoText(const QString& text, const QString& name) {
    MeaningTextOptions options;
    options.categories = cg::liuyaoCategories();
    auto* label = new MeaningText(text, options);
    label->setObjectName(name);
    return label;
}

// A liuyao chart page: labels at the top, a button and a scroll area beneath
// them, and one label at the very bottom.
struct ChartPage {
    // Builds the whole tree without a parent. The page gets its owner only when Window pushes it
    // on the navigator, so a ChartPage is of use only as part of a Window.
    ChartPage() {
        page = new QWidget;
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);

        auto* chart = new QWidget;
        auto* column = new QVBoxLayout(chart);
        // The foot margin is just 4, so the last label sits close to the window's lower edge and
        // no card fits beneath it.
        column->setContentsMargins(20, 20, 20, 4);
        auto* row = new QHBoxLayout;
        zi = liuyaoText(u"子"_s, u"zi"_s);
        yin = liuyaoText(u"寅"_s, u"yin"_s);
        hidden = liuyaoText(u"藏伏"_s, u"hidden"_s);
        // Two blanks: text that is not empty but has nothing to look up, so it must stay a plain
        // label.
        blank = liuyaoText(u"  "_s, u"blank"_s);
        row->addWidget(zi);
        row->addWidget(yin);
        row->addWidget(hidden);
        row->addWidget(blank);
        row->addStretch();
        column->addLayout(row);
        button = new QPushButton(u"保存"_s);
        column->addWidget(button);
        scroll = new QScrollArea;
        auto* tall = new QWidget;
        // Taller than the window, which gives the scroll bar a range; without one, the test that a
        // wheel turn does not scroll would pass for nothing.
        tall->setMinimumHeight(2000);
        scroll->setWidget(tall);
        // The stretch gives all spare height to the scroll area and so pushes the bottom label
        // down to the foot.
        column->addWidget(scroll, 1);
        bottom = liuyaoText(u"妻财寅木"_s, u"bottom"_s);
        column->addWidget(bottom);

        // The flag tells the domains apart: false for the liuyao charts here, true for the bazi
        // scope in the nesting test. Scopes with the same flag share a card.
        scope = new ChartMeaningScope(chart, false);
        pageLayout->addWidget(scope);
    }

    QWidget* page;
    ChartMeaningScope* scope;
    MeaningText* zi;
    MeaningText* yin;
    MeaningText* hidden;
    MeaningText* blank;
    MeaningText* bottom;
    QPushButton* button;
    QScrollArea* scroll;
};

// A window with a navigator whose home page is a plain page and whose top
// page is the chart, so Back has somewhere to go.
struct Window {
    // The chart member is fully built before this body runs, so its page can be pushed here. The
    // window is a value and owns the navigator through its layout, so everything goes when the
    // Window leaves scope.
    Window() {
        window.resize(700, 600);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator;
        layout->addWidget(navigator);
        // Pushed first, so that the second Back in escapeAndBackClose has a page to return to.
        navigator->push(new QLabel(u"首页"_s), u"/"_s);
        chartRoute = navigator->push(chart.page, u"/chart"_s);
        window.show();
    }

    // Returns the first overlay found, hidden or not, or null. A test that expects a new overlay
    // therefore compares with the pointer it had before.
    MeaningOverlay* overlay() const { return navigator->findChild<MeaningOverlay*>(); }
    // Counts only visible overlays, because one that has been closed may live on for a moment
    // before it is deleted.
    int openOverlays() const {
        int n = 0;
        for (MeaningOverlay* o : navigator->findChildren<MeaningOverlay*>()) n += o->isVisible() ? 1 : 0;
        return n;
    }

    QWidget window;
    Navigator* navigator;
    ChartPage chart;
    Route* chartRoute;
};

// Delivers a click at a point of the window to whatever lies there, as a
// user's click would be.
void clickAt(QWidget* window, QPoint pos) {
    // Goes through the native window, so Qt finds the widget under the point. Clicking the widget
    // directly would reach it even beneath an open overlay and prove nothing about what the
    // overlay lets through.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, pos);
}

QPoint centreOf(QWidget* window, QWidget* w) { return w->mapTo(window, w->rect().center()); }

// Sent straight to the target, without looking up what lies at pos. The delta is an angle in
// eighths of a degree, so 120 is one notch of a common wheel; positive turns zoom in when Ctrl is
// held.
void sendWheel(QWidget* target, QPoint pos, int delta, Qt::KeyboardModifiers modifiers) {
    QWheelEvent wheel(QPointF(pos), QPointF(target->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

// Where the card's surface stands in the overlay.
QRect cardRect(QWidget* card) {
    // The cast relies on card() handing out a VekCard. The widget's geometry includes the margin
    // around the drawn surface, so the margin comes off before positions are compared with the
    // layout's numbers.
    auto* vek = static_cast<VekCard*>(card);
    return vek->geometry().marginsRemoved(vek->margin());
}

// Every show that waited for the glossary has run (or given up).
bool noShowWaiting(ChartMeaningScope* scope) {
    // A show that waits for the glossary keeps a future watcher as a child of its scope, so no
    // watcher means no pending show. Checks that no card opened need this first, or they could
    // pass merely by being early. Gives false after 10 seconds.
    return QTest::qWaitFor([scope] { return scope->findChildren<QFutureWatcherBase*>().isEmpty(); }, 10000);
}

// A load can finish by failing, so a finished future is not enough: the glossary must also be
// there.
bool waitForGlossary() {
    const auto loading = ChartGlossary::load();
    return QTest::qWaitFor([&] { return loading.isFinished(); }, 10000) && ChartGlossary::instance();
}

}  // namespace

// Before each test function, and each row of cardLayout, init brings back a loaded glossary. Tests
// about loading undo that with reset() before they build their Window, since the labels look at
// the glossary from the start.
class ChartMeaningTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init() {
        // Drops the reader that failedLoadShowsNothingAndIsRetried installs. That one refers to a
        // local variable of its test and must not be called in a later one.
        chart_glossary_internal::setAssetReader({});
        QVERIFY(waitForGlossary());
    }

    void cardLayout_data();
    void cardLayout();

    void labelsBecomeButtonsOnlyWhenExplained();
    void labelBuiltWhileLoadingIsTappableButShowsNothing();
    void nestedScopesShareOneCardPerDomain();
    void tapOpensOneCardNextToTheLabel();
    void tapOnTheCardKeepsItOutsideClosesIt();
    void escapeAndBackClose();
    void anotherPageClosesTheCard();
    void cardOpensAboveALabelNearTheBottom();
    void zoomAndDragStayInBounds();
    void tabStoppedOnTheCardsOwnScrollArea();
    void latestTapWinsWhileLoading();
    void failedLoadShowsNothingAndIsRetried();
    void chartEndRemovesTheCard();
    void lookInBothThemes();
};

// Expected cards follow from a bound of 12 on every side, a gap of 10 to the label and a width of
// 344 times the scale. In the first row the label's centre is at 320, so left is 320 - 172 = 148
// and top is 100 + 20 + 10 = 130.
void ChartMeaningTest::cardLayout_data() {
    QTest::addColumn<QSizeF>("space");
    QTest::addColumn<QRectF>("anchor");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("content");
    QTest::addColumn<QRectF>("card");
    QTest::addColumn<double>("heightLimit");

    // 700×600: bounds 12..688 × 12..588.
    QTest::newRow("below the label, centred on it")
        << QSizeF(700, 600) << QRectF(300, 100, 40, 20) << QPointF() << 1.0 << 200.0
        << QRectF(148, 130, 344, 200) << 360.0;
    // Below, the card would span 570 to 770, past the bound of 588. Above, its top is 540 - 10 -
    // 200 = 330.
    QTest::newRow("above when it does not fit below")
        << QSizeF(700, 600) << QRectF(300, 540, 40, 20) << QPointF() << 1.0 << 200.0
        << QRectF(148, 330, 344, 200) << 360.0;
    // Centred on x = 10 the card would start at -162, so it is moved to 12.
    QTest::newRow("never left of the bounds") << QSizeF(700, 600) << QRectF(0, 100, 20, 20) << QPointF() << 1.0
                                              << 100.0 << QRectF(12, 130, 344, 100) << 360.0;
    // Centred on x = 690 it would start at 518; the furthest left edge that keeps 344 inside 688
    // is 344.
    QTest::newRow("never right of the bounds") << QSizeF(700, 600) << QRectF(680, 100, 20, 20) << QPointF() << 1.0
                                               << 100.0 << QRectF(344, 130, 344, 100) << 360.0;
    // The scale asks for 344 × 2.2 = 756.8, but only 300 - 24 = 276 is there. The height limit is
    // the smaller of 360 × 2.2 = 792 and 0.65 × 576 = 374.4.
    QTest::newRow("never wider than the bounds") << QSizeF(300, 600) << QRectF(100, 100, 20, 20) << QPointF() << 2.2
                                                 << 100.0 << QRectF(12, 130, 276, 100) << 374.4;
    // 0.65 of the 56 available is 36.4, which is raised to 48. The card fits neither below nor
    // above the label, so its top is held at 12 and it covers the label.
    QTest::newRow("height limit never under 48") << QSizeF(400, 80) << QRectF(100, 20, 20, 20) << QPointF() << 1.0
                                                 << 300.0 << QRectF(12, 12, 344, 48) << 48.0;
    // The bounds are 300 - 24 = 276 high and 0.65 of that is 179.4, below the usual 360; the 900
    // of content is cut to it.
    QTest::newRow("long text is limited to 0.65 of the bounds")
        << QSizeF(700, 300) << QRectF(300, 20, 40, 20) << QPointF() << 1.0 << 900.0
        << QRectF(148, 50, 344, 179.4) << 179.4;
    // The offset is added before the card is held in its bounds: left 148 - 1000 becomes 12, and
    // top 130 + 5000 becomes 588 - 200 = 388.
    QTest::newRow("a drag past the edge stops at the bound")
        << QSizeF(700, 600) << QRectF(300, 100, 40, 20) << QPointF(-1000, 5000) << 1.0 << 200.0
        << QRectF(12, 388, 344, 200) << 360.0;
    // Width and height limit both grow with the scale: 344 × 2 = 688, and 360 × 2 = 720, which
    // then gives way to 0.65 × 876 = 569.4.
    QTest::newRow("zoom widens and raises the limits")
        << QSizeF(1000, 900) << QRectF(480, 100, 40, 20) << QPointF() << 2.0 << 900.0
        << QRectF(156, 130, 688, 569.4) << 569.4;
}

void ChartMeaningTest::cardLayout() {
    QFETCH(QSizeF, space);
    QFETCH(QRectF, anchor);
    QFETCH(QPointF, offset);
    QFETCH(double, scale);
    QFETCH(double, content);
    QFETCH(QRectF, card);
    QFETCH(double, heightLimit);
    // The callback stands for measuring the text. It gives the row's height whatever it is asked,
    // so fonts have no influence on the expected numbers.
    const meaning_card::Geometry g = meaning_card::layout(space, anchor, offset, scale, [&](double) { return content; });
    QCOMPARE(g.card(), card);
    // QCOMPARE takes doubles as equal when they are nearly so, which lets products such as 0.65 ×
    // 276 be written as 179.4.
    QCOMPARE(g.heightLimit, heightLimit);
}

void ChartMeaningTest::labelsBecomeButtonsOnlyWhenExplained() {
    Window w;
    ChartPage& c = w.chart;
    QVERIFY(c.zi->isTappable());
    QVERIFY(!c.hidden->isTappable());
    QVERIFY(!c.blank->isTappable());

    QAccessibleInterface* zi = QAccessible::queryAccessibleInterface(c.zi);
    QCOMPARE(zi->role(), QAccessible::Button);
    QCOMPARE(zi->text(QAccessible::Name), u"子，查看释义"_s);
    QAccessibleInterface* hidden = QAccessible::queryAccessibleInterface(c.hidden);
    QCOMPARE(hidden->role(), QAccessible::StaticText);
    QCOMPARE(hidden->text(QAccessible::Name), u"藏伏"_s);

    // Outside any scope a label is plain whatever it says.
    MeaningText outside(u"子"_s, MeaningTextOptions{.categories = cg::liuyaoCategories()});
    QVERIFY(!outside.scope());
    QVERIFY(!outside.isTappable());

    // Explicit terms, even empty, replace matching.
    MeaningTextOptions none;
    none.terms = QList<GlossaryTerm>{};
    // The categories stay set, so 子 would still match by itself; only the empty term list can make
    // the label plain.
    none.categories = cg::liuyaoCategories();
    c.zi->setOptions(none);
    QVERIFY(!c.zi->isTappable());
    clickAt(&w.window, centreOf(&w.window, c.zi));
    QVERIFY(!c.scope->card());
}

void ChartMeaningTest::labelBuiltWhileLoadingIsTappableButShowsNothing() {
    // Must come before the Window, so that the labels are built while there is no glossary to ask.
    chart_glossary_internal::reset();
    Window w;
    ChartPage& c = w.chart;
    QVERIFY(!ChartGlossary::instance());
    QVERIFY(c.hidden->isTappable());  // undecided until the glossary is there
    QSignalSpy changed(c.scope, &ChartMeaningScope::cardChanged);
    clickAt(&w.window, centreOf(&w.window, c.hidden));
    QVERIFY(noShowWaiting(c.scope));
    QVERIFY(ChartGlossary::instance());
    // The label settles by itself once the glossary has arrived, not necessarily before the
    // waiting show has run, hence the retry.
    QTRY_VERIFY(!c.hidden->isTappable());
    QVERIFY(!c.scope->card());
    // Rules out a card that opened and closed again between the checks, which looking at card()
    // alone would miss.
    QCOMPARE(changed.count(), 0);
    QVERIFY(c.zi->isTappable());
}

void ChartMeaningTest::nestedScopesShareOneCardPerDomain() {
    auto* innerLiuyao = liuyaoText(u"子"_s, u"innerLiuyao"_s);
    auto* sameDomain = new ChartMeaningScope(innerLiuyao, false);
    MeaningTextOptions baziOptions;
    baziOptions.categories = cg::baziCategories();
    auto* baziText = new MeaningText(u"甲"_s, baziOptions);
    auto* otherDomain = new ChartMeaningScope(baziText, true);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(sameDomain);
    layout->addWidget(otherDomain);
    ChartMeaningScope outer(column, false);
    outer.resize(300, 200);
    outer.show();

    // The inner liuyao scope hands its labels to the outer one of the same domain and stays empty
    // itself, while the bazi scope serves its own.
    QCOMPARE(sameDomain->servingScope(), &outer);
    QCOMPARE(innerLiuyao->scope(), &outer);
    QCOMPARE(otherDomain->servingScope(), otherDomain);
    QCOMPARE(baziText->scope(), otherDomain);
    QVERIFY(outer.texts().contains(innerLiuyao));
    QVERIFY(sameDomain->texts().isEmpty());

    innerLiuyao->setFocus();
    // Space on a focused label does what a tap does. There is no navigator around these scopes, so
    // this also covers a card that opens without one.
    QTest::keyClick(innerLiuyao, Qt::Key_Space);
    QTRY_VERIFY(outer.card());
    QVERIFY(!sameDomain->card());
}

void ChartMeaningTest::tapOpensOneCardNextToTheLabel() {
    Window w;
    ChartPage& c = w.chart;
    clickAt(&w.window, centreOf(&w.window, c.zi));
    QTRY_VERIFY(c.scope->card());
    MeaningOverlay* first = w.overlay();
    QCOMPARE(c.scope->card()->objectName(), u"chart-meaning-card"_s);
    // The anchor is in the navigator's coordinates, not the window's or the chart's.
    const QRect label(c.zi->mapTo(w.navigator, QPoint(0, 0)), c.zi->size());
    QCOMPARE(first->anchor(), QRectF(label));
    const QRect card = cardRect(c.scope->card());
    // QRect::bottom() is the last row inside the rectangle, so 1 leads to the first row beneath it
    // and 10 is the gap.
    QCOMPARE(card.top(), label.bottom() + 1 + 10);
    QCOMPARE(card.width(), 344);
    // The label stands near the left edge, where a centred card of 344 would leave the bounds;
    // then the left edge must be exactly 12. Otherwise one pixel is allowed for rounding.
    QVERIFY(qAbs(card.center().x() - label.center().x()) <= 1 || card.left() == 12);

    // A tap on another label moves the card there: still one card.
    clickAt(&w.window, centreOf(&w.window, c.yin));
    QTRY_VERIFY(c.scope->card() && w.overlay() != first);
    QTRY_COMPARE(w.openOverlays(), 1);
    QCOMPARE(w.overlay()->anchor(), QRectF(QRect(c.yin->mapTo(w.navigator, QPoint(0, 0)), c.yin->size())));

    // Zoomed and dragged, a tap on the same label opens it afresh.
    MeaningOverlay* moved = w.overlay();
    // Two notches with Ctrl held zoom in. The gesture after it keeps the scale, with a factor of
    // 1, and only moves the card.
    sendWheel(moved->card(), QPoint(5, 5), 240, Qt::ControlModifier);
    moved->beginGesture();
    moved->updateGesture(1, QPointF(40, 60));
    QVERIFY(moved->scale() > 1);
    QVERIFY(!moved->offset().isNull());
    const QPoint yinCentre = centreOf(&w.window, c.yin);
    // The tap must land beside the card, since a tap on the card itself leaves it open and would
    // never reach the label's place.
    QVERIFY(!cardRect(moved->card()).contains(moved->mapFrom(&w.window, yinCentre)));
    clickAt(&w.window, yinCentre);
    QTRY_VERIFY(w.overlay() && w.overlay() != moved && w.overlay()->isVisible());
    QCOMPARE(w.overlay()->scale(), 1.0);
    QCOMPARE(w.overlay()->offset(), QPointF());
}

void ChartMeaningTest::tapOnTheCardKeepsItOutsideClosesIt() {
    Window w;
    ChartPage& c = w.chart;
    QSignalSpy pressed(c.button, &QPushButton::clicked);
    clickAt(&w.window, centreOf(&w.window, c.zi));
    QTRY_VERIFY(c.scope->card());
    MeaningOverlay* overlay = w.overlay();

    clickAt(&w.window, overlay->mapTo(&w.window, cardRect(overlay->card()).center()));
    QVERIFY(c.scope->card());

    // Scrolling under the layer does nothing.
    const int scrolled = c.scroll->verticalScrollBar()->value();
    const QPoint inScroll = centreOf(&w.window, c.scroll);
    QVERIFY(!cardRect(overlay->card()).contains(overlay->mapFrom(&w.window, inScroll)));
    // Three notches down, given to the overlay at a point off the card: it must swallow the turn
    // and not pass it to the scroll area.
    sendWheel(overlay, overlay->mapFrom(&w.window, inScroll), -360, Qt::NoModifier);
    QCOMPARE(c.scroll->verticalScrollBar()->value(), scrolled);

    // A tap on the button beneath closes the card and does not press it.
    const QPoint onButton = centreOf(&w.window, c.button);
    overlay->beginGesture();
    // Moves the card down and off the button, so that the click meets the bare layer above the
    // button.
    overlay->updateGesture(1, QPointF(0, 400));
    QVERIFY(!cardRect(overlay->card()).contains(overlay->mapFrom(&w.window, onButton)));
    clickAt(&w.window, onButton);
    QTRY_VERIFY(!c.scope->card());
    QCOMPARE(pressed.count(), 0);
    QTRY_COMPARE(w.openOverlays(), 0);
}

void ChartMeaningTest::escapeAndBackClose() {
    Window w;
    ChartPage& c = w.chart;
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));

    clickAt(&w.window, centreOf(&w.window, c.zi));
    QTRY_VERIFY(c.scope->card());
    // Escape is handled by the overlay, which has to hold the focus first; that in turn needs an
    // active window.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.overlay()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!c.scope->card());
    // An open card is an entry in the route's local history. If closing left it behind, the next
    // Back would be spent on a card that is gone.
    QVERIFY(!w.chartRoute->hasLocalHistory());
    QCOMPARE(w.navigator->topRoute(), w.chartRoute);

    // Back closes the card and leaves the page in place; the next Back leaves it.
    clickAt(&w.window, centreOf(&w.window, c.zi));
    QTRY_VERIFY(c.scope->card());
    QVERIFY(w.chartRoute->hasLocalHistory());
    // This Back takes the card's entry only, so the route stays on top; pop() still reports true.
    QVERIFY(w.navigator->pop());
    QVERIFY(!c.scope->card());
    QCOMPARE(w.navigator->topRoute(), w.chartRoute);
    QVERIFY(w.navigator->pop());
    QVERIFY(w.navigator->topRoute() != w.chartRoute);
}

void ChartMeaningTest::anotherPageClosesTheCard() {
    Window w;
    ChartPage& c = w.chart;
    clickAt(&w.window, centreOf(&w.window, c.zi));
    QTRY_VERIFY(c.scope->card());
    w.navigator->push(new QLabel(u"另一页"_s), u"/other"_s);
    QVERIFY(c.scope->card());  // closed after the push has settled
    QTRY_VERIFY(!c.scope->card());
    QVERIFY(!w.chartRoute->hasLocalHistory());
    w.navigator->pop();
    QCOMPARE(w.navigator->topRoute(), w.chartRoute);
    // Lets queued work run, so a card that came back on return to the chart would be noticed.
    QCoreApplication::processEvents();
    QVERIFY(!c.scope->card());

    // A tap that arrives while another page covers the chart opens nothing.
    w.navigator->push(new QLabel(u"另一页"_s), u"/other"_s);
    // Called directly because a click would land on the covering page. It stands for a tap whose
    // show comes through late.
    c.scope->showMeaning(c.zi);
    QCoreApplication::processEvents();
    QVERIFY(!c.scope->card());
}

void ChartMeaningTest::cardOpensAboveALabelNearTheBottom() {
    Window w;
    ChartPage& c = w.chart;
    clickAt(&w.window, centreOf(&w.window, c.bottom));
    QTRY_VERIFY(c.scope->card());
    const QRect label(c.bottom->mapTo(w.navigator, QPoint(0, 0)), c.bottom->size());
    const QRect card = cardRect(c.scope->card());
    QVERIFY2(card.bottom() < label.top(), qPrintable(u"%1 %2"_s.arg(card.bottom()).arg(label.top())));
    QVERIFY(card.top() >= 12 && card.left() >= 12);
    QVERIFY(card.right() <= w.navigator->width() - 12);
}

void ChartMeaningTest::zoomAndDragStayInBounds() {
    Window w;
    ChartPage& c = w.chart;
    clickAt(&w.window, centreOf(&w.window, c.zi));
    QTRY_VERIFY(c.scope->card());
    MeaningOverlay* overlay = w.overlay();
    QWidget* card = overlay->card();

    // More notches than needed to reach the limit, so the scale must stop exactly at its maximum,
    // as it must at the minimum below.
    for (int i = 0; i < 20; ++i) sendWheel(card, QPoint(10, 10), 120, Qt::ControlModifier);
    QCOMPARE(overlay->scale(), meaning_card::kMaxScale);
    // 344 × 2.2 rounds to 757, more than a navigator 700 wide can hold, so there the expected
    // width is 700 - 24 = 676.
    QCOMPARE(cardRect(card).width(), std::min(qRound(344 * 2.2), w.navigator->width() - 24));
    for (int i = 0; i < 40; ++i) sendWheel(card, QPoint(10, 10), -120, Qt::ControlModifier);
    QCOMPARE(overlay->scale(), meaning_card::kMinScale);
    QCOMPARE(cardRect(card).width(), qRound(344 * 0.7));

    // A mouse drag far past the bottom right corner stops at the bounds.
    const QPoint start = overlay->mapTo(&w.window, cardRect(card).center());
    QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {}, start);
    QTest::mouseMove(w.window.windowHandle(), start + QPoint(3000, 3000));
    QTest::mouseRelease(w.window.windowHandle(), Qt::LeftButton, {}, start + QPoint(3000, 3000));
    // QRect::right() is the last column inside the card, so in a navigator 700 wide the furthest
    // value is 700 - 12 - 1 = 687.
    QTRY_COMPARE(cardRect(card).right(), w.navigator->width() - 12 - 1);
    QCOMPARE(cardRect(card).bottom(), w.navigator->height() - 12 - 1);
    QVERIFY(c.scope->card());  // a drag is no tap outside
}

// The card is reached by the keyboard as the layer it stands on, which
// scrolls it with the arrow and page keys; Tab goes on from there without
// stopping on the card's scroll area, which showed no focus.
void ChartMeaningTest::tabStoppedOnTheCardsOwnScrollArea() {
    Window w;
    ChartPage& c = w.chart;
    // At a height of 260 the card may take 0.65 × 236 = 153.4 at most, little enough for the
    // zoomed text to need scrolling.
    w.window.resize(420, 260);
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    clickAt(&w.window, centreOf(&w.window, c.zi));
    QTRY_VERIFY(c.scope->card());
    MeaningOverlay* overlay = w.overlay();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(overlay));
    // Zoomed in, the lines run past the card's foot.
    for (int i = 0; i < 20; ++i) sendWheel(overlay->card(), QPoint(10, 10), 120, Qt::ControlModifier);
    auto* lines = overlay->card()->findChild<QAbstractScrollArea*>();
    QVERIFY(lines);
    QScrollBar* bar = lines->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);

    // The keys go to the overlay, not to the scroll area, so the bar moves only if the overlay
    // passes them on.
    QTest::keyClick(overlay, Qt::Key_Down);
    QVERIFY(bar->value() > 0);
    QTest::keyClick(overlay, Qt::Key_End);
    QCOMPARE(bar->value(), bar->maximum());
    QTest::keyClick(overlay, Qt::Key_PageUp);
    QVERIFY(bar->value() < bar->maximum());
    QTest::keyClick(overlay, Qt::Key_Home);
    QCOMPARE(bar->value(), 0);

    QTest::keyClick(overlay, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    QVERIFY(next);
    QVERIFY2(!overlay->isAncestorOf(next), next->metaObject()->className());
}

void ChartMeaningTest::latestTapWinsWhileLoading() {
    chart_glossary_internal::reset();
    Window w;
    ChartPage& c = w.chart;
    QVERIFY(!ChartGlossary::instance());
    clickAt(&w.window, centreOf(&w.window, c.zi));
    // No card is open yet, so nothing covers the second label and both taps wait for the same
    // glossary.
    clickAt(&w.window, centreOf(&w.window, c.yin));
    QVERIFY(noShowWaiting(c.scope));
    // Needs no retry: both shows have run by now, and the earlier one must have given way.
    QVERIFY(c.scope->card());
    QCOMPARE(w.openOverlays(), 1);
    QCOMPARE(w.overlay()->anchor(), QRectF(QRect(c.yin->mapTo(w.navigator, QPoint(0, 0)), c.yin->size())));
}

void ChartMeaningTest::failedLoadShowsNothingAndIsRetried() {
    chart_glossary_internal::reset();
    bool broken = true;
    // The reader holds broken by reference, so clearing the flag later mends the same reader
    // without installing another.
    chart_glossary_internal::setAssetReader([&](const QString& path) {
        if (broken) throw ChartGlossaryError(u"unreadable"_s);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    });
    Window w;
    ChartPage& c = w.chart;
    QSignalSpy changed(c.scope, &ChartMeaningScope::cardChanged);
    clickAt(&w.window, centreOf(&w.window, c.zi));
    // The tap waits for the load, which fails: nothing opens.
    QVERIFY(noShowWaiting(c.scope));
    QVERIFY(!c.scope->card());
    QVERIFY(!ChartGlossary::instance());
    QCOMPARE(changed.count(), 0);
    // A failed load leaves the label undecided, so it remains a button; that is what makes the
    // second tap possible.
    QVERIFY(c.zi->isTappable());

    broken = false;
    clickAt(&w.window, centreOf(&w.window, c.zi));
    QTRY_VERIFY(c.scope->card());
    QVERIFY(ChartGlossary::instance());
}

void ChartMeaningTest::chartEndRemovesTheCard() {
    Window w;
    ChartPage& c = w.chart;
    clickAt(&w.window, centreOf(&w.window, c.zi));
    QTRY_VERIFY(c.scope->card());
    // Turns null when the overlay is destroyed, so it can still be asked after the scope has gone.
    QPointer<MeaningOverlay> overlay = w.overlay();
    // c.scope dangles from here on; the remaining checks use only the guarded pointer and the
    // route. The overlay must be out of sight at once, though its deletion may come later.
    delete c.scope;
    QVERIFY(!overlay || !overlay->isVisible());
    QTRY_VERIFY(!overlay);
    QVERIFY(!w.chartRoute->hasLocalHistory());
}

void ChartMeaningTest::lookInBothThemes() {
    QTemporaryDir dir;
    for (bool dark : {false, true}) {
        // Applied before the Window is built, so its widgets start out in the theme that the
        // screenshot is to show.
        Theme::apply(dark ? Theme::dark() : Theme::light());
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        clickAt(&w.window, centreOf(&w.window, w.chart.bottom));
        QTRY_VERIFY(w.chart.scope->card());
        QCoreApplication::processEvents();
        const QString path =
            test::screenshotPath(dir, dark ? u"chart-meaning-liuyao-dark.png"_s : u"chart-meaning-liuyao-light.png"_s);
        QVERIFY(w.window.grab().save(path));
        qInfo().noquote() << "screenshot" << path;
    }
    // initTestCase sets the light theme only once for the whole run, so it is put back here for
    // whatever follows.
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(ChartMeaningTest)
#include "chart_meaning_test.moc"
