// A frame animation lasts its time, not a number of frames: on a busy
// machine its frames come late, and it must end when its time is up all the
// same (a case pager's page slides no longer than it should).
#include "components/frame_animation.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::ui;

namespace {

// Timers whose one running timer fires only when the test says, after
// whatever time the test lets pass: frames as late as a loaded machine
// gives them.
class LateFrames : public TimerSource {
public:
    std::unique_ptr<TimerHandle> start(int, bool, std::function<void()> fire) override {
        m_fire = std::make_shared<std::function<void()>>(std::move(fire));
        return std::make_unique<Handle>(m_fire);
    }
    qint64 nowMs() const override { return m_now; }

    // Lets `ms` pass, then fires the running timer, if any.
    void frameAfter(qint64 ms) {
        m_now += ms;
        if (!m_fire || !*m_fire) return;
        std::function<void()> fire = *m_fire;  // the callback may stop its own timer
        fire();
    }

private:
    class Handle : public TimerHandle {
    public:
        explicit Handle(std::shared_ptr<std::function<void()>> fire) : m_fire(std::move(fire)) {}
        ~Handle() override { *m_fire = nullptr; }

    private:
        std::shared_ptr<std::function<void()>> m_fire;
    };
    qint64 m_now = 1000;
    std::shared_ptr<std::function<void()>> m_fire;
};

}  // namespace

class FrameAnimationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lateFramesMadeItLastLonger_data();
    void lateFramesMadeItLastLonger();
};

void FrameAnimationTest::lateFramesMadeItLastLonger_data() {
    QTest::addColumn<int>("frameMs");  // the time between two frames
    QTest::addColumn<int>("frames");   // the frames until it ends
    QTest::newRow("frames on time") << FrameAnimation::kFrameMs << 19;  // 300 / 16, rounded up
    QTest::newRow("a frame every 50 ms") << 50 << 6;
    QTest::newRow("a frame every 110 ms") << 110 << 3;
}

void FrameAnimationTest::lateFramesMadeItLastLonger() {
    QFETCH(int, frameMs);
    QFETCH(int, frames);
    auto timers = std::make_shared<LateFrames>();
    FrameAnimation animation(timers);
    QList<double> seen;
    int done = 0;
    animation.start(300, [&](double t) { seen.push_back(t); }, [&] { ++done; });
    QCOMPARE(seen, QList<double>{0.0});
    for (int i = 1; i <= frames; ++i) {
        QCOMPARE(done, 0);
        timers->frameAfter(frameMs);
        QCOMPARE(seen.last(), std::min(1.0, double(i * frameMs) / 300.0));
    }
    QCOMPARE(done, 1);
    QVERIFY(!animation.isRunning());
    timers->frameAfter(frameMs);
    QCOMPARE(seen.size(), frames + 1);
}

QIWU_TEST_MAIN(FrameAnimationTest)
#include "frame_animation_test.moc"
