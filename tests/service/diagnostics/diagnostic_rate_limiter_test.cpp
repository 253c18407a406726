/*
 * Drives a DiagnosticRateLimiter with chosen millisecond times and checks two limits: 80 records
 * in one second, and 128 sent but not yet acknowledged. Both tests go through offer(), which
 * tallies what was let out, so the test alone decides when time passes and when acknowledgements
 * arrive.
 */
#include "service/diagnostics/diagnostic_rate_limiter.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;

class DiagnosticRateLimiterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eightyPerSecondThenReported();
    void stalledWriterDropsFromThe129th();
};

namespace {
struct Tally {
    int sent = 0;
    QList<qint64> reports;
};
Tally offer(DiagnosticRateLimiter& limiter, int records, qint64 nowMs, bool acknowledge) {
    Tally tally;
    for (int i = 0; i < records; ++i) {
        const auto decision = limiter.admit(nowMs);
        if (decision.report) tally.reports.append(*decision.report);
        if (decision.send) ++tally.sent;
        // One decision can carry a drop report and a record at once, and each takes a slot of its
        // own to give back.
        if (acknowledge) {
            if (decision.report) limiter.acknowledged();
            if (decision.send) limiter.acknowledged();
        }
    }
    return tally;
}
}  // namespace

void DiagnosticRateLimiterTest::eightyPerSecondThenReported() {
    DiagnosticRateLimiter limiter;
    const Tally first = offer(limiter, 100, 500, true);
    QCOMPARE(first.sent, 80);
    QVERIFY(first.reports.isEmpty());
    // Still the same second: the drop is not reported yet.
    QCOMPARE(offer(limiter, 1, 999, true).reports, QList<qint64>{});
    const Tally later = offer(limiter, 1, 3000, true);
    // 20 dropped at 500 ms plus the one at 999 ms; reporting empties the count, so the offer at
    // 4000 ms reports nothing.
    QCOMPARE(later.reports, QList<qint64>{21});
    QCOMPARE(later.sent, 1);
    QCOMPARE(offer(limiter, 1, 4000, true).reports, QList<qint64>{});
}

void DiagnosticRateLimiterTest::stalledWriterDropsFromThe129th() {
    DiagnosticRateLimiter limiter;
    QCOMPARE(offer(limiter, 80, 0, false).sent, 80);
    const Tally second = offer(limiter, 60, 1000, false);
    // 80 are still unacknowledged, which leaves 128 - 80 = 48 slots; the other 12 are dropped.
    QCOMPARE(second.sent, 48);
    QCOMPARE(limiter.unacknowledged(), 128);
    // Behind by 128: the report itself is held back, and every record is counted.
    const Tally third = offer(limiter, 5, 2000, false);
    QCOMPARE(third.sent, 0);
    QVERIFY(third.reports.isEmpty());
    limiter.acknowledged();
    const Tally resumed = offer(limiter, 1, 3000, false);
    // The 12 dropped at 1000 ms plus the 5 at 2000 ms.
    QCOMPARE(resumed.reports, QList<qint64>{17});
    QCOMPARE(resumed.sent, 0);  // the report took the last free slot
    QCOMPARE(limiter.unacknowledged(), 128);
}

QIWU_TEST_GUILESS_MAIN(DiagnosticRateLimiterTest)
#include "diagnostic_rate_limiter_test.moc"
