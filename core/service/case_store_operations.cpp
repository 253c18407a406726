// The case store's operations on refs, charts, patches and scopes: get,
// loadModel, create, update, delete, undo, the clear with its preview, and
// the stored result of an operation. Each mutation checks its arguments,
// then tests and changes the cases in one write transaction that also
// writes its receipt and outbox rows, then tells onChanged.

#include "service/case_store.h"
#include "service/case_limits.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "service/ai_chart.h"
#include "service/agent_case_sync.h"
#include "service/case_store_rows.h"
#include "service/cases_set_aside.h"
#include "service/data_sync_internal.h"
#include "service/outbox_write_back.h"
#include "utils/case_tags.h"
#include "utils/json_util.h"
#include "utils/time_text.h"

#include <QSet>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

using case_limits::kMaxSummaryLength;
using case_limits::kMaxTagLength;
using case_limits::kMaxTags;

using json_util::stringText;
using json_util::toStd;

using json_util::valueAt;

// The type and id of a snapshot the store wrote, or of a checked ref.
QString typeOf(const OrderedJson& snapshot) {
    // A missing type is a CaseSnapshotError and not a CaseStoreException, because it means damaged
    // data and has no sentence for the user.
    const OrderedJson& type = valueAt(snapshot, "type");
    if (!type.is_string()) throw CaseSnapshotError("case store: snapshot without a type");
    return stringText(type);
}

qint64 idOf(const OrderedJson& snapshot) {
    const OrderedJson& id = valueAt(snapshot, "id");
    // Parsed non-negative numbers are held as unsigned, so the range is tested before the cast:
    // 9223372036854775807 passes, one more does not.
    if (id.is_number_unsigned() && id.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
        return qint64(id.get<std::uint64_t>());
    // The JSON library counts unsigned numbers as integers too, so the second test is what rejects
    // an unsigned id too large for qint64. Fractions and text fail the first test.
    if (!id.is_number_integer() || id.is_number_unsigned())
        throw CaseSnapshotError("case store: snapshot without an id");
    return id.get<qint64>();
}

// The outbox rows of a case deleted signed out that never reached any
// backend: it has no backend id, no row of it names one or belongs to an
// account (whose push may be sending it), and neither the push nor the
// full sync's upload of the account signed in last chose a backend id for
// it (either may have made the record, its answer lost). Nothing would ever
// send or settle those rows, so the deletion settles them at once. None
// when the case may be on some account's records: its rows then wait for
// that account (cases_set_aside.h), whose push deletes the record.
struct UnsentRow {
    // The key removes the outbox row; the operation id finds the receipt that must be settled with
    // it.
    QString key;
    QString operationId;
};
// Nothing is written here; the deletion acts on the answer. No value means the rows must wait,
// while an empty list still means the case was never sent, so the deletion is settled even with no
// earlier row to remove.
std::optional<QList<UnsentRow>> rowsOfCaseNeverSent(ObjectDatabase& db, const CaseSnapshot& snapshot) {
    if (valueAt(snapshot, "objectId").is_string()) return std::nullopt;
    const QString type = typeOf(snapshot);
    const qint64 id = idOf(snapshot);
    const SettingCollection rows = settings(db);
    const std::optional<Setting> owner = rows.getByKey(cases_set_aside::kOwnerKey.toString());
    // The presence of either key is enough; its value is not read. Without a stored owner this
    // test is skipped and the rows below decide.
    if (owner && owner->stringValue && !owner->stringValue->isEmpty() &&
        (rows.getByKey(agent_case_sync::remoteKey(*owner->stringValue, type, id)) ||
         rows.getByKey(data_sync::uploadKey(*owner->stringValue, type, id))))
        return std::nullopt;
    QList<UnsentRow> own;
    for (const Setting& row :
         rows.where(SettingQueryFilter::keyStartsWith(case_store_rows::kOutboxPrefix.toString())).findAll()) {
        const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
        // JSON numbers compare by value, so an id parsed as unsigned 7 equals the signed 7 built
        // here.
        if (json_util::textAt(json, "type") != type || valueAt(json, "id") != OrderedJson(id)) continue;
        // One row of an account gives up the whole list, including rows already collected, so a
        // case is settled entirely or not at all.
        if (json_util::textAt(json, "accountScope") != u"local"_s) return std::nullopt;
        // An earlier snapshot can name a backend record even when the current one does not, so
        // both sides of the change are looked at.
        if (valueAt(valueAt(json, "before"), "objectId").is_string() ||
            valueAt(valueAt(json, "after"), "objectId").is_string())
            return std::nullopt;
        own.push_back(UnsentRow{row.key, json_util::textAt(json, "operationId")});
    }
    return own;
}

OrderedJson deletedView(OrderedJson view) {
    view["deleted"] = true;
    return view;
}

// Checks without changing anything, and runs before the write transaction opens. patched() and
// patchTags() rely on it: they read the values as text or lists without testing them again.
void validatePatch(const OrderedJson& patch) {
    static const QSet<QString> kKeys{u"label"_s, u"summary"_s, u"summaryMode"_s, u"tags"_s};
    if (!patch.is_object() || patch.empty()) throw CaseStoreException::patchKeys();
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        // An unknown key fails the whole patch instead of being ignored:
        // {"label":"x","type":"bazi"} is refused before the label is looked at.
        if (!kKeys.contains(QString::fromStdString(it.key()))) throw CaseStoreException::patchKeys();
    }
    if (patch.contains("label")) {
        if (!patch["label"].is_string()) throw CaseStoreException::labelNotText();
        CaseStore::validateLabel(stringText(patch["label"]));
    }
    // Null is a legal summary and means no text, unlike a null label, which is refused above. The
    // length is counted in UTF-16 units, as QString counts it.
    if (patch.contains("summary") && !patch["summary"].is_null()) {
        if (!patch["summary"].is_string() || stringText(patch["summary"]).size() > kMaxSummaryLength)
            throw CaseStoreException::invalidSummary();
    }
    if (patch.contains("summaryMode")) {
        const OrderedJson& mode = patch["summaryMode"];
        if (mode != "replace" && mode != "append" && mode != "clear") throw CaseStoreException::invalidSummaryMode();
        // This asks for the key, not for text: "replace" with a null summary passes and stores
        // null.
        if (mode != "clear" && !patch.contains("summary")) throw CaseStoreException::summaryMissing();
    }
    if (patch.contains("tags") && !patch["tags"].is_null()) {
        const OrderedJson& tags = patch["tags"];
        // The count is of the list as sent, before case_tags::clean has worked on it.
        if (!tags.is_array() || tags.size() > std::size_t(kMaxTags)) throw CaseStoreException::invalidTags();
        for (const OrderedJson& tag : tags) {
            if (!tag.is_string() || stringText(tag).size() > kMaxTagLength) throw CaseStoreException::invalidTags();
        }
    }
}

// The tags of a patch by the one rule for a tag (utils/case_tags.h).
OrderedJson patchTags(const OrderedJson& tags) {
    QStringList texts;
    for (const OrderedJson& tag : tags) texts.append(stringText(tag));
    OrderedJson out = OrderedJson::array();
    for (const QString& tag : case_tags::clean(texts)) out.push_back(toStd(tag));
    return out;
}

// Works on a copy, so fields the patch does not name keep their values and the caller still has
// the untouched snapshot for the receipt.
OrderedJson patched(const CaseSnapshot& before, const OrderedJson& patch) {
    CaseSnapshot row = before;
    if (patch.contains("label")) row["label"] = toStd(stringText(patch["label"]).trimmed());
    if (patch.contains("summary")) {
        // Without a summaryMode the given summary replaces the old one, since only "append" takes
        // the branch below.
        const OrderedJson& mode = valueAt(patch, "summaryMode");
        OrderedJson value = patch["summary"];
        if (mode == "append") {
            QStringList parts;
            for (const OrderedJson* part : {&valueAt(before, "summary"), &patch["summary"]}) {
                // Null and empty parts are left out so that no stray line break appears: "A" and
                // "B" give "A\nB", while no old text and "B" give just "B".
                if (part->is_string() && !part->get_ref<const std::string&>().empty()) parts.append(stringText(*part));
            }
            value = toStd(parts.join(u'\n'));
        }
        row["summary"] = std::move(value);
    }
    // Comes after the summary step so that "clear" wins over any text sent along with it.
    if (valueAt(patch, "summaryMode") == "clear") row["summary"] = nullptr;
    // Null tags are stored as null, while an empty list is stored as an empty list.
    if (patch.contains("tags")) row["tags"] = patch["tags"].is_null() ? OrderedJson(nullptr) : patchTags(patch["tags"]);
    row["updatedAt"] = toStd(time_text::nowUtcText());
    return row;
}

void validateClearScope(const OrderedJson& scope) {
    if (scope == "all") return;
    CaseStore::validateType(scope);
}

// The order of the list is part of the hash, so preview and clear must both take their snapshots
// from clearSnapshots(). A case added, removed or changed in between alters the list that is
// hashed.
QString clearVersion(const std::vector<CaseSnapshot>& snapshots) {
    OrderedJson versions = OrderedJson::array();
    for (const CaseSnapshot& s : snapshots) versions.push_back(toStd(CaseStore::versionOf(s)));
    return CaseStore::hash(versions);
}

OrderedJson clearCounts(const std::vector<CaseSnapshot>& snapshots) {
    qint64 liuyao = 0;
    qint64 bazi = 0;
    // Whatever is not "bazi" counts as liuyao, which holds because clearSnapshots() reads just
    // these two collections.
    for (const CaseSnapshot& s : snapshots) (valueAt(s, "type") == "bazi" ? bazi : liuyao) += 1;
    OrderedJson counts = OrderedJson::object();
    counts["liuyao"] = liuyao;
    counts["bazi"] = bazi;
    return counts;
}

// The operation id under which a clear records one removed case.
QString clearItemId(const QString& clearOperationId, const CaseSnapshot& snapshot) {
    // The type is needed next to the id because the two collections number their records
    // separately: a liuyao 7 and a bazi 7 can fall in the same clear and need separate receipts.
    return CaseStore::hash(OrderedJson(toStd(clearOperationId))) + u':' + typeOf(snapshot) + u':' +
           QString::number(idOf(snapshot));
}

}  // namespace

// Update and delete call this inside their write transaction, so the version tested is that of the
// very row they change. The ref must have passed checkRef() before. A missing case is reported
// ahead of a version mismatch.
CaseSnapshot CaseStore::requiredSnapshot(const OrderedJson& ref, const QString& expectedVersion) const {
    const std::optional<CaseSnapshot> stored = loadSnapshot(typeOf(ref), idOf(ref));
    if (!stored) throw CaseStoreException::caseNotFound();
    // An empty version counts as a conflict, so a caller cannot skip the comparison by leaving it
    // out.
    if (expectedVersion.isEmpty() || expectedVersion != versionOf(*stored))
        throw CaseStoreException::changedBeforeOperation();
    return *stored;
}

// Each test excludes one type, so "all" passes both. Any unknown scope would pass both as well,
// which is why callers run validateClearScope() first.
std::vector<CaseSnapshot> CaseStore::clearSnapshots(const QString& scope) const {
    std::vector<CaseSnapshot> out;
    if (scope != u"bazi"_s) {
        for (const Liuyao& r : liuyaos(*m_database).query().findAll()) out.push_back(snapshotOf(r));
    }
    if (scope != u"liuyao"_s) {
        for (const Bazi& r : bazis(*m_database).query().findAll()) out.push_back(snapshotOf(r));
    }
    return out;
}

OrderedJson CaseStore::get(const OrderedJson& ref) const {
    const QString dbId = checkRef(ref);
    const std::optional<CaseSnapshot> stored = loadSnapshot(typeOf(ref), idOf(ref));
    if (!stored) throw CaseStoreException::caseNotFound();
    return view(*stored, dbId);
}

CaseModel CaseStore::loadModel(const OrderedJson& ref) const {
    // Called for its check alone; the model carries no database id, unlike the view that get()
    // returns.
    checkRef(ref);
    std::optional<CaseModel> stored = load(typeOf(ref), idOf(ref));
    if (!stored) throw CaseStoreException::caseNotFound();
    return std::move(*stored);
}

// Follows the link that create() writes from a chart to its case. No link, or one without a
// number, gives no case.
std::optional<CaseModel> CaseStore::chartCase(QStringView kind, qint64 recordId) const {
    const std::optional<Setting> link = settings(*m_database).getByKey(case_store_rows::chartLinkKey(kind, recordId));
    if (!link || !link->intValue) return std::nullopt;
    return load(kind, *link->intValue);
}

// Saving the same chart twice does not make a second case: the chart's own case id, or else the
// stored link, leads to the existing one, which is returned as it is. A new case is made when
// neither exists or when the case they name is gone.
OrderedJson CaseStore::create(const AiChart& chart, const QString& label, const QString& operationId) {
    validateLabel(label);
    const QString trimmed = label.trimmed();
    const QString dbId = databaseId();
    OrderedJson input = OrderedJson::object();
    input["action"] = "create";
    input["chart"] = chart.chart();
    // The trimmed label goes into the input, so " A " and "A" under one operation id are the same
    // request.
    input["label"] = toStd(trimmed);

    // A repeated request is answered here without opening a write transaction or notifying. The
    // lookup is repeated inside the transaction because another call may have stored the receipt
    // in the meantime.
    if (auto stored = receipt(operationId, input)) return *stored;
    ensureCurrent();
    const QString kind = chart.kind();
    const QString linkKey = case_store_rows::chartLinkKey(kind, chart.recordId());

    const OrderedJson result = writeTxn([&]() -> OrderedJson {
        ensureCurrent();
        if (auto stored = receipt(operationId, input)) return *stored;
        const SettingCollection rows = settings(*m_database);
        std::optional<qint64> caseId = chart.caseId();
        const bool chartNamesCase = caseId.has_value();
        if (!caseId) {
            // The id in the chart comes first; the link serves charts that do not yet carry one.
            if (const auto link = rows.getByKey(linkKey)) caseId = link->intValue;
        }
        if (caseId) {
            const OrderedJson& caseDatabase = valueAt(chart.chart(), "caseDatabase");
            // Record ids mean something only within one database, so an id carried by the chart
            // needs a matching name. An id from the link was read from this database and needs no
            // such test.
            if (chartNamesCase && (!caseDatabase.is_string() || stringText(caseDatabase) != m_database->name()))
                throw CaseStoreException::chartSavedElsewhere();
            if (const auto existing = loadSnapshot(kind, *caseId))
                return saveReceipt(operationId, input, *existing, *existing, view(*existing, dbId), false);
        }
        CaseModel record;
        const QDateTime now = QDateTime::currentDateTime();
        if (chart.isBazi()) {
            Bazi bazi = chart.toBazi(trimmed);
            // Drops whatever id the conversion set, so that the database assigns a new one.
            bazi.id = kAutoIncrement;
            bazi.updatedAt = now;
            record = std::move(bazi);
        } else {
            Liuyao liuyao = chart.toLiuyao(trimmed);
            liuyao.id = kAutoIncrement;
            liuyao.updatedAt = now;
            record = std::move(liuyao);
        }
        const CaseSnapshot stored = putChange(snapshotOf(record), std::nullopt);
        Setting link;
        link.key = linkKey;
        // The id must come from the stored snapshot, since the record built above still holds the
        // auto-increment marker. The link is written in the same transaction as the case, so one
        // is not kept without the other.
        link.intValue = idOf(stored);
        rows.put(link);
        // The empty before side is what tells undo() to remove the case.
        return saveReceipt(operationId, input, nullptr, stored, view(stored, dbId));
    });
    // Placed after the transaction, so one that throws reports no change.
    notify(result);
    return result;
}

OrderedJson CaseStore::update(const QString& expectedVersion, const QString& operationId, const OrderedJson& patch,
                              const OrderedJson& ref) {
    const QString dbId = checkRef(ref);
    validatePatch(patch);
    OrderedJson input = OrderedJson::object();
    input["action"] = "update";
    input["ref"] = ref;
    input["expectedVersion"] = toStd(expectedVersion);
    // The patch is recorded as sent, so a retry must repeat the same patch, ref and version.
    input["patch"] = patch;

    const OrderedJson result = writeTxn([&]() -> OrderedJson {
        ensureCurrent();
        // Must come before the version test. A first run has already changed the case, so a retry
        // with the old expected version would otherwise end in a conflict instead of getting its
        // stored result.
        if (auto stored = receipt(operationId, input)) return *stored;
        const CaseSnapshot before = requiredSnapshot(ref, expectedVersion);
        // The current model goes along with the patched snapshot; create() passes none there
        // because it has no earlier row.
        const CaseSnapshot after = putChange(patched(before, patch), load(typeOf(before), idOf(before)));
        return saveReceipt(operationId, input, before, after, view(after, dbId));
    });
    notify(result);
    return result;
}

OrderedJson CaseStore::deleteCase(const QString& expectedVersion, const QString& operationId,
                                  const OrderedJson& ref) {
    const QString dbId = checkRef(ref);
    OrderedJson input = OrderedJson::object();
    input["action"] = "delete";
    input["ref"] = ref;
    input["expectedVersion"] = toStd(expectedVersion);

    const OrderedJson result = writeTxn([&]() -> OrderedJson {
        ensureCurrent();
        if (auto stored = receipt(operationId, input)) return *stored;
        // Taken before the removal because the receipt, the returned view and a later undo all
        // need the case's last contents.
        const CaseSnapshot snapshot = requiredSnapshot(ref, expectedVersion);
        remove(typeOf(snapshot), idOf(snapshot));
        if (m_accountScope == u"local"_s) {
            // Tests for a value, not for a non-empty list, so a case without earlier rows is
            // settled too.
            if (const std::optional<QList<UnsentRow>> settled = rowsOfCaseNeverSent(*m_database, snapshot)) {
                const SettingCollection rows = settings(*m_database);
                for (const UnsentRow& row : *settled) {
                    // With its outbox row gone, nothing would later settle the earlier operation's
                    // receipt, so it is marked here.
                    outbox_write_back::setReceiptStatus(rows, row.operationId, u"synced"_s);
                    rows.deleteByKey(row.key);
                }
                // The deletion's own receipt starts as synced for the same reason. It still holds
                // the snapshot, so the deletion can be undone.
                return saveReceipt(operationId, input, snapshot, nullptr, deletedView(view(snapshot, dbId)), false,
                                   u"synced"_s);
            }
        }
        return saveReceipt(operationId, input, snapshot, nullptr, deletedView(view(snapshot, dbId)));
    });
    notify(result);
    return result;
}

// Reverses one operation from the two snapshots in its receipt. A creation has no before, so the
// case is removed; a deletion has no after, so the case is put back; an update has both, so the
// before contents return.
OrderedJson CaseStore::undo(const QString& operationId, const QString& targetOperationId) {
    const QString dbId = databaseId();
    OrderedJson input = OrderedJson::object();
    input["action"] = "undo";
    input["targetOperationId"] = toStd(targetOperationId);

    const OrderedJson result = writeTxn([&]() -> OrderedJson {
        ensureCurrent();
        if (auto stored = receipt(operationId, input)) return *stored;
        const auto row = settings(*m_database).getByKey(case_store_rows::receiptKey(targetOperationId));
        if (!row || !row->stringValue) throw CaseStoreException::operationNotFound();
        const OrderedJson target = json_util::parseOrDiscard(row->stringValue->toUtf8());
        // A receipt that exists but cannot be read is damaged data, kept apart from the "not
        // found" above.
        if (!target.is_object()) throw CaseSnapshotError("case store: damaged operation receipt");
        if (valueAt(target, "accountScope") != toStd(m_accountScope)) throw CaseStoreException::wrongAccount();
        const OrderedJson& before = valueAt(target, "before");
        const OrderedJson& after = valueAt(target, "after");
        if (before.is_null() && after.is_null()) throw CaseStoreException::notUndoable();

        // Both snapshots are of the same case, so whichever exists gives its type and id.
        const OrderedJson& subject = after.is_null() ? before : after;
        const QString type = typeOf(subject);
        const qint64 id = idOf(subject);
        const std::optional<CaseModel> currentModel = load(type, id);
        const std::optional<CaseSnapshot> current =
            currentModel ? std::optional<CaseSnapshot>(snapshotOf(*currentModel)) : std::nullopt;
        // The case must still be as the operation left it. After a deletion that means absent;
        // otherwise present at the after version. If an update led from A to B and a later edit to
        // C, C does not match B and the undo is refused.
        const bool stale = after.is_null() ? current.has_value() : (!current || versionOf(*current) != versionOf(after));
        if (stale) throw CaseStoreException::changedSinceOperation();

        OrderedJson restored;  // null: the undo leaves the case absent
        if (before.is_null()) {
            remove(type, id);
        } else {
            CaseSnapshot row = before;
            // The restored contents are old but the change is new, so it carries the present time
            // and not the snapshot's.
            row["updatedAt"] = toStd(time_text::nowUtcText());
            // The case may have got its backend id after the snapshot was taken; restoring without
            // it would lose the tie to that record. For an undone deletion there is no current
            // row, and the snapshot's own id stays.
            if (current && valueAt(*current, "objectId").is_string()) row["objectId"] = (*current)["objectId"];
            restored = putChange(row, currentModel);
        }
        // With nothing restored, the view shows the removed case and is marked deleted.
        OrderedJson out = view(restored.is_null() ? subject : restored, dbId);
        if (restored.is_null()) out["deleted"] = true;
        out["undoneOperationId"] = toStd(targetOperationId);
        // The undo saves its own before and after, so it can be undone in turn: undoing the undo
        // of a creation brings the case back.
        return saveReceipt(operationId, input, current ? *current : OrderedJson(nullptr), restored, out);
    });
    notify(result);
    return result;
}

OrderedJson CaseStore::previewClear(const QString& scope) const {
    validateClearScope(toStd(scope));
    const QString dbId = databaseId();
    // One read transaction covers both collections, so the version, total and counts describe the
    // same moment.
    OrderedJson preview = m_database->readTxn([&] {
        const std::vector<CaseSnapshot> snapshots = clearSnapshots(scope);
        OrderedJson p = OrderedJson::object();
        p["databaseId"] = toStd(dbId);
        p["scope"] = toStd(scope);
        p["version"] = toStd(clearVersion(snapshots));
        p["total"] = snapshots.size();
        p["counts"] = clearCounts(snapshots);
        return p;
    });
    ensureCurrent();
    return preview;
}

OrderedJson CaseStore::clear(const QString& operationId, const OrderedJson& preview) {
    const OrderedJson& scopeValue = valueAt(preview, "scope");
    validateClearScope(scopeValue);
    const QString scope = stringText(scopeValue);
    const QString dbId = databaseId();
    // Compared ahead of the receipt lookup, so even a repeated clear is refused once another
    // database is open.
    if (valueAt(preview, "databaseId") != toStd(dbId)) throw CaseStoreException::otherDatabasePreview();
    OrderedJson input = OrderedJson::object();
    input["action"] = "clear";
    // Only the scope joins the action here, so a retry under the same operation id with a fresher
    // preview still matches.
    input["scope"] = toStd(scope);

    const OrderedJson result = writeTxn([&]() -> OrderedJson {
        ensureCurrent();
        if (auto stored = receipt(operationId, input)) return *stored;
        const std::vector<CaseSnapshot> snapshots = clearSnapshots(scope);
        // The version is worked out again from the cases now in scope. If the preview covered
        // three cases and a fourth was added since, the hashes differ and nothing is deleted.
        if (valueAt(preview, "version") != toStd(clearVersion(snapshots))) throw CaseStoreException::clearStale();
        OrderedJson itemInput = OrderedJson::object();
        itemInput["action"] = "clearItem";
        itemInput["parentOperationId"] = toStd(operationId);
        for (const CaseSnapshot& snapshot : snapshots) {
            remove(typeOf(snapshot), idOf(snapshot));
            // Each case gets a receipt with its own snapshot under its own id. The input is the
            // same for all of them and names the clear they belong to.
            saveReceipt(clearItemId(operationId, snapshot), itemInput, snapshot, nullptr,
                        deletedView(view(snapshot, dbId)));
        }
        OrderedJson out = OrderedJson::object();
        out["databaseId"] = toStd(dbId);
        out["scope"] = toStd(scope);
        out["cleared"] = true;
        out["deleted"] = true;
        out["deletedCount"] = snapshots.size();
        // Counted again rather than echoed: the preview comes back from the
        // caller, and a matching version means the same cases anyway.
        out["counts"] = clearCounts(snapshots);
        out["undoable"] = false;
        // The clear's receipt holds no snapshots, so undo() refuses it, in line with the flag
        // above. A clear that found no cases is recorded as "unchanged" because there is nothing
        // to send.
        return saveReceipt(operationId, input, nullptr, nullptr, out, false,
                           snapshots.empty() ? u"unchanged"_s : u"pending"_s);
    });
    notify(result);
    return result;
}

// Looks up by operation id alone and compares no input, unlike receipt().
std::optional<OrderedJson> CaseStore::operationResult(const QString& operationId) const {
    const auto row = settings(*m_database).getByKey(case_store_rows::receiptKey(operationId));
    if (!row || !row->stringValue) return std::nullopt;
    const OrderedJson stored = json_util::parseOrDiscard(row->stringValue->toUtf8());
    // A receipt of another account gives the same answer as a missing one, so the caller learns
    // nothing about it.
    if (valueAt(stored, "accountScope") != toStd(m_accountScope)) return std::nullopt;
    return valueAt(stored, "result");
}

}  // namespace qiwu
