/*
 * Converts liuyao records between their fields, their stored line names and the backend's JSON,
 * and decides when a line list is no chart. lineError is the common judge of names: fromJson
 * throws what it reports, while setStoredYaoNames keeps the rejected names so that storedYaoNames
 * and toJson can write them back unchanged. damage later derives the error again from those kept
 * names. linesOf may run only on names that lineError has passed.
 */
#include "model/liuyao.h"

#include "utils/json_util.h"
#include "utils/time_text.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

using json_util::textOrNull;

namespace {

// The label users read in the error sentence; "yaoList" and any key not listed fall through to the
// last one.
QString fieldLabel(const QString& field) {
    if (field == u"question"_s) return u"卦题"_s;
    if (field == u"zhuaGua"_s) return u"主卦"_s;
    if (field == u"bianGua"_s) return u"变卦"_s;
    if (field == u"date"_s) return u"起卦时间"_s;
    if (field == u"ganZhiDate"_s) return u"起卦月日"_s;
    if (field == u"summary"_s) return u"备注"_s;
    if (field == u"tags"_s) return u"标签"_s;
    return u"爻"_s;
}

LiuyaoFormatError notText(const QString& field) {
    return LiuyaoFormatError(LiuyaoFormatError::Kind::NotText, field,
                             u"六爻记录已损坏：%1缺失或格式不对。"_s.arg(fieldLabel(field)));
}

LiuyaoFormatError unknownLineType() {
    return LiuyaoFormatError(LiuyaoFormatError::Kind::UnknownLineType, u"yaoList"_s,
                             u"六爻记录已损坏：有一爻的类型无法识别。"_s);
}

LiuyaoFormatError wrongLineCount(qsizetype count) {
    return LiuyaoFormatError(LiuyaoFormatError::Kind::WrongLineCount, u"yaoList"_s,
                             u"六爻记录已损坏：应有六爻，实有%1爻。"_s.arg(count));
}

// Why these line names are no chart: a name that is no line type, or a
// count other than six. Either is an error rather than a guess.
std::optional<LiuyaoFormatError> lineError(const QStringList& names) {
    // Names are judged before their count, so a list with both faults is reported as an unknown
    // line type.
    for (const QString& name : names) {
        if (!yaoTypeFromName(name)) return unknownLineType();
    }
    if (names.size() != 6) return wrongLineCount(names.size());
    return std::nullopt;
}

// Requires: !lineError(names).
QList<YaoType> linesOf(const QStringList& names) {
    QList<YaoType> lines;
    lines.reserve(names.size());
    for (const QString& name : names) lines.append(*yaoTypeFromName(name));
    return lines;
}

// A text field of the map: none when missing or null; anything but text
// is a damaged map.
std::optional<QString> optionalLiuyaoText(const OrderedJson& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw notText(QString::fromLatin1(key));
    return json_util::toQt(it->get<std::string>());
}

// Required means present and text; an empty string is accepted.
QString requiredLiuyaoText(const OrderedJson& json, const char* key) {
    auto text = optionalLiuyaoText(json, key);
    if (!text) throw notText(QString::fromLatin1(key));
    return *text;
}

// Applied to the fields where none carries a meaning, such as no changed hexagram, so that an
// empty text from the backend does not count as a value. The summary is not passed through it and
// can stay empty text.
std::optional<QString> noneIfEmpty(std::optional<QString> text) {
    if (text && text->isEmpty()) return std::nullopt;
    return text;
}

// ISO-8601 as the backend and other clients write it: "T" or a blank
// between date and time, a zone suffix or local time. Unparsable text is
// no moment.
std::optional<QDateTime> parseMoment(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QString iso = text;
    // Index 10 is the character right after a date such as "2024-05-01"; the size test keeps a
    // bare date from being indexed past its end.
    if (iso.size() > 10 && iso[10] == u' ') iso[10] = u'T';
    const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    // A text with a zone is converted to local clock time; one without a zone was already parsed
    // as local and keeps its clock time.
    return parsed.toLocalTime();
}

}  // namespace

LiuyaoFormatError::LiuyaoFormatError(Kind kind, QString field, const QString& message)
    : std::invalid_argument(message.toStdString()), m_kind(kind), m_field(std::move(field)) {}

// Six lines win over any kept names, so assigning them repairs the record without clearing
// damagedYaoList. Kept names are consulted only while there are no lines; otherwise the count is
// the error, for example five lines.
std::optional<LiuyaoFormatError> Liuyao::damage() const {
    if (yaoList.size() == 6) return std::nullopt;
    if (yaoList.isEmpty() && damagedYaoList) {
        if (auto error = lineError(*damagedYaoList)) return error;
    }
    return wrongLineCount(yaoList.size());
}

void Liuyao::setStoredYaoNames(const QStringList& names) {
    if (lineError(names)) {
        yaoList.clear();
        damagedYaoList = names;
    } else {
        yaoList = linesOf(names);
        // Names left from an earlier damaged state would make two records with equal lines compare
        // unequal.
        damagedYaoList.reset();
    }
}

QStringList Liuyao::storedYaoNames() const {
    if (yaoList.isEmpty() && damagedYaoList) return *damagedYaoList;
    QStringList names;
    names.reserve(yaoList.size());
    for (YaoType t : yaoList) names.append(yaoTypeName(t));
    return names;
}

// objectId and updatedAt are optional in the record too and are assigned whole; the question is
// plain text and has to be unwrapped.
Liuyao Liuyao::copyWith(const Changes& changes) const {
    Liuyao copy = *this;
    if (changes.objectId) copy.objectId = changes.objectId;
    if (changes.question) copy.question = *changes.question;
    if (changes.updatedAt) copy.updatedAt = changes.updatedAt;
    return copy;
}

OrderedJson Liuyao::toJson() const {
    OrderedJson json = OrderedJson::object();
    // An invalid QDateTime is written as null, just like a missing one.
    json["date"] = date && date->isValid() ? OrderedJson(json_util::toStd(time_text::utcText(*date)))
                                           : OrderedJson(nullptr);
    json["ganZhiDate"] = textOrNull(ganZhiDate);
    json["question"] = json_util::toStd(question);
    json["zhuaGua"] = json_util::toStd(zhuaGua);
    json["bianGua"] = textOrNull(bianGua);
    json["summary"] = textOrNull(summary);
    json["yaoList"] = json_util::toStd(storedYaoNames().join(u','));
    // Without a list the key is null, while an empty list gives an empty text, and fromJson keeps
    // the two apart. The tags "a", "" and "b" are written as "a,b".
    if (tags) {
        QStringList kept;
        for (const QString& tag : *tags) {
            if (!tag.isEmpty()) kept.append(tag);
        }
        json["tags"] = json_util::toStd(kept.join(u','));
    } else {
        json["tags"] = nullptr;
    }
    return json;
}

Liuyao Liuyao::fromJson(const OrderedJson& json) {
    // A value that is no object has no field to blame, so it is reported as a missing question.
    if (!json.is_object()) throw notText(u"question"_s);
    Liuyao r;
    // A date that is text but cannot be parsed leaves the date at none; only a value that is not
    // text throws.
    if (const auto date = optionalLiuyaoText(json, "date")) r.date = parseMoment(*date);
    r.ganZhiDate = noneIfEmpty(optionalLiuyaoText(json, "ganZhiDate"));
    r.question = requiredLiuyaoText(json, "question");
    r.zhuaGua = requiredLiuyaoText(json, "zhuaGua");
    r.bianGua = noneIfEmpty(optionalLiuyaoText(json, "bianGua"));
    r.summary = optionalLiuyaoText(json, "summary");
    const auto lines = optionalLiuyaoText(json, "yaoList");
    // A missing or null key gives no names and so a count of 0, whereas splitting an empty text
    // gives one empty name.
    const QStringList names = lines ? lines->split(u',') : QStringList();
    // Must come before linesOf, which dereferences each looked-up type without a check.
    if (auto error = lineError(names)) throw *error;
    r.yaoList = linesOf(names);
    if (const auto tags = optionalLiuyaoText(json, "tags")) {
        r.tags = tags->split(u',', Qt::SkipEmptyParts);
    }
    return r;
}

}  // namespace qiwu
