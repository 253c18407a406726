/*
 * Draws three turning coins and runs the six throws of a cast as a small state machine. A press on
 * the throw button goes from done to cycling, where a repeating timer flips the coins; the next
 * press draws three faces, hands them to onFlipDone and returns to done, or goes to initial after
 * the sixth throw. The result comes from the random draw, not from where the spinning coins stop,
 * and the coins are set to it afterwards. The second button skips the spinning and reports six
 * lines in one go.
 */
#include "components/coin_input_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/assets.h"
#include "components/button_variant.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

CoinState other(CoinState face) { return face == CoinState::up ? CoinState::down : CoinState::up; }

}  // namespace

YaoType yaoTypeOfCoins(const QList<CoinState>& faces) {
    // A coin showing `down` counts as yang: {down, up, down} gives 2, hence shaoyin. The fallback
    // answers only for a count that yaoTypeFromYangCount has no type for.
    const int yangFaces = int(std::count(faces.begin(), faces.end(), CoinState::down));
    return yaoTypeFromYangCount(yangFaces).value_or(YaoType::shaoyin);
}

// ---- CoinView --------------------------------------------------------------

CoinView::CoinView(std::shared_ptr<TimerSource> timers, QWidget* parent)
    : QWidget(parent), m_flip(std::move(timers)) {
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TranslucentBackground);
}

// The static pixmaps load on the first call and not at program start, when there is no
// QGuiApplication yet for QPixmap to rely on.
QPixmap CoinView::faceImage(CoinState face) {
    // Decoded once: the coins are redrawn every frame while they spin.
    static const QPixmap up = loadAssetPixmap(u"assets/images/coin-up.png"_s);
    static const QPixmap down = loadAssetPixmap(u"assets/images/coin-down.png"_s);
    return face == CoinState::up ? up : down;
}

void CoinView::setFace(CoinState face) {
    m_flip.stop();
    m_face = face;
    m_drawn = face;
    m_turn = 0;
    update();
}

void CoinView::flip() {
    const CoinState from = m_drawn;
    m_face = other(m_face);
    const CoinState to = m_face;
    m_flip.start(kFlipMs, [this, from, to](double t) {
        // Edge-on half way: the old face turns away, the new one turns in.
        m_drawn = t < 0.5 ? from : to;
        m_turn = t;
        update();
    });
}

void CoinView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    // The width follows |cos| over the turn and stays centred: at m_turn 0.25 it is about 70.7 of
    // 100 pixels, starting at 14.6; at 0.5 it is zero, and at 1 full again. The zero width hides
    // the swap of faces made in flip().
    const double squeeze = std::abs(std::cos(M_PI * m_turn));
    const QRectF box(kSize / 2.0 * (1 - squeeze), 0, kSize * squeeze, kSize);
    const QPixmap image = faceImage(m_drawn);
    if (!image.isNull()) {
        p.drawPixmap(box, image, QRectF(image.rect()));
        return;
    }
    // Without the image a plain disc still shows which face is up.
    p.setPen(Qt::NoPen);
    p.setBrush(m_drawn == CoinState::up ? QColor(0xD8, 0xA8, 0x58) : QColor(0x86, 0x58, 0x1A));
    p.drawEllipse(box.adjusted(4, 4, -4, -4));
}

// ---- CoinInputWidget -------------------------------------------------------

CoinInputWidget::CoinInputWidget(OnFlipDone onFlipDone, std::function<void()> onReset,
                                 std::shared_ptr<TimerSource> timers, QRandomGenerator* random, QWidget* parent)
    : QWidget(parent), m_onFlipDone(std::move(onFlipDone)), m_onReset(std::move(onReset)), m_timers(std::move(timers)),
      m_random(random) {
    setObjectName(u"coinInput"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(metrics::kSpaceLg);

    auto* coins = new QHBoxLayout;
    coins->setSpacing(metrics::kSpaceSm);
    coins->addStretch(1);
    for (int i = 0; i < 3; ++i) {
        auto* coin = new CoinView(m_timers, this);
        coin->setObjectName(u"coin-"_s + QString::number(i));
        m_coins.append(coin);
        coins->addWidget(coin);
    }
    coins->addStretch(1);
    column->addLayout(coins);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(metrics::kSpaceLg);
    buttons->addStretch(1);
    m_throwButton = makeButton(QString(), ButtonVariant::filled, this);
    m_throwButton->setObjectName(u"coinThrowButton"_s);
    connect(m_throwButton, &QPushButton::clicked, this, &CoinInputWidget::pressThrow);
    buttons->addWidget(m_throwButton);
    m_randomButton = makeButton(u"一键随机"_s, ButtonVariant::outlined, this);
    m_randomButton->setObjectName(u"coinRandomButton"_s);
    connect(m_randomButton, &QPushButton::clicked, this, &CoinInputWidget::throwAll);
    buttons->addWidget(m_randomButton);
    buttons->addStretch(1);
    column->addLayout(buttons);
    updateLabel();
}

CoinInputWidget::~CoinInputWidget() = default;

QList<CoinState> CoinInputWidget::faces() const {
    QList<CoinState> out;
    for (CoinView* coin : m_coins) out.append(coin->face());
    return out;
}

void CoinInputWidget::pressThrow() {
    switch (m_state) {
    case CoinInputState::done:
        setState(CoinInputState::cycling);
        // The state is already cycling here, since spinTick drops the timer in any other state.
        // The tick is as long as one flip, so the coins keep turning.
        m_spin = m_timers->start(kSpinTickMs, true, [this] { spinTick(); });
        break;
    case CoinInputState::cycling:
        throwOnce();
        break;
    case CoinInputState::initial:
        m_throw = 0;
        setState(CoinInputState::done);
        if (m_onReset) m_onReset();
        break;
    }
}

QList<CoinState> CoinInputWidget::drawFaces() {
    // Every coin of every throw is one draw from the one secure source: no
    // throw gets a generator of its own, so six throws made within the same
    // instant cannot share a seed and repeat each other.
    QList<CoinState> faces;
    for (int i = 0; i < 3; ++i) faces.append(m_random->bounded(2u) == 0 ? CoinState::up : CoinState::down);
    return faces;
}

void CoinInputWidget::throwOnce() {
    const QList<CoinState> faces = drawFaces();
    if (m_onFlipDone) m_onFlipDone(faces, 5 - m_throw);
    if (m_throw == 5) {
        m_throw = -1;
        setState(CoinInputState::initial);
    } else {
        // m_throw changes before setState, whose label reads it: after the first throw it is 1 and
        // the button names throw 2.
        ++m_throw;
        setState(CoinInputState::done);
    }
    // The coins come to rest on the thrown faces a moment later.
    m_settle = m_timers->start(kSettleMs, false, [this, faces] {
        for (int i = 0; i < m_coins.size(); ++i) {
            // A flip changes face() at its start, so a coin can already report the thrown face
            // while still turning; isFlipping() catches that one. Coins at rest on the right face
            // are left alone.
            if (m_coins[i]->face() != faces[i] || m_coins[i]->isFlipping()) m_coins[i]->setFace(faces[i]);
        }
    });
}

void CoinInputWidget::throwAll() {
    m_throw = 0;
    setState(CoinInputState::done);
    // The reset comes before the six lines, so an owner that empties its lines there does not lose
    // the new ones. m_throw stays 0, ready for a new cast by hand.
    if (m_onReset) m_onReset();
    for (int lineIndex = 0; lineIndex < 6; ++lineIndex) {
        if (m_onFlipDone) m_onFlipDone(drawFaces(), lineIndex);
    }
}

void CoinInputWidget::setState(CoinInputState state) {
    m_state = state;
    // Spinning ends with the spinning state, not at some later tick.
    if (state != CoinInputState::cycling) m_spin.reset();
    updateLabel();
}

void CoinInputWidget::spinTick() {
    if (m_state != CoinInputState::cycling) {
        m_spin.reset();
        return;
    }
    for (CoinView* coin : m_coins) coin->flip();
}

void CoinInputWidget::updateLabel() {
    switch (m_state) {
    case CoinInputState::done:
        m_throwButton->setText(u"点击开始第"_s + QString::number(m_throw + 1) + u"次摇卦"_s);
        break;
    case CoinInputState::cycling: m_throwButton->setText(u"停止"_s); break;
    case CoinInputState::initial: m_throwButton->setText(u"重新摇卦"_s); break;
    }
}

}  // namespace qiwu::ui
