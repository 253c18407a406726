/*
 * Checks the guard that holds a model's arguments for casting a hexagram against what the user
 * wrote. Table rows go through one helper that turns either outcome, the corrected arguments or a
 * refusal, into a single string, so each row is an exact comparison. Separate tests cover what a
 * table cannot: a clock time missing from a time zone, the caller's arguments staying untouched,
 * and the corrected arguments being cast by the chart engine. The time zone test changes the
 * process environment and must put it back before it compares.
 */
#include "service/liuyao_request.h"

#include <QtTest>

#include "support/test_registry.h"
#include <ctime>

#include "service/ai_request_exception.h"
#include "service/chart_engine.h"
#include "service/chart_json.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

// The rows compare these sentences in full, so a change of wording in the service has to be made
// here too.
const QString kNameMismatch = u"排盘参数与用户给定的卦名不一致，请按原始卦名重新排盘。"_s;
// Shared by line values and moving lines, including a moving line the model adds to a still
// hexagram.
const QString kValuesMismatch = u"爻值或动爻与用户给定的条件不一致，请核对后再排盘。"_s;
const QString kBadDate = u"起卦日期或时间无效，请核对后再排盘。"_s;
// Used when the model's time differs from the user's and also when it cannot be read at all.
const QString kTimeMismatch = u"排盘时间与用户给定的时间不一致，请使用原始时间。"_s;
const QString kNotSix = u"请提供完整的六个爻值，不能增减爻数。"_s;
// Covers a random cast the user did not ask for or spoke against, and one that would ignore
// hexagrams or moving lines in the message.
const QString kNoRandom = u"请补充本卦、变卦或六爻信息；若要重新随机起卦，请明确说明。"_s;

// The corrected arguments as compact JSON, or the refusal's sentence.
QString constrained(const QString& arguments, const QString& request, const QStringList& previous) {
    // Just the guard's own refusal is turned into text. Any other exception, such as broken JSON
    // in a row, leaves the helper and fails the test.
    try {
        const OrderedJson result =
            LiuyaoRequest::constrain(OrderedJson::parse(arguments.toStdString()), request, previous);
        // The dump keeps the key order, so rows also fix where the guard puts a key: existing keys
        // stay in place and new ones follow.
        return json_util::toQt(json_util::compactDump(result));
    } catch (const AiRequestException& e) {
        return e.message();
    }
}

}  // namespace

class LiuyaoRequestTest : public QObject {
    Q_OBJECT
private slots:
    void constrain_data();
    void constrain();
    void clockTimeSkippedByDaylightSavingRefused();
    void callerArgumentsUnchanged();
    void guardedArgumentsCastAChart();
};

// Each row: the model's arguments, the user's message and earlier messages,
// and the corrected arguments (key order included) or the refusal.
void LiuyaoRequestTest::constrain_data() {
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("previous");
    QTest::addColumn<QString>("expected");
    const QStringList none;

    // Six line values.
    QTest::newRow("six values") << u"{}"_s << u"6 7 8 9 7 8"_s << none
                                << uR"({"countsBottomToTop":[6,7,8,9,7,8],"random":false})"_s;
    // The result is stored from the bottom up, so values said from the top are reversed:
    // 6,7,8,9,7,8 becomes 8,7,9,8,7,6.
    QTest::newRow("six values from the top") << u"{}"_s << u"从上到下：6，7，8，9，7，8"_s << none
                                             << uR"({"countsBottomToTop":[8,7,9,8,7,6],"random":false})"_s;
    // The surplus value is not cut off, since nothing says which of the seven to drop.
    QTest::newRow("seven values") << u"{}"_s << u"6 7 8 9 7 8 9"_s << none << kNotSix;
    // 8.0 counts as equal to 8, and the result holds the user's whole numbers. The model's random
    // flag is overruled because the values are known.
    QTest::newRow("model values agree") << uR"({"countsBottomToTop":[6,7,8,9,7,8.0],"random":true})"_s
                                        << u"爻值6、7、8、9、7、8"_s << none
                                        << uR"({"countsBottomToTop":[6,7,8,9,7,8],"random":false})"_s;
    QTest::newRow("model values differ") << uR"({"countsBottomToTop":[6,7,8,9,7,9]})"_s << u"6 7 8 9 7 8"_s
                                         << none << kValuesMismatch;
    // Adding six to each count would give the user's values, but the guard does not convert
    // between the two scales and refuses.
    QTest::newRow("model values as counts") << uR"({"countsBottomToTop":[0,1,2,3,1,2]})"_s << u"6 7 8 9 7 8"_s
                                            << none << kValuesMismatch;
    // The 9, 8 and 9 inside the year are not picked out as line values, so the arguments pass
    // unchanged.
    QTest::newRow("a year is no line value") << uR"({"random":true})"_s << u"1989年起的卦"_s << none
                                             << uR"({"random":true})"_s;

    // Moving lines.
    QTest::newRow("first and fourth move") << u"{}"_s << u"乾卦，初爻和四爻动"_s << none
                                           << uR"({"originalName":"乾","movingLines":[1,4],"random":false})"_s;
    // A denied line leaves the key out altogether. An empty list would instead claim that no line
    // moves.
    QTest::newRow("not the third") << u"{}"_s << u"乾卦，不是三爻动"_s << none
                                   << uR"({"originalName":"乾","random":false})"_s;
    QTest::newRow("top line") << u"{}"_s << u"乾卦上爻动"_s << none
                              << uR"({"originalName":"乾","movingLines":[6],"random":false})"_s;
    // 一爻 names a position here and is not a count of moving lines.
    QTest::newRow("一爻 is the first") << u"{}"_s << u"乾卦一爻动"_s << none
                                       << uR"({"originalName":"乾","movingLines":[1],"random":false})"_s;
    QTest::newRow("digits, one repeated") << u"{}"_s << u"乾卦2、5爻发动，5爻动"_s << none
                                          << uR"({"originalName":"乾","movingLines":[2,5],"random":false})"_s;
    // Lines are compared without regard to order, and the result takes the user's order. The key
    // keeps its first place because the model had already sent it.
    QTest::newRow("model lines in other order") << uR"({"movingLines":[4,1]})"_s << u"乾卦，初爻和四爻动"_s << none
                                                << uR"({"movingLines":[1,4],"originalName":"乾","random":false})"_s;
    // Both sides name two lines, but 3 stands where the user said 4.
    QTest::newRow("model line not said") << uR"({"movingLines":[1,3]})"_s << u"乾卦，初爻和四爻动"_s << none
                                         << kValuesMismatch;

    // A still hexagram.
    QTest::newRow("still") << u"{}"_s << u"乾卦静卦"_s << none
                           << uR"({"originalName":"乾","movingLines":[],"random":false})"_s;
    // Denying a still hexagram does not tell which lines move, so no movingLines key is written.
    QTest::newRow("not still") << u"{}"_s << u"乾卦，不是静卦"_s << none
                               << uR"({"originalName":"乾","random":false})"_s;
    QTest::newRow("model line against still") << uR"({"movingLines":[3]})"_s << u"乾卦，静卦"_s << none
                                              << kValuesMismatch;

    // Names.
    QTest::newRow("pair") << u"{}"_s << u"问工作，乾之坤"_s << none
                          << uR"({"originalName":"乾","changedName":"坤","random":false})"_s;
    // The arrow joins a pair just as 之 does, and the trailing 卦 is not part of either name.
    QTest::newRow("pair with arrow and 卦") << u"{}"_s << u"地火明夷卦 -> 坤卦"_s << none
                                           << uR"({"originalName":"地火明夷","changedName":"坤","random":false})"_s;
    // The model swapped in the second name of the pair, so the original name does not match.
    QTest::newRow("pair against another name") << uR"({"originalName":"坤"})"_s << u"乾之坤"_s << none
                                               << kNameMismatch;
    // 乾为天卦 and 乾 are recognised as the same hexagram. The result uses the form the user wrote.
    QTest::newRow("model full name with 卦") << uR"({"originalName":"乾为天卦","changedName":"坤为地"})"_s
                                             << u"乾变坤"_s << none
                                             << uR"({"originalName":"乾","changedName":"坤","random":false})"_s;
    // A name that is no hexagram is refused, not quietly replaced by the user's.
    QTest::newRow("model name unknown") << uR"({"originalName":"天书"})"_s << u"乾卦"_s << none << kNameMismatch;
    QTest::newRow("labels") << u"{}"_s << u"本卦：天火同人，变卦是离"_s << none
                            << uR"({"originalName":"天火同人","changedName":"离","random":false})"_s;
    // Two pairs leave it open which one is meant, so none is filled in. They still show that the
    // user has given hexagrams, which rules out a random cast.
    QTest::newRow("two pairs forbid random") << uR"({"random":true})"_s << u"乾之坤，离之坎"_s << none << kNoRandom;

    // The casting date-time.
    QTest::newRow("date-time then name") << u"{}"_s << u"2024年3月5日 14:30 地火明夷，问考试"_s << none
                                         << uR"({"time":"2024-03-05T14:30:00.000","originalName":"地火明夷","random":false})"_s;
    // Times are compared to the minute, so the 59 seconds do not matter, and the model's own text
    // is kept as it was.
    QTest::newRow("model time agrees") << uR"({"time":"2024-03-05T14:30:59"})"_s << u"2024-03-05 14:30 乾卦"_s
                                       << none
                                       << uR"({"time":"2024-03-05T14:30:59","originalName":"乾","random":false})"_s;
    QTest::newRow("model time a minute off") << uR"({"time":"2024-03-05T14:31:00"})"_s
                                             << u"2024年3月5日 14:30 乾卦"_s << none << kTimeMismatch;
    // A model time that cannot be read is not replaced, even though the user's is clear.
    QTest::newRow("model time unreadable") << uR"({"time":"下午两点"})"_s << u"2024/3/5 14:30 乾卦"_s << none
                                           << kTimeMismatch;
    // 2024 is a leap year, but February still ends on the 29th. The date is refused and does not
    // roll over into March.
    QTest::newRow("30 February") << u"{}"_s << u"2024-02-30 10:00 乾卦"_s << none << kBadDate;
    QTest::newRow("25 o'clock") << u"{}"_s << u"2024-02-03 25:00 乾卦"_s << none << kBadDate;
    // With two candidates neither is chosen and no time is written, while the name is still taken
    // over.
    QTest::newRow("two date-times leave time alone") << u"{}"_s << u"2024-03-05 14:30 或 2024-03-06 09:00 乾卦"_s
                                                     << none << uR"({"originalName":"乾","random":false})"_s;
    // A name may follow directly after the time, as in the 地火明夷 row, so 随机 in that place must not
    // be read as one.
    QTest::newRow("随机 after a date-time is no name") << uR"({"random":true})"_s << u"2024年3月5日 14:30 随机起卦"_s
                                                       << none
                                                       << uR"({"random":true,"time":"2024-03-05T14:30:00.000"})"_s;

    // Random casts.
    QTest::newRow("random allowed") << uR"({"random":true,"question":"工作"})"_s << u"帮我随机起一卦问工作"_s
                                    << none << uR"({"random":true,"question":"工作"})"_s;
    // Asking for a cast is not the same as asking for a random one, and the arguments hold nothing
    // else to cast from.
    QTest::newRow("random not asked") << u"{}"_s << u"帮我起一卦"_s << none << kNoRandom;
    // The message does contain 起卦, but inside a refusal.
    QTest::newRow("random refused by the user") << uR"({"random":true})"_s << u"不要再起卦了，就用原来的"_s
                                                << none << kNoRandom;
    // Speaking of moving lines points to an existing hexagram, which a new random one would not
    // answer.
    QTest::newRow("random while the user speaks of moving lines") << uR"({"random":true})"_s
                                                                  << u"动爻是哪几个？"_s << none << kNoRandom;
    // The word alone does not say what to cast, so the earlier message is read with it. That one
    // names no hexagram, and the cast stays random.
    QTest::newRow("bare 随机 borrows the earlier message")
        << uR"({"random":true})"_s << u"随机"_s << QStringList{u"帮我起一卦问工作"_s} << uR"({"random":true})"_s;
    // Case, spaces and the punctuation mark do not matter for a bare word. The search goes back
    // from the newest message, passes over 随机 and finds 乾, which turns the random cast into a
    // given one.
    QTest::newRow("bare 随机 borrows past other bare ones")
        << uR"({"random":true})"_s << u" Random！"_s
        << QStringList{u"本卦是乾卦，问工作"_s, u"随机"_s} << uR"({"random":false,"originalName":"乾"})"_s;
    // A null counts as not given, so it does not clash with a random cast, and the keys are passed
    // on as they came.
    QTest::newRow("null fields keep a random cast")
        << uR"({"originalName":null,"changedName":null,"movingLines":null,"countsBottomToTop":null,"random":true})"_s
        << u"随便起一卦"_s << none
        << uR"({"originalName":null,"changedName":null,"movingLines":null,"countsBottomToTop":null,"random":true})"_s;
}

void LiuyaoRequestTest::constrain() {
    QFETCH(QString, arguments);
    QFETCH(QString, request);
    QFETCH(QStringList, previous);
    QFETCH(QString, expected);
    QCOMPARE(constrained(arguments, request, previous), expected);
}

// China kept summer time from 1986 to 1991: 1988-04-17 02:30 never showed on
// a clock there, so a cast at that time cannot be taken as given.
void LiuyaoRequestTest::clockTimeSkippedByDaylightSavingRefused() {
    // Kept to restore the zone afterwards, because the environment is shared by the whole process.
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "Asia/Shanghai");
    // The C library reads TZ again here; without this call it could go on using the earlier zone.
    tzset();
    // Both results are taken before the zone is restored and compared after it. A failing QCOMPARE
    // returns at once and would leave the changed zone behind for later tests.
    const QString gap = constrained(u"{}"_s, u"1988-04-17 02:30 乾卦"_s, {});
    const QString after = constrained(u"{}"_s, u"1988-04-17 03:30 乾卦"_s, {});
    // A null value means that TZ was not set at all, which differs from being set to an empty
    // string, so it is removed and not set to empty.
    if (saved.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", saved);
    }
    tzset();
    QCOMPARE(gap, kBadDate);
    // An hour later the clock time exists, which shows that the gap is refused and not the whole
    // day.
    QCOMPARE(after, uR"({"time":"1988-04-17T03:30:00.000","originalName":"乾","random":false})"_s);
}

// The guard corrects a copy; the tool's own map stays as the model sent it.
void LiuyaoRequestTest::callerArgumentsUnchanged() {
    const OrderedJson arguments = {{"random", true}};
    // Six values in the message force random to false, so the guard has something to change and an
    // edit of the input would show.
    const OrderedJson result = LiuyaoRequest::constrain(arguments, u"6 7 8 9 7 8"_s);
    QCOMPARE(arguments.dump(), std::string(R"({"random":true})"));
    QCOMPARE(result["random"].get<bool>(), false);
}

// What the guard lets through is what the chart engine casts.
void LiuyaoRequestTest::guardedArgumentsCastAChart() {
    // The message agrees with itself: moving the first line of 乾 gives 姤. A changed name that did
    // not fit the line would leave the chart engine with conflicting input.
    const OrderedJson args = LiuyaoRequest::constrain({{"question", "问工作"}},
                                                      u"2024年3月5日 14:30 乾之姤，初爻动"_s);
    LiuyaoCastRequest cast;
    // The names, lines, random flag and time read below were all added by the guard; the call
    // passed in just the question.
    cast.originalName = json_util::toQt(args["originalName"].get<std::string>());
    cast.changedName = json_util::toQt(args["changedName"].get<std::string>());
    // The field is optional, so it needs an empty list before lines can be appended through it.
    cast.movingLines = QList<int>();
    for (const OrderedJson& line : args["movingLines"]) cast.movingLines->append(line.get<int>());
    cast.random = args["random"].get<bool>();
    // Ties the time format the guard writes to the one the chart reader accepts.
    cast.time = chart_json::parseTime(json_util::toQt(args["time"].get<std::string>()));
    cast.question = json_util::toQt(args["question"].get<std::string>());

    // The engine returns its chart as JSON text, so it is parsed again before single fields are
    // compared.
    const OrderedJson chart = OrderedJson::parse(ChartEngine().castLiuyao(cast).toStdString());
    QCOMPARE(chart["originalName"].get<std::string>(), std::string("乾"));
    QCOMPARE(chart["changedName"].get<std::string>(), std::string("姤"));
    // The time comes back with its milliseconds, in the same form the guard wrote.
    QCOMPARE(chart["time"].get<std::string>(), std::string("2024-03-05T14:30:00.000"));
    // The method text shows that the cast went by the given hexagrams and not by chance.
    QCOMPARE(chart["method"].get<std::string>(), std::string("按指定卦象排盘"));
    QCOMPARE(chart["question"].get<std::string>(), std::string("问工作"));
}

QIWU_TEST_GUILESS_MAIN(LiuyaoRequestTest)
#include "liuyao_request_test.moc"
