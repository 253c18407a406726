/*
 * Checks which year, last birthday and luck period count as current for a birth and a given
 * moment. A table covers the years; a second test takes a chart from the calendar engine, asks its
 * eight characters for the luck periods and tries moments around the ends of the first one. The
 * moment is passed to each BaziCurrentLuck, so no result depends on the clock.
 */
#include "utils/bazi_current_luck.h"

#include <QtTest>

#include "support/test_registry.h"

#include "calendar/eight_char.h"
#include "calendar/lunar.h"
#include "calendar/solar.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

QDateTime dayAt(int y, int mo, int d, int h = 12, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

}  // namespace

class BaziCurrentLuckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void years_data();
    void years();
    void currentLuckPeriod();
};

void BaziCurrentLuckTest::years_data() {
    QTest::addColumn<QDateTime>("birth");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("currentYear");
    QTest::addColumn<int>("lastBirthdayYear");
    QTest::newRow("day before the birthday") << dayAt(1990, 8, 15) << dayAt(2025, 8, 14) << 2025 << 2024;
    QTest::newRow("on the birthday") << dayAt(1990, 8, 15) << dayAt(2025, 8, 15) << 2025 << 2025;
    // Born at 23:59 and asked at 00:00 on the same date: the birthday counts from the start of its
    // day, whatever the hour of birth.
    QTest::newRow("birthday, hour not yet come")
        << dayAt(1990, 8, 15, 23, 59) << dayAt(2025, 8, 15, 0, 0) << 2025 << 2025;
    QTest::newRow("earlier month") << dayAt(1990, 8, 15) << dayAt(2025, 1, 31) << 2025 << 2024;
    QTest::newRow("later month") << dayAt(1990, 8, 15) << dayAt(2025, 9, 1) << 2025 << 2025;
    // 2025 has no 29 February. The birthday is not yet reached on 28 February, which leaves 2024,
    // and is reached on 1 March.
    QTest::newRow("29 Feb birth, 28 Feb") << dayAt(2000, 2, 29) << dayAt(2025, 2, 28) << 2025 << 2024;
    QTest::newRow("29 Feb birth, 1 Mar") << dayAt(2000, 2, 29) << dayAt(2025, 3, 1) << 2025 << 2025;
}

void BaziCurrentLuckTest::years() {
    QFETCH(QDateTime, birth);
    QFETCH(QDateTime, now);
    QFETCH(int, currentYear);
    QFETCH(int, lastBirthdayYear);
    const BaziCurrentLuck luck(birth, now);
    QCOMPARE(luck.currentYear, currentYear);
    QCOMPARE(luck.lastBirthdayYear, lastBirthdayYear);
}

// A male born 10 Mar 2024 (a 甲 year) counts forward to 清明, some eight
// years: period 0 runs from 2024 until luck starts.
void BaziCurrentLuckTest::currentLuckPeriod() {
    const QDateTime birth = dayAt(2024, 3, 10);
    calendar::EightChar eightChar = calendar::Lunar::fromSolar(calendar::Solar::fromDate(birth)).getEightChar();
    eightChar.setSect(1);
    const std::vector<calendar::DaYun> periods = eightChar.getYun(1).getDaYunBy(11);
    QCOMPARE(periods.size(), size_t(11));
    const calendar::DaYun& beforeLuck = periods[0];
    const calendar::DaYun& first = periods[1];
    const calendar::DaYun& second = periods[2];
    QVERIFY(beforeLuck.getGanZhi().isEmpty());
    // Makes sure that period 0 does cover 2025; only then does the refusal below come from its
    // empty stem-branch and not from its years.
    QVERIFY(beforeLuck.getStartYear() <= 2025 && beforeLuck.getEndYear() >= 2025);

    const BaziCurrentLuck early(birth, dayAt(2025, 6, 1));
    QVERIFY(!early.isCurrentDaYun(beforeLuck));  // its years hold 2025, but it has no stem-branch
    QVERIFY(!early.isCurrentDaYun(first));

    // Periods count in whole calendar years with both ends included: the first is current from 1
    // January of its start year to 31 December of its end year.
    const BaziCurrentLuck firstYear(birth, dayAt(first.getStartYear(), 1, 1));
    QVERIFY(firstYear.isCurrentDaYun(first));
    QVERIFY(!firstYear.isCurrentDaYun(second));

    const BaziCurrentLuck lastYear(birth, dayAt(first.getEndYear(), 12, 31));
    QVERIFY(lastYear.isCurrentDaYun(first));

    // One day after the last moment above, the second period takes over, with no gap or overlap.
    const BaziCurrentLuck next(birth, dayAt(first.getEndYear() + 1, 1, 1));
    QVERIFY(!next.isCurrentDaYun(first));
    QVERIFY(next.isCurrentDaYun(second));
}

QIWU_TEST_GUILESS_MAIN(BaziCurrentLuckTest)
#include "bazi_current_luck_test.moc"
