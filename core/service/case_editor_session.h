// The editing session of one case open on a chart panel: the snapshot the
// editor started from, the account and case database the panel was opened
// under, and the operation ids that make a repeated save or delete of the
// same content harmless. Every save of an edited case and the delete of a
// saved case go through it to the case store.
//
// Thread: the UI thread; its futures finish there (at once when the store
// future has already finished). Lifetime: one per chart panel; it holds no
// resources, and its pending operations keep what they need alive. Copies
// share one session (a save loop holds a copy while its dialog is open).
#pragma once

#include "service/case_store.h"
#include "utils/json_util.h"

#include <QDateTime>
#include <QFuture>
#include <memory>
#include <optional>

namespace qiwu {

using CaseStorePointer = std::shared_ptr<CaseStore>;
using CaseStoreFuture = QFuture<CaseStorePointer>;

// Who and where a session was opened for.
struct CaseBinding {
    QString actor;         // the store's accountScope ("local" when nobody is signed in)
    QString databaseId;    // the database instance id
    QString databaseName;  // the name of the store's database

    friend bool operator==(const CaseBinding&, const CaseBinding&) = default;
};

class CaseEditorSession {
public:
    // `record`: the stored record the panel opened, none for a case never
    // saved (a new case, or a chart shown unsaved). `store`: the future of
    // the current case store (the saved-case key's, or the agent's for a new
    // case); the binding is taken from it once, and a failure there shows
    // only as "wrong_context" at the first save or delete.
    CaseEditorSession(const std::optional<CaseModel>& record, CaseStoreFuture store);

    // The editing base: the snapshot of the opened record, changed only by
    // receive(). None for a case never saved.
    const std::optional<CaseSnapshot>& base() const;
    // When the session was made (local time): a new liuyao case's creation
    // time, and the key of an unsaved draft's AI conversation.
    QDateTime openedAt() const;
    // Finishes with the binding, or none when the store or its database id
    // could not be read.
    QFuture<std::optional<CaseBinding>> binding() const;
    // The version of the base; none without one.
    std::optional<QString> expectedVersion() const;
    // The ids of the latest save ("editor:" + microseconds) and of the
    // session's delete ("editor:delete:" + microseconds); none before the first.
    std::optional<QString> saveOperationId() const;
    std::optional<QString> deleteOperationId() const;

    // Saves `record` against `editingBase` (the session's base when none)
    // through CaseStore::saveModel. The same base and record keep the same
    // operation id, so a repeat is answered from the store's receipt. A
    // case never saved goes to the account signed in when it is saved; from
    // its first save on (the session's, or the assistant's of its chart)
    // the session is on that stored case, as one opened on it: a later save
    // stores into that case, and the repeat of the save that made it is
    // answered from its receipt.
    // Fails with "wrong_context" when the store is not the bound database,
    // or, for a session opened on a stored record, not the bound account, or
    // for a cast saved for an account (by the session or the assistant), not
    // that account, with the store's errors (CaseEditConflict among them)
    // and with ensureCurrent's.
    QFuture<OrderedJson> save(CaseStorePointer store, CaseModel record,
                              std::optional<CaseSnapshot> editingBase = std::nullopt);
    // Deletes the opened case at the base's version, with one operation id
    // per session. Fails with "wrong_context", "not_found" "案例尚未保存。"
    // without a base, and with the store's errors.
    QFuture<OrderedJson> deleteCase(CaseStorePointer store);
    // Passes when the store is still the bound account and database and
    // current; fails like save.
    QFuture<void> checkContext(CaseStorePointer store);

    // Whether the editor's record `current` holds work the store does not
    // have, as far as this session knows: it differs, by the merge's field
    // groups, from the record last saved through the session, else from the
    // base. A case never saved holds work, unless `unsavedChart` (a chart
    // shown unsaved, as it was opened) is given and `current` still equals it.
    // A case never saved whose chart the assistant has saved meanwhile is
    // that case now (handOver).
    bool holdsEdits(const CaseModel& current, const std::optional<CaseModel>& unsavedChart = std::nullopt) const;

    // The record id of the chart of a case never saved, made with the
    // session: the chart goes to the assistant under it ("问 AI"), and it
    // names the chart in the store's chart link, so the chart is one case
    // whichever road saves it first. None for a session with a record.
    std::optional<qint64> chartRecordId() const;
    // Notes `record`, a case never saved, as handed to the assistant with
    // the chart chartRecordId() through `store` (the current one, which the
    // assistant saves into). Once the assistant has saved that chart (the
    // store's chartCase), the session is one on that case, and the case is
    // the account's of that store: what was handed over is its base, with
    // the case's identity, so a save stores the editor's changes since into
    // that case (asking where both changed a part) and a save of nothing new
    // stores nothing. Until then the latest record handed over counts;
    // afterwards nothing changes the base here.
    void handOver(const CaseModel& record, const CaseStorePointer& store);
    // The case the assistant saved the handed-over chart as, read now
    // through the store of the hand-over, once it has (the session is then
    // on that case): a panel shows it from then on, taking it in through
    // receive() as a saved case's panel takes in its stored versions, so the
    // page shows what the case holds. None before and without a hand-over.
    std::optional<CaseModel> savedChartCase() const;
    // The store future the session was made with.
    const CaseStoreFuture& store() const;

    // Folds a newer stored version into the editor: the record the editor
    // should now show. A stored record that is another record than the base
    // (same id, another backend id or creation time) leaves `current` as it
    // is; otherwise groups changed only in the store are taken, the user's
    // changes kept, and the base moves on to the stored version (keeping its
    // old values in groups both sides changed, so a later save asks).
    // Requires: the session has a base.
    CaseModel receive(const CaseModel& current, const CaseModel& stored);

    struct State;

private:
    std::shared_ptr<State> d;
};

}  // namespace qiwu
