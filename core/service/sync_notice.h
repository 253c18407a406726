// The note the sync leaves on a case when a change made on this device did
// not stand or could not be sent, and the version of the case it keeps so the user can bring it
// back. The note is the setting row "sync.notice.<type>.<id>":
// {"text": sentence, "undo": operation id}, or, as earlier versions wrote
// it, the sentence alone. The kept version is an operation receipt like the
// case store's own ("sync:<type>:<id>:<backend time>", before: this
// device's version, after: the case as the sync left it), so undoing it
// goes through the store and travels to the backend like any edit. A note
// stays until the user acts on it or closes it.
//
// Thread: UI thread (short database work).
#pragma once

#include "model/object_db.h"
#include "utils/json_types.h"

#include <QString>
#include <optional>

namespace qiwu {

class CaseStore;

namespace sync_notice {

struct Notice {
    QString text;
    // The kept operation whose undo brings this device's version back.
    std::optional<QString> undoOperationId;

    friend bool operator==(const Notice&, const Notice&) = default;
};

// This device's edit gave way to a newer one made elsewhere.
QString lostEditText();
// This device's deletion gave way to an edit made elsewhere.
QString restoredText();
// The backend refused this device's change (the record is not the signed-in
// account's): the change is kept here only.
QString refusedText();

QString noticeKey(const QString& type, qint64 id);

// Requires: inside a write transaction of `db`.
void put(ObjectDatabase& db, const QString& type, qint64 id, const Notice& notice);

// Keeps `restorable` (this device's version) as the receipt whose undo puts
// it back over `stored` (the case as the sync stores it), and leaves the
// note that offers it. `backendUpdated` (the backend record's "updated")
// names the settlement.
// Requires: inside the write transaction that stores `stored`.
void keepLostVersion(ObjectDatabase& db, const QString& accountScope, const QString& type, qint64 id,
                     const OrderedJson& restorable, const OrderedJson& stored, const QString& backendUpdated);

// The case's note, or none. A row that does not read is no note.
std::optional<Notice> read(ObjectDatabase& db, const QString& type, qint64 id);
// Removes the case's note.
void dismiss(ObjectDatabase& db, const QString& type, qint64 id);
// Undoes the note's kept operation through `store` and removes the note;
// returns the undo's mutation result. Throws what CaseStore::undo throws
// (the case changed since: "conflict"), and CaseStoreException "not_found"
// when the note offers no undo.
OrderedJson bringBack(CaseStore& store, const QString& type, qint64 id);

}  // namespace sync_notice
}  // namespace qiwu
