// The saved liuyao cases as the list page shows them: the count of all cases
// and the query of the cases that match a search text and the list's filter
// and sort choices.
//
// Thread: UI thread, through the state container; database watches deliver
// there.
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "model/liuyao_collection.h"
#include "providers/provider_container.h"

namespace qiwu {

// The filter and sort choices of the list.
struct LiuyaoListOptions {
    // Casting days and creation days, first and last day included.
    std::optional<std::pair<QDate, QDate>> dateRange;
    std::optional<std::pair<QDate, QDate>> createdAtRange;
    bool sortByDateFirst = false;
    bool sortByDateDesc = true;
    bool sortByCreatedAtDesc = true;
};

// The query of the list: the casting moment and creation moment within the
// ranges (up to 23:59:59 of the last day; a case cast on a month and a day
// only never passes a casting range), and for a search text one of main
// hexagram, changed hexagram, question or a tag containing it (letter case
// counts); ordered by the two keys in the chosen order and directions.
Query<Liuyao> liuyaoListQuery(const std::shared_ptr<ObjectDatabase>& db, const QString& search,
                              const LiuyaoListOptions& options);

void buildLiuyaoCount(const Ref& ref, Emitter<qint64> out);

// The number of cases in the collection "Liuyao", whatever the search: at
// once when the case database is open, then after each change that alters
// it. Disposed when no page watches it.
inline const StreamProvider<qint64> liuyaoCountProvider(
    &buildLiuyaoCount, HolderOptions{.name = "liuyaoCountProvider", .lifetime = Lifetime::AutoDispose});

}  // namespace qiwu
