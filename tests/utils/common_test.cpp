/*
 * Checks small helpers: judging and cleaning e-mail input, the last second of a day, random dates,
 * and counting the five element characters. Random dates are drawn many times and held to rules
 * that each draw must meet; the others are tables of input and expected result. Judging does not
 * clean the text first: a trailing space makes an address invalid, while normalizeEmailInput()
 * removes it.
 */
#include "utils/common.h"

#include <QtTest>

#include "support/test_registry.h"

#include "utils/email_input.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

class CommonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void isValidEmail_data();
    void isValidEmail();
    void normalizeEmailInput_data();
    void normalizeEmailInput();
    void endOfTheDay_data();
    void endOfTheDay();
    void randomDatesAreRealDatesWithinTheYears();
    void countAndSortCharacters_data();
    void countAndSortCharacters();
};

void CommonTest::isValidEmail_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << u"user@example.com"_s << true;
    QTest::newRow("upper case and specials") << u"A.b!#$%&'*+/=?^_`{|}~-9@Mail-1.Example.CN"_s << true;
    QTest::newRow("one-character labels") << u"a@b.c"_s << true;
    QTest::newRow("domain without a full stop") << u"user@localhost"_s << false;
    QTest::newRow("space inside") << u"us er@example.com"_s << false;
    QTest::newRow("trailing space") << u"user@example.com "_s << false;
    // Hyphens are fine inside a label, as in Mail-1 above, but not at either end of it.
    QTest::newRow("label starts with hyphen") << u"user@-example.com"_s << false;
    QTest::newRow("label ends with hyphen") << u"user@example-.com"_s << false;
    QTest::newRow("empty local part") << u"@example.com"_s << false;
    QTest::newRow("empty label") << u"user@example..com"_s << false;
    QTest::newRow("two at signs") << u"a@b@example.com"_s << false;
    QTest::newRow("non-ASCII letter") << u"用户@example.com"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void CommonTest::isValidEmail() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(EmailChecker::isValidEmail(text), valid);
}

void CommonTest::normalizeEmailInput_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ideographic space, zero-width space, trailing space")
        << u"\u3000user\u200B@example.com "_s << u"user@example.com"_s;
    // Only the leading space goes. The inner one stays, so the text still fails isValidEmail()
    // instead of turning into an address the user did not type.
    QTest::newRow("inner ASCII space stays") << u" us er@example.com"_s << u"us er@example.com"_s;
    QTest::newRow("controls, soft hyphen, BOM, variation selector")
        << u"\u0007a\u00ADb\uFEFF@c\uFE0F.d\u009F"_s << u"ab@c.d"_s;
    QTest::newRow("no-break and narrow spaces") << u"\u00A0a@b.c\u202F"_s << u"a@b.c"_s;
    QTest::newRow("nothing to remove") << u"a@b.c"_s << u"a@b.c"_s;
}

void CommonTest::normalizeEmailInput() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(email_input::normalizeEmailInput(input), expected);
}

void CommonTest::endOfTheDay_data() {
    QTest::addColumn<QDateTime>("moment");
    const QDate leap(2024, 2, 29);
    QTest::newRow("midnight") << QDateTime(leap, QTime(0, 0));
    QTest::newRow("midday with milliseconds") << QDateTime(leap, QTime(12, 34, 56, 789));
    // The result has no milliseconds, so for this row it lies 999 ms before the moment given.
    QTest::newRow("last millisecond") << QDateTime(leap, QTime(23, 59, 59, 999));
}

void CommonTest::endOfTheDay() {
    QFETCH(QDateTime, moment);
    const QDateTime end = common::getEndOfTheDay(moment);
    QCOMPARE(end, QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59)));
    QCOMPARE(end.time().msec(), 0);
    QCOMPARE(end.timeSpec(), Qt::LocalTime);
}

void CommonTest::randomDatesAreRealDatesWithinTheYears() {
    // The seed is logged, so a failing run can be repeated by giving the same number to rng.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo() << "seed" << seed;
    QRandomGenerator rng(seed);
    // The draws are held to the years of the two ends, 2023 to 2025, not to their months and days.
    const QDateTime start(QDate(2023, 11, 30), QTime(8, 0));
    const QDateTime end(QDate(2025, 1, 2), QTime(8, 0));
    QSet<int> years;
    bool sawLeapDay = false;
    // The three years have 1096 days. Spread evenly, 20000 draws would hit 29 February 2024 about
    // 18 times, so missing it, or a whole year, would be very unlikely.
    for (int i = 0; i < 20000; ++i) {
        const QDateTime d = common::getRandomDateInRange(start, end, rng);
        QVERIFY(d.isValid());
        QVERIFY(d.date().year() >= 2023 && d.date().year() <= 2025);
        // QDate refuses 31 April and 29 February of a common year, so a valid
        // date with the drawn day means the month length was respected.
        QVERIFY(d.date().day() <= d.date().daysInMonth());
        QCOMPARE(d.time().msec(), 0);
        if (d.date().month() == 2 && d.date().day() == 29) {
            QCOMPARE(d.date().year(), 2024);
            sawLeapDay = true;
        }
        years << d.date().year();
    }
    QCOMPARE(years.size(), 3);
    QVERIFY(sawLeapDay);
    // Years given the wrong way round still bound the draw.
    const QDateTime swapped = common::getRandomDateInRange(end, start, rng);
    QVERIFY(swapped.date().year() >= 2023 && swapped.date().year() <= 2025);
    const QDateTime around = common::getRandomDate(rng);
    QVERIFY(qAbs(around.date().year() - QDate::currentDate().year()) <= 30);
}

void CommonTest::countAndSortCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << u"0金0木0水0火0土"_s;
    // Counts are 金 1, 木 2, 水 1, 火 0, 土 0. They are sorted from low to high, and equal counts keep
    // the order 金木水火土: 火 and 土, then 金 and 水, then 木.
    QTest::newRow("example") << u"金木木水"_s << u"0火0土1金1水2木"_s;
    QTest::newRow("other characters ignored") << u"甲木乙木丙火"_s << u"0金0水0土1火2木"_s;
    // The text runs 土火水木金, yet the result does not follow it: ties go by the fixed order, not by
    // first appearance.
    QTest::newRow("all equal keeps the order") << u"土火水木金"_s << u"1金1木1水1火1土"_s;
}

void CommonTest::countAndSortCharacters() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(common::countAndSortCharacters(text), expected);
}

QIWU_TEST_MAIN(CommonTest)
#include "common_test.moc"
