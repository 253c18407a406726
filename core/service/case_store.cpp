// The store's database, refs, receipts and outbox, saving an edited record
// and watching one. The other operations are in case_store_operations.cpp.

#include "service/case_store.h"

#include "service/diagnostics/diagnostic_log.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "service/case_edit_merge.h"
#include "service/case_edit_times.h"
#include "service/case_limits.h"
#include "service/case_store_rows.h"
#include "service/diagnostics/diagnostic_database.h"
#include "utils/case_tags.h"
#include "utils/json_util.h"
#include "utils/time_text.h"

#include <QRandomGenerator>
#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

using json_util::toStd;

using json_util::valueAt;

// Writes a fresh row holding just the key and the text. The caller provides the write transaction
// where the row must commit together with others.
void putSetting(ObjectDatabase& db, const QString& key, const QString& value) {
    Setting row;
    row.key = key;
    row.stringValue = value;
    settings(db).put(row);
}

}  // namespace

CaseStore::CaseStore(std::shared_ptr<ObjectDatabase> database, QString accountScope, EnsureCurrent ensureCurrent,
                     OnChanged onChanged, EditClock editClock)
    : m_database(std::move(database)),
      m_accountScope(std::move(accountScope)),
      m_ensureCurrent(std::move(ensureCurrent)),
      m_onChanged(std::move(onChanged)),
      m_editClock(std::move(editClock)) {}

void CaseStore::ensureCurrent() const {
    if (m_ensureCurrent) m_ensureCurrent();
}

// The default `where` is taken at the call site, so the trace shows the operation and not this
// wrapper. An exception from fn aborts the transaction, and with it each row fn has written.
OrderedJson CaseStore::writeTxn(const std::function<OrderedJson()>& fn, std::source_location where) const {
    return DiagnosticTransactions::diagnosticWriteTxn(*m_database, [&] { return fn(); }, where);
}

QString CaseStore::databaseId() const {
    ensureCurrent();
    return ensureDatabaseId(*m_database);
}

// The first read, outside a transaction, serves each call after the id exists, so those calls do
// not wait for a writer.
QString CaseStore::ensureDatabaseId(ObjectDatabase& db) {
    const QString key = case_store_rows::kDatabaseInstanceKey.toString();
    if (const auto row = settings(db).getByKey(key); row && row->stringValue) return *row->stringValue;
    // Read again inside the transaction: two first calls store one id.
    return DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        if (const auto row = settings(db).getByKey(key); row && row->stringValue) return *row->stringValue;
        QString text;
        // Sixteen random bytes, each padded to two hex digits (10 becomes "0a"), so the id is 32
        // digits long whatever the bytes are.
        for (int i = 0; i < 16; ++i)
            text += u"%1"_s.arg(QRandomGenerator::system()->bounded(256), 2, 16, QLatin1Char('0'));
        putSetting(db, key, text);
        return text;
    });
}

QString CaseStore::checkRef(const OrderedJson& ref) const {
    const QString id = databaseId();
    // The database comes first: a ref without one belongs to another database.
    const OrderedJson& refDatabase = valueAt(ref, "databaseId");
    // A missing or mistyped databaseId fails here too, so the caller hears of the wrong database
    // before any fault in the type or id.
    if (!refDatabase.is_string() || refDatabase.get<std::string>() != toStd(id))
        throw CaseStoreException::otherDatabaseRef();
    const OrderedJson& type = valueAt(ref, "type");
    const OrderedJson& caseId = valueAt(ref, "id");
    // A JSON integer may be held as unsigned or signed, depending on how the ref was built, so
    // both forms are tested. The unsigned one must also fit a qint64, or the later conversion
    // would change it. 0, negative numbers, 3.0 and 2^63 are all refused.
    const bool goodId = (caseId.is_number_unsigned() && caseId.get<std::uint64_t>() > 0 &&
                         caseId.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())) ||
                        (caseId.is_number_integer() && !caseId.is_number_unsigned() && caseId.get<qint64>() > 0);
    if (!type.is_string() || !goodId) throw CaseStoreException::invalidRef();
    // Runs last, so an unknown type beside a good id gives "invalid_type", while a type that is no
    // string gives "invalid_ref".
    validateType(type);
    return id;
}

// Each type has its own collection, so an id means nothing without its type. Anything but "bazi"
// reads liuyao; a type that came from outside has to pass validateType first.
std::optional<CaseModel> CaseStore::load(QStringView type, qint64 id) const {
    if (type == u"bazi") {
        if (auto record = bazis(*m_database).get(id)) return CaseModel(std::move(*record));
        return std::nullopt;
    }
    if (auto record = liuyaos(*m_database).get(id)) return CaseModel(std::move(*record));
    return std::nullopt;
}

std::optional<CaseSnapshot> CaseStore::loadSnapshot(QStringView type, qint64 id) const {
    if (const auto record = load(type, id)) return snapshotOf(*record);
    return std::nullopt;
}

namespace {

// The bounds of a case as a whole, whichever way its fields were set (a
// typed summary, appended notes, a label with blanks around it): a case
// beyond them would be stored here and then refused by the backend at every
// upload, never reaching the user's other devices.
void checkCaseFitsBackend(const std::optional<QString>& label, const std::optional<QString>& summary,
                          const std::optional<QStringList>& tags, const std::optional<QString>& region) {
    // Sizes are taken as stored, blanks included: a label of 200 characters with one blank behind
    // it passes validateLabel, which trims, but fails here at 201. An absent field passes.
    if (label && label->size() > case_limits::kMaxLabelLength) throw CaseStoreException::invalidLabel();
    if (summary && summary->size() > case_limits::kMaxSummaryLength) throw CaseStoreException::invalidSummary();
    if (tags) {
        if (tags->size() > case_limits::kMaxTags) throw CaseStoreException::invalidTags();
        for (const QString& tag : *tags) {
            if (tag.size() > case_limits::kMaxTagLength) throw CaseStoreException::invalidTags();
        }
    }
    if (region && region->size() > case_limits::kMaxRegionLength) throw CaseStoreException::invalidRegion();
}

}  // namespace

// Checks the bounds before anything is written, then stores the record and reads it back, so the
// result carries the id the collection gave to a new case. A failed read throws, which aborts the
// surrounding transaction instead of letting a receipt describe a case that cannot be loaded.
CaseModel CaseStore::put(const CaseModel& record) const {
    if (const Bazi* bazi = std::get_if<Bazi>(&record))
        checkCaseFitsBackend(bazi->name, bazi->summary, bazi->tags, bazi->region);
    else if (const Liuyao* liuyao = std::get_if<Liuyao>(&record))
        checkCaseFitsBackend(liuyao->question, liuyao->summary, liuyao->tags, std::nullopt);
    if (const Bazi* bazi = std::get_if<Bazi>(&record)) {
        const BaziCollection c = bazis(*m_database);
        const qint64 id = c.put(*bazi);
        if (auto stored = c.get(id)) return CaseModel(std::move(*stored));
    } else {
        const LiuyaoCollection c = liuyaos(*m_database);
        const qint64 id = c.put(std::get<Liuyao>(record));
        if (auto stored = c.get(id)) return CaseModel(std::move(*stored));
    }
    throw DbError(DbError::Kind::Unknown, 0, "case store: a stored case cannot be read back");
}

// The path by which saveModel writes a case: settle the tags, stamp the changed parts, store, and
// return the snapshot of what was really stored. Receipts and versions must be built from that
// returned snapshot, since tags, stamps and id can differ from `row`.
CaseSnapshot CaseStore::putChange(const CaseSnapshot& row, const std::optional<CaseModel>& before) const {
    const qint64 now = m_editClock ? m_editClock() : QDateTime::currentMSecsSinceEpoch();
    // Tags a change writes follow the one rule for a tag, whoever gave them
    // (a chart the assistant saves, a patch, a panel's record, an undo of an
    // edit made before the rule); past the rule, the limits of a case still
    // hold. Tags the change leaves as stored stay exactly so: an empty one
    // another client keeps between two commas, or a tag stored before the
    // rule, is neither dropped nor stamped as edited here by an edit of
    // another part, which would outweigh a tag edit made elsewhere meanwhile.
    CaseSnapshot kept = row;
    const OrderedJson& tags = json_util::valueAt(row, "tags");
    // A new case has no `before`, so its tags are always cleaned.
    const bool tagsAsStored = before && tags == json_util::valueAt(snapshotOf(*before), "tags");
    // Null tags stay null. An array with an element that is no string is left as it is, for
    // modelFromSnapshot to judge, because get<std::string>() would throw a JSON type error here.
    if (!tagsAsStored && tags.is_array() &&
        std::all_of(tags.begin(), tags.end(), [](const OrderedJson& t) { return t.is_string(); })) {
        QStringList texts;
        for (const OrderedJson& tag : tags) texts.append(QString::fromStdString(tag.get<std::string>()));
        OrderedJson cleaned = OrderedJson::array();
        for (const QString& tag : case_tags::clean(texts)) cleaned.push_back(toStd(tag));
        kept["tags"] = std::move(cleaned);
    }
    // Stamping compares `before` with the cleaned snapshot, not with `row`; otherwise a tag that
    // cleaning removes could still count as an edit. The same `kept` feeds both calls, so the
    // stamps describe exactly the record being stored.
    return snapshotOf(put(withEditTimes(modelFromSnapshot(kept), stampEdit(before, kept, now))));
}

void CaseStore::remove(QStringView type, qint64 id) const {
    if (type == u"bazi")
        bazis(*m_database).remove(id);
    else
        liuyaos(*m_database).remove(id);
}

// Called after the transaction has committed, so a failing listener must not make the operation
// look failed: the caller would take a stored change for a lost one. The result may also be an
// "unchanged" one.
void CaseStore::notify(const OrderedJson& result) const {
    if (!m_onChanged) return;
    try {
        m_onChanged(result);
    } catch (...) {
        // The change is committed; the push retries on its next run.
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
    }
}

// Three outcomes: no row means the operation never ran; a row with the same account and input hash
// gives back the first result; any other row is a conflict. Reusing an operation id for a
// different model therefore throws instead of returning a result that belongs to other input.
std::optional<OrderedJson> CaseStore::receipt(const QString& operationId, const OrderedJson& input) const {
    const auto row = settings(*m_database).getByKey(case_store_rows::receiptKey(operationId));
    if (!row || !row->stringValue) return std::nullopt;
    const OrderedJson stored = json_util::parseOrDiscard(row->stringValue->toUtf8());
    // Throwing keeps a damaged receipt from being read as "never ran", which would carry out the
    // operation a second time.
    if (!stored.is_object()) throw CaseSnapshotError("case store: damaged operation receipt");
    const OrderedJson& scope = valueAt(stored, "accountScope");
    const OrderedJson& inputHash = valueAt(stored, "inputHash");
    if (scope.is_string() && scope.get<std::string>() == toStd(m_accountScope) && inputHash.is_string() &&
        inputHash.get<std::string>() == toStd(hash(input)))
        return valueAt(stored, "result");
    throw CaseStoreException::operationConflict();
}

// Writes the bookkeeping rows of one operation. They share the case's transaction, so a case is
// never changed without its receipt and outbox row, nor the reverse. With `changed` false just the
// receipt is written, and a retry still finds its answer.
OrderedJson CaseStore::saveReceipt(const QString& operationId, const OrderedJson& input, const OrderedJson& before,
                                   const OrderedJson& after, const OrderedJson& result, bool changed,
                                   const std::optional<QString>& syncStatus) const {
    ensureCurrent();
    OrderedJson out = result;
    out["operationId"] = toStd(operationId);
    // Set ahead of the commit, but seen by the caller only once the transaction has succeeded; the
    // stored receipt holds the same fields, so a replay returns them too.
    out["localCommitted"] = true;
    out["syncStatus"] = toStd(syncStatus.value_or(changed ? u"pending"_s : u"unchanged"_s));

    putSetting(*m_database, case_store_rows::receiptKey(operationId),
               QString::fromStdString(json_util::compactDump(case_store_rows::receiptJson(
                   operationId, hash(input), m_accountScope, before, after, out))));
    if (changed) {
        const OrderedJson& objectId = valueAt(before, "objectId");
        // A tombstone needs a case that is now absent and that had a backend id. A case without an
        // objectId gets no tombstone, though its outbox row is still written.
        if (after.is_null() && objectId.is_string()) {
            const OrderedJson& type = valueAt(out, "type");
            putSetting(*m_database,
                       case_store_rows::tombstoneKey(QString::fromStdString(type.is_string() ? type.get<std::string>()
                                                                                             : std::string()),
                                                     QString::fromStdString(objectId.get<std::string>())),
                       m_accountScope);
        }
        putSetting(*m_database, case_store_rows::outboxKey(operationId),
                   QString::fromStdString(json_util::compactDump(
                       case_store_rows::outboxJson(operationId, valueAt(out, "type"), valueAt(out, "id"), before,
                                                   after, m_accountScope, time_text::nowUtcText()))));
    }
    // The last check before the commit: if the database or account was replaced meanwhile, the
    // throw aborts the transaction and undoes the case and the rows above.
    ensureCurrent();
    return out;
}

// Looks for a receipt, then in one write transaction looks again, loads the stored case, settles
// what to save, stores it and writes the receipt. Without an editing base the model is saved
// whole, guarded by the version alone; with one, the edits are merged into the case as it is now
// stored.
OrderedJson CaseStore::saveModel(const CaseModel& model, const std::optional<CaseSnapshot>& editingBase,
                                 const std::optional<QString>& expectedVersion, const QString& operationId,
                                 std::optional<qint64> chartRecordId) {
    const CaseSnapshot mine = snapshotOf(model);
    const OrderedJson& label = mine["label"];
    // A label that is absent is checked as an empty text and so refused.
    validateLabel(label.is_string() ? QString::fromStdString(label.get<std::string>()) : QString());
    // Fetched before the transaction below, since the first call for a database runs a write
    // transaction of its own.
    const QString dbId = databaseId();

    // Everything that decides the outcome goes into the input, because receipt compares its hash.
    // A retry must pass the same model, base, version and chart id, or it is refused as a
    // conflict.
    OrderedJson input = OrderedJson::object();
    input["action"] = "saveModel";
    input["model"] = mine;
    if (editingBase) input["editingBase"] = *editingBase;
    input["expectedVersion"] = expectedVersion ? OrderedJson(toStd(*expectedVersion)) : OrderedJson(nullptr);
    if (chartRecordId) input["chartRecordId"] = *chartRecordId;

    // Answers a retry without opening a transaction.
    if (auto stored = receipt(operationId, input)) return *stored;
    ensureCurrent();

    const QString type = caseTypeOf(model);
    const qint64 id = caseIdOf(model);
    const OrderedJson result = writeTxn([&]() -> OrderedJson {
        ensureCurrent();
        // Looked up again because the same operation may have committed between the first lookup
        // and the start of this transaction.
        if (auto stored = receipt(operationId, input)) return *stored;
        const std::optional<CaseModel> currentModel = load(type, id);
        const std::optional<CaseSnapshot> current =
            currentModel ? std::optional<CaseSnapshot>(snapshotOf(*currentModel)) : std::nullopt;
        CaseSnapshot toSave;
        if (!editingBase) {
            // A version given for a case that is gone also fails here, so a deleted case is not
            // brought back as a new one.
            if (expectedVersion && (!current || versionOf(*current) != *expectedVersion))
                throw CaseStoreException::changedBeforeSave();
            toSave = mine;
        } else {
            if (!current) throw CaseStoreException::deletedWhileEditing();
            // An absent expectedVersion never equals the base's version, so saving with a base
            // always needs one. sameRecord guards against an id that now belongs to a different
            // record.
            if (!CaseEditMerge::sameRecord(*editingBase, *current) || expectedVersion != versionOf(*editingBase))
                throw CaseStoreException::caseReplaced();
            CaseEditMerge merge(*editingBase, mine, *current);
            // Thrown inside the transaction, so nothing is stored; the exception carries the
            // merge, with its conflicts, to the caller.
            if (!merge.conflicts().isEmpty()) throw CaseEditConflict(std::move(merge));
            toSave = merge.merged();
            // Versions leave out updatedAt and objectId, so a merge that differs from the stored
            // case in those alone counts as no change: no new update time and no outbox row, just
            // a receipt.
            if (versionOf(toSave) == versionOf(*current))
                return saveReceipt(operationId, input, *current, *current, view(*current, dbId), false);
        }
        // An existing case is never overwritten blind.
        if (current && !expectedVersion) throw CaseStoreException::versionRequired();
        // A chart another road saved meanwhile is that case, not a new one.
        const bool linksChart = chartRecordId && !current;
        if (linksChart && chartCase(type, *chartRecordId)) throw CaseStoreException::changedBeforeSave();

        CaseSnapshot row = toSave;
        // With no stored case, any id in the model is dropped and the database assigns one.
        row["id"] = current ? (*current)["id"] : OrderedJson(kAutoIncrement);
        // The stored creation time wins, then the model's, then the present moment, so an edit
        // cannot move a case in the newest-first order.
        OrderedJson createdAt = current ? valueAt(*current, "createdAt") : OrderedJson();
        if (createdAt.is_null()) createdAt = valueAt(mine, "createdAt");
        if (createdAt.is_null()) createdAt = toStd(time_text::nowUtcText());
        row["createdAt"] = std::move(createdAt);
        // The backend id is the stored case's; one carried by the model is ignored.
        row["objectId"] = current ? valueAt(*current, "objectId") : OrderedJson(nullptr);
        row["updatedAt"] = toStd(time_text::nowUtcText());
        const CaseSnapshot stored = putChange(row, currentModel);
        // Uses the id just assigned by putChange, in the same transaction, so the case and its
        // link appear together and chartCase can find the case from then on.
        if (linksChart)
            settings(*m_database).put(Setting{.key = case_store_rows::chartLinkKey(type, *chartRecordId),
                                              .intValue = stored["id"].get<qint64>()});
        return saveReceipt(operationId, input, current ? *current : OrderedJson(nullptr), stored, view(stored, dbId));
    });
    // Outside the transaction, so the listener runs when the change is already committed.
    notify(result);
    return result;
}

// Both branches wrap the typed record in a CaseModel and pass on none when it is absent. The
// lambdas hold their own copy of onValue, as they outlive this call.
Watch CaseStore::watchModel(QStringView type, qint64 id, std::function<void(const std::optional<CaseModel>&)> onValue,
                            std::function<void(const DbError&)> onError) const {
    if (type == u"bazi") {
        return bazis(*m_database).watchObject(
            id,
            [onValue](const std::optional<Bazi>& record) {
                onValue(record ? std::optional<CaseModel>(*record) : std::nullopt);
            },
            onError);
    }
    return liuyaos(*m_database).watchObject(
        id,
        [onValue](const std::optional<Liuyao>& record) {
            onValue(record ? std::optional<CaseModel>(*record) : std::nullopt);
        },
        onError);
}

}  // namespace qiwu
