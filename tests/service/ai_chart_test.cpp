/*
 * Checks AiChart, a view over a chart's JSON that names its kind, sums it up in one line and
 * converts it to a Bazi or Liuyao record. baziChart() and liuyaoChart() build readable charts; the
 * tests change a few keys, wrap the result in AiChart and compare what comes back. Two standards
 * of reading run through the expectations: conversion throws an AiChartError when a required value
 * is missing or mistyped, while the screen getters turn bad values into absent ones. Times without
 * an offset are read in the local zone, so initTestCase() checks the zone before the rest runs.
 */
#include "service/ai_chart.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

#include "support/test_zone.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

// 2023-11-14 22:13:20 UTC in microseconds.
constexpr qint64 kRecordId = 1700000000000000;

// One entry of `linesBottomToTop`. Position 1 is the bottom line and 6 the top; `moving` is passed
// separately and is not derived from `type`.
OrderedJson line(int position, const char* type, bool moving) {
    return OrderedJson{{"position", position}, {"type", type}, {"moving", moving}};
}

// A liuyao chart as the builder writes the keys AiChart reads: 天风姤 with
// its bottom line moving into 乾为天, unless `lines` says otherwise.
OrderedJson liuyaoChart(OrderedJson lines = OrderedJson()) {
    // Null stands for "no argument". An empty array is not null, so it would be kept and give a
    // chart without lines.
    if (lines.is_null()) {
        lines = OrderedJson::array({line(1, "laoyin", true), line(2, "shaoyang", false),
                                    line(3, "shaoyang", false), line(4, "shaoyang", false),
                                    line(5, "shaoyang", false), line(6, "shaoyang", false)});
    }
    OrderedJson chart;
    chart["kind"] = "liuyao";
    // The short names here differ from the full ones under `original` and `changed`: toLiuyao()
    // prefers the short, summary() prints the full.
    chart["originalName"] = "姤";
    chart["changedName"] = "乾";
    // There is no offset or Z, so this is 08:05:09 in whatever zone the test runs in.
    chart["time"] = "2024-03-01T08:05:09.000";
    chart["original"] = "天风姤";
    chart["changed"] = "乾为天";
    chart["linesBottomToTop"] = lines;
    chart["recordId"] = kRecordId;
    return chart;
}

// Leaves out `caseId`, `name`, `tags` and `summary`, so tests can show what their absence gives
// before adding them.
OrderedJson baziChart() {
    OrderedJson chart;
    chart["kind"] = "bazi";
    chart["time"] = "1990-05-17T08:05:00.000";
    chart["gender"] = 0;
    chart["isSolar"] = true;
    chart["isLunar"] = false;
    // Written as a JSON integer on purpose of the type check in toBaziFields(), where it must come
    // back as the double 120.0.
    chart["longitude"] = 120;
    chart["region"] = "上海";
    chart["pillars"] = {"庚午", "辛巳", "丁亥", "甲辰"};
    chart["recordId"] = kRecordId;
    return chart;
}

// Returns the kind of the AiChartError that `f` throws. Other exception types pass through
// uncaught.
AiChartError::Kind errorKind(const std::function<void()>& f) {
    try {
        f();
    } catch (const AiChartError& e) {
        return e.kind();
    }
    // QFAIL expands to a bare `return;`, which a function returning a value cannot contain, so a
    // missing error is reported by throwing.
    throw std::logic_error("no AiChartError thrown");
}

}  // namespace

// Qt Test calls the private slots by name: a slot ending in `_data` fills the table whose rows are
// then fed one at a time to the slot without that ending. A new test needs its slot declared here,
// and its pair of names must match.
class AiChartTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void construction();
    void kind_data();
    void kind();
    void identity();
    void summary_data();
    void summary();
    void keyOrderAfterWriting();
    void toBaziNames_data();
    void toBaziNames();
    void toBaziFields();
    void toLiuyaoFields();
    void toLiuyaoDateOnly();
    void toLiuyaoNames_data();
    void toLiuyaoNames();
    void unreadableCharts_data();
    void unreadableCharts();
    void screenValues_data();
    void screenValues();
};

// Qt Test calls this once before the other slots and runs none of them if it fails, so a wrong
// zone shows up here and not as puzzling date mismatches later.
void AiChartTest::initTestCase() {
    // Runs in the zone the environment names (UTC, Asia/Shanghai, America/New_York).
    const QString zoneProblem = test::zoneFromEnvironmentProblem();
    QVERIFY2(zoneProblem.isEmpty(), qPrintable(zoneProblem));
}

// Covers the ways in: QString text, std::string text and decoded JSON. Text that does not parse is
// a Format error; JSON that parses but is not an object is a Type error.
void AiChartTest::construction() {
    QCOMPARE(errorKind([] { AiChart(u"{\"kind\":"_s); }), AiChartError::Kind::Format);
    QCOMPARE(errorKind([] { AiChart(u"[1,2]"_s); }), AiChartError::Kind::Type);
    QCOMPARE(errorKind([] { AiChart(OrderedJson("bazi")); }), AiChartError::Kind::Type);
    // Nested 50,000 deep once crashed every later copy and encoder; both
    // ways in refuse it.
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    // The outer object and its keys are well formed, so depth is the sole reason left for refusing
    // this text.
    const std::string deepChart = R"({"kind":"bazi","recordId":1,"x":)" + deep + "}";
    try {
        // The braces matter: `AiChart(deepChart);` would declare a new variable named deepChart
        // instead of building a chart from the string.
        AiChart{deepChart};
        QFAIL("a chart nested 50,000 deep was read");
    } catch (const AiChartError& e) {
        QCOMPARE(e.kind(), AiChartError::Kind::Format);
        QCOMPARE(e.message(), u"盘面数据嵌套层数过多，无法读取。"_s);
    }
    OrderedJson decoded = OrderedJson::array();
    // Wraps the empty array 300 times, giving 301 levels. The move hands the nest on instead of
    // copying it at every pass. This value skips the text parser, so the constructor taking
    // decoded JSON must measure depth itself.
    for (int i = 0; i < 300; ++i) decoded = OrderedJson::array({std::move(decoded)});
    QCOMPARE(errorKind([&] { AiChart(OrderedJson{{"kind", "bazi"}, {"x", decoded}}); }), AiChartError::Kind::Format);
    // No key is checked until it is read.
    AiChart empty(u"{}"_s);
    // An empty object is accepted, and a missing `kind` reads as liuyao.
    QCOMPARE(empty.kind(), u"liuyao"_s);
}

// Only the exact text "bazi" selects bazi; a different case, a number or no key at all falls back
// to liuyao.
void AiChartTest::kind_data() {
    QTest::addColumn<OrderedJson>("kind");
    QTest::addColumn<bool>("isBazi");
    QTest::newRow("bazi") << OrderedJson("bazi") << true;
    QTest::newRow("liuyao") << OrderedJson("liuyao") << false;
    QTest::newRow("capitals count as liuyao") << OrderedJson("BAZI") << false;
    QTest::newRow("not text") << OrderedJson(1) << false;
    QTest::newRow("absent") << OrderedJson() << false;
}

void AiChartTest::kind() {
    QFETCH(OrderedJson, kind);
    QFETCH(bool, isBazi);
    OrderedJson chart = OrderedJson::object();
    // A null column means the key is left out, which is how the "absent" row differs from the
    // others.
    if (!kind.is_null()) chart["kind"] = kind;
    const AiChart view(chart);
    QCOMPARE(view.isBazi(), isBazi);
    QCOMPARE(view.kind(), isBazi ? u"bazi"_s : u"liuyao"_s);
    QCOMPARE(view.title(), isBazi ? u"松涧八字"_s : u"苍岩六爻"_s);
}

// Changes the chart through chart() between reads. The getters must follow the JSON as it stands
// now, so caching a value in AiChart would break this test.
void AiChartTest::identity() {
    AiChart chart(liuyaoChart());
    QCOMPARE(chart.recordId(), kRecordId);
    QCOMPARE(chart.caseId(), std::nullopt);
    chart.chart()["caseId"] = nullptr;
    // An explicit null counts as no case, the same as a missing key. Text is different: the
    // "caseId text" row below expects a Type error.
    QCOMPARE(chart.caseId(), std::nullopt);
    chart.chart()["caseId"] = 42;
    QCOMPARE(chart.caseId(), std::optional<qint64>(42));
    QCOMPARE(chart.date(), QDateTime(QDate(2024, 3, 1), QTime(8, 5, 9), Qt::LocalTime));
    chart.chart()["time"] = "2024-03-01T00:05:09.000Z";
    // A trailing Z keeps the time in UTC, where the time without one above was taken as local.
    QCOMPARE(chart.date().timeSpec(), Qt::UTC);
}

void AiChartTest::summary_data() {
    QTest::addColumn<OrderedJson>("chart");
    QTest::addColumn<QString>("summary");
    QTest::newRow("bazi pillars") << baziChart() << u"庚午 辛巳 丁亥 甲辰"_s;
    QTest::newRow("bottom line moving") << liuyaoChart() << u"天风姤 → 乾为天，动爻：初爻"_s;

    OrderedJson still = liuyaoChart();
    // The bottom line is still flagged as moving here. The summary says 静卦 anyway, so `changed`
    // decides whether a chart is still, not the line flags.
    still["changed"] = nullptr;
    QTest::newRow("changed null is still") << still << u"天风姤（静卦）"_s;
    OrderedJson noChanged = liuyaoChart();
    noChanged.erase("changed");
    QTest::newRow("changed absent is still") << noChanged << u"天风姤（静卦）"_s;

    // Positions 1 and 6 have names of their own, 初爻 and 上爻, instead of a number; several moving
    // lines are joined with 、.
    OrderedJson ends = liuyaoChart(OrderedJson::array(
        {line(1, "laoyang", true), line(2, "shaoyang", false), line(3, "shaoyin", false),
         line(4, "shaoyang", false), line(5, "shaoyang", false), line(6, "laoyin", true)}));
    ends["changed"] = "某卦";
    QTest::newRow("top line is 上爻") << ends << u"天风姤 → 某卦，动爻：初爻、上爻"_s;

    // List order decides, not position order.
    OrderedJson shuffled = liuyaoChart(OrderedJson::array({line(3, "laoyin", true), line(2, "laoyang", true)}));
    QTest::newRow("lines in list order") << shuffled << u"天风姤 → 乾为天，动爻：三爻、二爻"_s;
}

void AiChartTest::summary() {
    QFETCH(OrderedJson, chart);
    QFETCH(QString, summary);
    QCOMPARE(AiChart(chart).summary(), summary);
}

// A replaced key keeps its place, an added key goes to the end, and the text
// keeps non-ASCII characters as they are.
void AiChartTest::keyOrderAfterWriting() {
    // `name` sits in the middle, so a replacement that erased and appended it would show up as a
    // changed order.
    AiChart chart(u"{\"kind\":\"bazi\",\"name\":\"甲\",\"recordId\":1}"_s);
    chart.chart()["name"] = "乙";
    chart.chart()["caseId"] = 7;
    // Compares the whole text, which also fixes the compact form without spaces between tokens.
    QCOMPARE(chart.toJsonText(), u"{\"kind\":\"bazi\",\"name\":\"乙\",\"recordId\":1,\"caseId\":7}"_s);
}

// The order of preference is the argument, then the chart's `name` if it is text, then 未命名.
void AiChartTest::toBaziNames_data() {
    QTest::addColumn<OrderedJson>("name");  // null: key absent
    QTest::addColumn<std::optional<QString>>("argument");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unnamed") << OrderedJson() << std::optional<QString>() << u"未命名"_s;
    QTest::newRow("name not text") << OrderedJson(5) << std::optional<QString>() << u"未命名"_s;
    QTest::newRow("chart name") << OrderedJson("张三") << std::optional<QString>() << u"张三"_s;
    QTest::newRow("argument wins") << OrderedJson("张三") << std::optional<QString>(u"李四"_s) << u"李四"_s;
    // The optional holds a value, an empty string, so it still beats 张三 and the record's name is
    // empty. Testing the argument for emptiness instead of presence would break this.
    QTest::newRow("empty argument") << OrderedJson("张三") << std::optional<QString>(QString()) << QString();
}

void AiChartTest::toBaziNames() {
    QFETCH(OrderedJson, name);
    QFETCH(std::optional<QString>, argument);
    QFETCH(QString, expected);
    OrderedJson chart = baziChart();
    if (!name.is_null()) chart["name"] = name;
    QCOMPARE(AiChart(chart).toBazi(argument).name, std::optional<QString>(expected));
}

// Converts the same chart twice: first with the optional keys absent, then with them set or
// mistyped.
void AiChartTest::toBaziFields() {
    OrderedJson json = baziChart();
    const Bazi unsaved = AiChart(json).toBazi();
    // Without a `caseId` the record carries kAutoIncrement as its id; with one, as further down,
    // it carries that number.
    QCOMPARE(unsaved.id, kAutoIncrement);
    QCOMPARE(unsaved.gender, 0);
    QCOMPARE(unsaved.date, std::optional(QDateTime(QDate(1990, 5, 17), QTime(8, 5), Qt::LocalTime)));
    QVERIFY(unsaved.isSolar);
    QVERIFY(!unsaved.isLunar);
    QCOMPARE(unsaved.longitude, std::optional<double>(120.0));
    QCOMPARE(unsaved.region, std::optional<QString>(u"上海"_s));
    QCOMPARE(unsaved.siZhu, std::optional<QString>(u"庚午 辛巳 丁亥 甲辰"_s));
    QCOMPARE(unsaved.tags, std::nullopt);
    QCOMPARE(unsaved.summary, std::nullopt);
    // `recordId` counts microseconds and createdAt milliseconds: 1700000000000000 / 1000 =
    // 1700000000000.
    QCOMPARE(unsaved.createdAt.toMSecsSinceEpoch(), kRecordId / 1000);
    QCOMPARE(unsaved.createdAt.timeSpec(), Qt::LocalTime);
    // 22:13:20 UTC, in the local zone (06:13:20 the next day in Shanghai).
    QCOMPARE(unsaved.createdAt.time(), QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC).toLocalTime().time());
    QCOMPARE(unsaved.objectId, std::nullopt);
    QCOMPARE(unsaved.updatedAt, std::nullopt);

    json["caseId"] = 9;
    json["tags"] = OrderedJson::array();
    json["summary"] = "偏财透干";
    json["isSolar"] = "true";  // only the boolean counts
    // Text in place of a number gives no longitude instead of an error, unlike `caseId` or `tags`
    // of the wrong type.
    json["longitude"] = "120";
    const Bazi saved = AiChart(json).toBazi();
    QCOMPARE(saved.id, 9);
    // An empty list stays a list with nothing in it, distinct from the nullopt that a missing key
    // gave above.
    QCOMPARE(saved.tags, std::optional<QStringList>(QStringList()));
    QCOMPARE(saved.summary, std::optional<QString>(u"偏财透干"_s));
    QVERIFY(!saved.isSolar);
    QCOMPARE(saved.longitude, std::nullopt);

    // Reading never changes the chart.
    QCOMPARE(AiChart(json).chart(), json);
}

void AiChartTest::toLiuyaoFields() {
    OrderedJson json = liuyaoChart(OrderedJson::array(
        {line(1, "laoyang", true), line(2, "shaoyin", false), line(3, "shaoyin", false),
         line(4, "shaoyang", false), line(5, "shaoyang", false), line(6, "shaoyang", false)}));
    json["question"] = "问财";
    json["tags"] = {"财", "工作"};
    const Liuyao record = AiChart(json).toLiuyao();
    QCOMPARE(record.yaoList, (QList<YaoType>{YaoType::shaoyang, YaoType::shaoyang, YaoType::shaoyang,
                                             YaoType::shaoyin, YaoType::shaoyin, YaoType::laoyang}));
    QCOMPARE(record.question, u"问财"_s);
    QCOMPARE(record.date, std::optional(QDateTime(QDate(2024, 3, 1), QTime(8, 5, 9), Qt::LocalTime)));
    QCOMPARE(record.ganZhiDate, std::nullopt);
    QCOMPARE(record.tags, std::optional<QStringList>({u"财"_s, u"工作"_s}));
    QCOMPARE(record.createdAt.toMSecsSinceEpoch(), kRecordId / 1000);
    QCOMPARE(record.id, kAutoIncrement);
    QVERIFY(!record.damage());
}

// When `dateOnlyGanZhi` is true the record keeps `ganZhiDate` and has no date, even though the
// chart still holds a readable `time`.
void AiChartTest::toLiuyaoDateOnly() {
    OrderedJson json = liuyaoChart();
    json["dateOnlyGanZhi"] = true;
    json["ganZhiDate"] = "寅-甲子";
    json["caseId"] = 3;
    const Liuyao dateOnly = AiChart(json).toLiuyao();
    QCOMPARE(dateOnly.date, std::nullopt);
    QCOMPARE(dateOnly.ganZhiDate, std::optional<QString>(u"寅-甲子"_s));
    QCOMPARE(dateOnly.id, 3);

    // With the flag false the date returns although `ganZhiDate` is still present, so the flag
    // decides and not that key.
    json["dateOnlyGanZhi"] = false;
    QVERIFY(AiChart(json).toLiuyao().date.has_value());
}

void AiChartTest::toLiuyaoNames_data() {
    QTest::addColumn<OrderedJson>("chart");
    QTest::addColumn<std::optional<QString>>("argument");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("zhuaGua");
    QTest::addColumn<std::optional<QString>>("bianGua");

    QTest::newRow("short names") << liuyaoChart() << std::optional<QString>() << u"随机起卦"_s << u"姤"_s
                                 << std::optional<QString>(u"乾"_s);
    // Takes the short names away, one by erasing and one by null, and both fall back to the full
    // names. A question that is not text gives the default 随机起卦.
    OrderedJson full = liuyaoChart();
    full.erase("originalName");
    full["changedName"] = nullptr;
    full["question"] = 12;
    QTest::newRow("full names") << full << std::optional<QString>() << u"随机起卦"_s << u"天风姤"_s
                                << std::optional<QString>(u"乾为天"_s);
    // With neither a short nor a full changed name there is no bianGua, and that is not an error.
    OrderedJson still = liuyaoChart();
    still["changedName"] = nullptr;
    still["changed"] = nullptr;
    still["question"] = "问事";
    QTest::newRow("still, question given") << still << std::optional<QString>() << u"问事"_s << u"姤"_s
                                           << std::optional<QString>();
    // An empty argument still replaces the chart's own 问事, as with the name in toBazi().
    QTest::newRow("empty question argument") << still << std::optional<QString>(QString()) << QString() << u"姤"_s
                                             << std::optional<QString>();
}

void AiChartTest::toLiuyaoNames() {
    QFETCH(OrderedJson, chart);
    QFETCH(std::optional<QString>, argument);
    QFETCH(QString, question);
    QFETCH(QString, zhuaGua);
    QFETCH(std::optional<QString>, bianGua);
    const Liuyao record = AiChart(chart).toLiuyao(argument);
    QCOMPARE(record.question, question);
    QCOMPARE(record.zhuaGua, zhuaGua);
    QCOMPARE(record.bianGua, bianGua);
}

// Type means a value is missing or of the wrong JSON type, Format a time text that cannot be
// parsed, and Argument lines of the right shape but with an unknown type or the wrong count. The
// chart is rebuilt before each row, so faults do not pile up; the row keeps its own copy.
void AiChartTest::unreadableCharts_data() {
    QTest::addColumn<OrderedJson>("chart");
    QTest::addColumn<bool>("bazi");  // convert with toBazi, else toLiuyao
    QTest::addColumn<int>("kind");

    const int type = int(AiChartError::Kind::Type);
    OrderedJson b = baziChart();
    b.erase("recordId");
    QTest::newRow("no recordId") << b << true << type;
    b = baziChart();
    // Equal in value to kRecordId, but stored as a JSON real, and only an integer is accepted.
    b["recordId"] = 1.7e15;
    QTest::newRow("real recordId") << b << true << type;
    b = baziChart();
    b.erase("gender");
    QTest::newRow("no gender") << b << true << type;
    b = baziChart();
    b["time"] = "上周";
    QTest::newRow("malformed time") << b << true << int(AiChartError::Kind::Format);
    b = baziChart();
    b.erase("time");
    QTest::newRow("no time") << b << true << type;
    b = baziChart();
    b.erase("pillars");
    QTest::newRow("no pillars") << b << true << type;
    b = baziChart();
    b["caseId"] = "9";
    QTest::newRow("caseId text") << b << true << type;
    b = baziChart();
    b["tags"] = "a,b";
    QTest::newRow("tags not a list") << b << true << type;

    OrderedJson l = liuyaoChart();
    // Both names have to go, because either one alone is enough for zhuaGua.
    l.erase("originalName");
    l.erase("original");
    QTest::newRow("no hexagram name") << l << false << type;
    l = liuyaoChart();
    l["linesBottomToTop"][2]["type"] = "oldyang";
    QTest::newRow("unknown line type") << l << false << int(AiChartError::Kind::Argument);
    l = liuyaoChart();
    // Erases by index, so this drops the sixth line, the top one.
    l["linesBottomToTop"].erase(5);
    QTest::newRow("five lines") << l << false << int(AiChartError::Kind::Argument);
    l = liuyaoChart();
    l.erase("linesBottomToTop");
    QTest::newRow("no lines") << l << false << type;
}

void AiChartTest::unreadableCharts() {
    QFETCH(OrderedJson, chart);
    QFETCH(bool, bazi);
    QFETCH(int, kind);
    // Built outside errorKind(), so the constructor must accept the chart and the error must come
    // from the conversion.
    const AiChart view(chart);
    // The casts give both arms of the conditional the same type, void, which it needs because the
    // two records are of different types.
    QCOMPARE(int(errorKind([&] { bazi ? (void)view.toBazi() : (void)view.toLiuyao(); })), kind);
}

// What the screens read: well-typed values only; anything else reads as
// absent, never as a failure.
void AiChartTest::screenValues_data() {
    // Charts are given as text here, so these rows also pass through the parsing constructor.
    QTest::addColumn<QString>("chart");
    // subject | male | solar | solar time | region | tags | summary | case ref | known kind
    QTest::addColumn<QString>("read");
    QTest::newRow("bazi, all set")
        << uR"({"kind":"bazi","name":"张三","gender":1,"isSolar":true,"solarTime":"1990-05-17T08:06:00.000",)"
           uR"("region":"北京","tags":["事业","婚姻"],"summary":"身弱","caseRef":{"id":3},"question":"不读"})"_s
        << u"张三|男|真|1990-05-17 08:06|北京|事业,婚姻|身弱|{\"id\":3}|是"_s;
    // Gender "1" as text is not male, and the tag list keeps its one text entry while dropping the
    // number and the null.
    QTest::newRow("bazi, mistyped")
        << uR"({"kind":"bazi","name":7,"gender":"1","isSolar":"true","solarTime":"下午",)"
           uR"("region":null,"tags":["事业",1,null],"summary":1,"caseRef":"c1"})"_s
        << u"-|女|假|-|-|事业|-|-|是"_s;
    // For liuyao the subject is the question and `name` is ignored. Tags that are not a list give
    // an empty list, which joins to nothing between the bars and not to a dash.
    QTest::newRow("liuyao reads its question")
        << uR"({"kind":"liuyao","name":"不读","question":"问工作","tags":{"a":"b"}})"_s << u"问工作|女|假|-|-||-|-|是"_s;
    // kind() would answer liuyao for this chart, so hasKnownKind() is what tells a real liuyao
    // from an unrecognised kind.
    QTest::newRow("capitals: read as liuyao, drawn by no one")
        << uR"({"kind":"BAZI","name":"张三"})"_s << u"-|女|假|-|-||-|-|否"_s;
}

void AiChartTest::screenValues() {
    QFETCH(QString, chart);
    QFETCH(QString, read);
    const AiChart c(chart);
    const auto orDash = [](const std::optional<QString>& v) { return v.value_or(u"-"_s); };
    const std::optional<OrderedJson> ref = c.caseRef();
    // The order must match the column list in screenValues_data(), since the fields are compared
    // as one string joined with bars.
    const QStringList got{orDash(c.subject()),
                          c.isMale() ? u"男"_s : u"女"_s,
                          c.isSolar() ? u"真"_s : u"假"_s,
                          c.solarTime() ? c.solarTime()->toString(u"yyyy-MM-dd HH:mm"_s) : u"-"_s,
                          orDash(c.region()),
                          c.tagTexts().join(u','),
                          orDash(c.caseSummary()),
                          ref ? json_util::toQt(ref->dump()) : u"-"_s,
                          c.hasKnownKind() ? u"是"_s : u"否"_s};
    QCOMPARE(got.join(u'|'), read);
}

// The .moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file.
QIWU_TEST_GUILESS_MAIN(AiChartTest)
#include "ai_chart_test.moc"
