/*
 * Copies, serialises, prints and hashes a bazi case. Writing and reading the backend body mirror
 * each other key by key, but reading is lenient: each helper turns a missing or unusable value
 * into a default instead of throwing. A longitude passes a finiteness check when copied, written
 * or read, because JSON cannot carry NaN or infinity.
 */
#include "model/bazi.h"

#include <QHashFunctions>
#include <cmath>
#include <limits>

#include "utils/json_util.h"
#include "utils/time_text.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::optionalTextAt;
using json_util::textOrNull;
using json_util::toStd;

namespace {

std::optional<double> finiteOrNone(std::optional<double> v) {
    return v && std::isfinite(*v) ? v : std::nullopt;
}

// Only a JSON true counts: the number 1 and the text "true" both read as false.
bool boolOf(const OrderedJson& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_boolean() && it->get<bool>();
}

// Keeps whatever integer fits an int, so 0 and even -1 come through unchanged, while 2147483648 or
// 0.0 gives 1.
int genderOf(const OrderedJson& json) {
    const auto it = json.find("gender");
    if (it == json.end() || !it->is_number_integer()) return 1;
    // Large unsigned values must be compared unsigned: 18446744073709551615 read as a signed
    // 64-bit number would be -1 and pass the range test below.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v <= std::uint64_t(std::numeric_limits<int>::max()) ? int(v) : 1;
    }
    const auto v = it->get<std::int64_t>();
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max() ? int(v) : 1;
}

std::optional<double> numberOf(const OrderedJson& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number()) return std::nullopt;
    return finiteOrNone(it->get<double>());
}

std::optional<QDateTime> dateOf(const OrderedJson& json, const char* key) {
    const std::optional<QString> text = optionalTextAt(json, key);
    if (!text || text->isEmpty()) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    // Keeps the instant and changes only the clock it is shown on: 04:00 with "Z" becomes 12:00 on
    // a machine at UTC+8. A text without zone or offset is already parsed as local time.
    return parsed.toLocalTime();
}

QString orNull(const std::optional<QString>& v) { return v ? *v : u"null"_s; }

// The flag mixes in whether a value is present, so none and a present but empty or zero value feed
// the hash differently.
template <class T>
size_t hashOptional(const std::optional<T>& v, size_t seed) {
    return v ? qHashMulti(seed, true, *v) : qHashMulti(seed, false);
}

}  // namespace

Bazi Bazi::copyWith(const Changes& c) const {
    // Starting from a full copy carries over what Changes has no entry for: createdAt and
    // editedAt.
    Bazi out = *this;
    if (c.id.isSet()) out.id = c.id.value();
    out.name = c.name.apply(name);
    if (c.gender.isSet()) out.gender = c.gender.value();
    out.date = c.date.apply(date);
    if (c.isLunar.isSet()) out.isLunar = c.isLunar.value();
    if (c.isSolar.isSet()) out.isSolar = c.isSolar.value();
    out.region = c.region.apply(region);
    // The check covers the result of apply, so a non-finite longitude already in this record is
    // dropped too.
    out.longitude = finiteOrNone(c.longitude.apply(longitude));
    out.summary = c.summary.apply(summary);
    out.tags = c.tags.apply(tags);
    out.siZhu = c.siZhu.apply(siZhu);
    out.objectId = c.objectId.apply(objectId);
    out.updatedAt = c.updatedAt.apply(updatedAt);
    return out;
}

OrderedJson Bazi::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["name"] = textOrNull(name);
    json["gender"] = gender;
    // Both branches are spelled as OrderedJson because a string and nullptr share no common type.
    // An invalid date is written as null, like an absent one.
    json["date"] = date && date->isValid() ? OrderedJson(toStd(time_text::utcText(*date))) : OrderedJson(nullptr);
    json["isLunar"] = isLunar;
    json["isSolar"] = isSolar;
    json["region"] = textOrNull(region);
    // JSON has no NaN or infinity; such a value is no longitude at all.
    json["longitude"] = longitude && std::isfinite(*longitude) ? OrderedJson(*longitude) : OrderedJson(nullptr);
    json["summary"] = textOrNull(summary);
    json["tags"] = tags ? OrderedJson(toStd(tags->join(u','))) : OrderedJson(nullptr);
    json["siZhu"] = textOrNull(siZhu);
    return json;
}

Bazi Bazi::fromJson(const OrderedJson& json, const QDateTime& createdAt) {
    // The id, objectId, updatedAt and editedAt keep the defaults of a new case, since the body
    // does not carry them.
    Bazi b = create(createdAt);
    if (!json.is_object()) return b;
    b.name = optionalTextAt(json, "name");
    b.gender = genderOf(json);
    b.date = dateOf(json, "date");
    b.isLunar = boolOf(json, "isLunar");
    b.isSolar = boolOf(json, "isSolar");
    b.region = optionalTextAt(json, "region");
    b.longitude = numberOf(json, "longitude");
    b.summary = optionalTextAt(json, "summary");
    if (const std::optional<QString> tags = optionalTextAt(json, "tags")) {
        // Splitting an empty text would give one empty tag, hence the separate case. "a,,b" gives
        // three tags, the middle one empty.
        b.tags = tags->isEmpty() ? QStringList() : tags->split(u',', Qt::KeepEmptyParts);
    }
    b.siZhu = optionalTextAt(json, "siZhu");
    return b;
}

QString Bazi::toString() const {
    const QString dateText = date ? date->toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) : u"null"_s;
    // The shortest form that reads back as the same double: 116.407526 stays whole, where the
    // default six digits would print 116.408.
    const QString longitudeText =
        longitude ? QString::number(*longitude, 'g', QLocale::FloatingPointShortest) : u"null"_s;
    return QStringList{orNull(name),
                       QString::number(gender),
                       dateText,
                       isLunar ? u"true"_s : u"false"_s,
                       isSolar ? u"true"_s : u"false"_s,
                       longitudeText,
                       orNull(summary)}
        .join(u' ');
}

// The first result seeds the second call, so both groups of fields count. Hash only fields that ==
// compares, or equal records could get different hashes.
size_t qHash(const Bazi& b, size_t seed) noexcept {
    seed = qHashMulti(seed, u"Bazi"_s, b.id, hashOptional(b.name, 0), b.gender, hashOptional(b.date, 0),
                      b.isLunar, b.isSolar, hashOptional(b.region, 0), hashOptional(b.longitude, 0));
    return qHashMulti(seed, hashOptional(b.summary, 0), hashOptional(b.tags, 0), b.createdAt,
                      hashOptional(b.siZhu, 0), hashOptional(b.objectId, 0), hashOptional(b.updatedAt, 0));
}

}  // namespace qiwu
