/*
 * Checks the JSON chart that AiLiuyao builds from six coin counts. Fixed counts and a fixed time
 * go into fromCounts, the text is parsed back, and single fields or whole columns of the six lines
 * are compared with known values. Random draws are tested apart: once with a seeded source and a
 * fixed clock, so that the result can be recomputed, and once statistically. Counts and lines run
 * from the bottom line up, while the hexagram codes are written from the top line down, which is
 * easy to mix up when adding rows.
 */
#include "service/ai_liuyao.h"

#include <QtTest>

#include "support/test_registry.h"

#include "support/test_zone.h"
#include <array>

#include "utils/gua_repository.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

// Local time, so the wall clock shows 12:00 in whatever zone the run uses and the expected month
// and day hold there too. Only the UTC offset differs between zones.
const QDateTime kCastNoon(QDate(2000, 1, 1), QTime(12, 0), Qt::LocalTime);  // a 戊午 day of the 丙子 month

// Malformed text makes parse throw, which fails the calling test.
OrderedJson parsedChart(const QString& text) { return OrderedJson::parse(text.toStdString()); }

// OrderedJson keeps its keys in the order they were written, so the returned list can be compared
// for order as well as content.
QStringList liuyaoKeys(const OrderedJson& object) {
    QStringList keys;
    for (const auto& [key, value] : object.items()) keys.append(QString::fromStdString(key));
    return keys;
}

// get throws when the value is not a string, null included, so use this only on fields that must
// hold text.
QString textOf(const OrderedJson& v) { return QString::fromStdString(v.get<std::string>()); }

// Reads one field across the lines, bottom line first, as text so that a single QStringList can
// state the expectation. The key must exist in every line, because operator[] on a const value
// adds nothing. Numeric fields such as "position" do not work here.
QStringList column(const OrderedJson& chart, const char* key) {
    QStringList out;
    for (const auto& line : chart["linesBottomToTop"]) {
        // Null and booleans have to be sorted out before textOf, which would throw on them.
        out.append(line[key].is_null() ? u"null"_s : line[key].is_boolean() ? (line[key].get<bool>() ? u"true"_s : u"false"_s) : textOf(line[key]));
    }
    return out;
}

}  // namespace

// Qt Test runs the private slots in the order declared, after initTestCase. A slot ending in _data
// supplies the rows for the slot of the same name, which then runs once for each row.
class AiLiuyaoTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keysInOrder();
    void countsToHexagrams_data();
    void countsToHexagrams();
    void lineDetails();
    void badCounts_data();
    void badCounts();
    void givenMonthAndDay();
    void badMonthOrDay_data();
    void badMonthOrDay();
    void lateNightCast();
    void utcCast();
    void title();
    void castUsesSourceAndClock();
    void coinsAreFair();
};

void AiLiuyaoTest::initTestCase() {
    // Runs in the zone the environment names (UTC, Asia/Shanghai, America/New_York).
    const QString zoneProblem = test::zoneFromEnvironmentProblem();
    QVERIFY2(zoneProblem.isEmpty(), qPrintable(zoneProblem));
}

void AiLiuyaoTest::keysInOrder() {
    const AiLiuyao builder;
    const QString text = builder.fromCounts({3, 0, 2, 1, 1, 1}, kCastNoon);
    QVERIFY(!text.contains(u' ') && text.contains(u"天雷无妄"_s));
    const OrderedJson chart = parsedChart(text);
    QCOMPARE(liuyaoKeys(chart),
             (QStringList{u"kind"_s, u"originalName"_s, u"changedName"_s, u"method"_s, u"time"_s,
                          u"utcOffsetMinutes"_s, u"month"_s, u"day"_s, u"void"_s, u"original"_s,
                          u"originalTitle"_s, u"changedTitle"_s, u"originalCode"_s, u"changed"_s,
                          u"changedCode"_s, u"palace"_s, u"countsBottomToTop"_s, u"linesBottomToTop"_s}));
    QCOMPARE(liuyaoKeys(chart["linesBottomToTop"][0]),
             (QStringList{u"position"_s, u"type"_s, u"moving"_s, u"spirit"_s, u"original"_s, u"changed"_s,
                          u"shi"_s, u"ying"_s, u"hidden"_s}));
    QCOMPARE(chart["kind"], "liuyao");
    QCOMPARE(chart["method"], "程序模拟三枚铜钱，独立摇六次");
    QCOMPARE(chart["time"], "2000-01-01T12:00:00.000");
    // The local zone's offset: 480 on users' machines in China.
    QCOMPARE(chart["utcOffsetMinutes"], kCastNoon.offsetFromUtc() / 60);
    QCOMPARE(chart["month"], "丙子");
    QCOMPARE(chart["day"], "戊午");
    // 戊午 lies in the ten days that start at 甲寅 and end at 癸亥. The two branches those ten days do
    // not reach are 子 and 丑.
    QCOMPARE(chart["void"], "子丑");
}

void AiLiuyaoTest::countsToHexagrams_data() {
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QString>("originalCode");
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("changedCode");  // empty: still
    QTest::addColumn<QString>("changed");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QStringList>("moving");
    QTest::newRow("all young yang") << QList<int>{1, 1, 1, 1, 1, 1} << u"111111"_s << u"乾为天"_s << QString()
                                    << QString() << QStringList(6, u"shaoyang"_s) << QStringList(6, u"false"_s);
    QTest::newRow("3,0,2,1,1,1") << QList<int>{3, 0, 2, 1, 1, 1} << u"111001"_s << u"天雷无妄"_s << u"111010"_s
                                 << u"天水讼"_s
                                 << QStringList{u"laoyang"_s, u"laoyin"_s, u"shaoyin"_s, u"shaoyang"_s,
                                                u"shaoyang"_s, u"shaoyang"_s}
                                 << QStringList{u"true"_s, u"true"_s, u"false"_s, u"false"_s, u"false"_s, u"false"_s};
    QTest::newRow("all old yin") << QList<int>{0, 0, 0, 0, 0, 0} << u"000000"_s << u"坤为地"_s << u"111111"_s
                                 << u"乾为天"_s << QStringList(6, u"laoyin"_s) << QStringList(6, u"true"_s);
}

void AiLiuyaoTest::countsToHexagrams() {
    QFETCH(QList<int>, counts);
    QFETCH(QString, originalCode);
    QFETCH(QString, original);
    QFETCH(QString, changedCode);
    QFETCH(QString, changed);
    QFETCH(QStringList, types);
    QFETCH(QStringList, moving);
    const OrderedJson chart = parsedChart(AiLiuyao().fromCounts(counts, kCastNoon));
    QCOMPARE(textOf(chart["originalCode"]), originalCode);
    QCOMPARE(textOf(chart["original"]), original);
    // The short name is compared with the repository's entry for the same code, while "original"
    // above is the full name. The code must be one the repository knows, since the result is
    // dereferenced.
    QCOMPARE(textOf(chart["originalName"]), GuaRepository::getGuaByCode(originalCode)->name);
    QCOMPARE(chart["countsBottomToTop"], OrderedJson(std::vector<int>(counts.begin(), counts.end())));
    QCOMPARE(column(chart, "type"), types);
    QCOMPARE(column(chart, "moving"), moving);
    // With no old line there is no second hexagram. The keys stay in the chart but hold null, so
    // readers can rely on their presence.
    if (changedCode.isEmpty()) {
        for (const char* key : {"changedName", "changedTitle", "changed", "changedCode"}) {
            QVERIFY2(chart[key].is_null(), key);
        }
        QCOMPARE(column(chart, "changed"), QStringList(6, u"null"_s));
    } else {
        QCOMPARE(textOf(chart["changedCode"]), changedCode);
        QCOMPARE(textOf(chart["changed"]), changed);
        QCOMPARE(textOf(chart["changedName"]), GuaRepository::getGuaByCode(changedCode)->name);
        // In the row 3,0,2,1,1,1 only two lines move, yet all six must have an entry for the
        // second hexagram.
        QVERIFY(!column(chart, "changed").contains(u"null"_s));  // every line, moving or not
    }
}

// 天风姤 changing into 乾为天: na jia and relatives of both, 世 on line 1,
// 应 on line 4, and the hidden lines of its pure palace hexagram 乾 under the
// three lines that differ from it.
void AiLiuyaoTest::lineDetails() {
    // The leading 0 is old yin on the bottom line. It flips to yang and leaves six yang lines.
    const OrderedJson chart = parsedChart(AiLiuyao().fromCounts({0, 1, 1, 1, 1, 1}, kCastNoon));
    QCOMPARE(chart["original"], "天风姤");
    QCOMPARE(chart["palace"], "乾宫");
    QCOMPARE(chart["originalTitle"], "乾宫:天风姤");
    QCOMPARE(chart["changedTitle"], "乾宫:乾为天(六冲)");
    // Relatives are measured against the palace element, metal for 乾. Earth feeds metal and is 父母,
    // water comes from it and is 子孙, metal itself is 兄弟, and fire overcomes it and is 官鬼.
    QCOMPARE(column(chart, "original"), (QStringList{u"父母丑土"_s, u"子孙亥水"_s, u"兄弟酉金"_s, u"官鬼午火"_s,
                                                     u"兄弟申金"_s, u"父母戌土"_s}));
    QCOMPARE(column(chart, "changed"), (QStringList{u"子孙子水"_s, u"妻财寅木"_s, u"父母辰土"_s, u"官鬼午火"_s,
                                                    u"兄弟申金"_s, u"父母戌土"_s}));
    QCOMPARE(column(chart, "shi"), (QStringList{u"true"_s, u"false"_s, u"false"_s, u"false"_s, u"false"_s, u"false"_s}));
    QCOMPARE(column(chart, "ying"), (QStringList{u"false"_s, u"false"_s, u"false"_s, u"true"_s, u"false"_s, u"false"_s}));
    // The first three entries equal those of "changed" because the changed hexagram here happens
    // to be 乾 itself.
    QCOMPARE(column(chart, "hidden"), (QStringList{u"子孙子水"_s, u"妻财寅木"_s, u"父母辰土"_s, u"null"_s, u"null"_s,
                                                   u"null"_s}));
    // 戊 day: the spirits start at 勾陈.
    QCOMPARE(column(chart, "spirit"), (QStringList{u"勾陈"_s, u"螣蛇"_s, u"白虎"_s, u"玄武"_s, u"青龙"_s, u"朱雀"_s}));
}

// Both wrong lengths and both ends of the range are covered. The -1 stands last, so a check that
// stops early would miss it. The 7s are the traditional 6–9 line values, which must be refused and
// not converted.
void AiLiuyaoTest::badCounts_data() {
    QTest::addColumn<QList<int>>("counts");
    QTest::newRow("five values") << QList<int>{1, 1, 1, 1, 1};
    QTest::newRow("seven values") << QList<int>{1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("a 4") << QList<int>{1, 1, 4, 1, 1, 1};
    QTest::newRow("a -1") << QList<int>{1, 1, 1, 1, 1, -1};
    QTest::newRow("line values") << QList<int>{7, 7, 7, 7, 7, 7};
}

void AiLiuyaoTest::badCounts() {
    QFETCH(QList<int>, counts);
    try {
        AiLiuyao().fromCounts(counts, kCastNoon);
        // Reached only if nothing was thrown. An exception of another type is not caught below and
        // also fails the test.
        QFAIL("counts accepted");
    } catch (const AiLiuyaoArgumentError& e) {
        QCOMPARE(e.message(), u"需要六个 0–3 的阳面数"_s);
    }
}

// The noon cast alone would give 丙子 and 戊午, so the values expected here can only come from the
// options. Void branches and spirits must follow the given day, while "time" still shows the
// moment passed in.
void AiLiuyaoTest::givenMonthAndDay() {
    AiLiuyaoOptions options;
    options.ganzhiMonth = u"寅"_s;
    options.ganzhiDay = u"庚午"_s;
    options.method = u"已保存案例"_s;
    const OrderedJson chart = parsedChart(AiLiuyao().fromCounts({1, 1, 1, 1, 1, 1}, kCastNoon, options));
    QCOMPARE(chart["month"], "寅");
    QCOMPARE(chart["day"], "庚午");
    // 庚午 belongs to the ten days from 甲子 to 癸酉, which leave out 戌 and 亥.
    QCOMPARE(chart["void"], "戌亥");
    QCOMPARE(chart["time"], "2000-01-01T12:00:00.000");
    QCOMPARE(chart["method"], "已保存案例");
    QCOMPARE(column(chart, "spirit"), (QStringList{u"白虎"_s, u"玄武"_s, u"青龙"_s, u"朱雀"_s, u"勾陈"_s, u"螣蛇"_s}));

    // The month may be a bare branch or a full pair, and either is returned as given.
    options.ganzhiMonth = u"丙寅"_s;
    QCOMPARE(parsedChart(AiLiuyao().fromCounts({1, 1, 1, 1, 1, 1}, kCastNoon, options))["month"], "丙寅");
}

// A day outside the sixty (甲丑) or a month that is neither a branch nor one
// of the sixty would chart spirits and void branches of no real day.
void AiLiuyaoTest::badMonthOrDay_data() {
    // Each row spoils one field and keeps the other valid, so the exception can be traced to that
    // field. 甲丑 is no day because stem 1 and branch 2 differ in parity, and the sixty pair odd
    // with odd and even with even.
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("day");
    QTest::newRow("day 甲丑") << u"寅"_s << u"甲丑"_s;
    QTest::newRow("day a branch") << u"寅"_s << u"子"_s;
    QTest::newRow("month 甲丑") << u"甲丑"_s << u"甲子"_s;
    QTest::newRow("month two branches") << u"子丑"_s << u"甲子"_s;
    // An empty month that was set is refused. It does not fall back to the month of the cast time.
    QTest::newRow("month empty") << QString() << u"甲子"_s;
    QTest::newRow("month a stem") << u"甲"_s << u"甲子"_s;
}

void AiLiuyaoTest::badMonthOrDay() {
    QFETCH(QString, month);
    QFETCH(QString, day);
    AiLiuyaoOptions options;
    options.ganzhiMonth = month;
    options.ganzhiDay = day;
    QVERIFY_THROWS_EXCEPTION(AiLiuyaoArgumentError, AiLiuyao().fromCounts({1, 1, 1, 1, 1, 1}, kCastNoon, options));
}

// From 23:00 the day is the next day's, and so are the spirits.
void AiLiuyaoTest::lateNightCast() {
    const OrderedJson chart = parsedChart(
        AiLiuyao().fromCounts({1, 1, 1, 1, 1, 1}, QDateTime(QDate(2000, 1, 1), QTime(23, 30), Qt::LocalTime)));
    QCOMPARE(chart["time"], "2000-01-01T23:30:00.000");
    QCOMPARE(chart["day"], "己未");
    // 己未 follows 戊午 within the same ten days, so the void branches stay while the first spirit
    // moves on from 勾陈 to 螣蛇.
    QCOMPARE(chart["void"], "子丑");
    QCOMPARE(chart["linesBottomToTop"][0]["spirit"], "螣蛇");
}

// A UTC time keeps its "Z" and is read on the UTC clock: 20:00 UTC is already
// the next morning in Shanghai, but the chart stays on the 戊午 day.
void AiLiuyaoTest::utcCast() {
    const OrderedJson chart =
        parsedChart(AiLiuyao().fromCounts({1, 1, 1, 1, 1, 1}, QDateTime(QDate(2000, 1, 1), QTime(20, 0), Qt::UTC)));
    QCOMPARE(chart["time"], "2000-01-01T20:00:00.000Z");
    QCOMPARE(chart["utcOffsetMinutes"], 0);
    QCOMPARE(chart["day"], "戊午");
    QCOMPARE(chart["month"], "丙子");
}

void AiLiuyaoTest::title() {
    // No AiLiuyao is built in this test, so the repository instance is requested here before the
    // static lookups.
    GuaRepository::getInstance();
    // Codes start at the top line: 011111 has its yin line on top. Read from the bottom, the same
    // digits would be 天风姤. This hexagram has no suffix, the next one shows a suffix in brackets.
    QCOMPARE(AiLiuyao::title(*GuaRepository::getGuaByCode(u"011111"_s)), u"坤宫:泽天夬"_s);
    QCOMPARE(AiLiuyao::title(*GuaRepository::getGuaByCode(u"111010"_s)), u"离宫:天水讼(游魂)"_s);
}

void AiLiuyaoTest::castUsesSourceAndClock() {
    QRandomGenerator source(20240301);
    const QDateTime clock(QDate(2024, 3, 1), QTime(9, 15), Qt::LocalTime);
    // The builder gets a pointer to the source and a clock that captures by reference, so both are
    // declared before it and outlive it.
    const AiLiuyao builder(&source, [&] { return clock; });
    const OrderedJson chart = parsedChart(builder.cast());

    // A second generator with the same seed repeats the draws. This fixes the way cast uses its
    // source: three bounded(2) calls for each line, from the bottom up, with 1 counting as yang.
    // Any extra draw or other order of lines shifts the sequence and fails the comparison.
    QRandomGenerator reference(20240301);
    std::vector<int> expected;
    for (int line = 0; line < 6; ++line) {
        int yang = 0;
        for (int coin = 0; coin < 3; ++coin) yang += int(reference.bounded(2u));
        expected.push_back(yang);
    }
    QCOMPARE(chart["countsBottomToTop"], OrderedJson(expected));
    QCOMPARE(chart["time"], "2024-03-01T09:15:00.000");
    QCOMPARE(chart["method"], "程序模拟三枚铜钱，独立摇六次");
}

// The secure source: over many casts each coin shows yang about half the
// time, and each line's count follows three independent fair coins
// (1/8, 3/8, 3/8, 1/8) at every position. Bounds are six standard deviations.
void AiLiuyaoTest::coinsAreFair() {
    const AiLiuyao builder;
    constexpr int kCasts = 20000;
    std::array<std::array<int, 4>, 6> perLine{};
    qint64 yangFaces = 0;
    for (int i = 0; i < kCasts; ++i) {
        const QList<int> counts = builder.drawCounts();
        // Checked before the loop below indexes six entries.
        QCOMPARE(counts.size(), 6);
        for (int line = 0; line < 6; ++line) {
            // The count itself is the second index, so this relies on drawCounts returning 0 to 3;
            // std::array does not check the index.
            ++perLine[line][counts[line]];
            yangFaces += counts[line];
        }
    }
    const double coins = 18.0 * kCasts;
    // With 360000 coins one standard deviation is about 0.00083, so the yang share must lie within
    // about 0.495 to 0.505.
    QVERIFY2(qAbs(yangFaces / coins - 0.5) < 6 * std::sqrt(0.25 / coins),
             qPrintable(u"yang share %1"_s.arg(yangFaces / coins)));
    const double p[4] = {1 / 8.0, 3 / 8.0, 3 / 8.0, 1 / 8.0};
    // Each position is judged alone, so a bias in one line cannot be evened out by the others. The
    // allowed distance is about 0.014 for a share of 1/8 and 0.021 for 3/8.
    for (int line = 0; line < 6; ++line) {
        for (int c = 0; c < 4; ++c) {
            const double share = perLine[line][c] / double(kCasts);
            QVERIFY2(qAbs(share - p[c]) < 6 * std::sqrt(p[c] * (1 - p[c]) / kCasts),
                     qPrintable(u"line %1 count %2 share %3"_s.arg(line + 1).arg(c).arg(share)));
        }
    }
}

QIWU_TEST_GUILESS_MAIN(AiLiuyaoTest)
#include "ai_liuyao_test.moc"
