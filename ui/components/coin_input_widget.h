// The three coins of a cast: each throw spins them until the user stops it,
// then throws three faces from the secure random source and hands them on
// with the line they fill (the first throw the bottom line, the sixth the top
// line). "一键随机" throws all six lines at once.
//
// Thread: UI thread. Its timers (spinning, flips, the settling of the faces)
// run on the given TimerSource and stop when the control goes away.
#pragma once

#include <QList>
#include <QRandomGenerator>
#include <QWidget>
#include <functional>
#include <memory>

#include "components/frame_animation.h"
#include "model/yao_type.h"
#include "utils/timer_source.h"

class QPushButton;

namespace qiwu::ui {

// The face a coin shows: `up` the inscribed face, counted yin; `down` the
// back, counted as the yang face.
enum class CoinState { up, down };

// The line of one throw by its yang faces (coins showing `down`): none
// laoyin, one shaoyang, two shaoyin, three laoyang.
// Requires: three faces.
YaoType yaoTypeOfCoins(const QList<CoinState>& faces);

enum class CoinInputState {
    done,     // waiting for the next throw (the start)
    cycling,  // the coins are spinning
    initial,  // all six throws made, waiting for a restart
};

// One coin, 100 by 100, showing a face; a flip turns it about its vertical
// axis to the other face.
class CoinView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 100;
    static constexpr int kFlipMs = 80;

    explicit CoinView(std::shared_ptr<TimerSource> timers, QWidget* parent = nullptr);

    CoinState face() const { return m_face; }
    // Shows `face` at once, ending a flip under way.
    void setFace(CoinState face);
    // Turns to the other face over kFlipMs; the face counts as turned at once.
    void flip();
    bool isFlipping() const { return m_flip.isRunning(); }

    // The coin images "assets/images/coin-up.png" and "coin-down.png".
    static QPixmap faceImage(CoinState face);

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CoinState m_face = CoinState::up;
    CoinState m_drawn = CoinState::up;  // the face on screen while flipping
    double m_turn = 0;                  // 0 flat, 1 edge-on
    FrameAnimation m_flip;
};

class CoinInputWidget : public QWidget {
    Q_OBJECT
public:
    using OnFlipDone = std::function<void(const QList<CoinState>& faces, int lineIndex)>;

    static constexpr int kSpinTickMs = 80;
    static constexpr int kSettleMs = 150;

    // `lineIndex` counts from the top line (0) to the bottom line (5).
    // Requires: `random` is not null and outlives the control.
    CoinInputWidget(OnFlipDone onFlipDone, std::function<void()> onReset,
                    std::shared_ptr<TimerSource> timers = TimerSource::system(),
                    QRandomGenerator* random = QRandomGenerator::system(), QWidget* parent = nullptr);
    ~CoinInputWidget() override;

    CoinInputState state() const { return m_state; }
    // 0 to 5: the throw to come; -1 after the sixth.
    int throwNumber() const { return m_throw; }
    QList<CoinState> faces() const;
    bool isSpinning() const { return m_spin != nullptr; }
    QPushButton* throwButton() const { return m_throwButton; }
    QPushButton* randomButton() const { return m_randomButton; }
    CoinView* coin(int i) const { return m_coins.value(i); }

private:
    void pressThrow();
    void throwAll();
    QList<CoinState> drawFaces();
    void throwOnce();
    void setState(CoinInputState state);
    void spinTick();
    void updateLabel();

    OnFlipDone m_onFlipDone;
    std::function<void()> m_onReset;
    std::shared_ptr<TimerSource> m_timers;
    QRandomGenerator* m_random;
    QList<CoinView*> m_coins;
    QPushButton* m_throwButton;
    QPushButton* m_randomButton;
    CoinInputState m_state = CoinInputState::done;
    int m_throw = 0;
    std::unique_ptr<TimerHandle> m_spin;
    std::unique_ptr<TimerHandle> m_settle;
};

}  // namespace qiwu::ui
