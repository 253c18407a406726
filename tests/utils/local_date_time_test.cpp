// Local clock readings with microseconds and their ISO-8601 text.
#include "utils/local_date_time.h"

#include <QTimeZone>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a clock reading with microseconds. QTime stops at milliseconds, so the whole second is
// converted first and the micros are added to its count: 23:59:59 with 1 gives 23:59:59.000001.
LocalDateTime at(int y, int mo, int d, int h, int mi, int s, qint64 micros) {
    return LocalDateTime::fromClockMicros(
        LocalDateTime::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime)).clockMicros() +
        micros);
}

}  // namespace

class LocalDateTimeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void textReadsBackExactly_data();
    void textReadsBackExactly();
    void zonedTextIsLocalReading();
};

void LocalDateTimeTest::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("written");
    QTest::newRow("milliseconds") << u"2024-03-01T08:05:09.123"_s << true << u"2024-03-01T08:05:09.123"_s;
    // Six fraction digits are written when there is something below the millisecond, otherwise
    // three, as the rows with .123 and .500 show.
    QTest::newRow("microseconds") << u"2024-03-01T08:05:09.123456"_s << true << u"2024-03-01T08:05:09.123456"_s;
    // Qt alone would round .9999996 up into the next second.
    QTest::newRow("digits beyond microseconds are cut")
        << u"2024-03-01T08:05:09.9999996"_s << true << u"2024-03-01T08:05:09.999999"_s;
    QTest::newRow("short fraction") << u"2024-03-01T08:05:09.5"_s << true << u"2024-03-01T08:05:09.500"_s;
    QTest::newRow("no seconds") << u"2024-03-01T08:05"_s << true << u"2024-03-01T08:05:00.000"_s;
    QTest::newRow("date alone") << u"2024-03-01"_s << true << u"2024-03-01T00:00:00.000"_s;
    QTest::newRow("30 February") << u"2024-02-30T00:00:00.000"_s << false << QString();
    QTest::newRow("not a time") << u"yesterday"_s << false << QString();
    QTest::newRow("empty") << QString() << false << QString();
}

void LocalDateTimeTest::parse() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, written);
    const std::optional<LocalDateTime> read = LocalDateTime::parse(text);
    QCOMPARE(read.has_value(), valid);
    // Rows that must not parse carry an empty expected text, which is not compared.
    if (valid) QCOMPARE(read->toIsoText(), written);
}

void LocalDateTimeTest::textReadsBackExactly_data() {
    QTest::addColumn<LocalDateTime>("time");
    QTest::newRow("whole second") << at(2024, 3, 1, 8, 5, 9, 0);
    QTest::newRow("one microsecond") << at(2024, 12, 31, 23, 59, 59, 1);
    QTest::newRow("last microsecond of a day") << at(1999, 12, 31, 23, 59, 59, 999999);
    // Read once while the rows are built, so the test compares one fixed reading with itself and
    // not with a later clock.
    QTest::newRow("now") << LocalDateTime::now();
}

void LocalDateTimeTest::textReadsBackExactly() {
    QFETCH(LocalDateTime, time);
    // Comparing optionals makes a text that fails to parse a plain mismatch, with no empty
    // optional dereferenced.
    QCOMPARE(LocalDateTime::parse(time.toIsoText()), std::optional<LocalDateTime>(time));
}

void LocalDateTimeTest::zonedTextIsLocalReading() {
    // The same instant as the text below, but only to the millisecond: .007 here against .007321
    // there. Expected values go through toLocalTime(), so the test holds in whatever zone the
    // machine uses.
    const QDateTime utc(QDate(2024, 3, 1), QTime(1, 15, 0, 7), Qt::UTC);
    const std::optional<LocalDateTime> read = LocalDateTime::parse(u"2024-03-01T01:15:00.007321Z"_s);
    QVERIFY(read);
    // The 321 microseconds that QDateTime cannot hold are added to the expected count.
    QCOMPARE(read->clockMicros(), LocalDateTime::fromDateTime(utc.toLocalTime()).clockMicros() + 321);
    // Converting back to QDateTime drops those 321 microseconds, so this equals the millisecond
    // time.
    QCOMPARE(read->toDateTime(), utc.toLocalTime());
}

QIWU_TEST_GUILESS_MAIN(LocalDateTimeTest)
#include "local_date_time_test.moc"
