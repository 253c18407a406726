/*
 * Checks how chart_json turns a date-time into text and back. Two data-driven tests hold each
 * direction against literal texts, and a third feeds formatted output straight into the parser.
 * The tables matter even so, because a mistake shared by both directions would survive the round
 * trip.
 */
#include "service/chart_json.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

class ChartJsonTest : public QObject {
    Q_OBJECT
private slots:
    void formatTime_data();
    void formatTime();
    void parseTime_data();
    void parseTime();
    void roundTrip();
};

void ChartJsonTest::formatTime_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("local clock") << QDateTime(QDate(1990, 5, 17), QTime(8, 5, 9), Qt::LocalTime)
                                 << u"1990-05-17T08:05:09.000"_s;
    QTest::newRow("milliseconds") << QDateTime(QDate(2024, 1, 2), QTime(23, 30, 0, 45), Qt::LocalTime)
                                  << u"2024-01-02T23:30:00.045"_s;
    QTest::newRow("utc keeps Z") << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)
                                 << u"2024-01-02T03:04:05.000Z"_s;
    QTest::newRow("small year padded") << QDateTime(QDate(7, 3, 4), QTime(0, 0), Qt::LocalTime)
                                       << u"0007-03-04T00:00:00.000"_s;
    // Only UTC gets a mark. A time at +9 hours (9 * 3600 seconds) is written as its own 10:00
    // without the offset, and such text reads back as local time. This is why roundTrip uses local
    // and UTC times only.
    QTest::newRow("fixed offset shows its own clock")
        << QDateTime(QDate(2024, 6, 1), QTime(10, 0), Qt::OffsetFromUTC, 9 * 3600) << u"2024-06-01T10:00:00.000"_s;
}

void ChartJsonTest::formatTime() {
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(chart_json::formatTime(time), text);
}

void ChartJsonTest::parseTime_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");  // invalid: not a time
    const QDateTime local(QDate(2024, 3, 1), QTime(8, 5, 9, 120), Qt::LocalTime);
    const QDateTime utc(QDate(2024, 3, 1), QTime(8, 5, 9, 120), Qt::UTC);
    QTest::newRow("chart form") << u"2024-03-01T08:05:09.120"_s << local;
    // Digits past the third are dropped, not rounded: rounding .120999 would give .121.
    QTest::newRow("microseconds cut") << u"2024-03-01T08:05:09.120999"_s << local;
    QTest::newRow("blank separator") << u"2024-03-01 08:05:09.120"_s << local;
    QTest::newRow("utc") << u"2024-03-01T08:05:09.120Z"_s << utc;
    // An offset is resolved to UTC: 16:05 less 8 hours is 08:05. The row below has no colon in its
    // offset and adds 5 hours to 03:05.
    QTest::newRow("offset to utc") << u"2024-03-01T16:05:09.120+08:00"_s << utc;
    QTest::newRow("negative offset") << u"2024-03-01T03:05:09.120-0500"_s << utc;
    QTest::newRow("date alone") << u"2024-03-01"_s << QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::LocalTime);
    QTest::newRow("no seconds") << u"2024-03-01T08:05"_s << QDateTime(QDate(2024, 3, 1), QTime(8, 5), Qt::LocalTime);
    QTest::newRow("30 February") << u"2024-02-30T08:00:00.000"_s << QDateTime();
    QTest::newRow("hour 25") << u"2024-03-01T25:00:00"_s << QDateTime();
    // A local time near year -999999 is a year further back in UTC; the
    // snapshot that wrote it must read it back.
    QTest::newRow("seven-digit year a snapshot writes")
        << u"-1000000-12-31T15:54:17.002Z"_s << QDateTime(QDate(-1000000, 12, 31), QTime(15, 54, 17, 2), Qt::UTC);
    // QDateTime counts milliseconds in 64 bits, roughly 292 million years either side of 1970, so
    // this year does not fit.
    QTest::newRow("a year beyond any date-time") << u"-999999023-11-14T22:13:20.123Z"_s << QDateTime();
    QTest::newRow("words") << u"昨天"_s << QDateTime();
    QTest::newRow("empty") << QString() << QDateTime();
    QTest::newRow("trailing text") << u"2024-03-01T08:05:09.120 morning"_s << QDateTime();
}

void ChartJsonTest::parseTime() {
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const auto parsed = chart_json::parseTime(text);
    // The early return keeps the checks below from dereferencing an empty optional.
    if (!expected.isValid()) {
        QVERIFY(!parsed);
        return;
    }
    QVERIFY(parsed);
    // QDateTime equality compares instants, so on a machine whose local zone is UTC the wrong spec
    // would pass the next check unnoticed.
    QCOMPARE(parsed->timeSpec(), expected.timeSpec());
    QCOMPARE(*parsed, expected);
}

void ChartJsonTest::roundTrip() {
    for (const QDateTime& t : {QDateTime(QDate(1900, 1, 31), QTime(23, 59, 59, 999), Qt::LocalTime),
                               QDateTime(QDate(2100, 12, 1), QTime(0, 0, 0, 1), Qt::UTC)}) {
        const auto back = chart_json::parseTime(chart_json::formatTime(t));
        QVERIFY(back);
        QCOMPARE(*back, t);
        QCOMPARE(back->timeSpec(), t.timeSpec());
    }
}

QIWU_TEST_GUILESS_MAIN(ChartJsonTest)
#include "chart_json_test.moc"
