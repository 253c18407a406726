// The three-coin control: faces to lines, the throw button's states and
// labels, the spinning and settling on a manual clock, "一键随机", one random
// source for every coin, and the timers ending with the control.
#include "components/coin_input_widget.h"

#include <QPushButton>
#include <QtTest>

#include "support/test_registry.h"

#include "components/theme.h"
#include "support/manual_timer_source.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

// A throw as the control reports it. The test class keeps them, so the type
// is not file-local.
struct CoinThrow {
    QList<CoinState> faces;
    int lineIndex;
};

namespace {

using Faces = QList<CoinState>;
constexpr CoinState U = CoinState::up;
constexpr CoinState D = CoinState::down;

// The faces a generator seeded like the control's gives, three per throw.
QList<Faces> referenceThrows(quint32 seed, int throws) {
    QRandomGenerator reference(seed);
    QList<Faces> out;
    for (int t = 0; t < throws; ++t) {
        Faces faces;
        for (int c = 0; c < 3; ++c) faces.append(reference.bounded(2u) == 0 ? U : D);
        out.append(faces);
    }
    return out;
}

}  // namespace

class CoinInputWidgetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void facesGiveLines_data();
    void facesGiveLines();
    void sixThrowsFillBottomToTop();
    void spinningFlipsEveryTickUntilStopped();
    void coinsSettleOnTheThrownFaces();
    void restartAfterTheSixthThrow();
    void throwAllDuringSpinning();
    void sixThrowsAtOnceDrawFromOneSource();
    void spinningTimerStopsWithTheControl();

private:
    CoinInputWidget* make();

    std::shared_ptr<test::ManualTimerSource> m_clock;
    std::unique_ptr<QRandomGenerator> m_random;
    std::unique_ptr<CoinInputWidget> m_widget;
    QList<CoinThrow> m_throws;
    int m_resets = 0;
};

void CoinInputWidgetTest::init() {
    m_clock = std::make_shared<test::ManualTimerSource>();
    m_random = std::make_unique<QRandomGenerator>(20240301);
    m_throws.clear();
    m_resets = 0;
}

void CoinInputWidgetTest::cleanup() { m_widget.reset(); }

CoinInputWidget* CoinInputWidgetTest::make() {
    m_widget = std::make_unique<CoinInputWidget>(
        [this](const Faces& faces, int index) { m_throws.append({faces, index}); }, [this] { ++m_resets; }, m_clock,
        m_random.get());
    return m_widget.get();
}

void CoinInputWidgetTest::facesGiveLines_data() {
    QTest::addColumn<Faces>("faces");
    QTest::addColumn<YaoType>("line");
    QTest::newRow("three down: laoyang") << Faces{D, D, D} << YaoType::laoyang;
    QTest::newRow("three up: laoyin") << Faces{U, U, U} << YaoType::laoyin;
    QTest::newRow("one down: shaoyang") << Faces{U, D, U} << YaoType::shaoyang;
    QTest::newRow("two down: shaoyin") << Faces{D, U, D} << YaoType::shaoyin;
}

void CoinInputWidgetTest::facesGiveLines() {
    QFETCH(Faces, faces);
    QFETCH(YaoType, line);
    QCOMPARE(yaoTypeOfCoins(faces), line);
}

void CoinInputWidgetTest::sixThrowsFillBottomToTop() {
    CoinInputWidget* w = make();
    QCOMPARE(w->state(), CoinInputState::done);
    QCOMPARE(w->faces(), (Faces{U, U, U}));
    const QList<Faces> expected = referenceThrows(20240301, 6);
    for (int t = 0; t < 6; ++t) {
        QCOMPARE(w->throwButton()->text(), u"点击开始第%1次摇卦"_s.arg(t + 1));
        w->throwButton()->click();
        QCOMPARE(w->state(), CoinInputState::cycling);
        QCOMPARE(w->throwButton()->text(), u"停止"_s);
        w->throwButton()->click();
        QCOMPARE(m_throws.size(), t + 1);
        QCOMPARE(m_throws.last().lineIndex, 5 - t);  // the first throw is the bottom line
        QCOMPARE(m_throws.last().faces, expected[t]);
    }
    QCOMPARE(w->state(), CoinInputState::initial);
    QCOMPARE(w->throwNumber(), -1);
    QCOMPARE(w->throwButton()->text(), u"重新摇卦"_s);
}

void CoinInputWidgetTest::spinningFlipsEveryTickUntilStopped() {
    CoinInputWidget* w = make();
    w->throwButton()->click();
    QVERIFY(w->isSpinning());
    m_clock->advance(CoinInputWidget::kSpinTickMs);
    QCOMPARE(w->faces(), (Faces{D, D, D}));  // every coin turned once
    m_clock->advance(CoinInputWidget::kSpinTickMs);
    QCOMPARE(w->faces(), (Faces{U, U, U}));
    w->throwButton()->click();  // stop: one throw
    QVERIFY(!w->isSpinning());
    QCOMPARE(w->state(), CoinInputState::done);
}

void CoinInputWidgetTest::coinsSettleOnTheThrownFaces() {
    CoinInputWidget* w = make();
    w->throwButton()->click();
    m_clock->advance(CoinInputWidget::kSpinTickMs / 2);
    w->throwButton()->click();
    const Faces thrown = m_throws.last().faces;
    m_clock->advance(CoinInputWidget::kSettleMs - 1);
    QCOMPARE(w->faces(), (Faces{U, U, U}));  // not yet
    m_clock->advance(1);
    QCOMPARE(w->faces(), thrown);
    for (int i = 0; i < 3; ++i) QVERIFY(!w->coin(i)->isFlipping());
}

void CoinInputWidgetTest::restartAfterTheSixthThrow() {
    CoinInputWidget* w = make();
    for (int t = 0; t < 6; ++t) {
        w->throwButton()->click();
        w->throwButton()->click();
    }
    QCOMPARE(m_resets, 0);
    w->throwButton()->click();
    QCOMPARE(m_resets, 1);
    QCOMPARE(w->state(), CoinInputState::done);
    QCOMPARE(w->throwNumber(), 0);
    QCOMPARE(w->throwButton()->text(), u"点击开始第1次摇卦"_s);
}

void CoinInputWidgetTest::throwAllDuringSpinning() {
    CoinInputWidget* w = make();
    w->throwButton()->click();
    m_clock->advance(CoinInputWidget::kSpinTickMs);
    const Faces shown = w->faces();
    w->randomButton()->click();
    QVERIFY(!w->isSpinning());
    QCOMPARE(w->state(), CoinInputState::done);
    QCOMPARE(w->throwNumber(), 0);
    QCOMPARE(m_resets, 1);
    QCOMPARE(m_throws.size(), 6);
    for (int i = 0; i < 6; ++i) QCOMPARE(m_throws[i].lineIndex, i);  // top line first
    m_clock->advance(1000);
    QCOMPARE(w->faces(), shown);  // the coins keep what they show
}

// Each of the eighteen coins of six throws made in one go is its own draw
// from the one source; a generator made per throw from the time could give
// six identical throws.
void CoinInputWidgetTest::sixThrowsAtOnceDrawFromOneSource() {
    CoinInputWidget* w = make();
    w->randomButton()->click();
    const QList<Faces> expected = referenceThrows(20240301, 6);
    for (int i = 0; i < 6; ++i) QCOMPARE(m_throws[i].faces, expected[i]);
    QVERIFY(!std::all_of(m_throws.begin(), m_throws.end(),
                         [&](const CoinThrow& t) { return t.faces == m_throws.first().faces; }));
}

void CoinInputWidgetTest::spinningTimerStopsWithTheControl() {
    CoinInputWidget* w = make();
    w->throwButton()->click();
    m_clock->advance(CoinInputWidget::kSpinTickMs + 20);  // spinning, a flip under way
    QVERIFY(m_clock->activeCount() > 0);
    m_widget.reset();
    QCOMPARE(m_clock->activeCount(), 0);
    m_clock->advance(1000);  // nothing left to fire into a gone control
}

QIWU_TEST_MAIN(CoinInputWidgetTest)
#include "coin_input_widget_test.moc"
