/*
 * Checks the JSON charts that ChartEngine produces from a hexagram cast, from birth data and from
 * saved cases, along with the record ids it issues. Helpers build a request or record, the
 * engine's text is parsed with its key order kept, and the slots compare values, the trailing keys
 * or the whole form. Refused input is compared by the sentence of the AiRequestException. The last
 * issued id is shared by the whole process, so the id checks start from an id taken at that moment
 * and not from a fixed number.
 */
#include "service/chart_engine.h"

#include <QtTest>

#include "support/test_registry.h"

#include "support/test_zone.h"
#include <set>
#include <thread>

#include "service/ai_chart.h"
#include "service/ai_request_exception.h"
#include "service/chart_engine_internal.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

// OrderedJson keeps the keys as they were written, which the key order checks depend on. Malformed
// text throws and fails the slot.
OrderedJson parse(const QString& text) { return OrderedJson::parse(text.toStdString()); }

QStringList chartKeys(const OrderedJson& object) {
    QStringList keys;
    for (const auto& [key, value] : object.items()) keys.append(QString::fromStdString(key));
    return keys;
}

// Slots that check what the engine appends look only at this tail. The builder's keys before it
// are covered by chartForm.
QStringList lastKeys(const OrderedJson& object, int n) { return chartKeys(object).mid(chartKeys(object).size() - n); }

// The chart is const, so operator[] needs the key to exist; it does not insert a missing one.
// Reals would convert to int without complaint here, which is why chartForm checks number types
// separately.
std::vector<int> counts(const OrderedJson& chart) { return chart["countsBottomToTop"].get<std::vector<int>>(); }

// The sentence of the AiRequestException that `f` throws.
QString refusal(const std::function<void()>& f) {
    // Only AiRequestException counts as a refusal. An exception of another type passes through and
    // fails the slot.
    try {
        f();
    } catch (const AiRequestException& e) {
        return e.message();
    }
    // Stands in for a sentence when nothing was thrown, so a table can mix accepted and refused
    // rows and compare them in one way.
    return u"<accepted>"_s;
}

// Starts from a complete solar birth, 1990-05-17 08:05, and applies the given changes, so a row
// states only what differs from valid input.
OrderedJson birthData(std::initializer_list<std::pair<const std::string, OrderedJson>> extra = {}) {
    OrderedJson data = {{"year", 1990}, {"month", 5}, {"day", 17}, {"hour", 8}, {"minute", 5}, {"gender", 1}};
    for (const auto& [k, v] : extra) {
        // A discarded value asks for the key to be left out. Null cannot serve as that signal
        // because a key holding null is an input under test.
        if (v.is_discarded()) {
            data.erase(k);
        } else {
            data[k] = v;
        }
    }
    return data;
}

// Passed as a value to birthData to drop a key, as in the "year missing" row.
const OrderedJson kRemove = OrderedJson(OrderedJson::value_t::discarded);

// The form of a JSON value: its keys in order with the type of each value,
// integers told apart from reals (nlohmann's == holds 480.0 equal to 480).
// An array shows the distinct forms of its elements in first-seen order.
QString form(const OrderedJson& v) {
    switch (v.type()) {
    case OrderedJson::value_t::null: return u"null"_s;
    case OrderedJson::value_t::boolean: return u"bool"_s;
    case OrderedJson::value_t::number_integer:
    // The parser stores 480 as unsigned and -300 as signed. Both must read as int, or
    // utcOffsetMinutes would change form with the zone the tests run in.
    case OrderedJson::value_t::number_unsigned: return u"int"_s;
    case OrderedJson::value_t::number_float: return u"real"_s;
    case OrderedJson::value_t::string: return u"text"_s;
    case OrderedJson::value_t::array: {
        // Repeated forms are listed once, so [1, 2, 3] gives [int] and [1, "a", 2] gives
        // [int|text], whatever the length. An empty array gives [].
        QStringList seen;
        for (const auto& item : v) {
            const QString f = form(item);
            if (!seen.contains(f)) seen.append(f);
        }
        return u"["_s + seen.join(u'|') + u"]"_s;
    }
    case OrderedJson::value_t::object: {
        QStringList parts;
        for (const auto& [key, value] : v.items()) parts.append(QString::fromStdString(key) + u':' + form(value));
        return u"{"_s + parts.join(u',') + u"}"_s;
    }
    default: return u"?"_s;
    }
}

// Leaves both date and ganZhiDate unset. A caller has to set one of them before fromCase will
// chart the record.
Liuyao savedLiuyao() {
    Liuyao record;
    record.id = 12;
    record.question = u"问财"_s;
    record.zhuaGua = u"姤"_s;
    record.bianGua = u"乾"_s;
    // Top line first: 天风姤 with its bottom line moving.
    record.yaoList = {YaoType::shaoyang, YaoType::shaoyang, YaoType::shaoyang,
                      YaoType::shaoyang, YaoType::shaoyang, YaoType::laoyin};
    record.createdAt = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::LocalTime);
    record.summary = u"看涨"_s;
    record.tags = QStringList{u"财"_s};
    return record;
}

}  // namespace

class ChartEngineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void lineValues_data();
    void lineValues();
    void castRefusals_data();
    void castRefusals();
    void namedHexagrams_data();
    void namedHexagrams();
    void randomCasts();
    void castAppendsIdentity();

    void baziRefusals_data();
    void baziRefusals();
    void baziAccepted_data();
    void baziAccepted();

    void baziCase();
    void liuyaoCase();
    void dateOnlyLiuyaoCase();
    void dateOnlyRefusals_data();
    void dateOnlyRefusals();
    void damagedLiuyaoCase();
    void yearsOutsideTheChartedOnesAreRefused_data();
    void yearsOutsideTheChartedOnesAreRefused();

    void chartForm_data();
    void chartForm();

    void recordIdsWithinOneMicrosecond();
    void recordIdsAcrossThreads();
    void givenRecordIdKept();
};

void ChartEngineTest::initTestCase() {
    // Runs in the zone the environment names (UTC, Asia/Shanghai, America/New_York).
    const QString zoneProblem = test::zoneFromEnvironmentProblem();
    QVERIFY2(zoneProblem.isEmpty(), qPrintable(zoneProblem));
}

// ---- castLiuyao ------------------------------------------------------------

void ChartEngineTest::lineValues_data() {
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<std::vector<int>>("expected");
    QTest::addColumn<QList<int>>("moving");
    // Each value is stored less six, so 9, 8, 7, 6 become 3, 2, 1, 0. The 9 in position 1 and the
    // 6 in position 4 are the moving lines.
    QTest::newRow("9,8,7,6,7,8") << QList<int>{9, 8, 7, 6, 7, 8} << std::vector<int>{3, 2, 1, 0, 1, 2}
                                 << QList<int>{1, 4};
    // Input already in the range 0 to 3 passes through unchanged. The 3 and the 0 are the moving
    // ones, just as 9 and 6 are.
    QTest::newRow("coin counts kept") << QList<int>{3, 0, 2, 1, 1, 1} << std::vector<int>{3, 0, 2, 1, 1, 1}
                                      << QList<int>{1, 2};
    QTest::newRow("all 6") << QList<int>{6, 6, 6, 6, 6, 6} << std::vector<int>{0, 0, 0, 0, 0, 0}
                           << QList<int>{1, 2, 3, 4, 5, 6};
}

void ChartEngineTest::lineValues() {
    QFETCH(QList<int>, values);
    QFETCH(std::vector<int>, expected);
    QFETCH(QList<int>, moving);
    const OrderedJson chart = parse(ChartEngine().castLiuyao({.countsBottomToTop = values}));
    QCOMPARE(counts(chart), expected);
    // Positions are gathered in array order, so this also checks that the lines are listed from
    // the bottom up.
    QList<int> movingNow;
    for (const auto& line : chart["linesBottomToTop"]) {
        if (line["moving"].get<bool>()) movingNow.append(line["position"].get<int>());
    }
    QCOMPARE(movingNow, moving);
    QCOMPARE(chart["method"], "手动录入六爻");
}

void ChartEngineTest::castRefusals_data() {
    QTest::addColumn<LiuyaoCastRequest>("request");
    QTest::addColumn<QString>("sentence");
    using R = LiuyaoCastRequest;
    using L = QList<int>;
    QTest::newRow("five values") << R{.countsBottomToTop = L{7, 7, 7, 7, 7}} << u"请按初爻到上爻提供六个爻值。"_s;
    // 6 and 7 belong to one notation and 0 to 3 to the other. Each number would be valid alone,
    // but a cast may not mix the two.
    QTest::newRow("mixed kinds") << R{.countsBottomToTop = L{6, 7, 0, 1, 2, 3}} << u"六个爻值须统一使用 6、7、8、9。"_s;
    QTest::newRow("a 10") << R{.countsBottomToTop = L{7, 7, 7, 7, 7, 10}} << u"六个爻值须统一使用 6、7、8、9。"_s;
    // The sentence quotes the name exactly as given, including its surrounding blanks.
    QTest::newRow("unknown name") << R{.originalName = u" 火星卦 "_s, .movingLines = L{}}
                                  << u"无法识别卦名“ 火星卦 ”，请核对本卦和变卦。"_s;
    QTest::newRow("unknown changed name") << R{.originalName = u"姤"_s, .changedName = u"无此"_s}
                                          << u"无法识别卦名“无此”，请核对本卦和变卦。"_s;
    QTest::newRow("moving line 7") << R{.originalName = u"姤"_s, .movingLines = L{7}}
                                   << u"动爻须为初爻到上爻的 1–6，不能重复；静卦传空列表。"_s;
    QTest::newRow("moving line twice") << R{.originalName = u"姤"_s, .movingLines = L{2, 2}}
                                       << u"动爻须为初爻到上爻的 1–6，不能重复；静卦传空列表。"_s;
    // A random request does not fill in partial information. Here random is set, yet the cast is
    // refused until the main hexagram or six values are given.
    QTest::newRow("changed alone") << R{.changedName = u"乾"_s, .random = true}
                                   << u"请补充本卦或完整的六个爻值，不能随机补齐。"_s;
    QTest::newRow("moving lines alone") << R{.movingLines = L{1}} << u"请补充本卦或完整的六个爻值，不能随机补齐。"_s;
    QTest::newRow("nothing") << R{} << u"请提供本卦、变卦或六爻信息；需要随机起卦时请明确说明。"_s;
    QTest::newRow("question only") << R{.question = u"问财"_s}
                                   << u"请提供本卦、变卦或六爻信息；需要随机起卦时请明确说明。"_s;
    // Random does not help here either: the main hexagram alone leaves open which lines move.
    QTest::newRow("main alone") << R{.originalName = u"姤"_s, .random = true}
                                << u"已收到本卦，请补充变卦或动爻；若无动爻，请说明是静卦。"_s;
    // An empty list states that no line moves, which is different from leaving movingLines out. 姤
    // turns into 乾 only if its bottom line moves, so the two statements conflict.
    QTest::newRow("one moving line too few") << R{.originalName = u"姤"_s, .changedName = u"乾"_s, .movingLines = L{}}
                                             << u"本卦、变卦、动爻或六爻数值相互矛盾，请核对后再排盘。"_s;
    QTest::newRow("one moving line too many")
        << R{.originalName = u"姤"_s, .changedName = u"乾"_s, .movingLines = L{1, 2}}
        << u"本卦、变卦、动爻或六爻数值相互矛盾，请核对后再排盘。"_s;
    // An 8 at the bottom under five 7s is a yin line below five yang lines, which is 姤 and not 乾.
    QTest::newRow("values against main") << R{.originalName = u"乾"_s, .countsBottomToTop = L{8, 7, 7, 7, 7, 7}}
                                         << u"本卦、变卦、动爻或六爻数值相互矛盾，请核对后再排盘。"_s;
    // Six 7s are 乾 with nothing moving, so the changed hexagram would be 乾 again and cannot be 坤.
    QTest::newRow("values against changed") << R{.changedName = u"坤"_s, .countsBottomToTop = L{7, 7, 7, 7, 7, 7}}
                                            << u"本卦、变卦、动爻或六爻数值相互矛盾，请核对后再排盘。"_s;
    QTest::newRow("values against moving") << R{.countsBottomToTop = L{9, 7, 7, 7, 7, 7}, .movingLines = L{2}}
                                           << u"本卦、变卦、动爻或六爻数值相互矛盾，请核对后再排盘。"_s;
    // The time is present but invalid. It has to be refused and not replaced by the current clock,
    // which is used only when no time is given.
    QTest::newRow("invalid time") << R{.countsBottomToTop = L{7, 7, 7, 7, 7, 7}, .time = QDateTime()}
                                  << u"起卦时间无效，请核对后重试。"_s;
}

void ChartEngineTest::castRefusals() {
    QFETCH(LiuyaoCastRequest, request);
    QFETCH(QString, sentence);
    QCOMPARE(refusal([&] { ChartEngine().castLiuyao(request); }), sentence);
}

void ChartEngineTest::namedHexagrams_data() {
    QTest::addColumn<LiuyaoCastRequest>("request");
    QTest::addColumn<std::vector<int>>("expected");
    using R = LiuyaoCastRequest;
    using L = QList<int>;
    // 姤 has a yin line at the bottom and yang above. With nothing moving these are 8 and five 7s,
    // stored as 2 and five 1s.
    QTest::newRow("main, still") << R{.originalName = u"姤"_s, .movingLines = L{}} << std::vector<int>{2, 1, 1, 1, 1, 1};
    // The longer name finds the same hexagram as 姤. Moving its bottom yin line turns the 8 into a
    // 6, stored as 0.
    QTest::newRow("full name with 卦 and 宫") << R{.originalName = u"天风姤卦"_s, .movingLines = L{1}}
                                            << std::vector<int>{0, 1, 1, 1, 1, 1};
    // The moving lines are derived by comparing the two hexagrams. 乾 and 姤 differ only at the
    // bottom, so that yang line becomes a 9, stored as 3.
    QTest::newRow("main and changed") << R{.originalName = u"乾"_s, .changedName = u"姤"_s}
                                      << std::vector<int>{3, 1, 1, 1, 1, 1};
    QTest::newRow("all three agree") << R{.originalName = u"乾宫"_s, .changedName = u"姤"_s, .movingLines = L{1}}
                                     << std::vector<int>{3, 1, 1, 1, 1, 1};
    // The values already settle the cast, and the names only have to agree: the bottom 6 is a
    // moving yin line, which takes 姤 to 乾.
    QTest::newRow("values and names agree")
        << R{.originalName = u"姤"_s, .changedName = u"乾"_s, .countsBottomToTop = L{6, 7, 7, 7, 7, 7}}
        << std::vector<int>{0, 1, 1, 1, 1, 1};
}

void ChartEngineTest::namedHexagrams() {
    QFETCH(LiuyaoCastRequest, request);
    QFETCH(std::vector<int>, expected);
    const OrderedJson chart = parse(ChartEngine().castLiuyao(request));
    QCOMPARE(counts(chart), expected);
    // Naming a hexagram decides the method text, even in the row that also supplies all six
    // values.
    QCOMPARE(chart["method"], "按指定卦象排盘");
}

void ChartEngineTest::randomCasts() {
    const QDateTime given(QDate(2024, 3, 1), QTime(9, 15), Qt::LocalTime);
    // Values win over a random request.
    const OrderedJson valued =
        parse(ChartEngine().castLiuyao({.countsBottomToTop = QList<int>{7, 7, 7, 7, 7, 7}, .random = true}));
    QCOMPARE(counts(valued), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    QCOMPARE(valued["method"], "手动录入六爻");

    // Random lines at the given time.
    QRandomGenerator source(7);
    const ChartEngine seeded(std::make_shared<const AiLiuyao>(&source));
    const OrderedJson timed = parse(seeded.castLiuyao({.random = true, .time = given}));
    QCOMPARE(timed["time"], "2024-03-01T09:15:00.000");
    QCOMPARE(timed["method"], "程序模拟三枚铜钱，独立摇六次");
    // A second generator is needed because the first has already advanced during the cast.
    QRandomGenerator reference(7);
    const QList<int> drawn = AiLiuyao(&reference).drawCounts();
    QCOMPARE(counts(timed), std::vector<int>(drawn.begin(), drawn.end()));

    // Without a time: the builder's clock.
    const AiLiuyao clocked(QRandomGenerator::system(), [&] { return given.addDays(1); });
    // The builder lives on the stack, so the shared pointer gets a deleter that does nothing. The
    // ordinary one would delete an object that was never allocated with new.
    const OrderedJson now =
        parse(ChartEngine(std::shared_ptr<const AiLiuyao>(&clocked, [](const AiLiuyao*) {})).castLiuyao({.random = true}));
    QCOMPARE(now["time"], "2024-03-02T09:15:00.000");
}

void ChartEngineTest::castAppendsIdentity() {
    // Issued before the cast, so the chart's own id must be strictly greater, whatever ids other
    // slots have used up.
    const qint64 before = ChartEngine::recordId();
    const OrderedJson asked = parse(ChartEngine().castLiuyao({.countsBottomToTop = QList<int>{7, 8, 7, 8, 7, 8},
                                                              .question = u"问事业"_s}));
    QCOMPARE(lastKeys(asked, 4),
             (QStringList{u"linesBottomToTop"_s, u"recordId"_s, u"calculationVersion"_s, u"question"_s}));
    QVERIFY(asked["recordId"].get<qint64>() > before);
    QCOMPARE(asked["calculationVersion"], 1);
    QCOMPARE(asked["question"], "问事业");
    const OrderedJson unasked = parse(ChartEngine().castLiuyao({.countsBottomToTop = QList<int>{7, 8, 7, 8, 7, 8}}));
    // Without a question the key is left out altogether; it is not written as null.
    QVERIFY(!unasked.contains("question"));
    QCOMPARE(lastKeys(unasked, 1), QStringList{u"calculationVersion"_s});
}

// ---- calculateBazi ---------------------------------------------------------

void ChartEngineTest::baziRefusals_data() {
    QTest::addColumn<OrderedJson>("data");
    QTest::addColumn<QString>("sentence");
    const QString range = u"出生日期、时间、历法或性别无效，请核对后重试。"_s;
    QTest::newRow("year missing") << birthData({{"year", kRemove}}) << u"请提供有效的year"_s;
    QTest::newRow("year as text") << birthData({{"year", "1990"}}) << u"请提供有效的year"_s;
    // A fraction is refused as a bad value, whereas the whole-valued real 1990.0 is accepted as a
    // year in baziAccepted.
    QTest::newRow("day 17.5") << birthData({{"day", 17.5}}) << u"请提供有效的day"_s;
    QTest::newRow("hour null") << birthData({{"hour", nullptr}}) << u"请提供有效的hour"_s;
    QTest::newRow("minute true") << birthData({{"minute", true}}) << u"请提供有效的minute"_s;
    QTest::newRow("gender missing") << birthData({{"gender", kRemove}}) << u"请提供有效的gender"_s;
    // Both month and gender are bad, and only month, the earlier of the two, is named.
    QTest::newRow("first bad key named") << birthData({{"month", "五"}, {"gender", "男"}}) << u"请提供有效的month"_s;
    QTest::newRow("year 2201") << birthData({{"year", 2201}}) << range;
    QTest::newRow("year 0") << birthData({{"year", 0}}) << range;
    // This is a whole number as a double but fits no integer type. Converting it first would be
    // undefined behaviour in C++, so its size has to be judged while it is still a double.
    QTest::newRow("year 1e300") << birthData({{"year", 1e300}}) << range;
    QTest::newRow("month 13") << birthData({{"month", 13}}) << range;
    QTest::newRow("day 32") << birthData({{"day", 32}}) << range;
    QTest::newRow("hour 24") << birthData({{"hour", 24}}) << range;
    QTest::newRow("minute 60") << birthData({{"minute", 60}}) << range;
    QTest::newRow("gender 2") << birthData({{"gender", 2}}) << range;
    // The calendar name is matched with its case: "lunar" is accepted and "Lunar" is not.
    QTest::newRow("calendar Lunar") << birthData({{"calendar", "Lunar"}}) << range;
    QTest::newRow("calendar 1") << birthData({{"calendar", 1}}) << range;
    QTest::newRow("leap month on solar") << birthData({{"leapMonth", true}}) << u"闰月仅适用于农历日期。"_s;
    // 2024 has no leap month, so asking for its leap second month names a month that does not
    // exist.
    QTest::newRow("leap month that 2024 lacks")
        << birthData({{"year", 2024}, {"month", 2}, {"day", 1}, {"calendar", "lunar"}, {"leapMonth", true}})
        << u"农历日期或闰月无效，请核对后重试。"_s;
    // Lunar months have at most 30 days. Day 31 fits the general day range, so this refusal has to
    // come from the lunar calendar itself.
    QTest::newRow("lunar day 31") << birthData({{"day", 31}, {"calendar", "lunar"}})
                                  << u"农历日期或闰月无效，请核对后重试。"_s;
    // Day 30 is within the general range, but February 2000 ended on the 29th, so the date as a
    // whole is refused with its own sentence.
    QTest::newRow("2000-02-30") << birthData({{"year", 2000}, {"month", 2}, {"day", 30}})
                                << u"出生日期无效，请核对后重试。"_s;
    QTest::newRow("longitude 180.5") << birthData({{"longitude", 180.5}}) << u"出生地经度需在 -180 至 180 度之间。"_s;
    QTest::newRow("longitude as text") << birthData({{"longitude", "121"}})
                                       << u"出生地经度需在 -180 至 180 度之间。"_s;
    // A null longitude counts as not given. It draws the sentence that a longitude is needed,
    // while the text "121" above draws the one about its range.
    QTest::newRow("true solar time, longitude null") << birthData({{"isSolar", true}, {"longitude", nullptr}})
                                                     << u"真太阳时需要出生地经度。"_s;
    QTest::newRow("name not text") << birthData({{"name", 3}}) << u"姓名须为文字，请核对后重试。"_s;
    QTest::newRow("region not text") << birthData({{"region", OrderedJson::array()}})
                                     << u"出生地须为文字，请核对后重试。"_s;
    // An array has no keys, so the first required field, year, is reported as missing.
    QTest::newRow("not a map") << OrderedJson::array({1990}) << u"请提供有效的year"_s;
}

void ChartEngineTest::baziRefusals() {
    QFETCH(OrderedJson, data);
    QFETCH(QString, sentence);
    QCOMPARE(refusal([&] { ChartEngine().calculateBazi(data); }), sentence);
}

void ChartEngineTest::baziAccepted_data() {
    QTest::addColumn<OrderedJson>("data");
    QTest::addColumn<QString>("time");
    QTest::addColumn<bool>("isSolar");
    QTest::newRow("minute absent is 0") << birthData({{"minute", kRemove}}) << u"1990-05-17T08:00:00.000"_s << false;
    QTest::newRow("minute null is 0") << birthData({{"minute", nullptr}}) << u"1990-05-17T08:00:00.000"_s << false;
    // A real without a fraction counts as an integer, since a JSON writer may add the decimal
    // point.
    QTest::newRow("1990.0 is 1990") << birthData({{"year", 1990.0}}) << u"1990-05-17T08:05:00.000"_s << false;
    // The limit itself is allowed and may be an integer. The chart's time stays at the clock
    // reading of 08:05 even though true solar time is on.
    QTest::newRow("longitude 180 passes") << birthData({{"longitude", 180}, {"isSolar", true}})
                                          << u"1990-05-17T08:05:00.000"_s << true;
    // The text "true" is not an error here; it leaves true solar time off. Compare minute in the
    // refusals, where a value of the wrong type is refused.
    QTest::newRow("isSolar only as boolean") << birthData({{"longitude", 116.4}, {"isSolar", "true"}})
                                             << u"1990-05-17T08:05:00.000"_s << false;
    // 2023 had a leap second month beginning on 22 March.
    QTest::newRow("lunar leap month")
        << birthData({{"year", 2023}, {"month", 2}, {"day", 1}, {"calendar", "lunar"}, {"leapMonth", true}})
        << u"2023-03-22T08:05:00.000"_s << false;
}

void ChartEngineTest::baziAccepted() {
    QFETCH(OrderedJson, data);
    QFETCH(QString, time);
    QFETCH(bool, isSolar);
    const OrderedJson chart = parse(ChartEngine().calculateBazi(data));
    QCOMPARE(QString::fromStdString(chart["time"]), time);
    QCOMPARE(chart["isSolar"].get<bool>(), isSolar);
    // The solarTime key exists only when true solar time was used, so its presence has to match
    // isSolar in both directions.
    QCOMPARE(chart.contains("solarTime"), isSolar);
    const bool lunar = data.value("calendar", "solar") == "lunar";
    QCOMPARE(chart["isLunar"].get<bool>(), lunar);
    QCOMPARE(lastKeys(chart, 5), (QStringList{u"calendarPolicy"_s, u"recordId"_s, u"calculationVersion"_s,
                                              u"inputCalendar"_s, u"inputLeapMonth"_s}));
    QCOMPARE(chart["inputCalendar"], lunar ? "lunar" : "solar");
    // The input's leap flag is written even when the data had none, and then as false.
    QCOMPARE(chart["inputLeapMonth"].get<bool>(), data.value("leapMonth", false));
    QCOMPARE(chart["calculationVersion"], 1);
}

// ---- fromCase --------------------------------------------------------------

void ChartEngineTest::baziCase() {
    // Creation and birth are set to different moments, so that a mix-up of the two would show in
    // caseCreatedAt.
    Bazi record = Bazi::create(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
    record.id = 5;
    record.name = u"张三"_s;
    record.date = QDateTime(QDate(1990, 5, 17), QTime(8, 5), Qt::LocalTime);
    record.summary = u"身弱"_s;
    const OrderedJson chart = parse(ChartEngine().fromCase(record, u"default"_s));
    QCOMPARE(lastKeys(chart, 8), (QStringList{u"calendarPolicy"_s, u"recordId"_s, u"caseCreatedAt"_s,
                                              u"calculationVersion"_s, u"caseId"_s, u"caseDatabase"_s, u"summary"_s,
                                              u"tags"_s}));
    QCOMPARE(chart["caseCreatedAt"], "2024-01-02T03:04:05.000");
    QCOMPARE(chart["caseId"], 5);
    QCOMPARE(chart["caseDatabase"], "default");
    QCOMPARE(chart["summary"], "身弱");
    // The record has no tags, yet the key stays in its place and holds null.
    QVERIFY(chart["tags"].is_null());
    QCOMPARE(chart["name"], "张三");

    // kAutoIncrement marks a record that has no database id yet, so its chart carries null as the
    // case id.
    Bazi unstored = record;
    unstored.id = kAutoIncrement;
    QVERIFY(parse(ChartEngine().fromCase(unstored, u"default"_s))["caseId"].is_null());

    Bazi noDate = record;
    noDate.date.reset();
    QCOMPARE(refusal([&] { ChartEngine().fromCase(noDate, u"default"_s); }), u"该八字案例缺少出生时间。"_s);
    Bazi noLongitude = record;
    noLongitude.isSolar = true;
    // This sentence has no closing full stop, unlike the one calculateBazi gives for the same gap.
    // It matches the text of the calculator's ChartInputError.
    QCOMPARE(refusal([&] { ChartEngine().fromCase(noLongitude, u"default"_s); }), u"真太阳时需要出生地经度"_s);
}

void ChartEngineTest::liuyaoCase() {
    Liuyao record = savedLiuyao();
    // The casting date differs from createdAt, so the time check shows that the casting date wins
    // when a record has both.
    record.date = QDateTime(QDate(2000, 1, 1), QTime(12, 0), Qt::LocalTime);
    const QString text = ChartEngine().fromCase(record, u"default"_s);
    const OrderedJson chart = parse(text);
    QCOMPARE(chart["method"], "已保存案例");
    QCOMPARE(chart["time"], "2000-01-01T12:00:00.000");
    QCOMPARE(counts(chart), (std::vector<int>{0, 1, 1, 1, 1, 1}));
    QCOMPARE(lastKeys(chart, 9), (QStringList{u"linesBottomToTop"_s, u"question"_s, u"recordId"_s,
                                              u"caseCreatedAt"_s, u"calculationVersion"_s, u"caseId"_s,
                                              u"caseDatabase"_s, u"summary"_s, u"tags"_s}));
    QCOMPARE(chart["tags"], OrderedJson::array({"财"}));

    // The chart turns back into the same case.
    const Liuyao back = AiChart(text).toLiuyao();
    QCOMPARE(back.id, record.id);
    QCOMPARE(back.yaoList, record.yaoList);
    QCOMPARE(back.zhuaGua, record.zhuaGua);
    QCOMPARE(back.bianGua, record.bianGua);
    QCOMPARE(back.question, record.question);
    QCOMPARE(back.date, record.date);
    QCOMPARE(back.summary, record.summary);
    QCOMPARE(back.tags, record.tags);
}

void ChartEngineTest::dateOnlyLiuyaoCase() {
    Liuyao record = savedLiuyao();
    // The text is the month and the day joined by a hyphen. The month may be a branch alone, while
    // the day needs both stem and branch.
    record.ganZhiDate = u"寅-庚午"_s;
    const QString text = ChartEngine().fromCase(record, u"default"_s);
    const OrderedJson chart = parse(text);
    QCOMPARE(chart["month"], "寅");
    QCOMPARE(chart["day"], "庚午");
    // The void pair follows from the day: 庚午 lies in the ten days that begin with 甲子 and end with
    // 癸酉, which leave out 戌 and 亥.
    QCOMPARE(chart["void"], "戌亥");
    // The day stem decides the spirit of the bottom line, and 庚 starts from 白虎.
    QCOMPARE(chart["linesBottomToTop"][0]["spirit"], "白虎");
    // With no casting date, the chart's time is taken from createdAt.
    QCOMPARE(chart["time"], "2024-03-01T09:00:00.000");
    QCOMPARE(lastKeys(chart, 10), (QStringList{u"question"_s, u"dateOnlyGanZhi"_s, u"ganZhiDate"_s, u"recordId"_s,
                                               u"caseCreatedAt"_s, u"calculationVersion"_s, u"caseId"_s,
                                               u"caseDatabase"_s, u"summary"_s, u"tags"_s}));
    QCOMPARE(chart["dateOnlyGanZhi"], true);
    QCOMPARE(chart["ganZhiDate"], "寅-庚午");
    const Liuyao back = AiChart(text).toLiuyao();
    // The chart does contain a time, but it is only the creation moment. Reading it back must not
    // turn it into a casting date.
    QCOMPARE(back.date, std::nullopt);
    QCOMPARE(back.ganZhiDate, record.ganZhiDate);
}

void ChartEngineTest::dateOnlyRefusals_data() {
    // The column is optional so that a record without the text can stand in the same table as one
    // with faulty text.
    QTest::addColumn<std::optional<QString>>("ganZhiDate");
    QTest::addColumn<QString>("sentence");
    const QString missing = u"该六爻案例缺少有效的起卦日期或干支日。"_s;
    QTest::newRow("none") << std::optional<QString>() << missing;
    QTest::newRow("day alone") << std::optional<QString>(u"甲子"_s) << missing;
    QTest::newRow("three parts") << std::optional<QString>(u"寅-甲子-乙丑"_s) << missing;
    QTest::newRow("day a branch") << std::optional<QString>(u"寅-子"_s) << missing;
    // Stems and branches pair only when both stand at odd or both at even places. 甲 is the first
    // stem and 丑 the second branch, so they never meet.
    QTest::newRow("day 甲丑, no day of the sixty") << std::optional<QString>(u"寅-甲丑"_s) << missing;
    // The day is sound here, so the refusal names the month.
    QTest::newRow("month 甲丑") << std::optional<QString>(u"甲丑-甲子"_s) << u"该六爻案例的干支月无效，请核对后重试。"_s;
    // The empty piece before the hyphen still counts as a part. The text therefore has two parts
    // and fails on its month, not as a missing date.
    QTest::newRow("month empty") << std::optional<QString>(u"-甲子"_s) << u"该六爻案例的干支月无效，请核对后重试。"_s;
    // A month given with its stem is accepted too, not only a branch alone. The pairing rule is
    // applied to month and day separately, so 丙寅 may stand with any sound day.
    QTest::newRow("month and day sound") << std::optional<QString>(u"丙寅-乙丑"_s) << u"<accepted>"_s;
}

void ChartEngineTest::dateOnlyRefusals() {
    QFETCH(std::optional<QString>, ganZhiDate);
    QFETCH(QString, sentence);
    // The saved record has no casting date, so ganZhiDate alone decides the outcome.
    Liuyao record = savedLiuyao();
    record.ganZhiDate = ganZhiDate;
    QCOMPARE(refusal([&] { ChartEngine().fromCase(record, u"default"_s); }), sentence);
}

// A stored case whose lines are damaged is refused with the record's own
// sentence instead of being charted as some other hexagram.
void ChartEngineTest::damagedLiuyaoCase() {
    Liuyao record = savedLiuyao();
    // A sound date leaves the damaged lines as the only reason to refuse.
    record.date = QDateTime(QDate(2000, 1, 1), QTime(12, 0), Qt::LocalTime);
    // Three names are stored where a hexagram needs six lines.
    record.setStoredYaoNames({u"shaoyang"_s, u"shaoyang"_s, u"yang"_s});
    // Comparing with the record's own message keeps the wording in one place. damage() must hold a
    // value here, because it is dereferenced.
    QCOMPARE(refusal([&] { ChartEngine().fromCase(record, u"default"_s); }), record.damage()->message());
}

// Far years once reached the calendar: 999999 took it two minutes before it
// refused, −999999 overflowed its day counting into a wrong chart, and a
// birth on 4 February of year 36,216 threw the calendar's English error.
void ChartEngineTest::yearsOutsideTheChartedOnesAreRefused_data() {
    // Each row stores a computation and not its result. It then runs inside refusal in the test
    // slot, where its exception can be caught.
    QTest::addColumn<std::function<QString()>>("compute");
    QTest::addColumn<QString>("sentence");
    const QString castOutside = u"起卦时间超出历法可推算的范围，请核对后重试。"_s;
    const QString birthOutside = u"出生时间不在历法可推算的范围内，请检查日期"_s;
    // UTC makes each row the same moment in each zone the tests run in.
    const auto utc = [](int year, int month, int day) { return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::UTC); };
    const auto cast = [](const QDateTime& time) {
        // The time is captured by value because the function is called after this helper has
        // returned.
        return std::function<QString()>(
            [time] { return ChartEngine().castLiuyao({.countsBottomToTop = QList<int>{7, 8, 9, 6, 7, 8}, .time = time}); });
    };
    const auto birthCase = [](const QDateTime& date) {
        return std::function<QString()>([date] {
            // The creation moment is ordinary, so only the birth date can cause the refusal.
            Bazi record = Bazi::create(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
            record.date = date;
            return ChartEngine().fromCase(record, u"default"_s);
        });
    };
    const auto liuyaoCase = [](const std::optional<QDateTime>& date, const QDateTime& createdAt) {
        return std::function<QString()>([date, createdAt] {
            Liuyao record = savedLiuyao();
            record.date = date;
            // Without a date the record needs a month and day to be chartable at all. Only then
            // does an out-of-range createdAt get as far as being used as the chart's time.
            if (!date) record.ganZhiDate = u"寅-甲子"_s;
            record.createdAt = createdAt;
            return ChartEngine().fromCase(record, u"default"_s);
        });
    };
    QTest::newRow("cast in 999999") << cast(utc(999999, 1, 1)) << castOutside;
    QTest::newRow("cast in -999999") << cast(utc(-999999, 1, 1)) << castOutside;
    QTest::newRow("cast in 10000") << cast(utc(10000, 1, 1)) << castOutside;
    // A random cast at a given time goes through the same range check as one with entered values.
    QTest::newRow("random cast in 300000")
        << std::function<QString()>([] { return ChartEngine().castLiuyao({.random = true, .time = QDateTime(QDate(300000, 1, 1), QTime(0, 0), Qt::UTC)}); })
        << castOutside;
    // By New York's clocks this midnight still falls in the year before, so a range judged by the
    // local reading would refuse it there.
    QTest::newRow("cast in the first charted year") << cast(utc(1, 1, 1)) << u"<accepted>"_s;
    QTest::newRow("cast in the last charted year") << cast(utc(9999, 12, 31)) << u"<accepted>"_s;
    QTest::newRow("liuyao case of 999999") << liuyaoCase(utc(999999, 1, 1), utc(2024, 1, 1)) << castOutside;
    QTest::newRow("date-less liuyao case made in -999999")
        << liuyaoCase(std::nullopt, utc(-999999, 1, 1)) << castOutside;
    QTest::newRow("bazi case of 999999") << birthCase(utc(999999, 1, 1)) << birthOutside;
    QTest::newRow("bazi case of -999999") << birthCase(utc(-999999, 1, 1)) << birthOutside;
    QTest::newRow("bazi case of 4 February 36216") << birthCase(utc(36216, 2, 4)) << birthOutside;
    QTest::newRow("bazi case in the last charted year") << birthCase(utc(9999, 2, 4)) << u"<accepted>"_s;
}

void ChartEngineTest::yearsOutsideTheChartedOnesAreRefused() {
    QFETCH(std::function<QString()>, compute);
    QFETCH(QString, sentence);
    QCOMPARE(refusal([&] { compute(); }), sentence);
}

// ---- the form peers and stored chats rely on -------------------------------

void ChartEngineTest::chartForm_data() {
    QTest::addColumn<std::function<QString()>>("compute");
    QTest::addColumn<QString>("expected");

    // One text serves both bazi rows, which therefore require the same leading part from birth
    // data and from a saved case. Only the appended keys differ.
    const QString baziBuilder =
        u"kind:text,time:text,gender:int,name:text,isSolar:bool,solarTime:text,isLunar:bool,longitude:real,"
        "region:text,pillars:[text],dayMaster:text,stemGods:[text],branchGods:[text],hiddenStems:[[text]],"
        "hiddenGods:[[text]],nayin:[text],palace:text,fetalOrigin:text,void:text,"
        "elements:{金:int,木:int,水:int,火:int,土:int},elementPolicy:text,"
        "luck:[{pillar:text,startYear:int,endYear:int,startAge:int,endAge:int}],calendarPolicy:text"_s;
    QTest::newRow("bazi from birth data")
        << std::function<QString()>([] {
               // Longitude, name and region are filled in so that their types show, and isSolar is
               // set because solarTime would otherwise be absent.
               return ChartEngine().calculateBazi(birthData({{"longitude", 116.4}, {"isSolar", true},
                                                             {"name", "张三"}, {"region", "北京"}}));
           })
        << u"{"_s + baziBuilder + u",recordId:int,calculationVersion:int,inputCalendar:text,inputLeapMonth:bool}"_s;
    QTest::newRow("bazi of a saved case")
        << std::function<QString()>([] {
               Bazi record = Bazi::create(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
               record.id = 5;
               record.name = u"张三"_s;
               record.region = u"北京"_s;
               record.isSolar = true;
               record.longitude = 116.4;
               record.date = QDateTime(QDate(1990, 5, 17), QTime(8, 5), Qt::LocalTime);
               record.summary = u"身弱"_s;
               // At least one tag is needed to show the element type; a record without tags gives
               // null instead.
               record.tags = QStringList{u"事业"_s};
               return ChartEngine().fromCase(record, u"default"_s);
           })
        << u"{"_s + baziBuilder +
               u",recordId:int,caseCreatedAt:text,calculationVersion:int,caseId:int,caseDatabase:text,"
               "summary:text,tags:[text]}"_s;

    // The hidden field is text on some lines and null on others, so the expected array lists two
    // forms, in the order in which they first appear.
    const QString liuyaoBuilder =
        u"kind:text,originalName:text,changedName:text,method:text,time:text,utcOffsetMinutes:int,month:text,"
        "day:text,void:text,original:text,originalTitle:text,changedTitle:text,originalCode:text,changed:text,"
        "changedCode:text,palace:text,countsBottomToTop:[int],"
        "linesBottomToTop:[{position:int,type:text,moving:bool,spirit:text,original:text,changed:text,shi:bool,"
        "ying:bool,hidden:text}|{position:int,type:text,moving:bool,spirit:text,original:text,changed:text,"
        "shi:bool,ying:bool,hidden:null}]"_s;
    // A new cast appends the question after calculationVersion. A saved case has it before
    // recordId, as the next row shows, so the two texts cannot share their endings.
    QTest::newRow("liuyao cast")
        << std::function<QString()>([] {
               return ChartEngine().castLiuyao({.countsBottomToTop = QList<int>{9, 8, 7, 6, 7, 8},
                                                .time = QDateTime(QDate(2024, 3, 1), QTime(9, 15), Qt::LocalTime),
                                                .question = u"问财"_s});
           })
        << u"{"_s + liuyaoBuilder + u",recordId:int,calculationVersion:int,question:text}"_s;
    QTest::newRow("liuyao of a case cast on month and day")
        << std::function<QString()>([] {
               // This record has month and day but no date, which brings the dateOnlyGanZhi and
               // ganZhiDate keys into the form.
               Liuyao record = savedLiuyao();
               record.ganZhiDate = u"寅-庚午"_s;
               return ChartEngine().fromCase(record, u"default"_s);
           })
        << u"{"_s + liuyaoBuilder +
               u",question:text,dateOnlyGanZhi:bool,ganZhiDate:text,recordId:int,caseCreatedAt:text,"
               "calculationVersion:int,caseId:int,caseDatabase:text,summary:text,tags:[text]}"_s;
}

// Every key in its place with its type: a key out of order, or an integer
// written as a real, breaks the assistant's peers and the charts kept in chats.
void ChartEngineTest::chartForm() {
    QFETCH(std::function<QString()>, compute);
    QFETCH(QString, expected);
    // The text is parsed before its form is taken, so number types are judged as a reader of the
    // JSON would see them.
    QCOMPARE(form(parse(compute())), expected);
}

// ---- record ids ------------------------------------------------------------

void ChartEngineTest::recordIdsWithinOneMicrosecond() {
    // The clock value has to lie ahead of the last issued id, or the first call would return
    // something later than it. An id plus 1000 guarantees that.
    const qint64 now = ChartEngine::recordId() + 1000;
    const qint64 first = chart_engine_internal::issueRecordId(now);
    QCOMPARE(first, now);
    // The same clock value again cannot be issued twice, so the ids count up by one from the last.
    QCOMPARE(chart_engine_internal::issueRecordId(now), first + 1);
    QCOMPARE(chart_engine_internal::issueRecordId(now), first + 2);
    // The clock stepped back: still strictly after the last id.
    QCOMPARE(chart_engine_internal::issueRecordId(now - 5'000'000), first + 3);
    // Ids have reached now + 3 by this point, so a clock at now + 10 is ahead again and is used as
    // it stands.
    QCOMPARE(chart_engine_internal::issueRecordId(now + 10), now + 10);
    // The public call shares the last id with issueRecordId, so it has to go beyond now + 10 even
    // if the real clock has not got there yet.
    QVERIFY(ChartEngine::recordId() > now + 10);
}

void ChartEngineTest::recordIdsAcrossThreads() {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 20000;
    // One list per thread is created up front. Each thread writes only to its own element and the
    // outer vector does not grow, so the test needs no lock.
    std::vector<std::vector<qint64>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while the threads are
        // running.
        threads.emplace_back([&ids, t] {
            ids[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) ids[t].push_back(ChartEngine::recordId());
        });
    }
    // All threads are joined before the first QVERIFY. A failing check returns from the slot, and
    // destroying a thread that is still joinable would end the process.
    for (auto& thread : threads) thread.join();
    std::set<qint64> all;
    for (const auto& mine : ids) {
        // Sorted without equal neighbours means strictly increasing, so each thread saw its own
        // ids only grow.
        QVERIFY(std::is_sorted(mine.begin(), mine.end()) &&
                std::adjacent_find(mine.begin(), mine.end()) == mine.end());
        all.insert(mine.begin(), mine.end());
    }
    // A set drops duplicates, so the full 8 × 20000 = 160000 entries remain only if no two threads
    // received the same id.
    QCOMPARE(all.size(), size_t(kThreads * kPerThread));
}

void ChartEngineTest::givenRecordIdKept() {
    const qint64 before = ChartEngine::recordId();
    // The distance is large enough that ids issued during this slot cannot reach it. Had a given
    // id moved the last one, the final check would receive at least farAhead + 1.
    const qint64 farAhead = before + 1'000'000'000'000;
    Liuyao record = savedLiuyao();
    record.date = QDateTime(QDate(2000, 1, 1), QTime(12, 0), Qt::LocalTime);
    QCOMPARE(parse(ChartEngine().fromCase(record, u"default"_s, farAhead))["recordId"].get<qint64>(), farAhead);
    QCOMPARE(ChartEngine::recordId(farAhead), farAhead);
    // The last id did not move to the given one.
    QVERIFY(ChartEngine::recordId() < farAhead);
}

QIWU_TEST_GUILESS_MAIN(ChartEngineTest)
#include "chart_engine_test.moc"
