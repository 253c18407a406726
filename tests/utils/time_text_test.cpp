// UTC time texts of snapshots, receipts and outbox rows.
#include "utils/time_text.h"

#include <QTimeZone>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

class TimeTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fromMicros_data();
    void fromMicros();
    void fromDateTimeIsUtc();
    void momentsBeyondMicrosecondRangeKeepTheirDate();
};

void TimeTextTest::fromMicros_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("text");
    QTest::newRow("epoch") << qint64(0) << u"1970-01-01T00:00:00.000Z"_s;
    QTest::newRow("whole milliseconds keep three digits") << qint64(1700000000123000) << u"2023-11-14T22:13:20.123Z"_s;
    QTest::newRow("microseconds add three digits") << qint64(1700000000123456) << u"2023-11-14T22:13:20.123456Z"_s;
    QTest::newRow("one microsecond") << qint64(1) << u"1970-01-01T00:00:00.000001Z"_s;
    // Rounding must go down, not towards zero: -1 is 999999 microseconds into the second before
    // the epoch.
    QTest::newRow("before the epoch") << qint64(-1) << u"1969-12-31T23:59:59.999999Z"_s;
    // A year past 9999 gets a sign and is padded to six digits, so 12345 reads +012345.
    QTest::newRow("six-digit year") << qint64(327403382400000000) << u"+012345-01-01T00:00:00.000Z"_s;
}

void TimeTextTest::fromMicros() {
    QFETCH(qint64, micros);
    QFETCH(QString, text);
    QCOMPARE(time_text::utcTextFromMicros(micros), text);
}

void TimeTextTest::fromDateTimeIsUtc() {
    // 09:15 at eight hours east is 01:15 UTC, and the 7 milliseconds must be padded to .007.
    const QDateTime shanghai(QDate(2024, 3, 1), QTime(9, 15, 0, 7), QTimeZone(8 * 3600));
    QCOMPARE(time_text::utcText(shanghai), u"2024-03-01T01:15:00.007Z"_s);
    // The same moment held in the machine's zone must give the same text, whatever that zone is.
    QCOMPARE(time_text::utcText(shanghai.toLocalTime()), u"2024-03-01T01:15:00.007Z"_s);
}

// Such moments once went through microseconds and overflowed into some other
// date.
void TimeTextTest::momentsBeyondMicrosecondRangeKeepTheirDate() {
    // A qint64 of microseconds reaches about 292,000 years either side of 1970, so the years in
    // these three checks lie outside it.
    QCOMPARE(time_text::utcText(QDateTime(QDate(-999999, 1, 1), QTime(0, 0), Qt::UTC)),
             u"-999999-01-01T00:00:00.000Z"_s);
    QCOMPARE(time_text::utcText(QDateTime(QDate(300000, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)),
             u"+300000-12-31T23:59:59.999Z"_s);
    // Noon at eight hours east must still become 04:00 UTC this far out.
    QCOMPARE(time_text::utcText(QDateTime(QDate(-300000, 6, 1), QTime(12, 0), QTimeZone(8 * 3600))),
             u"-300000-06-01T04:00:00.000Z"_s);
}

QIWU_TEST_GUILESS_MAIN(TimeTextTest)
#include "time_text_test.moc"
