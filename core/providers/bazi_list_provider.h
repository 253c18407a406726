// The saved bazi cases as the list page shows them: the cases that match the
// list's search text and filter options, live, and the count of all cases.
//
// Thread: UI thread, through the state container; the rows are read on the
// background pool and handed over there.
#pragma once

#include <QFuture>
#include <QList>
#include <optional>

#include "model/bazi_collection.h"
#include "providers/provider_container.h"

namespace qiwu {

using BaziRows = QList<StoredRow<Bazi>>;

// The cases of baziSearchProvider's text and the bazi filter options, in
// their order (case_list_query::applyToBazis): loading until the case
// database is open and the first result is there, then every result after a
// change of the collection. The rows come without the notes, which no row
// shows or searches. A row that does not read back stays in the list as
// unreadable instead of failing it. Rebuilt when the text, the options or
// the database change; kept for the whole run.
class BaziList : public AsyncNotifier<BaziRows> {
    Q_OBJECT
public:
    QFuture<BaziRows> build(const Ref& ref) override;

    // Deletes every case of the collection "Bazi" in one traced write
    // transaction (the sign-out's "同时清除本地数据"); the live query then
    // delivers the empty list. A failure becomes the list's error and goes no
    // further.
    QFuture<void> clear();

    // The whole case `id` as stored now, its notes too, which the rows
    // leave out (what a row's "问 AI" takes to the chat); none when it is
    // gone or the case database is not open. Throws DbError when the stored
    // case does not read back.
    std::optional<Bazi> storedCase(qint64 id);

private:
    Watch m_watch;
};

inline const AsyncNotifierProvider<BaziList> baziListProvider(HolderOptions{.name = "baziListProvider"});

void buildBaziCount(const Ref& ref, Emitter<qint64> out);

// The number of cases in the collection "Bazi", whatever the search and the
// filters: at once when the case database is open, then after each change
// that alters it. Disposed when no page watches it.
inline const StreamProvider<qint64> baziCountProvider(
    &buildBaziCount, HolderOptions{.name = "baziCountProvider", .lifetime = Lifetime::AutoDispose});

}  // namespace qiwu
