#include "service/liuyao_request.h"

#include <QDateTime>
#include <algorithm>

#include "service/ai_request_exception.h"
#include "service/chart_json.h"
#include "utils/gua_repository.h"
#include "utils/js_pattern.h"
#include "utils/json_util.h"
#include "utils/load_once.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

namespace {

// The patterns that embed every hexagram name (NAMES: each hexagram's full
// and short name, longest first, so that 火天大有 wins over 大有).
struct NamePatterns {
    JsPattern pair;           // 乾之坤, 乾卦变为坤卦, 乾 -> 坤
    JsPattern originalLabel;  // 本卦：乾, 主卦为乾
    JsPattern changedLabel;   // 变卦是坤
    JsPattern afterTime;      // the rest of the text after a date-time
    JsPattern withSuffix;     // 乾卦
    JsPattern standingAlone;  // ，乾。
};

LoadOnce<NamePatterns>& namePatterns() {
    static LoadOnce<NamePatterns> slot([] {
        QStringList names;
        for (const Gua& gua : GuaRepository::getInstance().guas()) {
            for (const QString& name : {gua.fullName, gua.name}) {
                if (!names.contains(name)) names.append(name);
            }
        }
        std::stable_sort(names.begin(), names.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (QString& name : names) name = JsPattern::escape(name);
        const QString n = u"("_s + names.join(u'|') + u")"_s;
        return std::make_shared<const NamePatterns>(NamePatterns{
            JsPattern(n + uR"(卦?\s*(?:之|变为|变成|变|→|->)\s*)"_s + n + u"卦?"_s),
            JsPattern(uR"((?:本卦|主卦)\s*(?:为|是|:)?\s*)"_s + n + u"卦?"_s),
            JsPattern(uR"((?:变卦)\s*(?:为|是|:)?\s*)"_s + n + u"卦?"_s),
            JsPattern(uR"(^\s*[,，]?\s*(?!随机|随便|随意))"_s + n + u"卦?"_s),
            JsPattern(n + u"卦"_s),
            JsPattern(uR"((?:^|[，,。\s]))"_s + n + uR"((?=[，,。\s]|$))"_s),
        });
    });
    return slot;
}

const Gua* hexagramNamed(const QString& name) {
    QString key = name.trimmed();
    key.remove(u'卦');
    return GuaRepository::getGuaByName(key);
}

// A non-null value counts as given; a model that writes null for a field it
// leaves out has given nothing.
bool holds(const OrderedJson& copy, const char* key) { return !json_util::valueAt(copy, key).is_null(); }

// The key takes the user's name; a model value must name the same hexagram.
void requireName(OrderedJson& copy, const char* key, const QString& userName) {
    const OrderedJson& held = json_util::valueAt(copy, key);
    if (!held.is_null()) {
        const Gua* theirs = held.is_string() ? hexagramNamed(json_util::toQt(held.get<std::string>())) : nullptr;
        const Gua* mine = hexagramNamed(userName);
        if (!theirs || !mine || theirs->code != mine->code) {
            refuseRequest(u"排盘参数与用户给定的卦名不一致，请按原始卦名重新排盘。"_s);
        }
    }
    copy[key] = json_util::toStd(userName);
}

// The key takes the user's values; a model list must agree with them: the
// same count, and for moving lines each among the user's, else the same
// values in the same order.
void requireValues(OrderedJson& copy, const char* key, const QList<int>& values) {
    const OrderedJson& held = json_util::valueAt(copy, key);
    if (held.is_array()) {
        const bool anyOrder = std::string_view(key) == "movingLines";
        bool agrees = held.size() == static_cast<size_t>(values.size());
        for (size_t i = 0; agrees && i < held.size(); ++i) {
            if (!held[i].is_number()) {
                agrees = false;
            } else if (const double v = held[i].get<double>(); anyOrder) {
                agrees = std::any_of(values.begin(), values.end(), [v](int value) { return value == v; });
            } else {
                agrees = values[static_cast<qsizetype>(i)] == v;
            }
        }
        if (!agrees) refuseRequest(u"爻值或动爻与用户给定的条件不一致，请核对后再排盘。"_s);
    }
    OrderedJson list = OrderedJson::array();
    for (const int value : values) list.push_back(value);
    copy[key] = std::move(list);
}

int linePosition(QChar c) {
    switch (c.unicode()) {
    case u'初':
    case u'一': return 1;
    case u'二': return 2;
    case u'三': return 3;
    case u'四': return 4;
    case u'五': return 5;
    case u'六':
    case u'上': return 6;
    default: return c.digitValue();
    }
}

}  // namespace

OrderedJson LiuyaoRequest::constrain(const OrderedJson& arguments, const QString& originalRequest,
                                     const QStringList& previousRequests) {
    static const JsPattern kBareRandom(uR"(^(?:请)?(?:random|随机(?:分配|安排|生成)?|按常见事项随机分配)[。！!\s]*$)"_s,
                                       u"i"_s);
    static const JsPattern kDateTime(
        uR"((?<!\d)(\d{4})[年/.-](\d{1,2})[月/.-](\d{1,2})日?\s*[T,，]?\s*(\d{1,2})[:时](\d{1,2})分?(?!\d))"_s);
    static const JsPattern kLineValues(uR"((?<!\d)[6-9](?:\s*[,，、\s]\s*[6-9]){5,}(?!\d))"_s);
    static const JsPattern kTopDown(uR"(上.{0,2}(?:下|初))"_s);
    static const JsPattern kMovingLines(
        uR"(((?:[初一二三四五六上1-6]爻?\s*[、,，和及]\s*)*[初一二三四五六上1-6])爻(?:发)?动)"_s);
    static const JsPattern kNegated(uR"((?:不(?:是|要)?|非|别)\s*$)"_s);
    static const JsPattern kLinePosition(uR"([初一二三四五六上1-6])"_s);
    static const JsPattern kNotStatic(uR"(不是静卦|非静卦|并非静卦)"_s);
    static const JsPattern kStatic(uR"((?<!不)(?:静卦|无动爻))"_s);
    static const JsPattern kRefusesRandom(
        uR"((?:不要|别|不需要)(?:再|帮我)?(?:随机|重新)?(?:起|排|摇)|动爻|本卦|变卦|爻值)"_s);

    // 1. A bare "随机" answers the earlier message: read them together.
    QString request = originalRequest;
    if (kBareRandom.test(request.trimmed())) {
        for (auto it = previousRequests.crbegin(); it != previousRequests.crend(); ++it) {
            if (!kBareRandom.test(it->trimmed())) {
                request = *it + u"\n"_s + request;
                break;
            }
        }
    }

    // 2. Work on a copy.
    OrderedJson copy = arguments.is_object() ? arguments : OrderedJson::object();
    const std::shared_ptr<const NamePatterns> names = namePatterns().get();
    QString working = request;
    working.replace(u'：', u':');

    // 3. Two names joined: the main and the changed hexagram.
    const QList<JsMatch> pairs = names->pair.matchAll(working);
    if (pairs.size() == 1) {
        requireName(copy, "originalName", pairs[0].captured(1));
        requireName(copy, "changedName", pairs[0].captured(2));
    }

    // 4. Names after 本卦/主卦 and 变卦.
    bool labelled = false;
    for (const auto& [key, pattern] : {std::pair{"originalName", &names->originalLabel},
                                       std::pair{"changedName", &names->changedLabel}}) {
        if (const JsMatch m = pattern->match(working); m.hasMatch()) {
            requireName(copy, key, m.captured(1));
            labelled = true;
        }
    }

    // 5. One casting date-time.
    if (const QList<JsMatch> times = kDateTime.matchAll(working); times.size() == 1) {
        const JsMatch& m = times[0];
        const int year = m.captured(1).toInt(), month = m.captured(2).toInt(), day = m.captured(3).toInt();
        const int hour = m.captured(4).toInt(), minute = m.captured(5).toInt();
        const QDate date(year, month, day);
        const QTime clock(hour, minute);
        const QDateTime moment(date, clock);
        // A date that rolls over (30 February) or a clock time that a
        // daylight-saving gap skips does not exist.
        if (!date.isValid() || !clock.isValid() || !moment.isValid() || moment.date() != date ||
            moment.time() != clock) {
            refuseRequest(u"起卦日期或时间无效，请核对后再排盘。"_s);
        }
        if (holds(copy, "time")) {
            const OrderedJson& given = copy["time"];
            const auto parsed = given.is_string()
                                    ? chart_json::parseTime(json_util::toQt(given.get<std::string>()))
                                    : std::nullopt;
            if (!parsed || parsed->date() != date || parsed->time().hour() != hour ||
                parsed->time().minute() != minute) {
                refuseRequest(u"排盘时间与用户给定的时间不一致，请使用原始时间。"_s);
            }
        }
        if (!copy.contains("time")) copy["time"] = json_util::toStd(chart_json::formatTime(moment));
        if (pairs.isEmpty()) {
            if (const JsMatch named = names->afterTime.match(working.mid(m.end())); named.hasMatch()) {
                requireName(copy, "originalName", named.captured(1));
            }
        }
    }

    // 6. A hexagram named on its own.
    if (pairs.isEmpty() && !labelled) {
        JsMatch named = names->withSuffix.match(working);
        if (!named.hasMatch()) named = names->standingAlone.match(working);
        if (named.hasMatch()) requireName(copy, "originalName", named.captured(1));
    }

    // 7. Six line values, bottom line first unless listed from the top.
    if (const JsMatch run = kLineValues.match(working); run.hasMatch()) {
        QList<int> values;
        for (const QChar c : run.captured(0)) {
            if (c >= u'6' && c <= u'9') values.append(c.digitValue());
        }
        if (values.size() != 6) refuseRequest(u"请提供完整的六个爻值，不能增减爻数。"_s);
        if (kTopDown.test(working)) std::reverse(values.begin(), values.end());
        requireValues(copy, "countsBottomToTop", values);
    }

    // 8. Moving lines, unless negated (不是三爻动).
    QList<int> moving;
    for (const JsMatch& m : kMovingLines.matchAll(working)) {
        if (kNegated.test(working.left(m.start()))) continue;
        for (const JsMatch& line : kLinePosition.matchAll(m.captured(1))) {
            const int position = linePosition(line.captured(0).front());
            if (!moving.contains(position)) moving.append(position);
        }
    }
    if (!moving.isEmpty()) requireValues(copy, "movingLines", moving);

    // 9. A named hexagram declared still.
    if (holds(copy, "originalName") && !kNotStatic.test(working) && kStatic.test(working)) {
        requireValues(copy, "movingLines", {});
    }

    // 10. A random cast only when nothing in the words describes the chart.
    if (holds(copy, "originalName") || holds(copy, "changedName") || holds(copy, "movingLines") ||
        holds(copy, "countsBottomToTop")) {
        copy["random"] = false;
    } else {
        const OrderedJson& random = json_util::valueAt(copy, "random");
        if (pairs.size() >= 2 || !(random.is_boolean() && random.get<bool>()) ||
            (!request.isEmpty() && kRefusesRandom.test(working))) {
            refuseRequest(u"请补充本卦、变卦或六爻信息；若要重新随机起卦，请明确说明。"_s);
        }
    }
    return copy;
}

}  // namespace qiwu
