/*
 * Reads chart JSON into typed values and builds case records from it. Construction settles only
 * that the value is a JSON object within the depth limit; the getters look their keys up in the
 * decoded map on demand, so a damaged key shows when it is asked for, not on loading. Strict
 * helpers throw AiChartError for a mistyped value, lenient ones answer none or empty. Since
 * nothing is cached, changes made through markSaved, setCaseRef or the mutable map are seen by the
 * next getter call and by toJsonText.
 */
#include "service/ai_chart.h"

#include <QStringList>
#include <limits>
#include <utility>

#include "model/ai_conversation.h"
#include "model/yao_type.h"
#include "service/chart_json.h"
#include "service/liuyao_chart.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::isTrueAt;

namespace {

QString keyText(const char* key) { return QString::fromUtf8(key); }

// Returns the error instead of throwing it, so callers write the throw themselves. A missing key
// and a mistyped one give the same message.
AiChartError typeError(const char* key) {
    return AiChartError(AiChartError::Kind::Type, keyText(key),
                        u"盘面数据的“%1”缺失或类型不符。"_s.arg(keyText(key)));
}

// The pointer leads into the chart itself and holds only while the chart lives unchanged. It is
// null for an absent key; a key holding JSON null gives a real pointer, which is why callers that
// allow null test is_null() as well.
const OrderedJson* chartMember(const OrderedJson& chart, const char* key) {
    const auto it = chart.find(key);
    return it == chart.end() ? nullptr : &*it;
}

// An integer that fits 64 bits; a real such as 1.0 is not one, as in the
// chart's own writers, which only ever write integers here.
std::optional<qint64> asInt64(const OrderedJson& value) {
    // The unsigned case has to come first, because is_number_integer() is also true for unsigned
    // numbers. Without the range check 9223372036854775808, one above the largest qint64, would
    // turn negative; here it gives none.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

qint64 requiredInt(const OrderedJson& chart, const char* key) {
    const OrderedJson* v = chartMember(chart, key);
    if (!v) throw typeError(key);
    // JSON null is refused here too, since asInt64 gives none for it.
    const auto n = asInt64(*v);
    if (!n) throw typeError(key);
    return *n;
}

std::optional<qint64> optionalInt(const OrderedJson& chart, const char* key) {
    const OrderedJson* v = chartMember(chart, key);
    // Absent and null both mean none, but a present value of another type still throws: a null
    // "caseId" reads as no id, while "caseId" holding the text "7" is an error.
    if (!v || v->is_null()) return std::nullopt;
    const auto n = asInt64(*v);
    if (!n) throw typeError(key);
    return n;
}

// The value when it is text, else none: for keys whose other values are
// simply ignored ("name", "region", "summary" …).
std::optional<QString> textIfText(const OrderedJson& chart, const char* key) {
    const OrderedJson* v = chartMember(chart, key);
    if (!v || !v->is_string()) return std::nullopt;
    return json_util::toQt(v->get<std::string>());
}

QString requiredChartText(const OrderedJson& chart, const char* key) {
    const OrderedJson* v = chartMember(chart, key);
    if (!v || !v->is_string()) throw typeError(key);
    return json_util::toQt(v->get<std::string>());
}

// Absent or null gives none, so that "no tags" stays apart from an empty list.
std::optional<QStringList> optionalTextList(const OrderedJson& chart, const char* key) {
    const OrderedJson* v = chartMember(chart, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_array()) throw typeError(key);
    QStringList out;
    out.reserve(qsizetype(v->size()));
    for (const auto& item : *v) {
        // One item that is not text rejects the whole list, where tagTexts() would skip that item
        // and keep the rest.
        if (!item.is_string()) throw typeError(key);
        out.append(json_util::toQt(item.get<std::string>()));
    }
    return out;
}

QString joinedPillars(const OrderedJson& chart) {
    const auto pillars = optionalTextList(chart, "pillars");
    // optionalTextList lets an absent or null list pass, so both become an error here. The number
    // of pillars is not checked; an empty list gives an empty text.
    if (!pillars) throw typeError("pillars");
    return pillars->join(u' ');
}

const OrderedJson& lines(const OrderedJson& chart) {
    const OrderedJson* v = chartMember(chart, "linesBottomToTop");
    if (!v || !v->is_array()) throw typeError("linesBottomToTop");
    // Each entry is checked before the reference is handed out, so callers can look up members of
    // a line without testing its type. The count is left to them: summary() takes any number of
    // lines, toLiuyao() insists on six.
    for (const auto& line : *v) {
        if (!line.is_object()) throw typeError("linesBottomToTop");
    }
    return *v;
}

// The local moment `micros` after the epoch; a chart made from a record takes
// the moment its chart was computed as its creation time.
QDateTime fromEpochMicros(qint64 micros) {
    // Integer division rounds toward zero, so a negative remainder needs one step down: -1500
    // gives -1 with remainder -500 and becomes -2, while 1500 gives 1. The part below a
    // millisecond is dropped, so the record id cannot be recovered from the resulting date.
    qint64 millis = micros / 1000;
    if (micros % 1000 < 0) --millis;  // floor, for moments before 1970
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
}

}  // namespace

AiChartError::AiChartError(Kind kind, QString key, const QString& message)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_key(std::move(key)) {}

AiChart::AiChart(const QString& chartJson) : AiChart(chartJson.toStdString()) {}

namespace {

AiChartError tooDeep() {
    return AiChartError(AiChartError::Kind::Format, QString(), u"盘面数据嵌套层数过多，无法读取。"_s);
}

}  // namespace

AiChart::AiChart(const std::string& chartJsonUtf8) {
    json_util::ParsedJson parsed = json_util::parse(chartJsonUtf8);
    // Excessive depth gets its own message ahead of the general one. Both errors are of kind
    // Format, so a caller that branches on the kind sees no difference.
    if (parsed.error == json_util::ParseError::tooDeep) throw tooDeep();
    if (!parsed.ok()) {
        throw AiChartError(AiChartError::Kind::Format, QString(), u"盘面数据不是有效的 JSON。"_s);
    }
    if (!parsed.value.is_object()) {
        throw AiChartError(AiChartError::Kind::Type, QString(), u"盘面数据不是 JSON 对象。"_s);
    }
    m_chart = std::move(parsed.value);
}

AiChart::AiChart(OrderedJson chart) {
    if (!chart.is_object()) {
        throw AiChartError(AiChartError::Kind::Type, QString(), u"盘面数据不是 JSON 对象。"_s);
    }
    // A decoded value may come from anywhere; the copies and encoders that
    // follow recurse once per level.
    if (json_util::nestsDeeperThan(chart)) throw tooDeep();
    m_chart = std::move(chart);
}

std::optional<AiChart> AiChart::ofMessage(const AiMessage& message) {
    if (!message.chartData) return std::nullopt;
    // AiChartError derives from std::runtime_error, so this catch turns it into none. Only
    // decoding is covered: a chart returned from here can still throw from its getters.
    try {
        return AiChart(*message.chartData);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString AiChart::toJsonText() const { return json_util::toQt(json_util::compactDump(m_chart)); }

bool AiChart::isBazi() const {
    const OrderedJson* v = chartMember(m_chart, "kind");
    // The text check must stand before get_ref, which throws when the value is of another type.
    return v && v->is_string() && v->get_ref<const std::string&>() == "bazi";
}

QString AiChart::kind() const {
    return (isBazi() ? chart_json::kKindBazi : chart_json::kKindLiuyao).toString();
}

bool AiChart::hasKnownKind() const {
    const OrderedJson* v = chartMember(m_chart, "kind");
    return v && v->is_string() && (*v == "bazi" || *v == "liuyao");
}

QString AiChart::title() const { return isBazi() ? u"松涧八字"_s : u"苍岩六爻"_s; }

qint64 AiChart::recordId() const { return requiredInt(m_chart, "recordId"); }

std::optional<qint64> AiChart::caseId() const { return optionalInt(m_chart, "caseId"); }

QDateTime AiChart::date() const {
    const QString text = requiredChartText(m_chart, "time");
    const auto parsed = chart_json::parseTime(text);
    if (!parsed) {
        throw AiChartError(AiChartError::Kind::Format, u"time"_s,
                           u"盘面数据的“time”不是有效的时间。"_s);
    }
    return *parsed;
}

QString AiChart::summary() const {
    if (isBazi()) return joinedPillars(m_chart);

    const QString original = requiredChartText(m_chart, "original");
    const OrderedJson* changed = chartMember(m_chart, "changed");
    // An absent or null "changed" is what marks a still chart. The lines are not read in that
    // case, so damaged lines do not stop its summary.
    if (!changed || changed->is_null()) return original + u"（静卦）"_s;
    if (!changed->is_string()) throw typeError("changed");

    static const QStringList kLineNames = {u"初爻"_s, u"二爻"_s, u"三爻"_s,
                                           u"四爻"_s, u"五爻"_s, u"上爻"_s};
    QStringList moving;
    for (const auto& line : lines(m_chart)) {
        const auto it = line.find("moving");
        // A line whose "moving" is missing or not a boolean counts as still and raises no error.
        if (it == line.end() || !it->is_boolean() || !it->get<bool>()) continue;
        const auto posIt = line.find("position");
        const auto position = posIt == line.end() ? std::nullopt : asInt64(*posIt);
        // This check guards the index below: positions 1 and 6 pick entries 0 and 5, while 0 or 7
        // would reach outside the six names. The position is the line's own member; the order of
        // the names in the result is that of the list.
        if (!position || *position < 1 || *position > 6) throw typeError("position");
        moving.append(kLineNames[*position - 1]);
    }
    return original + u" → "_s + json_util::toQt(changed->get<std::string>()) + u"，动爻："_s +
           moving.join(u"、"_s);
}

std::optional<QString> AiChart::subject() const { return textIfText(m_chart, isBazi() ? "name" : "question"); }

bool AiChart::dateOnlyGanZhi() const { return isTrueAt(m_chart, "dateOnlyGanZhi"); }

std::optional<QString> AiChart::month() const { return textIfText(m_chart, "month"); }

std::optional<QString> AiChart::day() const { return textIfText(m_chart, "day"); }

bool AiChart::isMale() const {
    const OrderedJson* gender = chartMember(m_chart, "gender");
    // The integer test comes first, so a real 1.0 does not count as male.
    return gender && gender->is_number_integer() && gender->get<std::int64_t>() == 1;
}

bool AiChart::isSolar() const { return isTrueAt(m_chart, "isSolar"); }

std::optional<QDateTime> AiChart::solarTime() const {
    const auto text = textIfText(m_chart, "solarTime");
    // A text that parseTime refuses gives none here, whereas date() throws for one.
    return text ? chart_json::parseTime(*text) : std::nullopt;
}

std::optional<QString> AiChart::region() const { return textIfText(m_chart, "region"); }

QStringList AiChart::tagTexts() const {
    QStringList out;
    const OrderedJson* tags = chartMember(m_chart, "tags");
    if (!tags || !tags->is_array()) return out;
    for (const auto& tag : *tags) {
        if (tag.is_string()) out.append(json_util::toQt(tag.get<std::string>()));
    }
    return out;
}

std::optional<QString> AiChart::caseSummary() const { return textIfText(m_chart, "summary"); }

std::optional<OrderedJson> AiChart::caseRef() const {
    const OrderedJson* ref = chartMember(m_chart, "caseRef");
    // A null reference, which markSaved stores when the save result has no "ref", reads as none.
    if (!ref || !ref->is_object()) return std::nullopt;
    return *ref;
}

namespace {

// A value as the chart image writes it: texts as they are, null as nothing,
// anything else in its JSON form.
QString sheetText(const OrderedJson& value) {
    if (value.is_string()) return json_util::toQt(value.get<std::string>());
    if (value.is_null()) return {};
    return json_util::toQt(value.dump());
}

QStringList sheetTexts(const OrderedJson& chart, const char* key) {
    QStringList out;
    const OrderedJson& list = json_util::valueAt(chart, key);
    if (!list.is_array()) return out;
    // A null item becomes an empty text instead of being left out, so the later items keep their
    // index.
    for (const OrderedJson& item : list) out << sheetText(item);
    return out;
}

// Throws by itself, unlike typeError. Callers rely on it not returning: they go on to read the
// value as the type they have just tested for.
[[noreturn]] void boardTypeError(const QString& key, const QString& what) {
    throw AiChartError(AiChartError::Kind::Type, key, u"排盘数据的 "_s + key + u" "_s + what);
}

QString boardText(const OrderedJson& map, const char* key) {
    const OrderedJson& v = json_util::valueAt(map, key);
    if (!v.is_string()) boardTypeError(keyText(key), u"须为文本"_s);
    return json_util::toQt(v.get<std::string>());
}

std::optional<QString> boardTextOrNone(const OrderedJson& map, const char* key) {
    const OrderedJson& v = json_util::valueAt(map, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) boardTypeError(keyText(key), u"须为文本或空"_s);
    return json_util::toQt(v.get<std::string>());
}

bool boardBool(const OrderedJson& map, const char* key) {
    const OrderedJson& v = json_util::valueAt(map, key);
    if (!v.is_boolean()) boardTypeError(keyText(key), u"须为布尔值"_s);
    return v.get<bool>();
}

// The text of a title part: texts as they are, anything else in its JSON form.
QString titleText(const OrderedJson& v) {
    // A null value becomes the text "null" here, where sheetText gives an empty text.
    if (v.is_string()) return json_util::toQt(v.get<std::string>());
    return json_util::toQt(v.dump());
}

}  // namespace

AiBaziSheet AiChart::baziSheet() const {
    const OrderedJson& pillars = json_util::valueAt(m_chart, "pillars");
    // Only "pillars" can stop the sheet with this error; the other lists fall back to empty when
    // they are not lists.
    if (!pillars.is_array()) {
        throw AiChartError(AiChartError::Kind::Type, u"pillars"_s, u"排盘数据的 pillars 须为列表"_s);
    }
    AiBaziSheet sheet;
    sheet.pillars = sheetTexts(m_chart, "pillars");
    sheet.stemGods = sheetTexts(m_chart, "stemGods");
    sheet.branchGods = sheetTexts(m_chart, "branchGods");
    const OrderedJson& gender = json_util::valueAt(m_chart, "gender");
    sheet.gender = gender.is_number_integer() ? gender.get<int>() : 0;
    sheet.palace = sheetText(json_util::valueAt(m_chart, "palace"));
    sheet.fetalOrigin = sheetText(json_util::valueAt(m_chart, "fetalOrigin"));
    sheet.voidBranches = sheetText(json_util::valueAt(m_chart, "void"));
    const OrderedJson& counts = json_util::valueAt(m_chart, "elements");
    if (counts.is_object()) {
        // The ordered map is walked in its key order, and a count such as 2 is carried as the text
        // "2".
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            sheet.elements.append({json_util::toQt(it.key()), sheetText(it.value())});
        }
    }
    // Only the JSON value true matches; the number 1 or the text "true" compares unequal.
    sheet.solarTime = json_util::valueAt(m_chart, "isSolar") == true;
    return sheet;
}

LiuyaoChartBoard AiChart::liuyaoBoard() const {
    LiuyaoChartBoard board;
    board.month = boardText(m_chart, "month");
    board.day = boardText(m_chart, "day");
    board.voidBranches = boardText(m_chart, "void");
    const OrderedJson& originalTitle = json_util::valueAt(m_chart, "originalTitle");
    // Without a ready title the two parts are joined: "palace" 乾宫 and "original" 天风姤 give 乾宫:天风姤.
    board.originalTitle = originalTitle.is_string() ? titleText(originalTitle)
                                                    : titleText(json_util::valueAt(m_chart, "palace")) + u':' +
                                                          titleText(json_util::valueAt(m_chart, "original"));
    const OrderedJson& changedTitle = json_util::valueAt(m_chart, "changedTitle");
    // The fallback may be null, which leaves the board without a changed title; any other value
    // that is not text throws.
    board.changedTitle = changedTitle.is_string() ? std::optional<QString>(titleText(changedTitle))
                                                  : boardTextOrNone(m_chart, "changed");

    const OrderedJson& lines = json_util::valueAt(m_chart, "linesBottomToTop");
    if (!lines.is_array()) boardTypeError(u"linesBottomToTop"_s, u"须为列表"_s);
    if (lines.size() != 6) {
        throw AiChartError(AiChartError::Kind::Argument, u"linesBottomToTop"_s, u"排盘数据须有六爻"_s);
    }
    // Positions are counted from the list order, the bottom line being 1. The "position" member
    // that summary() reads is not consulted here.
    int position = 0;
    for (const OrderedJson& line : lines) {
        ++position;
        if (!line.is_object()) boardTypeError(u"linesBottomToTop"_s, u"的每一爻须为对象"_s);
        LiuyaoChartLine out;
        out.position = position;
        // Two failures are kept apart: a "type" that is not text throws kind Type inside
        // boardText, an unknown name throws kind Argument below.
        const std::optional<YaoType> type = yaoTypeFromName(boardText(line, "type"));
        if (!type) throw AiChartError(AiChartError::Kind::Argument, u"type"_s, u"排盘数据有未知的爻类型"_s);
        out.type = *type;
        // The result is dropped; the call stays for the exception it raises when the flag is not a
        // boolean.
        boardBool(line, "moving");  // the type says whether the line moves
        out.spirit = boardText(line, "spirit");
        out.original = boardText(line, "original");
        out.changed = boardTextOrNone(line, "changed");
        out.shi = boardBool(line, "shi");
        out.ying = boardBool(line, "ying");
        out.hidden = boardTextOrNone(line, "hidden");
        board.linesBottomToTop.append(std::move(out));
    }
    return board;
}

void AiChart::markSaved(const OrderedJson& saveResult, const QString& caseDatabase, bool bazi) {
    // A key missing from the result is stored as JSON null, and caseId() then reads that as none.
    m_chart["caseId"] = saveResult.value("id", OrderedJson());
    m_chart["caseRef"] = saveResult.value("ref", OrderedJson());
    m_chart["caseDatabase"] = caseDatabase.toStdString();
    // The key follows the caller's `bazi`, whereas subject() chooses by the chart's own "kind".
    // The two must agree for the label to be read back.
    m_chart[bazi ? "name" : "question"] = saveResult.value("label", OrderedJson());
}

void AiChart::setCaseRef(const OrderedJson& ref) { m_chart["caseRef"] = ref; }

Bazi AiChart::toBazi(const std::optional<QString>& name) const {
    Bazi bazi = Bazi::create(fromEpochMicros(recordId()));
    bazi.id = caseId().value_or(kAutoIncrement);
    if (name) {
        bazi.name = *name;
    } else {
        bazi.name = textIfText(m_chart, "name").value_or(u"未命名"_s);
    }
    const auto gender = optionalInt(m_chart, "gender");
    // optionalInt lets an absent or null gender pass, so it is refused here, together with values
    // an int cannot hold, such as 2147483648, before the narrowing cast.
    if (!gender || *gender < std::numeric_limits<int>::min() || *gender > std::numeric_limits<int>::max()) {
        throw typeError("gender");
    }
    bazi.gender = int(*gender);
    bazi.date = date();
    bazi.isLunar = isTrueAt(m_chart, "isLunar");
    bazi.isSolar = isTrueAt(m_chart, "isSolar");
    bazi.region = textIfText(m_chart, "region");
    // Whole numbers are accepted as well as reals. Any other value leaves the longitude as
    // Bazi::create set it, without an error.
    if (const OrderedJson* lon = chartMember(m_chart, "longitude"); lon && lon->is_number()) {
        bazi.longitude = lon->get<double>();
    }
    bazi.summary = textIfText(m_chart, "summary");
    // The strict reader is used for the record: a single tag that is not text stops the
    // conversion, although tagTexts() would still show the others.
    bazi.tags = optionalTextList(m_chart, "tags");
    bazi.siZhu = joinedPillars(m_chart);
    return bazi;
}

Liuyao AiChart::toLiuyao(const std::optional<QString>& question) const {
    Liuyao liuyao;
    liuyao.createdAt = fromEpochMicros(recordId());
    liuyao.id = caseId().value_or(kAutoIncrement);
    // When the flag is true "time" is not read at all, so a missing or malformed time only throws
    // for charts without it.
    if (!isTrueAt(m_chart, "dateOnlyGanZhi")) liuyao.date = date();
    liuyao.ganZhiDate = textIfText(m_chart, "ganZhiDate");
    if (question) {
        liuyao.question = *question;
    } else {
        liuyao.question = textIfText(m_chart, "question").value_or(u"随机起卦"_s);
    }
    // The short name wins when it is text; "original" is required only in its absence.
    if (auto shortName = textIfText(m_chart, "originalName")) {
        liuyao.zhuaGua = *shortName;
    } else {
        liuyao.zhuaGua = requiredChartText(m_chart, "original");
    }
    liuyao.bianGua = textIfText(m_chart, "changedName");
    // When neither key holds text the record simply has no changed hexagram, as for a still chart.
    if (!liuyao.bianGua) liuyao.bianGua = textIfText(m_chart, "changed");
    liuyao.summary = textIfText(m_chart, "summary");
    liuyao.tags = optionalTextList(m_chart, "tags");

    // A record holds exactly six lines; anything else would be stored as a
    // damaged case, so it is refused here instead.
    const OrderedJson& bottomFirst = lines(m_chart);
    if (bottomFirst.size() != 6) {
        throw AiChartError(AiChartError::Kind::Argument, u"linesBottomToTop"_s,
                           u"盘面数据应有六爻，实有%1爻。"_s.arg(bottomFirst.size()));
    }
    QList<YaoType> topFirst;
    // Walking backwards turns the order round: the chart's first line, the bottom one, ends at
    // index 5 of the record's list and the top one at index 0.
    for (auto it = bottomFirst.rbegin(); it != bottomFirst.rend(); ++it) {
        const auto typeIt = it->find("type");
        if (typeIt == it->end() || !typeIt->is_string()) throw typeError("type");
        const auto type = yaoTypeFromName(json_util::toQt(typeIt->get<std::string>()));
        if (!type) {
            throw AiChartError(AiChartError::Kind::Argument, u"type"_s,
                               u"盘面数据有一爻的类型无法识别。"_s);
        }
        topFirst.append(*type);
    }
    liuyao.yaoList = topFirst;
    return liuyao;
}

}  // namespace qiwu
