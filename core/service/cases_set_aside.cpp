#include "service/cases_set_aside.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "service/agent_case_sync.h"
#include "service/case_store_rows.h"
#include "service/data_sync_internal.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/future_util.h"
#include "utils/json_util.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::cases_set_aside {

namespace {

using json_util::textAt;
using json_util::toQt;
using json_util::toStd;
using json_util::valueAt;

struct AsideCase {
    QString type;
    qint64 id = 0;
    QString accountScope;  // whose case it is
};

// A row of a change made signed out that becomes an account's.
struct AdoptedRow {
    Setting row;
    QString accountScope;
};

// What moves for `accountScope` now: the cases to set aside, the cases of
// the previous owner to remove, the rows of the cases to bring back, the
// rows of changes made signed out that become an account's (joining this
// account's changes of the same case, or a deletion of a case of an
// account's records), and whether the owner row is to name this account.
struct AsideMoves {
    QList<AsideCase> out;
    QList<AsideCase> gone;
    QList<Setting> back;
    QList<AdoptedRow> adopt;
    bool recordOwner = false;
    bool isEmpty() const {
        return out.isEmpty() && gone.isEmpty() && back.isEmpty() && adopt.isEmpty() && !recordOwner;
    }
};

std::function<void(int)>& asideRemovalProbe() {
    static std::function<void(int)> probe;
    return probe;
}

bool isRealAccount(const QString& scope) { return !scope.isEmpty() && scope != u"local"_s; }

std::optional<CaseModel> asideStoredCase(ObjectDatabase& db, QStringView type, qint64 id) {
    if (type == u"bazi") {
        if (std::optional<Bazi> b = bazis(db).get(id)) return CaseModel(std::move(*b));
        return std::nullopt;
    }
    if (std::optional<Liuyao> l = liuyaos(db).get(id)) return CaseModel(std::move(*l));
    return std::nullopt;
}

std::optional<QString> asideEditTimes(const CaseModel& record) {
    return std::visit([](const auto& r) { return r.editedAt; }, record);
}

OrderedJson asideRowJson(const QString& accountScope, const CaseModel& record) {
    OrderedJson json = OrderedJson::object();
    json["accountScope"] = toStd(accountScope);
    json["case"] = CaseStore::snapshotOf(record);
    const std::optional<QString> edited = asideEditTimes(record);
    json["editedAt"] = edited ? OrderedJson(toStd(*edited)) : OrderedJson(nullptr);
    return json;
}

// The record a row keeps, its edit times included. Throws CaseSnapshotError.
CaseModel asideRecordOf(const OrderedJson& json) {
    CaseModel record = CaseStore::modelFromSnapshot(valueAt(json, "case"));
    const OrderedJson& edited = valueAt(json, "editedAt");
    std::visit(
        [&](auto& r) {
            r.editedAt = edited.is_string() ? std::optional<QString>(toQt(edited.get<std::string>())) : std::nullopt;
        },
        record);
    return record;
}

QString asideOwner(const SettingCollection& rows) {
    const std::optional<Setting> row = rows.getByKey(kOwnerKey.toString());
    return row && row->stringValue ? *row->stringValue : QString();
}

// The local ids of the cases of `type` that carry a backend id, or
// (`withBackendId` false) that carry none.
QList<qint64> asideIdsOf(ObjectDatabase& db, QStringView type, bool withBackendId) {
    QList<qint64> ids;
    auto take = [&ids](const RowColumns& row) { ids.push_back(row.id()); };
    if (type == u"bazi")
        bazis(db)
            .where(withBackendId ? BaziQueryFilter::objectIdIsNotNull() : BaziQueryFilter::objectIdIsNull())
            .forEachRow({u"objectId"_s}, take);
    else
        liuyaos(db)
            .where(withBackendId ? LiuyaoQueryFilter::objectIdIsNotNull() : LiuyaoQueryFilter::objectIdIsNull())
            .forEachRow({u"objectId"_s}, take);
    return ids;
}

// Whether `account`'s push (its mapping) or its full sync's upload (its
// reservation) chose a backend id for the case and may have sent it: a
// create whose answer was lost leaves the record on that account's records
// while the case here never took the id.
bool asideSentFor(const SettingCollection& rows, const QString& account, QStringView type, qint64 id) {
    for (const QString& rowKey :
         {agent_case_sync::remoteKey(account, type, id), data_sync::uploadKey(account, type.toString(), id)}) {
        const std::optional<Setting> row = rows.getByKey(rowKey);
        if (row && row->stringValue && !row->stringValue->isEmpty()) return true;
    }
    return false;
}

AsideMoves asideMovesFor(ObjectDatabase& db, const QString& accountScope) {
    AsideMoves moves;
    const SettingCollection rows = settings(db);
    QHash<QString, AsideCase> others;  // "type/id" -> the case, held by another account's rows
    QSet<QString> own;                 // "type/id" held by rows of this account
    QHash<QString, AsideCase> signedOut;  // "type/id" -> the case, changed while signed out
    QHash<QString, QList<Setting>> signedOutRows;  // "type/id" -> its rows of the scope "local"
    QSet<QString> signedOutWithBackendId;  // "type/id" whose rows of the scope "local" name a backend id
    QSet<QString> signedOutDeleted;        // "type/id" a row of the scope "local" deleted
    const QList<Setting> outbox =
        rows.where(SettingQueryFilter::keyStartsWith(case_store_rows::kOutboxPrefix.toString())).findAll();
    for (const Setting& row : outbox) {
        const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
        const QString type = textAt(json, "type");
        const OrderedJson& id = valueAt(json, "id");
        const QString owner = textAt(json, "accountScope");
        if ((type != u"liuyao"_s && type != u"bazi"_s) || !id.is_number_integer()) continue;
        const QString caseKey = type + u'/' + QString::number(id.get<qint64>());
        if (owner == u"local"_s) {
            signedOut.insert(caseKey, AsideCase{type, id.get<qint64>(), {}});
            signedOutRows[caseKey].push_back(row);
            if (valueAt(valueAt(json, "before"), "objectId").is_string()) signedOutWithBackendId.insert(caseKey);
            if (valueAt(json, "after").is_null()) signedOutDeleted.insert(caseKey);
        }
        if (!isRealAccount(owner)) continue;
        if (owner == accountScope) own.insert(caseKey);
        else if (!others.contains(caseKey)) others.insert(caseKey, AsideCase{type, id.get<qint64>(), owner});
    }
    for (auto it = others.cbegin(); it != others.cend(); ++it) {
        if (own.contains(it.key())) continue;
        if (asideStoredCase(db, it->type, it->id)) moves.out.push_back(*it);
    }
    // A case whose change of this account still waits, changed again while
    // signed out: that change is this account's too, and goes up with the
    // waiting one as one net change. Left as it was, the push found the case
    // past its own rows and gave them up, and the full sync, which leaves a
    // case with rows of an account to the push, never took it either.
    for (const QString& caseKey : std::as_const(own))
        if (const auto it = signedOutRows.constFind(caseKey); it != signedOutRows.cend())
            for (const Setting& row : *it) moves.adopt.push_back(AdoptedRow{row, accountScope});

    const QString owner = asideOwner(rows);
    // A case of an account's records deleted while signed out (it is gone
    // from the collections and not set aside): the deletion is that
    // account's, as an edit would be, and waits in its rows for its push,
    // which deletes the record only while it is as the deletion found it.
    // The account is the one whose rows hold the case, else the owner of
    // the cases with a backend id. Left in the scope "local", it reached no
    // record, its tombstone kept the record out of every sync, and the
    // owner named afterwards could be another account.
    for (auto it = signedOutRows.cbegin(); it != signedOutRows.cend(); ++it) {
        if (own.contains(it.key()) || !signedOutDeleted.contains(it.key())) continue;  // adopted above, or no deletion
        const AsideCase c = signedOut.value(it.key());
        if (asideStoredCase(db, c.type, c.id) || rows.getByKey(key(c.type, c.id))) continue;
        QString account;
        if (const auto held = others.constFind(it.key()); held != others.cend()) {
            account = held->accountScope;
        } else if (isRealAccount(owner)) {
            if (signedOutWithBackendId.contains(it.key()) || asideSentFor(rows, owner, c.type, c.id)) account = owner;
        }
        if (account.isEmpty()) continue;
        for (const Setting& row : *it) moves.adopt.push_back(AdoptedRow{row, account});
    }

    if (owner != accountScope) {
        bool anyBackendId = false;
        for (const QString& type : {u"liuyao"_s, u"bazi"_s}) {
            const QList<qint64> ids = asideIdsOf(db, type, true);
            anyBackendId = anyBackendId || !ids.isEmpty();
            if (!isRealAccount(owner)) continue;
            for (const qint64 id : ids) {
                const QString caseKey = type + u'/' + QString::number(id);
                // Held by rows of an account: that account's, as above.
                if (others.contains(caseKey) || own.contains(caseKey)) continue;
                if (signedOut.contains(caseKey)) moves.out.push_back(AsideCase{type, id, owner});
                else moves.gone.push_back(AsideCase{type, id, owner});
            }
        }
        // A case the owner's push or full sync sent under a backend id it
        // kept, whose own id never came back, may be that record all the
        // same: it waits for the owner, whose sync takes it in as that
        // record (or sends it again under that id), and this account
        // neither lists it nor uploads it into its own records.
        if (isRealAccount(owner)) {
            for (const QString& type : {u"liuyao"_s, u"bazi"_s}) {
                for (const qint64 id : asideIdsOf(db, type, false)) {
                    const QString caseKey = type + u'/' + QString::number(id);
                    if (others.contains(caseKey) || own.contains(caseKey)) continue;
                    if (asideSentFor(rows, owner, type, id)) moves.out.push_back(AsideCase{type, id, owner});
                }
            }
        }
        // A database where no account's cases came yet needs no owner: the
        // first write that gives a case a backend id names one (noteOwner).
        moves.recordOwner = !owner.isEmpty() || anyBackendId;
    }

    for (const Setting& row : rows.where(SettingQueryFilter::keyStartsWith(kPrefix.toString())).findAll()) {
        const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
        if (textAt(json, "accountScope") == accountScope) moves.back.push_back(row);
    }
    return moves;
}

void applyAsideMoves(ObjectDatabase& db, const AsideMoves& moves) {
    const SettingCollection rows = settings(db);
    for (const AdoptedRow& adopt : moves.adopt) {
        OrderedJson json = json_util::parseOrDiscard(adopt.row.stringValue.value_or(QString()).toUtf8());
        if (!json.is_object() || textAt(json, "accountScope") != u"local"_s) continue;
        json["accountScope"] = toStd(adopt.accountScope);
        Setting adopted = adopt.row;
        adopted.stringValue = toQt(json_util::compactDump(json));
        rows.put(adopted);
        // The deletion's tombstone goes with it: the account's, kept for it.
        const OrderedJson& objectId = valueAt(valueAt(json, "before"), "objectId");
        if (!valueAt(json, "after").is_null() || !objectId.is_string()) continue;
        std::optional<Setting> tombstone =
            rows.getByKey(case_store_rows::tombstoneKey(textAt(json, "type"), toQt(objectId.get<std::string>())));
        if (!tombstone || tombstone->stringValue != u"local"_s) continue;
        tombstone->stringValue = adopt.accountScope;
        rows.put(*tombstone);
    }
    for (const AsideCase& c : moves.out) {
        const std::optional<CaseModel> record = asideStoredCase(db, c.type, c.id);
        if (!record) continue;
        rows.put(Setting{.key = key(c.type, c.id),
                         .stringValue = toQt(json_util::compactDump(asideRowJson(c.accountScope, *record)))});
        if (c.type == u"bazi"_s) bazis(db).remove(c.id);
        else liuyaos(db).remove(c.id);
    }
    for (const Setting& row : moves.back) {
        const OrderedJson json = json_util::parseOrDiscard(row.stringValue.value_or(QString()).toUtf8());
        CaseModel record;
        try {
            record = asideRecordOf(json);
        } catch (const CaseSnapshotError&) {
            // Left as it is: dropped, the change it waits with would be lost.
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            continue;
        }
        // Local ids are never handed out again: the id is still this case's.
        const QString type = CaseStore::caseTypeOf(record);
        if (!asideStoredCase(db, type, CaseStore::caseIdOf(record))) {
            std::visit(
                [&](const auto& r) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(r)>, Bazi>) bazis(db).put(r);
                    else liuyaos(db).put(r);
                },
                record);
        }
        rows.deleteByKey(row.key);
    }
}

void writeAsideOwner(const SettingCollection& rows, const QString& accountScope) {
    rows.put(Setting{.key = kOwnerKey.toString(), .stringValue = accountScope});
}

// The previous owner's cases that leave (its records hold them as they are:
// its next sync brings them back), as removals in steps: from now on no read
// finds them.
std::vector<std::unique_ptr<SteppedRemoval>> asideRemovalsOf(ObjectDatabase& db, const QList<AsideCase>& gone) {
    QList<qint64> liuyaoIds, baziIds;
    for (const AsideCase& c : gone) (c.type == u"bazi"_s ? baziIds : liuyaoIds).push_back(c.id);
    std::vector<std::unique_ptr<SteppedRemoval>> removals;
    if (!liuyaoIds.isEmpty()) removals.push_back(liuyaos(db).removeInSteps(liuyaoIds));
    if (!baziIds.isEmpty()) removals.push_back(bazis(db).removeInSteps(baziIds));
    return removals;
}

// Gives back what these removals had not removed yet (their records list
// again, and the file forgets they were leaving), so that no later opening
// removes a case its account has been able to change since. A giving back
// that fails too leaves those cases unseen until the next opening removes
// them: their account's records hold them as they are.
void giveBackAsideRemovals(const std::vector<std::unique_ptr<SteppedRemoval>>& removals) {
    for (const std::unique_ptr<SteppedRemoval>& removal : removals) {
        try {
            removal->giveBack();
        } catch (...) {
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        }
    }
}

// Runs the removals to their end, each step a traced write transaction of
// its own, and names the account the owner with the last step: a process
// killed before leaves the previous owner named, and the next opening
// removes the cases still leaving. Never throws: on a failure the cases
// left are given back and stay until the next follow. Once the database
// stops its background work (it closes, the program quits) the removals
// end after their step, the rest left to the next opening.
// Requires: runs on a worker.
void runAsideRemovals(ObjectDatabase& db, std::vector<std::unique_ptr<SteppedRemoval>> removals,
                      const QString& accountScope, bool recordOwner) {
    try {
        for (const std::unique_ptr<SteppedRemoval>& removal : removals) removal->weigh();
        int step = 0;
        for (size_t i = 0; i < removals.size(); ++i) {
            for (bool done = false; !done;) {
                if (asideRemovalProbe()) asideRemovalProbe()(step++);
                if (db.backgroundWorkStopped()) return;
                DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
                    done = removals[i]->step();
                    if (done && i + 1 == removals.size() && recordOwner) writeAsideOwner(settings(db), accountScope);
                });
            }
        }
    } catch (...) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        giveBackAsideRemovals(removals);
    }
}

// The follow of each database that still runs its removals, by database;
// touched on the UI thread only.
QHash<const ObjectDatabase*, QFuture<void>>& asideFollows() {
    static QHash<const ObjectDatabase*, QFuture<void>> follows;
    return follows;
}

}  // namespace

QString key(QStringView type, qint64 id) {
    return kPrefix.toString() + type.toString() + u'.' + QString::number(id);
}

QFuture<void> followAccount(ObjectDatabase& db, const QString& accountScope) {
    const QFuture<void> running = settled(db);
    if (!running.isFinished()) {
        // One follow at a time: this one moves what that one left.
        return future_util::afterFinished(
            QCoreApplication::instance(), running,
            [database = db.shared_from_this(), accountScope] { return followAccount(*database, accountScope); });
    }
    if (!isRealAccount(accountScope)) return QtFuture::makeReadyFuture();
    std::vector<std::unique_ptr<SteppedRemoval>> removals;
    bool recordOwner = false;
    try {
        // Read first: most calls find nothing to move and write nothing.
        if (db.readTxn([&] { return asideMovesFor(db, accountScope); }).isEmpty()) return QtFuture::makeReadyFuture();
        // The cases that move are few and go at once; the previous owner's
        // other cases, which may be all its cases with notes of any length,
        // leave on a worker, unseen from now on.
        DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
            const AsideMoves moves = asideMovesFor(db, accountScope);
            applyAsideMoves(db, moves);
            removals = asideRemovalsOf(db, moves.gone);
            recordOwner = moves.recordOwner;
            if (recordOwner && removals.empty()) writeAsideOwner(settings(db), accountScope);
        });
    } catch (...) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        // Made in the transaction that failed: nothing of them is listed.
        giveBackAsideRemovals(removals);
        removals.clear();
    }
    if (removals.empty()) return QtFuture::makeReadyFuture();
    auto removing = std::make_shared<std::vector<std::unique_ptr<SteppedRemoval>>>(std::move(removals));
    QFuture<void> done = future_util::runOnWorker(
        [database = db.shared_from_this(), removing, accountScope, recordOwner] {
            runAsideRemovals(*database, std::move(*removing), accountScope, recordOwner);
        });
    // The one it replaces has finished.
    asideFollows().insert(&db, done);
    return done;
}

QFuture<void> settled(const ObjectDatabase& db) {
    const QFuture<void> running = asideFollows().value(&db);
    if (running.isValid() && !running.isFinished()) return running;
    // The cases a cut-off run was removing, which the opening goes on removing.
    const QFuture<void> resumed = db.resumedRemovals();
    return resumed.isValid() && !resumed.isFinished() ? resumed : QtFuture::makeReadyFuture();
}

void noteOwner(const SettingCollection& rows, const QString& accountScope) {
    if (!isRealAccount(accountScope) || !asideOwner(rows).isEmpty()) return;
    writeAsideOwner(rows, accountScope);
}

std::optional<CaseModel> caseOf(const SettingCollection& rows, QStringView type, qint64 id) {
    const std::optional<Setting> row = rows.getByKey(key(type, id));
    if (!row || !row->stringValue) return std::nullopt;
    try {
        return asideRecordOf(json_util::parseOrDiscard(row->stringValue->toUtf8()));
    } catch (const CaseSnapshotError&) {
        return std::nullopt;
    }
}

void replaceCase(const SettingCollection& rows, const CaseModel& record) {
    const QString rowKey = key(CaseStore::caseTypeOf(record), CaseStore::caseIdOf(record));
    std::optional<Setting> row = rows.getByKey(rowKey);
    if (!row || !row->stringValue) return;
    const OrderedJson json = json_util::parseOrDiscard(row->stringValue->toUtf8());
    row->stringValue = toQt(json_util::compactDump(asideRowJson(textAt(json, "accountScope"), record)));
    rows.put(*row);
}

void setRemovalProbeForTesting(std::function<void(int)> probe) { asideRemovalProbe() = std::move(probe); }

}  // namespace qiwu::cases_set_aside
