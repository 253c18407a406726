// Reading the Date header: the fixed form every server writes (the literal
// header of a PocketBase answer among them), the two obsolete forms with the
// century of a two-digit year, and texts that are no HTTP date.
#include "service/backend/http_date.h"

#include <QDateTime>
#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

class HttpDateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsTheThreeForms_data();
    void readsTheThreeForms();
};

void HttpDateTest::readsTheThreeForms_data() {
    QTest::addColumn<QByteArray>("text");
    // The year is passed in and not taken from the clock, so the rows about two-digit years give
    // the same result whenever the test runs.
    QTest::addColumn<int>("currentYear");
    QTest::addColumn<QString>("moment");  // UTC, ISO; empty: no date
    // Copied byte for byte from an answer of the test backend (PocketBase 0.22).
    QTest::newRow("PocketBase's Date") << "Wed, 16 Dec 2026 09:03:19 GMT"_ba << 2026 << u"2026-12-16T09:03:19Z"_s;
    QTest::newRow("fixed form, leap day") << "Sat, 29 Feb 2020 23:00:01 GMT"_ba << 2026 << u"2020-02-29T23:00:01Z"_s;
    // Gives a negative number of milliseconds, which is still a valid result; only an empty
    // optional means that there is no date.
    QTest::newRow("fixed form, before the epoch") << "Mon, 01 Jan 1900 00:00:00 GMT"_ba << 2026
                                                  << u"1900-01-01T00:00:00Z"_s;
    // Second 60 is accepted and carried over: one second after 23:59:59 on 31 December is midnight
    // of the new year.
    QTest::newRow("a leap second is the next minute's first") << "Wed, 31 Dec 2025 23:59:60 GMT"_ba << 2026
                                                              << u"2026-01-01T00:00:00Z"_s;
    QTest::newRow("blanks around the value") << " Wed, 16 Dec 2026 09:03:19 GMT\t"_ba << 2026
                                             << u"2026-12-16T09:03:19Z"_s;
    QTest::newRow("RFC 850") << "Wednesday, 16-Dec-26 09:03:19 GMT"_ba << 2026 << u"2026-12-16T09:03:19Z"_s;
    // In 2026 the year 76 reads as 2076, exactly 50 years ahead, which is still allowed.
    QTest::newRow("RFC 850, 50 years ahead stays ahead") << "Wednesday, 01-Jan-76 00:00:00 GMT"_ba << 2026
                                                         << u"2076-01-01T00:00:00Z"_s;
    // 77 would be 2077, 51 years ahead, so it becomes 1977.
    QTest::newRow("RFC 850, more than 50 years ahead is a century back")
        << "Saturday, 01-Jan-77 00:00:00 GMT"_ba << 2026 << u"1977-01-01T00:00:00Z"_s;
    // In 2090 the year 10 could be 2010 or 2110. The later one is only 20 years ahead, within the
    // limit of 50, and is taken.
    QTest::newRow("RFC 850, late in a century a low year is the next one")
        << "Wednesday, 01-Jan-10 00:00:00 GMT"_ba << 2090 << u"2110-01-01T00:00:00Z"_s;
    QTest::newRow("asctime") << "Wed Dec 16 09:03:19 2026"_ba << 2026 << u"2026-12-16T09:03:19Z"_s;
    // asctime pads a one-digit day with a blank to two columns, hence the two blanks; the same
    // text with one blank is refused below.
    QTest::newRow("asctime, one-digit day") << "Wed Dec  2 07:57:35 2026"_ba << 2026 << u"2026-12-02T07:57:35Z"_s;

    // From here on no row is an HTTP date. This one names the same moment, but the form demands
    // the literal GMT.
    QTest::newRow("a zone offset instead of GMT") << "Wed, 16 Dec 2026 09:03:19 +0000"_ba << 2026 << QString();
    QTest::newRow("lower-case names") << "wed, 16 dec 2026 09:03:19 GMT"_ba << 2026 << QString();
    QTest::newRow("long day name in the fixed form") << "Wednesday, 16 Dec 2026 09:03:19 GMT"_ba << 2026 << QString();
    QTest::newRow("short day name in the RFC 850 form") << "Wed, 16-Dec-26 09:03:19 GMT"_ba << 2026 << QString();
    QTest::newRow("one-digit day in the fixed form") << "Wed, 2 Dec 2026 09:03:19 GMT"_ba << 2026 << QString();
    QTest::newRow("two-digit year in the fixed form") << "Wed, 16 Dec 26 09:03:19 GMT"_ba << 2026 << QString();
    QTest::newRow("asctime day without its padding") << "Wed Dec 2 07:57:35 2026"_ba << 2026 << QString();
    QTest::newRow("31 February") << "Tue, 31 Feb 2026 09:03:19 GMT"_ba << 2026 << QString();
    // The day is checked against the year as well: 29 February passes above for 2020, a leap year,
    // and fails for 2026.
    QTest::newRow("29 February of a common year") << "Sun, 29 Feb 2026 09:03:19 GMT"_ba << 2026 << QString();
    QTest::newRow("year 0") << "Sat, 01 Jan 0000 00:00:00 GMT"_ba << 2026 << QString();
    QTest::newRow("hour 24") << "Wed, 16 Dec 2026 24:00:00 GMT"_ba << 2026 << QString();
    QTest::newRow("minute 60") << "Wed, 16 Dec 2026 09:60:00 GMT"_ba << 2026 << QString();
    // One more than the 60 that a leap second may use.
    QTest::newRow("second 61") << "Wed, 16 Dec 2026 09:03:61 GMT"_ba << 2026 << QString();
    QTest::newRow("a letter for a digit") << "Wed, 1x Dec 2026 09:03:19 GMT"_ba << 2026 << QString();
    QTest::newRow("cut short") << "Wed, 16 Dec 2026 09:03"_ba << 2026 << QString();
    QTest::newRow("text after the date") << "Wed, 16 Dec 2026 09:03:19 GMT x"_ba << 2026 << QString();
    QTest::newRow("ISO text") << "2026-12-16T09:03:19Z"_ba << 2026 << QString();
    QTest::newRow("empty") << QByteArray() << 2026 << QString();
}

void HttpDateTest::readsTheThreeForms() {
    QFETCH(QByteArray, text);
    QFETCH(int, currentYear);
    QFETCH(QString, moment);
    const std::optional<qint64> ms = http_date::parse(text, currentYear);
    if (moment.isEmpty()) {
        // Prints the unexpected value when a bad text was accepted. value_or() keeps the message
        // valid for an empty optional, which must not be dereferenced.
        QVERIFY2(!ms, qPrintable(QString::number(ms.value_or(0))));
        return;
    }
    // Returns on failure, so the dereference below is reached only with a value.
    QVERIFY(ms);
    // A UTC time in ISO format ends in Z and has no milliseconds, like the expected texts.
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC).toString(Qt::ISODate), moment);
}

QIWU_TEST_GUILESS_MAIN(HttpDateTest)
#include "http_date_test.moc"
