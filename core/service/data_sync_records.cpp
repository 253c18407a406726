// Reading backend records into local ones, and the outbox test.
#include "service/data_sync.h"

#include "service/agent_case_sync.h"
#include "service/backend/pb_listing.h"
#include "service/case_edit_times.h"
#include "service/case_store_rows.h"
#include "service/data_sync_internal.h"
#include "service/diagnostics/diagnostic_log.h"

#include "model/setting.h"
#include "utils/case_tags.h"
#include "utils/json_util.h"

#include <cmath>
#include <memory>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::data_sync {

using json_util::toQt;
using json_util::toStd;

namespace {

std::mutex g_probeMutex;
// Held through a shared pointer so that a worker in the middle of a step keeps its own copy alive
// while another thread replaces or clears the probe.
std::shared_ptr<const PageWriteProbe> g_probe;  // guarded by g_probeMutex

}  // namespace

// Returns without waiting for a probe that a worker is already running, so what the old probe
// captured may still be in use just after this call.
void setPageWriteProbeForTesting(PageWriteProbe probe) {
    std::lock_guard lock(g_probeMutex);
    // An empty function is stored as a null pointer; the single null test in notePageWriteStep
    // then covers both "not set" and "cleared".
    g_probe = probe ? std::make_shared<const PageWriteProbe>(std::move(probe)) : nullptr;
}

void notePageWriteStep(const PageWriteStep& step) {
    std::shared_ptr<const PageWriteProbe> probe;
    {
        // The lock covers the copy of the pointer and ends before the call. A probe may wait as
        // long as it likes, and waiting under the mutex would block the other workers' steps and
        // the setter that might release it.
        std::lock_guard lock(g_probeMutex);
        probe = g_probe;
    }
    if (probe) (*probe)(step);
}

// These texts become parts of stored keys and of the "type/id" entries of OutboxView, so a changed
// spelling would no longer find the rows written under the old one.
QString typeName(SyncDataType type) {
    switch (type) {
    case SyncDataType::liuyao: return u"liuyao"_s;
    case SyncDataType::bazi: return u"bazi"_s;
    case SyncDataType::qimen: return u"qimen"_s;
    }
    return {};
}

QString typeLogName(SyncDataType type) { return u"SyncDataType."_s + typeName(type); }

// Gives local time, or an invalid QDateTime for a text that cannot be read; callers must test
// isValid(). "2024-05-01 08:30:00.123Z" becomes "2024-05-01T08:30:00.123Z", is read as UTC and
// then converted to the local zone.
QDateTime parseBackendTime(const QString& text) {
    QString iso = text.trimmed();
    // Index 10 is the place right after "yyyy-MM-dd". The size test keeps a date without a time
    // from being read past its end.
    if (iso.size() > 10 && iso.at(10) == u' ') iso[10] = u'T';
    const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return parsed.isValid() ? parsed.toLocalTime() : QDateTime();
}

namespace {

// A missing or null value and any other non-text throw, but the empty text passes; a caller that
// needs content has to check for it.
QString requiredText(const OrderedJson& record, const char* key) {
    const OrderedJson& v = json_util::valueAt(record, key);
    if (!v.is_string()) throw SyncRecordError(std::string("backend record without text ") + key);
    return toQt(v.get<std::string>());
}

// The empty text gets through requiredText and is refused here, since it parses to no time.
QDateTime requiredTime(const OrderedJson& record, const char* key) {
    const QDateTime t = parseBackendTime(requiredText(record, key));
    if (!t.isValid()) throw SyncRecordError(std::string("backend record with unreadable ") + key);
    return t;
}

// Null and the empty text stay apart: null gives none, "" gives a present, empty text. A value of
// another kind throws rather than being converted.
std::optional<QString> optionalText(const OrderedJson& record, const char* key) {
    const OrderedJson& v = json_util::valueAt(record, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw SyncRecordError(std::string("backend record with non-text ") + key);
    return toQt(v.get<std::string>());
}

// "must be a text; the empty text gives none, any other text is an ISO-8601 moment".
std::optional<QDateTime> momentField(const OrderedJson& record, const char* key) {
    // Null throws here, unlike in optionalText: a field without a moment has to arrive as "".
    const OrderedJson& v = json_util::valueAt(record, key);
    if (!v.is_string()) throw SyncRecordError(std::string("backend record with non-text ") + key);
    const QString text = toQt(v.get<std::string>());
    // Tested before parsing, because "" parses to an invalid time and would be reported as
    // unreadable.
    if (text.isEmpty()) return std::nullopt;
    const QDateTime t = parseBackendTime(text);
    if (!t.isValid()) throw SyncRecordError(std::string("backend record with unreadable ") + key);
    return t;
}

// A qimen record's tags, kept as the backend joined them: nothing here
// makes or changes them, and the record goes back up as it came.
std::optional<QStringList> qimenTagsField(const OrderedJson& record) {
    const OrderedJson& v = json_util::valueAt(record, "tags");
    // A missing value gives a present, empty list, not an unset one.
    if (v.is_null()) return QStringList();
    if (!v.is_string()) throw SyncRecordError("backend record with non-text tags");
    const QString text = toQt(v.get<std::string>());
    // Splitting "" would give a list of one empty tag, hence the separate case. Empty parts are
    // kept so that "a,,b" gives three entries and joins to the same text again.
    return text.isEmpty() ? QStringList() : text.split(u',', Qt::KeepEmptyParts);
}

// A bazi case's tags: must be a text; missing, null and the empty text give
// an empty list. A bazi record keeps an empty tag between two commas in a
// row, as its peers write and read it; every other piece between commas is
// read by the one rule for a tag (utils/case_tags.h), so a peer that kept a
// tag holding a separator is taken here as the case panels would make that
// text, and every device of the account holds the same tags.
QStringList baziTagsField(const OrderedJson& record) {
    const OrderedJson& v = json_util::valueAt(record, "tags");
    if (v.is_null()) return {};
    if (!v.is_string()) throw SyncRecordError("backend record with non-text tags");
    const QString text = toQt(v.get<std::string>());
    QStringList out;
    // Without this return the split of "" would yield one empty piece, and a case without tags
    // would gain an empty tag.
    if (text.isEmpty()) return out;
    for (const QStringView piece : QStringView(text).split(u',')) {
        // Empty pieces skip the duplicate test below. If cleaning leaves "a" and "b" as they are,
        // "a,,b,,a" gives a, empty, b, empty: the second "a" is dropped, both empty tags stay.
        if (piece.isEmpty()) {
            out.append(QString());
            continue;
        }
        // One piece may come back as several tags, so duplicates are looked for in the whole list
        // so far and the first place of a tag is the one kept.
        for (const QString& tag : case_tags::clean(piece)) {
            if (!out.contains(tag)) out.append(tag);
        }
    }
    return out;
}

// No conversion is made: 0, 1, "true" and a missing value all throw.
bool boolField(const OrderedJson& record, const char* key) {
    const OrderedJson& v = json_util::valueAt(record, key);
    if (!v.is_boolean()) throw SyncRecordError(std::string("backend record with non-boolean ") + key);
    return v.get<bool>();
}

// The backend's edit times as the record keeps them; a part without one
// was last edited, as far as anyone knows, when the record was.
QString remoteEditTimes(const OrderedJson& record, QStringView type, const QDateTime& updated) {
    return CaseEditTimes::fromRemote(json_util::valueAt(record, "editedAt"), type, updated.toMSecsSinceEpoch())
        .toStored();
}

}  // namespace

// Content comes from the record; `existing` lends just its local id and creation time, so an
// update stays on the same local row. Nothing is stored here, and a record that cannot be read
// leaves as a SyncRecordError.
Liuyao liuyaoFromRemote(const OrderedJson& record, const std::optional<Liuyao>& existing) {
    if (!record.is_object()) throw SyncRecordError("backend record is not an object");
    const QString id = requiredText(record, "id");
    const QDateTime updated = requiredTime(record, "updated");
    Liuyao out;
    try {
        // Replaces the whole object, so the assignments of id, times and objectId have to follow
        // it.
        out = Liuyao::fromJson(record);
    } catch (const LiuyaoFormatError& e) {
        throw SyncRecordError(e.what());
    }
    // "created" is read for a new case alone; an update does not fail over an unreadable one.
    out.createdAt = existing ? existing->createdAt : requiredTime(record, "created");
    if (existing) out.id = existing->id;
    if (out.tags) out.tags = case_tags::clean(*out.tags);  // as a bazi case's (baziTagsField)
    out.objectId = id;
    out.updatedAt = updated;
    out.editedAt = remoteEditTimes(record, u"liuyao", updated);
    return out;
}

Bazi baziFromRemote(const OrderedJson& record, const std::optional<Bazi>& existing) {
    if (!record.is_object()) throw SyncRecordError("backend record is not an object");
    const QString id = requiredText(record, "id");
    const QDateTime updated = requiredTime(record, "updated");
    Bazi b = Bazi::create(existing ? existing->createdAt : requiredTime(record, "created"));
    if (existing) b.id = existing->id;
    b.name = optionalText(record, "name");
    const OrderedJson& gender = json_util::valueAt(record, "gender");
    // A whole number written as a float is accepted: 1.0 is read as 1, while 1.5, a text and null
    // throw.
    if (!gender.is_number_integer() && !(gender.is_number_float() && std::floor(gender.get<double>()) == gender.get<double>()))
        throw SyncRecordError("backend record with non-integer gender");
    b.gender = gender.is_number_integer() ? int(gender.get<qint64>()) : int(gender.get<double>());
    b.date = momentField(record, "date");
    b.isLunar = boolField(record, "isLunar");
    b.isSolar = boolField(record, "isSolar");
    const OrderedJson& region = json_util::valueAt(record, "region");
    if (!region.is_string()) throw SyncRecordError("backend record with non-text region");
    // The empty text means no region, whereas an empty name or summary is kept as a present, empty
    // text.
    b.region = region.get<std::string>().empty() ? std::nullopt : std::optional<QString>(toQt(region.get<std::string>()));
    // A missing longitude stays missing: 0 would be a real place on the
    // meridian of Greenwich.
    const OrderedJson& longitude = json_util::valueAt(record, "longitude");
    // No form of longitude throws. 116.4 and " 116.4 " both give 116.4, true gives 1, and false,
    // null or a text such as "abc" leave it unset.
    if (longitude.is_number()) {
        const double v = longitude.get<double>();
        if (std::isfinite(v)) b.longitude = v;
    } else if (longitude.is_string()) {
        bool ok = false;
        const double v = toQt(longitude.get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(v)) b.longitude = v;
    } else if (longitude.is_boolean() && longitude.get<bool>()) {
        b.longitude = 1.0;
    }
    b.summary = optionalText(record, "summary");
    b.tags = baziTagsField(record);
    b.siZhu = optionalText(record, "siZhu");
    b.objectId = id;
    b.updatedAt = updated;
    b.editedAt = remoteEditTimes(record, u"bazi", updated);
    return b;
}

// Follows the same pattern as the other two converters, except that no edit times of parts are
// read and the tags are taken without cleaning.
Qimen qimenFromRemote(const OrderedJson& record, const std::optional<Qimen>& existing) {
    if (!record.is_object()) throw SyncRecordError("backend record is not an object");
    Qimen q;
    q.objectId = requiredText(record, "id");
    q.updatedAt = requiredTime(record, "updated");
    if (existing) {
        q.id = existing->id;
        q.createdAt = existing->createdAt;
    } else {
        q.createdAt = requiredTime(record, "created");
    }
    q.date = momentField(record, "date");
    q.randomDate = momentField(record, "randomDate");
    q.question = optionalText(record, "question");
    q.summary = optionalText(record, "summary");
    q.tags = qimenTagsField(record);
    return q;
}

namespace {

// The fields of a backend record that a case of type T is read from.
template <class T>
QSet<QString> caseFieldsOf() {
    // Added by hand because the converters read these three from the record itself, whatever keys
    // toJson writes.
    QSet<QString> names{u"id"_s, u"created"_s, u"updated"_s};
    // The names come from a default-constructed case. A field that toJson wrote only when set
    // would be absent here, and takesReadInPart would not notice its loss.
    const OrderedJson sample = T{}.toJson();
    for (const auto& field : sample.items()) names.insert(toQt(field.key()));
    return names;
}

}  // namespace

// Decides whether a record with dropped or repaired fields may still be used. Losing a field the
// case does not have is harmless to it; losing one it has, such as "updated", refuses the record.
// Repaired fields other than the id are accepted.
bool takesReadInPart(const QString& type, const PbListedRecord& record) {
    static const QSet<QString> liuyaoFields = caseFieldsOf<Liuyao>();
    static const QSet<QString> baziFields = caseFieldsOf<Bazi>();
    static const QSet<QString> qimenFields = caseFieldsOf<Qimen>();
    // Any name other than "bazi" and "qimen" is treated as liuyao.
    const SyncDataType kind = type == u"bazi"_s    ? SyncDataType::bazi
                              : type == u"qimen"_s ? SyncDataType::qimen
                                                   : SyncDataType::liuyao;
    const QSet<QString>& fields =
        kind == SyncDataType::bazi ? baziFields : kind == SyncDataType::qimen ? qimenFields : liuyaoFields;
    // The id ties the local case to its backend record, so a repaired one could tie it to the
    // wrong record.
    if (record.repairedFields.contains(u"id"_s)) return false;
    for (const QString& field : record.droppedFields)
        if (fields.contains(field)) return false;
    // Logged for accepted records alone, as a type number and a count, without field names or
    // contents.
    DiagnosticLog::instance()->event(
        DiagnosticEvent::syncRecordRepaired,
        DiagnosticEventFields{.value = qint64(kind),
                              .count = qint64(record.droppedFields.size() + record.repairedFields.size())});
    return true;
}

// ---- outbox ------------------------------------------------------------

QString uploadKey(const QString& userId, const QString& type, qint64 id) {
    // With the user id in the hashed text, two accounts uploading the same local case get separate
    // rows, and neither picks up the id chosen for the other.
    const QString text = userId + u'/' + type + u'/' + QString::number(id);
    return kUploadPrefix.toString() + json_util::sha256Hex(text.toUtf8());
}

// Sorts each readable row once: its backend ids go to namedObjectIds, then the row goes either to
// localRows or to the held sets. Rows added afterwards are not seen, so a view is good for the
// moment it was loaded.
OutboxView OutboxView::load(ObjectDatabase& db) {
    OutboxView view;
    SettingCollection rows = settings(db);
    const QList<Setting> outbox =
        rows.where(SettingQueryFilter::keyStartsWith(QString::fromLatin1(kOutboxPrefix))).findAll();
    for (const Setting& row : outbox) {
        const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
        // Rows without text or with unreadable JSON are passed over and hold nothing.
        if (!json.is_object()) continue;
        const OrderedJson& type = json_util::valueAt(json, "type");
        const OrderedJson& id = json_util::valueAt(json, "id");
        const OrderedJson& scope = json_util::valueAt(json, "accountScope");
        if (!type.is_string()) continue;
        const QString t = toQt(type.get<std::string>());
        // A row without an integer id can still hold or name a backend record through its
        // snapshots.
        const QString idText = id.is_number_integer() ? QString::number(id.get<qint64>()) : QString();
        const QString scopeText = scope.is_string() ? toQt(scope.get<std::string>()) : QString();
        // Done before the scope is looked at, so that "local" rows count as naming a record too;
        // revives() relies on that.
        for (const char* side : {"before", "after"}) {
            const OrderedJson& oid = json_util::valueAt(json_util::valueAt(json, side), "objectId");
            if (oid.is_string()) view.namedObjectIds.insert(t + u'/' + toQt(oid.get<std::string>()));
        }
        if (scopeText == u"local"_s) {
            // Saved while signed out: nothing will ever push it, so the full
            // sync takes the case on and settles the row once it is through.
            const OrderedJson& op = json_util::valueAt(json, "operationId");
            if (!idText.isEmpty())
                view.localRows[t + u'/' + idText].push_back({row.key,
                                                            op.is_string() ? toQt(op.get<std::string>()) : QString(),
                                                            json_util::valueAt(json, "before"),
                                                            json_util::textAt(json, "createdAt")});
            // Keeps the row out of the held sets: a held case would be left out of the very sync
            // that has to settle this row.
            continue;
        }
        // Every scope other than "local" ends up here, a missing one included.
        if (!idText.isEmpty()) view.heldIds.insert(t + u'/' + idText);
        for (const char* side : {"before", "after"}) {
            const OrderedJson& snap = json_util::valueAt(json, side);
            const OrderedJson& oid = json_util::valueAt(snap, "objectId");
            if (oid.is_string()) view.heldObjectIds.insert(t + u'/' + toQt(oid.get<std::string>()));
        }
        if (!idText.isEmpty()) {
            // The record the push made, or this sync's upload made for the
            // same account, under an id chosen before sending, whose answer
            // never came: the rows hold it too.
            for (const QString& sentKey : {agent_case_sync::remoteKey(scopeText, t, idText.toLongLong()),
                                           uploadKey(scopeText, t, idText.toLongLong())}) {
                // The stored value is the backend id chosen before sending. If the row for bazi
                // case 7 holds "abc", "bazi/abc" becomes held, although no snapshot mentions it.
                if (const std::optional<Setting> sent = rows.getByKey(sentKey); sent && sent->stringValue)
                    view.heldObjectIds.insert(t + u'/' + *sent->stringValue);
            }
        }
    }
    return view;
}

std::optional<OrderedJson> OutboxView::localBase(const QString& type, qint64 id) const {
    const auto it = localRows.constFind(type + u'/' + QString::number(id));
    if (it == localRows.cend() || it->isEmpty()) return std::nullopt;
    const LocalRow* first = &it->front();
    for (const LocalRow& row : *it)
        if (row.createdAt < first->createdAt) first = &row;
    // If the earliest row has no "before", that change made the case, and there is no common base
    // even when later rows carry a snapshot.
    if (!first->before.is_object()) return std::nullopt;
    return first->before;
}

bool OutboxView::holds(ObjectDatabase& db, const QString& type, std::optional<qint64> id,
                       const std::optional<QString>& objectId) const {
    // Read from the database and not from the view, so a deletion made since load() counts. The
    // account named in the tombstone plays no part here.
    if (objectId && settings(db).getByKey(case_store_rows::tombstoneKey(type, *objectId))) return true;
    if (id && heldIds.contains(type + u'/' + QString::number(*id))) return true;
    return objectId && heldObjectIds.contains(type + u'/' + *objectId);
}

QString deletedKey(const QString& type, const QString& objectId) {
    return kDeletedPrefix.toString() + type + u'.' + objectId;
}

// Every doubt answers false, which leaves the deletion standing. A true answer does not alter
// holds(), which still says yes while the tombstone exists, so a caller has to ask both.
bool OutboxView::revives(ObjectDatabase& db, const QString& type, const QString& objectId, const QString& userId,
                         const QString& remoteCreated) const {
    const QString named = type + u'/' + objectId;
    if (userId.isEmpty() || heldObjectIds.contains(named) || namedObjectIds.contains(named)) return false;
    SettingCollection rows = settings(db);
    const std::optional<Setting> tombstone = rows.getByKey(case_store_rows::tombstoneKey(type, objectId));
    // The tombstone's value is the id of the account that deleted the record; another account's
    // deletion, or one without a value, does not count.
    if (!tombstone || tombstone->stringValue != userId) return false;
    const std::optional<Setting> deleted = rows.getByKey(deletedKey(type, objectId));
    // Compared as plain text: the same "created" means the record that was deleted is still being
    // listed, a different one means it was made anew. Without the stored text the two cannot be
    // told apart, and the deletion stands.
    return deleted && deleted->stringValue && !remoteCreated.isEmpty() && *deleted->stringValue != remoteCreated;
}

void OutboxView::settle(ObjectDatabase& db, const QString& type, qint64 id) const {
    const auto it = localRows.constFind(type + u'/' + QString::number(id));
    if (it == localRows.cend()) return;
    SettingCollection rows = settings(db);
    for (const LocalRow& row : *it) {
        // Deletes exactly the rows the view saw; one added under a new key since load() stays for
        // a later run.
        rows.deleteByKey(row.key);
        if (row.operationId.isEmpty()) continue;
        const QString receiptKey = u"agent.operation."_s + json_util::sha256Hex(row.operationId.toUtf8());
        std::optional<Setting> receipt = rows.getByKey(receiptKey);
        // A missing or unreadable receipt is left alone; the outbox row is settled all the same.
        if (!receipt || !receipt->stringValue) continue;
        OrderedJson json = json_util::parseOrDiscard(receipt->stringValue->toUtf8());
        if (!json.is_object() || !json.contains("result") || !json["result"].is_object()) continue;
        // Just this field changes, and the rest of the receipt is written back as parsed. The
        // caller's transaction makes the row's removal and the new status take effect together.
        json["result"]["syncStatus"] = "synced";
        receipt->stringValue = toQt(json_util::compactDump(json));
        rows.put(*receipt);
    }
}

bool hasCaseOutbox(ObjectDatabase& db, SyncDataType type, std::optional<qint64> id,
                   const std::optional<QString>& objectId) {
    // Reads the whole outbox for one answer; code that asks about many cases should load one view
    // and call holds() on it.
    return OutboxView::load(db).holds(db, typeName(type), id, objectId);
}

}  // namespace qiwu::data_sync
