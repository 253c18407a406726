// Snapshots, versions and views of saved cases: the static half of CaseStore.

#include "service/case_store.h"

#include "service/case_limits.h"
#include "service/chart_json.h"
#include "utils/json_util.h"
#include "utils/time_text.h"

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

using chart_json::textListOrNull;
using chart_json::textOrNull;
using json_util::isTrueAt;
using json_util::toStd;

// An absent moment and an invalid one both become null, so a snapshot cannot tell them apart.
OrderedJson snapshotTimeOrNull(const std::optional<QDateTime>& moment) {
    return moment && moment->isValid() ? OrderedJson(toStd(time_text::utcText(*moment))) : OrderedJson(nullptr);
}

// Being noreturn, it lets callers use a value right after its check. The message names the key but
// not the bad value.
[[noreturn]] void malformedSnapshot(const char* key) {
    throw CaseSnapshotError(std::string("case snapshot: bad value of \"") + key + "\"");
}

using json_util::valueAt;

// Null means no value and any other non-string throws; an empty string stays a present, empty
// text.
std::optional<QString> optionalSnapshotText(const CaseSnapshot& snapshot, const char* key) {
    const OrderedJson& v = valueAt(snapshot, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) malformedSnapshot(key);
    return QString::fromStdString(v.get<std::string>());
}

QString requiredSnapshotText(const CaseSnapshot& snapshot, const char* key) {
    std::optional<QString> text = optionalSnapshotText(snapshot, key);
    if (!text) malformedSnapshot(key);
    return *text;
}

qint64 requiredSnapshotInteger(const CaseSnapshot& snapshot, const char* key) {
    const OrderedJson& v = valueAt(snapshot, key);
    // Unsigned values are tested first because is_number_integer is true for them too, and reading
    // a large one as signed would wrap. 9223372036854775808, one above the qint64 maximum, is
    // therefore refused instead of turning negative.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) malformedSnapshot(key);
        return qint64(v.get<std::uint64_t>());
    }
    // Real numbers end here, so 5.0 is refused even though it is whole.
    if (!v.is_number_integer()) malformedSnapshot(key);
    return v.get<std::int64_t>();
}

std::optional<QDateTime> optionalTime(const CaseSnapshot& snapshot, const char* key) {
    const std::optional<QString> text = optionalSnapshotText(snapshot, key);
    if (!text) return std::nullopt;
    const std::optional<QDateTime> moment = chart_json::parseTime(*text);
    if (!moment) malformedSnapshot(key);
    // Only the representation changes to local time; the instant stays the same, so snapshotOf
    // writes the same UTC moment again.
    return moment->toLocalTime();
}

// Keeps null (no tag list) distinct from an empty array (a list without tags). Tags are taken as
// they stand, in order, without trimming or removing duplicates, and one non-string element
// rejects the whole snapshot.
std::optional<QStringList> optionalTags(const CaseSnapshot& snapshot) {
    const OrderedJson& v = valueAt(snapshot, "tags");
    if (v.is_null()) return std::nullopt;
    if (!v.is_array()) malformedSnapshot("tags");
    QStringList tags;
    for (const OrderedJson& e : v) {
        if (!e.is_string()) malformedSnapshot("tags");
        tags.append(QString::fromStdString(e.get<std::string>()));
    }
    return tags;
}

// Reverses snapshotOf for a Bazi, whose name travels as "label". The first bad value throws, so a
// partly filled record is never returned.
Bazi baziFromSnapshot(const CaseSnapshot& s) {
    Bazi b;
    b.id = requiredSnapshotInteger(s, "id");
    b.name = optionalSnapshotText(s, "label");
    const qint64 gender = requiredSnapshotInteger(s, "gender");
    // Checked before narrowing, since the cast would otherwise quietly turn 4294967296 into 0.
    if (gender < std::numeric_limits<int>::min() || gender > std::numeric_limits<int>::max())
        malformedSnapshot("gender");
    b.gender = int(gender);
    b.date = optionalTime(s, "date");
    b.isLunar = isTrueAt(s, "isLunar");
    b.isSolar = isTrueAt(s, "isSolar");
    b.region = optionalSnapshotText(s, "region");
    const OrderedJson& longitude = valueAt(s, "longitude");
    // Integers are accepted as well, so 120 and 120.0 give the same longitude; null leaves it
    // unset.
    if (longitude.is_number())
        b.longitude = longitude.get<double>();
    else if (!longitude.is_null())
        malformedSnapshot("longitude");
    b.summary = optionalSnapshotText(s, "summary");
    b.tags = optionalTags(s);
    // A null creation time becomes an invalid QDateTime, which snapshotOf writes as null again.
    // liuyaoFromSnapshot throws for the same null.
    b.createdAt = optionalTime(s, "createdAt").value_or(QDateTime());
    b.siZhu = optionalSnapshotText(s, "siZhu");
    b.objectId = optionalSnapshotText(s, "objectId");
    b.updatedAt = optionalTime(s, "updatedAt");
    return b;
}

Liuyao liuyaoFromSnapshot(const CaseSnapshot& s) {
    Liuyao l;
    l.id = requiredSnapshotInteger(s, "id");
    // Unlike a Bazi's label, this one may not be null, though it may be empty.
    l.question = requiredSnapshotText(s, "label");
    l.date = optionalTime(s, "date");
    l.ganZhiDate = optionalSnapshotText(s, "ganZhiDate");
    l.zhuaGua = requiredSnapshotText(s, "zhuaGua");
    l.bianGua = optionalSnapshotText(s, "bianGua");
    const OrderedJson& lines = valueAt(s, "yaoList");
    if (!lines.is_array()) malformedSnapshot("yaoList");
    QStringList names;
    for (const OrderedJson& e : lines) {
        if (!e.is_string()) malformedSnapshot("yaoList");
        names.append(QString::fromStdString(e.get<std::string>()));
    }
    // Six known names become the lines. Any other list is a damaged case as
    // the collection keeps it (a name it does not know, another count), and
    // snapshotOf wrote it as stored: it must read back the same, or the
    // case could not be edited, and undoing its deletion would lose it.
    l.setStoredYaoNames(names);
    l.summary = optionalSnapshotText(s, "summary");
    l.tags = optionalTags(s);
    const std::optional<QDateTime> createdAt = optionalTime(s, "createdAt");
    if (!createdAt) malformedSnapshot("createdAt");
    l.createdAt = *createdAt;
    l.objectId = optionalSnapshotText(s, "objectId");
    l.updatedAt = optionalTime(s, "updatedAt");
    return l;
}

}  // namespace

// versionOf hashes this object, so a field added here changes the version of every Bazi case
// unless versionOf erases it. baziFromSnapshot has to read the field too, or it is lost on the way
// back.
CaseSnapshot CaseStore::snapshotOf(const Bazi& b) {
    CaseSnapshot s = CaseSnapshot::object();
    s["type"] = "bazi";
    s["id"] = b.id;
    s["label"] = textOrNull(b.name);
    s["gender"] = b.gender;
    s["date"] = snapshotTimeOrNull(b.date);
    s["isLunar"] = b.isLunar;
    s["isSolar"] = b.isSolar;
    s["region"] = textOrNull(b.region);
    // Always a real number, so 120 is written 120.0 and reads back the same.
    s["longitude"] = b.longitude && std::isfinite(*b.longitude) ? OrderedJson(double(*b.longitude))
                                                                 : OrderedJson(nullptr);
    s["summary"] = textOrNull(b.summary);
    s["tags"] = textListOrNull(b.tags);
    s["createdAt"] = snapshotTimeOrNull(b.createdAt);
    s["siZhu"] = textOrNull(b.siZhu);
    s["objectId"] = textOrNull(b.objectId);
    s["updatedAt"] = snapshotTimeOrNull(b.updatedAt);
    return s;
}

CaseSnapshot CaseStore::snapshotOf(const Liuyao& l) {
    CaseSnapshot s = CaseSnapshot::object();
    s["type"] = "liuyao";
    s["id"] = l.id;
    // Written as a string even when empty, because liuyaoFromSnapshot refuses a null label;
    // zhuaGua below follows the same rule.
    s["label"] = toStd(l.question);
    s["date"] = snapshotTimeOrNull(l.date);
    s["ganZhiDate"] = textOrNull(l.ganZhiDate);
    s["zhuaGua"] = toStd(l.zhuaGua);
    s["bianGua"] = textOrNull(l.bianGua);
    // Starts as an array so that a case without line names yields [] and not null, which
    // liuyaoFromSnapshot would reject.
    OrderedJson lines = OrderedJson::array();
    for (const QString& name : l.storedYaoNames()) lines.push_back(toStd(name));
    s["yaoList"] = std::move(lines);
    s["summary"] = textOrNull(l.summary);
    s["tags"] = textListOrNull(l.tags);
    s["createdAt"] = snapshotTimeOrNull(l.createdAt);
    s["objectId"] = textOrNull(l.objectId);
    s["updatedAt"] = snapshotTimeOrNull(l.updatedAt);
    return s;
}

// The visitor picks the overload for the type held. A new alternative in CaseModel needs its own
// overload: without one its value would convert back to CaseModel and this function would call
// itself endlessly.
CaseSnapshot CaseStore::snapshotOf(const CaseModel& record) {
    return std::visit([](const auto& r) { return snapshotOf(r); }, record);
}

CaseModel CaseStore::modelFromSnapshot(const CaseSnapshot& snapshot) {
    if (!snapshot.is_object()) throw CaseSnapshotError("case snapshot: not an object");
    const OrderedJson& type = valueAt(snapshot, "type");
    if (type.is_string() && type.get<std::string>() == "bazi") return baziFromSnapshot(snapshot);
    // Whatever is not exactly "bazi", even a type that is not a string, is read as a Liuyao, and
    // that reader's required fields decide whether it passes.
    return liuyaoFromSnapshot(snapshot);
}

// Works on a copy and drops the two fields that do not count as content, so records differing only
// in them share a version. The id and creation time stay in the hash. Erasing by key throws on
// anything but an object, hence the guard.
QString CaseStore::versionOf(const CaseSnapshot& snapshot) {
    CaseSnapshot content = snapshot;
    if (content.is_object()) {
        content.erase("updatedAt");
        content.erase("objectId");
    }
    return hash(content);
}

OrderedJson CaseStore::canonical(const OrderedJson& value) { return json_util::canonicalize(value); }

QString CaseStore::hash(const OrderedJson& value) { return json_util::canonicalHash(value); }

bool CaseStore::sameSyncRecord(const std::optional<CaseModel>& stored, const CaseModel& expected) {
    if (!stored) return false;
    const CaseSnapshot a = snapshotOf(*stored);
    const CaseSnapshot b = snapshotOf(expected);
    // The version ignores objectId and updatedAt, so both are compared separately. Indexing a
    // const object needs the key to exist, which holds because both snapshotOf overloads write
    // these keys, as null if need be.
    return versionOf(a) == versionOf(b) && a["objectId"] == b["objectId"] && a["updatedAt"] == b["updatedAt"];
}

OrderedJson CaseStore::view(const CaseSnapshot& snapshot, const QString& databaseId) {
    OrderedJson out = snapshot;
    out.erase("objectId");
    OrderedJson ref = OrderedJson::object();
    ref["databaseId"] = toStd(databaseId);
    ref["type"] = valueAt(snapshot, "type");
    ref["id"] = valueAt(snapshot, "id");
    out["ref"] = std::move(ref);
    // Hashes the snapshot and not out, which already carries "ref" and would give another version.
    // For the same reason a finished view must not be passed to versionOf.
    out["version"] = toStd(versionOf(snapshot));
    return out;
}

QString CaseStore::caseTypeOf(const CaseModel& record) {
    return std::holds_alternative<Bazi>(record) ? u"bazi"_s : u"liuyao"_s;
}

// std::visit needs one return type for all alternatives, so the id members must share a type.
qint64 CaseStore::caseIdOf(const CaseModel& record) {
    return std::visit([](const auto& r) { return r.id; }, record);
}

// The match is exact and case-sensitive: "Bazi" throws, as does any non-string.
void CaseStore::validateType(const OrderedJson& type) {
    if (!type.is_string() || (type != "liuyao" && type != "bazi")) throw CaseStoreException::invalidType();
}

// Trimming serves only the count, so three spaces have length 0 and throw, while a valid label
// keeps its outer spaces in the caller's hands. The length is in UTF-16 units, so a character
// beyond the basic plane counts as two.
void CaseStore::validateLabel(const QString& label) {
    const qsizetype length = label.trimmed().size();
    if (length < 1 || length > case_limits::kMaxLabelLength) throw CaseStoreException::invalidLabel();
}

}  // namespace qiwu
