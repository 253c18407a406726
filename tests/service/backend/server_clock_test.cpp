// The server clock as a device learns it from answers: the bounds each kind
// of answer gives, how answers narrow them, a server clock set meanwhile
// against a single wrong answer, a device clock set between answers, and
// bounds kept across starts.
#include "service/backend/server_clock.h"

#include <QtTest>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

// The device's clocks, moved by hand: the true time starts at a fixed moment
// in the middle of a second; the wall clock is `skewMs` ahead of it, and the
// steady clock counts it from an origin of its own.
struct TestClock {
    qint64 trueMs = 1'765'000'000'250;
    qint64 skewMs = 0;
    qint64 deviceMs() const { return trueMs + skewMs; }
    ServerClock::WallClock wall() {
        return [this] { return QDateTime::fromMSecsSinceEpoch(deviceMs(), Qt::UTC); };
    }
    ServerClock::SteadyClock steady() {
        return [this] { return trueMs - 1'700'000'000'000; };
    }
};

constexpr qint64 kNoOffset = std::numeric_limits<qint64>::min();
// Answers one after the other: (device clock, server clock) against the true time.
using Steps = QList<QPair<qint64, qint64>>;

// One request of `tripMs` whose answer the server stamped halfway, with a
// stamp of `resolutionMs` (the stamp keeps whole units of it), timed on the
// device as the client times it.
ServerClock::Bounds answer(TestClock& clock, const ServerClock& server, qint64 tripMs, qint64 resolutionMs) {
    const qint64 sent = server.deviceNowMs();
    clock.trueMs += tripMs / 2;
    const qint64 stamp = clock.trueMs - clock.trueMs % resolutionMs;
    clock.trueMs += tripMs - tripMs / 2;
    return *ServerClock::answerBounds(stamp, resolutionMs, sent, server.deviceNowMs());
}

}  // namespace

class ServerClockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersBoundTheOffset_data();
    void answersBoundTheOffset();
    void aDisagreeingAnswerNeedsASecond_data();
    void aDisagreeingAnswerNeedsASecond();
    void aWallClockSetBetweenAnswersMovesNoStamp_data();
    void aWallClockSetBetweenAnswersMovesNoStamp();
    void keptBoundsWidenWithTime();
    void nothingKnownIsTheDeviceClock();
};

void ServerClockTest::answersBoundTheOffset_data() {
    QTest::addColumn<qint64>("skewMs");
    QTest::addColumn<QList<qint64>>("dateGapsMs");  // device time between Date answers
    QTest::addColumn<bool>("write");                // then one write answer
    QTest::addColumn<qint64>("widthAtMostMs");
    QTest::newRow("one Date answer, clock an hour fast") << qint64(3'600'000) << QList<qint64>{0} << false << qint64(1020);
    QTest::newRow("one Date answer, clock 7 s slow") << qint64(-7'000) << QList<qint64>{0} << false << qint64(1020);
    // Answers at other fractions of a second cut the second down.
    QTest::newRow("Date answers across a second") << qint64(3'600'000) << QList<qint64>{0, 250, 250, 250} << false
                                                  << qint64(300);
    QTest::newRow("a write's time to the millisecond") << qint64(3'600'000) << QList<qint64>{0} << true << qint64(20);
    QTest::newRow("a write alone") << qint64(-250) << QList<qint64>{} << true << qint64(20);
}

void ServerClockTest::answersBoundTheOffset() {
    QFETCH(qint64, skewMs);
    QFETCH(QList<qint64>, dateGapsMs);
    QFETCH(bool, write);
    QFETCH(qint64, widthAtMostMs);
    TestClock clock;
    clock.skewMs = skewMs;
    ServerClock server(clock.wall(), clock.steady());
    for (qint64 gap : dateGapsMs) {
        clock.trueMs += gap;
        server.observe(answer(clock, server, 20, 1000));
    }
    if (write) server.observe(answer(clock, server, 20, 1));

    const ServerClock::Bounds bounds = *server.bounds();
    QVERIFY2(bounds.low <= -skewMs && -skewMs <= bounds.high,
             qPrintable(u"[%1, %2]"_s.arg(bounds.low).arg(bounds.high)));
    QVERIFY2(bounds.high - bounds.low <= widthAtMostMs, qPrintable(QString::number(bounds.high - bounds.low)));
    // The time in use is off by at most half the width.
    QVERIFY(std::llabs(server.nowMs() - clock.trueMs) <= widthAtMostMs / 2 + 1);
}

// Answers one after the other, each a step of (the device's wall clock
// against the true time, the server's against the true time); after each,
// the offset against the wall clock. An answer that disagrees with what is
// known moves it only when the next one agrees with it; a wall clock set
// moves it at once, the time between answers being the steady clock's; an
// offset beyond a century is no answer at all.
void ServerClockTest::aDisagreeingAnswerNeedsASecond_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QList<qint64>>("offsets");  // kNoOffset: none known
    constexpr qint64 hour = 3'600'000;
    constexpr qint64 centuries = 300LL * 366 * 86'400'000;
    QTest::newRow("device clock set 2 s forward: followed at once")
        << Steps{{0, 0}, {2000, 0}, {2000, 0}, {2000, 0}} << QList<qint64>{0, -2000, -2000, -2000};
    QTest::newRow("a server clock that really moved is followed too")
        << Steps{{0, 0}, {0, 60'000}, {0, 60'000}} << QList<qint64>{0, 0, 60'000};
    QTest::newRow("single wrong answers between right ones move nothing")
        << Steps{{0, 0}, {0, hour}, {0, 0}, {0, hour}, {0, 0}} << QList<qint64>{0, 0, 0, 0, 0};
    QTest::newRow("two wrong answers that disagree with each other")
        << Steps{{0, 0}, {0, hour}, {0, -hour}} << QList<qint64>{0, 0, 0};
    QTest::newRow("offsets beyond a century count as nothing")
        << Steps{{0, centuries}, {0, 0}, {0, centuries}, {0, centuries}}
        << QList<qint64>{kNoOffset, 0, 0, 0};
}

void ServerClockTest::aDisagreeingAnswerNeedsASecond() {
    QFETCH(Steps, steps);
    QFETCH(QList<qint64>, offsets);
    TestClock clock;
    ServerClock server(clock.wall(), clock.steady());
    for (int i = 0; i < steps.size(); ++i) {
        const std::optional<qint64> before = server.offsetMs();
        clock.skewMs = steps[i].first;
        const qint64 sent = server.deviceNowMs();
        clock.trueMs += 5;
        const qint64 stamp = clock.trueMs + steps[i].second;
        clock.trueMs += 5;
        const bool moved = server.observe(*ServerClock::answerBounds(stamp, 1, sent, server.deviceNowMs()));
        const qint64 expected = offsets[i];
        QCOMPARE(moved, server.offsetMs() != before);
        if (expected == kNoOffset) {
            QVERIFY2(!server.offsetMs(), qPrintable(u"step %1"_s.arg(i)));
            continue;
        }
        QVERIFY2(server.offsetMs() && std::llabs(*server.offsetMs() - expected) <= 10,
                 qPrintable(u"step %1: %2"_s.arg(i).arg(server.offsetMs().value_or(kNoOffset))));
        clock.trueMs += 60'000;
    }
}

// The wall clock is set after the last answer (by hand, by a bad time
// server): an edit stamped then is stamped on the time that really passed.
// The next answer agrees with what was known, and says the wall clock was
// set, so that the bounds kept for the next start are given against the wall
// clock as it now reads.
void ServerClockTest::aWallClockSetBetweenAnswersMovesNoStamp_data() {
    QTest::addColumn<qint64>("setMs");
    QTest::newRow("2 h forward") << qint64(2 * 3'600'000);
    QTest::newRow("2 h back") << qint64(-2 * 3'600'000);
    QTest::newRow("3 s forward") << qint64(3000);
}

void ServerClockTest::aWallClockSetBetweenAnswersMovesNoStamp() {
    QFETCH(qint64, setMs);
    TestClock clock;
    ServerClock server(clock.wall(), clock.steady());
    server.observe(answer(clock, server, 10, 1));
    const qint64 error = server.nowMs() - clock.trueMs;
    QVERIFY(std::llabs(error) <= 5);

    clock.trueMs += 60'000;
    clock.skewMs += setMs;
    QCOMPARE(server.nowMs() - clock.trueMs, error);
    clock.trueMs += 60'000;
    QCOMPARE(server.nowMs() - clock.trueMs, error);

    QVERIFY(server.observe(answer(clock, server, 10, 1)));
    QVERIFY(std::llabs(server.nowMs() - clock.trueMs) <= 5);
    QVERIFY(std::llabs(*server.offsetMs() + setMs) <= 5);
    // A start with the wall clock still as set reads the kept bounds right.
    const ServerClock::Bounds kept = *server.bounds();
    ServerClock next(clock.wall(), clock.steady());
    next.restore(kept);
    QVERIFY(std::llabs(next.nowMs() - clock.trueMs) <= 5);
}

void ServerClockTest::keptBoundsWidenWithTime() {
    TestClock clock;
    ServerClock first(clock.wall(), clock.steady());
    first.observe(answer(clock, first, 10, 1));
    const ServerClock::Bounds kept = *first.bounds();

    // A start an hour later: the bounds have widened by the drift allowed
    // over an hour, each way, around the same middle.
    clock.trueMs += 3'600'000;
    ServerClock later(clock.wall(), clock.steady());
    later.restore(kept);
    const ServerClock::Bounds now = *later.bounds();
    const auto slack = qint64(std::ceil(3'600'000 * ServerClock::kDriftPerMs));
    QCOMPARE(now.low, kept.low - slack);
    QCOMPARE(now.high, kept.high + slack);
    QCOMPARE(later.offsetMs(), first.offsetMs());
    // An answer narrows them again.
    later.observe(answer(clock, later, 10, 1));
    QVERIFY(later.bounds()->high - later.bounds()->low <= 10);
}

void ServerClockTest::nothingKnownIsTheDeviceClock() {
    TestClock clock;
    clock.skewMs = 3'600'000;
    ServerClock server(clock.wall(), clock.steady());
    QVERIFY(!server.offsetMs());
    QCOMPARE(server.nowMs(), clock.deviceMs());
    // A clock set back while a request was out bounds nothing.
    QVERIFY(!ServerClock::answerBounds(1000, 1000, 5000, 4000));
}

QIWU_TEST_GUILESS_MAIN(ServerClockTest)
#include "server_clock_test.moc"
