/*
 * Checks how a model's arguments for a birth chart are corrected against what the user wrote, or
 * refused with a sentence. The table rows pass through a helper that turns either outcome into one
 * string, so corrections and refusals are compared in the same way. Reading a longitude out of
 * free text is tested on its own. The last test hands corrected arguments to the chart engine and
 * checks that place, longitude and true solar time arrive in the chart.
 */
#include "service/bazi_request.h"

#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_request_exception.h"
#include "service/chart_engine.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

// The three refusals are compared character for character with the exception's message, so a
// change of wording has to be made here too.
const QString kSameName = u"出生地有同名地区，请补充省市，或提供出生地经度。"_s;
const QString kNotMentioned = u"出生地与用户给定的地点不一致，请核对后再排盘。"_s;
const QString kNoLongitude = u"真太阳时需要明确的出生地经度，请补充可识别的出生地或经度。"_s;

// Centres in the birthplace tree.
constexpr double kDongcheng = 116.41006;      // 北京市 › 北京市 › 东城区
constexpr double kNanjingGulou = 118.76509;   // 江苏省 › 南京市 › 鼓楼区
constexpr double kShenzhen = 114.054444444;   // 广东省 › 深圳市
constexpr double kMaanshan = 118.45475;       // 安徽省 › 马鞍山市

// The corrected arguments as compact JSON, or the refusal's sentence.
QString prepared(const QString& arguments, const QString& request, const QStringList& previous) {
    try {
        // OrderedJson keeps keys in the order they were inserted, so the dumped text also fixes
        // the key order. A typing error in a row's JSON throws a different exception, which is not
        // turned into a refusal.
        const OrderedJson result =
            BaziRequest::prepare(OrderedJson::parse(arguments.toStdString()), request, previous);
        return json_util::toQt(json_util::compactDump(result));
    } catch (const AiRequestException& e) {
        return e.message();
    }
}

// Puts the longitude in place of %1 as the JSON library itself prints it. Passing the double
// straight to arg() would keep six significant digits, making 118.76509 into 118.765, and the
// comparison would fail.
QString json(const char* text, double longitude = 0) {
    return QString::fromUtf8(text).arg(QString::fromStdString(OrderedJson(longitude).dump()));
}

}  // namespace

class BaziRequestTest : public QObject {
    Q_OBJECT
private slots:
    void prepare_data();
    void prepare();
    void coordinateIn_data();
    void coordinateIn();
    void guardedArgumentsCalculateAChart();
};

// Each row: the model's arguments, the user's message and earlier messages,
// and the corrected arguments (key order included) or the refusal.
void BaziRequestTest::prepare_data() {
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("previous");
    QTest::addColumn<QString>("expected");
    const QStringList none;

    // True solar time as the user asks.
    QTest::newRow("不用真太阳时 wins over the model") << uR"({"isSolar":true,"longitude":116.4})"_s
                                                     << u"不用真太阳时，东经116.4"_s << none
                                                     << uR"({"isSolar":false,"longitude":116.4})"_s;
    QTest::newRow("按北京时间") << uR"({"isSolar":true})"_s << u"按北京时间排"_s << none
                                << uR"({"isSolar":false})"_s;
    // isSolar was already a key and keeps its place when overwritten; longitude is new and goes to
    // the end. The row for 东经 below has the opposite order for the same reason.
    QTest::newRow("真太阳时 with a longitude") << uR"({"isSolar":false})"_s << u"用真太阳时，东经116.4"_s << none
                                               << uR"({"isSolar":true,"longitude":116.4})"_s;
    // The user's wish for true solar time cannot be met without a longitude, so the call is
    // refused rather than quietly falling back to clock time.
    QTest::newRow("真太阳时 without a place") << u"{}"_s << u"用真太阳时排"_s << none << kNoLongitude;
    // Nobody asked for true solar time here, so the missing place is no obstacle and isSolar is
    // filled in as false.
    QTest::newRow("no place, no longitude") << u"{}"_s << u"1990年5月17日8点生，男"_s << none
                                            << uR"({"isSolar":false})"_s;

    // Longitudes the user wrote.
    QTest::newRow("东经 replaces the model's") << uR"({"longitude":120})"_s << u"东经116.4"_s << none
                                               << uR"({"longitude":116.4,"isSolar":true})"_s;
    // 75 becomes -75.0 because the longitude read from the text is a double. isSolar turns true
    // although the user did not mention it: having a longitude is enough.
    QTest::newRow("西经 is negative") << u"{}"_s << u"西经75"_s << none << uR"({"longitude":-75.0,"isSolar":true})"_s;
    QTest::newRow("经度 keeps its sign") << u"{}"_s << u"经度 -75"_s << none
                                         << uR"({"longitude":-75.0,"isSolar":true})"_s;
    QTest::newRow("the last one counts") << u"{}"_s << u"东经116，不对，经度：117.5"_s << none
                                         << uR"({"longitude":117.5,"isSolar":true})"_s;
    // The user wrote no longitude, now or earlier, so the model's 120 counts as invented and is
    // dropped.
    QTest::newRow("unsaid longitude removed") << uR"({"longitude":120,"isSolar":false})"_s << u"帮我排八字"_s
                                              << none << uR"({"isSolar":false})"_s;
    // Of the earlier messages the last one with a longitude counts. It says 120, which agrees with
    // the model, so the value stays.
    QTest::newRow("earlier longitude kept") << uR"({"longitude":120.0})"_s << u"帮我排八字"_s
                                            << QStringList{u"东经121"_s, u"我在东经120"_s}
                                            << uR"({"longitude":120.0,"isSolar":true})"_s;
    // The model's 121 matches the older message but not the last one, so it is removed, and
    // without a longitude isSolar is false.
    QTest::newRow("earlier longitude differs") << uR"({"longitude":121})"_s << u"帮我排八字"_s
                                               << QStringList{u"东经121"_s, u"我在东经120"_s}
                                               << uR"({"isSolar":false})"_s;
    // With no request text there is nothing to check the model against. Its value stays as
    // written, 121 and not 121.0.
    QTest::newRow("empty request keeps the model's") << uR"({"longitude":121})"_s << u""_s << none
                                                     << uR"({"longitude":121,"isSolar":true})"_s;

    // Places named in the request.
    QTest::newRow("district under its named city")
        << u"{}"_s << u"我生在南京市鼓楼区"_s << none
        << json(R"({"region":"鼓楼区","longitude":%1,"isSolar":true})", kNanjingGulou);
    // The centre of the named district wins over the model's 100, which the user never wrote.
    QTest::newRow("a named place replaces the model's longitude")
        << uR"({"longitude":100})"_s << u"生于北京市东城区"_s << none
        << json(R"({"region":"东城区","longitude":%1,"isSolar":true})", kDongcheng);
    QTest::newRow("province and city both named")
        << uR"({"region":"鼓楼区"})"_s << u"出生在江苏省南京市鼓楼区"_s << none
        << json(R"({"region":"鼓楼区","longitude":%1,"isSolar":true})", kNanjingGulou);
    QTest::newRow("两个鼓楼区, neither city named") << uR"({"isSolar":true})"_s << u"生于鼓楼区"_s << none
                                                  << kSameName;
    // A longitude from the user settles the matter, so the shared name is no longer a reason to
    // refuse, and the region is kept.
    QTest::newRow("两个鼓楼区 with a longitude")
        << uR"({"region":"鼓楼区"})"_s << u"生于鼓楼区，东经118.8"_s << none
        << uR"({"region":"鼓楼区","longitude":118.8,"isSolar":true})"_s;
    // Clock time needs no longitude, so the ambiguous name is not refused. It is not added as a
    // region either.
    QTest::newRow("两个鼓楼区 without true solar time") << u"{}"_s << u"生于鼓楼区，不用真太阳时"_s << none
                                                      << uR"({"isSolar":false})"_s;

    // The model's region.
    QTest::newRow("region with 省 and 市") << uR"({"region":"广东省深圳市"})"_s << u"生于广东深圳"_s << none
                                           << json(R"({"region":"广东省深圳市","longitude":%1,"isSolar":true})",
                                                   kShenzhen);
    // The region is returned with the model's spelling, blank included; matching against the tree
    // does not rewrite it.
    QTest::newRow("region without them") << uR"({"region":"广东 深圳"})"_s << u"生于广东深圳"_s << none
                                         << json(R"({"region":"广东 深圳","longitude":%1,"isSolar":true})",
                                                 kShenzhen);
    QTest::newRow("region of a municipality")
        << uR"({"region":"北京市东城区"})"_s << u"生于北京市东城区"_s << none
        << json(R"({"region":"北京市东城区","longitude":%1,"isSolar":true})", kDongcheng);
    // The request names a place that could be resolved, but the model's region contradicts it. The
    // call is refused instead of one being swapped for the other.
    QTest::newRow("region the user never mentioned") << uR"({"region":"上海市"})"_s << u"我出生在南京市鼓楼区"_s
                                                     << none << kNotMentioned;
    // A region that cannot be found gives no longitude. The refusal comes even though neither side
    // asked for true solar time.
    QTest::newRow("region unknown, no longitude") << uR"({"region":"火星"})"_s << u"帮我排八字"_s << none
                                                  << kNoLongitude;

    // A name inside a longer name is not named on its own.
    QTest::newRow("东城区 is not 城区") << u"{}"_s << u"出生在东城区"_s << none
                                        << json(R"({"region":"东城区","longitude":%1,"isSolar":true})", kDongcheng);
    // 马鞍山市 contains 鞍山市 from its second character on, so a plain substring search would find two
    // cities.
    QTest::newRow("马鞍山市 is not 鞍山市") << u"{}"_s << u"出生在马鞍山市"_s << none
                                            << json(R"({"region":"马鞍山市","longitude":%1,"isSolar":true})",
                                                    kMaanshan);
}

void BaziRequestTest::prepare() {
    QFETCH(QString, arguments);
    QFETCH(QString, request);
    QFETCH(QStringList, previous);
    QFETCH(QString, expected);
    QCOMPARE(prepared(arguments, request, previous), expected);
}

void BaziRequestTest::coordinateIn_data() {
    QTest::addColumn<QString>("text");
    // The column holds plain doubles, so NaN stands for an empty result; coordinateIn must then
    // return no value.
    QTest::addColumn<double>("expected");  // NaN: none
    QTest::newRow("东经") << u"东经116.4"_s << 116.4;
    // 西经 fixes the sign by itself. A minus written after it does not turn the value back to east,
    // and a plus, as in the next row, does not either.
    QTest::newRow("西经 with a sign") << u"西经 -75"_s << -75.0;
    QTest::newRow("西经 plus") << u"西经+75.5"_s << -75.5;
    QTest::newRow("经度 full-width colon and U+3000") << u"经度：　-75"_s << -75.0;
    QTest::newRow("经度 plus") << u"经度:+120"_s << 120.0;
    // A latitude is not mistaken for a longitude.
    QTest::newRow("none") << u"北纬39.9"_s << qQNaN();
}

void BaziRequestTest::coordinateIn() {
    QFETCH(QString, text);
    QFETCH(double, expected);
    const auto found = BaziRequest::coordinateIn(text);
    // Presence is compared first. A value found where NaN was expected fails here, before the
    // numbers are compared.
    QCOMPARE(found.has_value(), !qIsNaN(expected));
    if (found) QCOMPARE(*found, expected);
}

// What the guard lets through is what the chart engine computes.
void BaziRequestTest::guardedArgumentsCalculateAChart() {
    // Contains no region, longitude or isSolar, so those fields in the chart can only come from
    // what prepare read in the sentence.
    const OrderedJson birth = {{"year", 1990}, {"month", 5}, {"day", 17}, {"hour", 8}, {"minute", 5},
                               {"gender", 1}, {"name", "张三"}};
    const OrderedJson args = BaziRequest::prepare(birth, u"张三，男，1990年5月17日8点5分生于北京市东城区"_s);
    const OrderedJson chart = OrderedJson::parse(ChartEngine().calculateBazi(args).toStdString());
    QCOMPARE(chart["isSolar"].get<bool>(), true);
    QCOMPARE(chart["longitude"].get<double>(), kDongcheng);
    QCOMPARE(chart["region"].get<std::string>(), std::string("东城区"));
    // (116.41006 − 120) × 4 = −14.36 minutes, cut to −14.
    QCOMPARE(chart["solarTime"].get<std::string>(), std::string("1990-05-17T07:51:00.000"));
}

QIWU_TEST_GUILESS_MAIN(BaziRequestTest)
#include "bazi_request_test.moc"
