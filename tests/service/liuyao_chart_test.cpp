// The typed liuyao chart and the texts the screens show about when a reading
// was cast: the chart of a month and a day without any moment, the one "-" of
// a stored month and day, the list card's month and day, the date line.
#include "service/liuyao_chart.h"

#include <QtTest>

#include "support/test_registry.h"

#include "calendar/calendar_error.h"
#include "service/ai_liuyao.h"
#include "support/test_zone.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Built in local time before main runs, so its zone comes from the environment the process starts
// with.
const QDateTime kNoon(QDate(2000, 1, 1), QTime(12, 0), Qt::LocalTime);  // 丙子 month, 戊午 day
using Lines = QList<YaoType>;

// Sets just the two fields that say when a reading was cast. Either one or both may be empty, and
// the rest of the record keeps its defaults.
Liuyao caseOn(std::optional<QDateTime> date, std::optional<QString> ganZhiDate) {
    Liuyao record;
    record.date = date;
    record.ganZhiDate = ganZhiDate;
    return record;
}

}  // namespace

class LiuyaoChartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs this slot first and skips the tests if it fails, so a wrong zone is reported
    // once and not as a row of shifted days and hours.
    void initTestCase() {
        const QString zoneProblem = test::zoneFromEnvironmentProblem();
        QVERIFY2(zoneProblem.isEmpty(), qPrintable(zoneProblem));
    }

    // The typed chart is the chart JSON's: same texts line by line.
    void typedChartMatchesTheChartJson() {
        // The sixth line is the one moving line, which gives this chart a changed hexagram to
        // compare.
        const LiuyaoChart chart = AiLiuyao::chart(Lines{YaoType::shaoyang, YaoType::shaoyang, YaoType::shaoyang,
                                                        YaoType::shaoyang, YaoType::shaoyang, YaoType::laoyin},
                                                  kNoon);
        // The two calls take the lines in opposite orders: laoyin is last in the list above, while
        // its count 0 comes first here. Reordering one without the other would compare different
        // hexagrams.
        const OrderedJson json = AiLiuyao().fromCountsJson({0, 1, 1, 1, 1, 1}, kNoon);
        QCOMPARE(chart.originalTitle(), QString::fromStdString(json["originalTitle"].get<std::string>()));
        // Dereferencing is allowed because the moving line guarantees a changed title.
        QCOMPARE(*chart.changedTitle(), QString::fromStdString(json["changedTitle"].get<std::string>()));
        QCOMPARE(chart.month, u"丙子"_s);
        QCOMPARE(chart.day, u"戊午"_s);
        for (int i = 0; i < 6; ++i) {
            const LiuyaoChartLine& line = chart.linesBottomToTop[i];
            const OrderedJson& j = json["linesBottomToTop"][i];
            // Index 0 is the bottom line and has position 1, so position is the index plus one.
            QCOMPARE(line.position, i + 1);
            QCOMPARE(yaoTypeName(line.type), QString::fromStdString(j["type"].get<std::string>()));
            QCOMPARE(line.spirit, QString::fromStdString(j["spirit"].get<std::string>()));
            QCOMPARE(line.original, QString::fromStdString(j["original"].get<std::string>()));
            // A line without a changed text is an empty optional in one form and a JSON null in
            // the other. Both are mapped to "null" so that absence compares equal.
            QCOMPARE(line.changed.value_or(u"null"_s),
                     j["changed"].is_null() ? u"null"_s : QString::fromStdString(j["changed"].get<std::string>()));
            QCOMPARE(line.hidden.value_or(u"null"_s),
                     j["hidden"].is_null() ? u"null"_s : QString::fromStdString(j["hidden"].get<std::string>()));
            QCOMPARE(line.shi, j["shi"].get<bool>());
            QCOMPARE(line.ying, j["ying"].get<bool>());
        }
        // The top-first view reverses the order but leaves each line's own position as it was.
        QCOMPARE(chart.linesTopFirst().first().position, 6);
    }

    // A reading on a month and a day needs no moment at all.
    void monthAndDayWithoutMoment() {
        // The month is given as a bare branch, without a stem, and is kept as it was given.
        const LiuyaoChart chart = AiLiuyao::chart(Lines(6, YaoType::shaoyin), std::nullopt, u"寅"_s, u"甲子"_s);
        QCOMPARE(chart.month, u"寅"_s);
        // The ten days that start at 甲子 end at 癸酉, which leaves 戌 and 亥 without a day.
        QCOMPARE(chart.voidBranches, u"戌亥"_s);
        QCOMPARE(chart.main->name, u"坤"_s);
        // Six shaoyin lines hold nothing that moves, so there is no changed hexagram.
        QVERIFY(!chart.changed);
        // The stars are found from the month and day alone.
        QCOMPARE(chart.stars.size(), 13);
        // A month without its day is refused when there is no moment to work the day out from.
        QVERIFY_THROWS_EXCEPTION(AiLiuyaoArgumentError, AiLiuyao::chart(Lines(6, YaoType::shaoyin), std::nullopt,
                                                                        u"寅"_s, std::nullopt));
        // Five lines are refused even though the moment is complete.
        QVERIFY_THROWS_EXCEPTION(AiLiuyaoArgumentError, AiLiuyao::chart(Lines(5, YaoType::shaoyin), kNoon));
    }

    // A stored value must have exactly one dash with text on both sides. The month may be a branch
    // alone or a stem and branch.
    void splitGanZhiDate_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("month");  // empty: damaged
        QTest::addColumn<QString>("day");
        QTest::newRow("branch") << u"寅-甲子"_s << u"寅"_s << u"甲子"_s;
        QTest::newRow("stem-branch") << u"丙寅-甲子"_s << u"丙寅"_s << u"甲子"_s;
        QTest::newRow("no dash") << u"寅甲子"_s << QString() << QString();
        // A second dash is refused, not settled by splitting at the first or the last one.
        QTest::newRow("two dashes") << u"丙-寅-甲子"_s << QString() << QString();
        QTest::newRow("empty month") << u"-甲子"_s << QString() << QString();
        QTest::newRow("empty day") << u"寅-"_s << QString() << QString();
        QTest::newRow("empty") << QString() << QString() << QString();
    }
    void splitGanZhiDate() {
        QFETCH(QString, stored);
        QFETCH(QString, month);
        QFETCH(QString, day);
        const auto parts = liuyao_chart::splitGanZhiDate(stored);
        // An empty month in the row stands for a refused value, so presence is checked first and
        // the parts are read just when they exist.
        QCOMPARE(parts.has_value(), !month.isEmpty());
        if (parts) {
            QCOMPARE(parts->first, month);
            QCOMPARE(parts->second, day);
        }
    }

    // The values are wrapped in optional explicitly because a row's value must have exactly the
    // type its column was declared with.
    void castingDay_data() {
        QTest::addColumn<std::optional<QDateTime>>("date");
        QTest::addColumn<std::optional<QString>>("ganZhiDate");
        QTest::addColumn<QString>("shown");  // empty: none
        QTest::newRow("a moment") << std::optional<QDateTime>(kNoon) << std::optional<QString>() << u"丙子月戊午日"_s;
        // The day moves on from 戊午 to 己未 before midnight, while the month stays 丙子.
        QTest::newRow("23:30 is the next day")
            << std::optional<QDateTime>(QDateTime(QDate(2000, 1, 1), QTime(23, 30), Qt::LocalTime))
            << std::optional<QString>() << u"丙子月己未日"_s;
        // Without a moment the stored parts are shown as they are, so the month appears without a
        // stem.
        QTest::newRow("month and day") << std::optional<QDateTime>() << std::optional<QString>(u"卯-丙子"_s)
                                       << u"卯月丙子日"_s;
        // A stored value that cannot be split shows nothing, not its raw text.
        QTest::newRow("damaged") << std::optional<QDateTime>() << std::optional<QString>(u"卯丙子"_s) << QString();
        QTest::newRow("neither") << std::optional<QDateTime>() << std::optional<QString>() << QString();
    }
    void castingDay() {
        QFETCH(std::optional<QDateTime>, date);
        QFETCH(std::optional<QString>, ganZhiDate);
        QFETCH(QString, shown);
        QCOMPARE(liuyao_chart::castingDay(caseOn(date, ganZhiDate)).value_or(QString()), shown);
    }

    void dateLine() {
        // The year is still 己卯 because 1 January comes before the start of spring. 戊午 is the hour
        // here: a 戊 day opens with 壬子, and noon falls in the seventh hour. The day happens to have
        // the same pair.
        QCOMPARE(liuyao_chart::dateLine(kNoon), u"2000-01-01 12:00  星期六  己卯年 戊午时"_s);
        // The year 10000 raises the calendar's own error, so a caller gets no half-filled line.
        QVERIFY_THROWS_EXCEPTION(calendar::CalendarError,
                                 liuyao_chart::dateLine(QDateTime(QDate(10000, 1, 1), QTime(0, 0))));
    }
};

QIWU_TEST_MAIN(LiuyaoChartTest)
#include "liuyao_chart_test.moc"
