/*
 * Turns birth data, hexagram requests and saved cases into charts, as JSON text or as an AiChart.
 * Each path checks and normalises its input first: hexagram input becomes six yang-face counts,
 * bottom line first, and birth input becomes a Bazi record holding a Gregorian local date-time. A
 * builder then computes the chart, and record id, calculation version and any case data are added
 * to its result. The code after a refuseRequest call relies on that call throwing, since it goes
 * on to use the value just checked. The state shared between calls is the last record id, which is
 * advanced atomically.
 */
#include "service/chart_engine.h"

#include <QSet>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "calendar/calendar_error.h"
#include "calendar/lunar.h"
#include "calendar/util/lunar_util.h"
#include "service/ai_bazi.h"
#include "service/ai_chart.h"
#include "service/ai_request_exception.h"
#include "service/chart_calculator.h"
#include "service/chart_engine_internal.h"
#include "service/chart_json.h"
#include "utils/chart_input_error.h"
#include "utils/gua_repository.h"
#include "utils/json_util.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::isTrueAt;

namespace chart_engine_internal {

namespace {
// The last record id of the process. It starts below any clock reading.
std::atomic<qint64> g_lastRecordId{0};
}  // namespace

// Lock-free: when another thread issues an id between the load and the exchange, the exchange
// fails, reloads `last`, and the loop computes a fresh candidate from it. Relaxed order is enough
// because the number guards no other data.
qint64 issueRecordId(qint64 nowMicros) {
    qint64 last = g_lastRecordId.load(std::memory_order_relaxed);
    qint64 next;
    do {
        // With 1000 issued last, a clock at 2000 gives 2000, while a clock set back to 990 gives
        // 1001.
        next = nowMicros > last ? nowMicros : last + 1;
    } while (!g_lastRecordId.compare_exchange_weak(last, next, std::memory_order_relaxed));
    return next;
}

}  // namespace chart_engine_internal

namespace {

// ---- liuyao ----------------------------------------------------------------

struct Codes {
    QString main;           // top line first, "1" yang
    QString changed;        // top line first, after the moving lines turned
    QList<int> movingLines;  // positions, ascending
};

Codes codesOf(const QList<int>& countsBottomToTop) {
    Codes c;
    for (int position = 6; position >= 1; --position) {
        const int count = countsBottomToTop[position - 1];
        c.main += (count == 1 || count == 3) ? u'1' : u'0';
        c.changed += (count == 0 || count == 1) ? u'1' : u'0';
    }
    for (int position = 1; position <= 6; ++position) {
        const int count = countsBottomToTop[position - 1];
        if (count == 0 || count == 3) c.movingLines.append(position);
    }
    return c;
}

// Drops the character 卦 wherever it stands, so "乾卦" is looked up as "乾"; the refusal quotes the
// name as it was given. The result is never null.
const Gua* lookUpName(const QString& name) {
    QString key = name.trimmed();
    key.remove(u'卦');
    const Gua* gua = GuaRepository::getGuaByName(key);
    if (!gua) refuseRequest(u"无法识别卦名“"_s + name + u"”，请核对本卦和变卦。"_s);
    return gua;
}

// A time the calendar cannot read must not reach the user as the
// calendar's English text.
OrderedJson buildLiuyao(const AiLiuyao& liuyao, const QList<int>& counts, const QDateTime& time,
                        const AiLiuyaoOptions& options) {
    if (!time.isValid()) refuseRequest(u"起卦时间无效，请核对后重试。"_s);
    try {
        return liuyao.fromCountsJson(counts, time, options);
    } catch (const calendar::CalendarError&) {
        refuseRequest(u"起卦时间超出历法可推算的范围，请核对后重试。"_s);
    }
}

// ---- bazi ------------------------------------------------------------------

// An integer by the birth-data rule: a number equal to its integral part
// (1990.0 is 1990). Values too large for any field become a value that fails
// the range check instead of overflowing.
std::optional<qint64> integralNumber(const OrderedJson* value) {
    // An absent member, a fraction, or a value of another type gives none, which the caller
    // reports under the member's key; a whole number that is merely too big goes on to the range
    // check instead.
    if (!value) return std::nullopt;
    constexpr qint64 kOutOfRange = std::numeric_limits<qint64>::max();
    // Unsigned comes first because the library's is_number_integer is also true for unsigned
    // values, and reading one above the signed maximum as int64 would wrap to a negative number.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > std::uint64_t(kOutOfRange) ? kOutOfRange : qint64(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
        // Converting a double beyond the qint64 range is undefined, so large magnitudes are caught
        // before the cast. Up to 1e15 a double holds whole numbers exactly. A large negative value
        // also becomes the positive maximum, which fails the range check just the same.
        if (std::fabs(d) > 1e15) return kOutOfRange;
        return qint64(d);
    }
    return std::nullopt;
}

// The pointer refers into `map` and lasts only as long as it. A map that is no object reads as one
// with no members. A member set to null gives a pointer to that null, not nullptr, so callers test
// both.
const OrderedJson* birthDataMember(const OrderedJson& map, const char* key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// "name" and "region": text, or absent/null. Anything else is refused rather
// than dropped, so that a label the user gave never silently disappears.
std::optional<QString> optionalBirthText(const OrderedJson& map, const char* key, const QString& sentence) {
    const OrderedJson* v = birthDataMember(map, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) refuseRequest(sentence);
    return json_util::toQt(v->get<std::string>());
}

// The builder's own refusals (no birth moment, true solar time without a
// longitude, a date outside the calendar) are already one sentence; the
// engine is where they become request errors. The calendar's own errors,
// from the luck periods after the pillars, say the same as a birth outside it.
OrderedJson buildBazi(const Bazi& record) {
    try {
        return AiBazi::createJson(record);
    } catch (const ChartInputError& e) {
        refuseRequest(e.message());
    } catch (const calendar::CalendarError&) {
        refuseRequest(chart_calculator::outsideTheCalendar().message());
    }
}

QString encode(const OrderedJson& chart) { return json_util::toQt(json_util::compactDump(chart)); }

// The system clock can step back, so this reading alone is not unique; issueRecordId makes it so.
qint64 nowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void appendCaseData(OrderedJson& chart, qint64 recordId, const QDateTime& createdAt, qint64 caseId,
                    const QString& caseDatabase, const std::optional<QString>& summary,
                    const std::optional<QStringList>& tags) {
    chart["recordId"] = recordId;
    chart["caseCreatedAt"] =
        createdAt.isValid() ? OrderedJson(chart_json::formatTime(createdAt).toStdString()) : OrderedJson(nullptr);
    chart["calculationVersion"] = chart_json::kCalculationVersion;
    // A record that was never stored carries only the auto-increment marker,
    // which is no case id anyone could look up.
    chart["caseId"] = caseId == kAutoIncrement ? OrderedJson(nullptr) : OrderedJson(caseId);
    chart["caseDatabase"] = caseDatabase.toStdString();
    chart["summary"] = chart_json::textOrNull(summary);
    chart["tags"] = chart_json::textListOrNull(tags);
}

}  // namespace

ChartEngine::ChartEngine() : m_liuyao(std::make_shared<const AiLiuyao>()) {}

ChartEngine::ChartEngine(std::shared_ptr<const AiLiuyao> liuyao) : m_liuyao(std::move(liuyao)) {}

qint64 ChartEngine::recordId(std::optional<qint64> given) {
    if (given) return *given;
    return chart_engine_internal::issueRecordId(nowMicros());
}

// The order of the steps matters: line values are brought to counts, names are looked up, moving
// lines are checked, and only then are missing counts derived from the names. Whatever the counts
// came from, they are finally compared with everything else the request said.
QString ChartEngine::castLiuyao(const LiuyaoCastRequest& request) const {
    std::optional<QList<int>> counts;
    if (request.countsBottomToTop) {
        const QList<int>& values = *request.countsBottomToTop;
        if (values.size() != 6) refuseRequest(u"请按初爻到上爻提供六个爻值。"_s);
        const bool traditional = std::all_of(values.cbegin(), values.cend(), [](int v) { return v >= 6 && v <= 9; });
        const bool coins = std::all_of(values.cbegin(), values.cend(), [](int v) { return v >= 0 && v <= 3; });
        // Subtracting 6 maps 6, 7, 8, 9 to 0, 1, 2, 3. The two accepted ranges do not overlap, so
        // a list that mixes them, such as 6 and 1, matches neither and is refused rather than
        // guessed at.
        if (traditional) {
            counts = QList<int>();
            for (int v : values) counts->append(v - 6);
        } else if (coins) {
            counts = values;
        } else {
            refuseRequest(u"六个爻值须统一使用 6、7、8、9。"_s);
        }
    }

    GuaRepository::getInstance();
    const Gua* original = request.originalName ? lookUpName(*request.originalName) : nullptr;
    const Gua* changed = request.changedName ? lookUpName(*request.changedName) : nullptr;

    // An empty list passes, as it declares a still hexagram. Refusing repeats here is also what
    // lets the later comparison work by size and membership alone.
    if (request.movingLines) {
        QSet<int> seen;
        for (int p : *request.movingLines) {
            if (p < 1 || p > 6 || seen.contains(p)) {
                refuseRequest(u"动爻须为初爻到上爻的 1–6，不能重复；静卦传空列表。"_s);
            }
            seen.insert(p);
        }
    }

    if (!counts) {
        if (!original) {
            // A changed hexagram or moving lines without the original do not fix the six lines, so
            // this refuses them even when `random` is set.
            if (changed || request.movingLines) refuseRequest(u"请补充本卦或完整的六个爻值，不能随机补齐。"_s);
            if (!request.random) refuseRequest(u"请提供本卦、变卦或六爻信息；需要随机起卦时请明确说明。"_s);
        } else {
            // This asks whether moving lines were given at all; an empty list counts as given and
            // yields a chart without moving lines.
            if (!changed && !request.movingLines) {
                refuseRequest(u"已收到本卦，请补充变卦或动爻；若无动爻，请说明是静卦。"_s);
            }
            counts = QList<int>();
            for (int position = 1; position <= 6; ++position) {
                // The codes run top line first, so position 1 is index 5 and position 6 is index
                // 0.
                const qsizetype k = 6 - position;
                const bool yang = original->code.at(k) == u'1';
                // With a changed hexagram, the lines that differ are the moving ones, and a list
                // given besides is not used here; the comparison below refuses it if it disagrees.
                // For "111111" changing to "111110", position 1 differs and is yang, so its count
                // is 3.
                const bool moving = changed ? original->code.at(k) != changed->code.at(k)
                                            : request.movingLines->contains(position);
                counts->append(yang ? (moving ? 3 : 1) : (moving ? 0 : 2));
            }
        }
    }

    OrderedJson chart;
    if (counts) {
        // Also run on counts just derived from names, because a request may give a changed
        // hexagram and moving lines that contradict each other.
        const Codes codes = codesOf(*counts);
        bool consistent = true;
        if (original && original->code != codes.main) consistent = false;
        if (changed && changed->code != codes.changed) consistent = false;
        if (request.movingLines) {
            const QList<int>& given = *request.movingLines;
            // Neither list has repeats, so equal size plus membership of each given line means the
            // same set, in whatever order it was given.
            if (given.size() != codes.movingLines.size()) consistent = false;
            for (int p : given) {
                if (!codes.movingLines.contains(p)) consistent = false;
            }
        }
        if (!consistent) refuseRequest(u"本卦、变卦、动爻或六爻数值相互矛盾，请核对后再排盘。"_s);

        AiLiuyaoOptions options;
        // The named method is recorded whenever the original hexagram was named, even if line
        // values came with it.
        options.method = (original ? chart_json::kMethodNamedHexagrams : chart_json::kMethodManualLines).toString();
        chart = buildLiuyao(*m_liuyao, *counts, request.time.value_or(QDateTime::currentDateTime()), options);
    } else if (request.time) {
        // Only a request with `random` set and no names, values or moving lines gets this far. A
        // given time goes through buildLiuyao so that an unreadable one is refused; without a time
        // castJson draws the lines itself.
        chart = buildLiuyao(*m_liuyao, m_liuyao->drawCounts(), *request.time, {});
    } else {
        chart = m_liuyao->castJson();
    }

    // Issued after the chart is built, so a refused request uses up no id.
    chart["recordId"] = recordId();
    chart["calculationVersion"] = chart_json::kCalculationVersion;
    if (request.question) chart["question"] = request.question->toStdString();
    return encode(chart);
}

// Checks run from the required integers to the calendar and ranges, then the date, the clock time,
// the longitude and the texts; the first failure decides the sentence the user gets.
QString ChartEngine::calculateBazi(const OrderedJson& birthData) const {
    const char* const kIntegerKeys[] = {"year", "month", "day", "hour", "minute", "gender"};
    qint64 values[6] = {};
    for (int i = 0; i < 6; ++i) {
        const OrderedJson* v = birthDataMember(birthData, kIntegerKeys[i]);
        // Index 4 is the minute, which keeps its initial 0 when absent or null. A minute that is
        // present but not a whole number is still refused.
        if (i == 4 && (!v || v->is_null())) continue;  // minute 0
        const auto n = integralNumber(v);
        if (!n) refuseRequest(u"请提供有效的"_s + QString::fromLatin1(kIntegerKeys[i]));
        values[i] = *n;
    }
    const auto [year, month, day, hour, minute, gender] = values;

    QString calendarName = u"solar"_s;
    bool calendarIsText = true;
    if (const OrderedJson* c = birthDataMember(birthData, "calendar"); c && !c->is_null()) {
        // A calendar that is not text is only noted here and refused with the ranges below; null
        // counts as absent and means solar.
        calendarIsText = c->is_string();
        if (calendarIsText) calendarName = json_util::toQt(c->get<std::string>());
    }
    const bool lunar = calendarName == u"lunar"_s;
    // Works on the full qint64 values, so the casts to int further down lose nothing. A day up to
    // 31 passes here whatever the month; the calendar conversion or QDate settles whether that day
    // exists.
    if (!calendarIsText || (calendarName != u"solar"_s && !lunar) || year < 1 || year > 2200 || month < 1 ||
        month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        (gender != 0 && gender != 1)) {
        refuseRequest(u"出生日期、时间、历法或性别无效，请核对后重试。"_s);
    }

    const bool leapMonth = isTrueAt(birthData, "leapMonth");
    if (leapMonth && !lunar) refuseRequest(u"闰月仅适用于农历日期。"_s);

    QDate date;
    if (lunar) {
        try {
            // The calendar takes a leap month as a negative number: leap month 4 is passed as -4.
            // Only the converted date is kept, and the clock time is joined to it below.
            const calendar::Lunar converted = calendar::Lunar::fromYmdHms(
                int(year), leapMonth ? -int(month) : int(month), int(day), int(hour), int(minute));
            const calendar::Solar& solar = converted.getSolar();
            date = QDate(solar.getYear(), solar.getMonth(), solar.getDay());
        } catch (const calendar::CalendarError&) {
        }
        // A conversion that threw leaves `date` null, so both kinds of failure end in this one
        // refusal.
        if (!date.isValid()) refuseRequest(u"农历日期或闰月无效，请核对后重试。"_s);
    } else {
        date = QDate(int(year), int(month), int(day));
        if (!date.isValid()) refuseRequest(u"出生日期无效，请核对后重试。"_s);
    }
    const QDateTime moment(date, QTime(int(hour), int(minute)), Qt::LocalTime);
    // A clock time skipped when summer time began exists on no local clock.
    if (!moment.isValid()) refuseRequest(u"该出生时间因当地夏令时调整而不存在，请核对后重试。"_s);

    std::optional<double> longitude;
    if (const OrderedJson* lon = birthDataMember(birthData, "longitude"); lon && !lon->is_null()) {
        // A value that is not a number becomes NaN and so meets the same refusal as one out of
        // range. The check applies even when `isSolar` is not set.
        const double d = lon->is_number() ? lon->get<double>() : std::nan("");
        if (!std::isfinite(d) || d < -180.0 || d > 180.0) refuseRequest(u"出生地经度需在 -180 至 180 度之间。"_s);
        longitude = d;
    }
    const bool isSolar = isTrueAt(birthData, "isSolar");
    if (isSolar && !longitude) refuseRequest(u"真太阳时需要出生地经度。"_s);

    const auto name = optionalBirthText(birthData, "name", u"姓名须为文字，请核对后重试。"_s);
    const auto region = optionalBirthText(birthData, "region", u"出生地须为文字，请核对后重试。"_s);

    const qint64 id = recordId();
    // The record serves only to carry the checked input to the builder; this method does not store
    // it.
    Bazi record = Bazi::create(QDateTime::currentDateTime());
    record.name = name;
    record.gender = int(gender);
    record.date = moment;
    // `date` is already Gregorian at this point, so the flag tells how the birth was entered and
    // must not lead to a second conversion.
    record.isLunar = lunar;
    record.isSolar = isSolar;
    record.longitude = longitude;
    record.region = region;

    OrderedJson chart = buildBazi(record);
    chart["recordId"] = id;
    chart["calculationVersion"] = chart_json::kCalculationVersion;
    chart["inputCalendar"] = calendarName.toStdString();
    chart["inputLeapMonth"] = leapMonth;
    return encode(chart);
}

QString ChartEngine::fromCase(const Bazi& record, const QString& caseDatabase, std::optional<qint64> id) const {
    return encode(caseMap(record, caseDatabase, id));
}

QString ChartEngine::fromCase(const Liuyao& record, const QString& caseDatabase, std::optional<qint64> id) const {
    return encode(caseMap(record, caseDatabase, id));
}

AiChart ChartEngine::caseChart(const Bazi& record, const QString& caseDatabase) const {
    return AiChart(caseMap(record, caseDatabase, std::nullopt));
}

AiChart ChartEngine::caseChart(const Liuyao& record, const QString& caseDatabase) const {
    return AiChart(caseMap(record, caseDatabase, std::nullopt));
}

OrderedJson ChartEngine::caseMap(const Bazi& record, const QString& caseDatabase, std::optional<qint64> id) const {
    // Checked ahead of the builder so that the sentence speaks of the saved case rather than
    // asking for birth data.
    if (!record.date || !record.date->isValid()) refuseRequest(u"该八字案例缺少出生时间。"_s);
    OrderedJson chart = buildBazi(record);
    appendCaseData(chart, recordId(id), record.createdAt, record.id, caseDatabase, record.summary, record.tags);
    return chart;
}

// A case is charted by its date, or, lacking a valid one, by its `ganZhiDate` text of month and
// day joined by a hyphen. For "寅-甲子" the month is a lone branch and the day a pair of the cycle,
// and both go to the builder as options.
OrderedJson ChartEngine::caseMap(const Liuyao& record, const QString& caseDatabase, std::optional<qint64> id) const {
    // A damaged line list would otherwise be charted as some other hexagram.
    if (const auto damage = record.damage()) refuseRequest(damage->message());

    const bool hasDate = record.date && record.date->isValid();
    AiLiuyaoOptions options;
    options.method = chart_json::kMethodSavedCase.toString();
    if (!hasDate) {
        // A missing text splits into a single empty part, so the size test refuses it too.
        const QStringList parts = record.ganZhiDate.value_or(QString()).split(u'-');
        // Only a day of the sixty-day cycle: any other stem and branch (甲丑)
        // would give the spirits and void branches of no day.
        if (parts.size() != 2 || calendar::LunarUtil::getJiaZiIndex(parts[1]) < 0 || !record.createdAt.isValid()) {
            refuseRequest(u"该六爻案例缺少有效的起卦日期或干支日。"_s);
        }
        const QString& month = parts[0];
        // The month may be a lone branch such as 寅 or a full stem and branch such as 丙寅; the pair
        // is looked up only when the branch test fails.
        const bool monthIsBranch =
            month.size() == 1 && calendar::LunarUtil::branchNames().indexOf(month) > 0;
        if (!monthIsBranch && calendar::LunarUtil::getJiaZiIndex(month) < 0) {
            refuseRequest(u"该六爻案例的干支月无效，请核对后重试。"_s);
        }
        options.ganzhiMonth = month;
        options.ganzhiDay = parts[1];
    }

    QList<int> counts;
    // The saved lines run top line first while the builder takes counts from the bottom, hence the
    // reverse walk. The counts are the same 0 to 3 that castLiuyao uses.
    for (auto it = record.yaoList.crbegin(); it != record.yaoList.crend(); ++it) {
        switch (*it) {
        case YaoType::laoyin: counts.append(0); break;
        case YaoType::shaoyang: counts.append(1); break;
        case YaoType::shaoyin: counts.append(2); break;
        case YaoType::laoyang: counts.append(3); break;
        }
    }

    // Without a date the creation time fills the builder's time argument, which is why its
    // validity was required above; the month and day given by the case travel in `options`.
    OrderedJson chart = buildLiuyao(*m_liuyao, counts, hasDate ? *record.date : record.createdAt, options);
    chart["question"] = record.question.toStdString();
    if (!hasDate) {
        chart["dateOnlyGanZhi"] = true;
        // The text is known to be present here, since a case without a date got this far only by
        // splitting it into two parts.
        chart["ganZhiDate"] = record.ganZhiDate->toStdString();
    }
    appendCaseData(chart, recordId(id), record.createdAt, record.id, caseDatabase, record.summary, record.tags);
    return chart;
}

}  // namespace qiwu
