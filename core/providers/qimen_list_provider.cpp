/*
 * Reads local qimen records through the filter options, empties them on request and counts them.
 * All three wait for the database from isarClientProvider, and building and clearing share
 * readList so both apply the same query. Clearing deletes, invalidates the count, then publishes
 * the reread list.
 */
#include "providers/qimen_list_provider.h"

#include "model/case_list_query.h"
#include "model/qimen_collection.h"
#include "providers/fliter_options_provider.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace {

QList<Qimen> readList(ObjectDatabase& db, const FilterOptionModel& options) {
    Query<Qimen> query = qimens(db).query();
    return case_list_query::applyToQimens(query, options).findAll();
}

}  // namespace

QFuture<QList<Qimen>> QimenList::build(const Ref& ref) {
    // Watched, so a change of the options builds the list again; the continuation keeps its own
    // copy.
    const FilterOptionModel options = ref.watch(fliterOptionsProvider(FilterOptionType::qimen));
    return ref.watchFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync, [options](const std::shared_ptr<ObjectDatabase>& db) { return readList(*db, options); });
}

QFuture<void> QimenList::clear() {
    setState(AsyncValue<QList<Qimen>>::loading());
    QPointer<QimenList> self(this);
    return ref()
        .readFuture(isarClientProvider)
        .then(this,
              [self](const std::shared_ptr<ObjectDatabase>& db) {
                  DiagnosticTransactions::diagnosticWriteTxn(*db, [&] { qimens(*db).clear(); });
                  if (!self) return;
                  // The count watches only the database client, so a deletion alone would not
                  // refresh it.
                  self->ref().invalidate(qimenCountProvider);
                  const FilterOptionModel options = self->ref().read(fliterOptionsProvider(FilterOptionType::qimen));
                  self->setState(AsyncValue<QList<Qimen>>::data(readList(*db, options)));
              })
        .onFailed(this, [self] {
            // The exception stops here: the returned future finishes normally, and the failure
            // shows only in the state.
            if (self) self->setState(AsyncValue<QList<Qimen>>::error(std::current_exception()));
        });
}

// Ignores the filter options, so it can exceed the list's length.
QFuture<int> qimenCount(const Ref& ref) {
    return ref.watchFuture(isarClientProvider).then(QtFuture::Launch::Sync, [](const std::shared_ptr<ObjectDatabase>& db) {
        return int(qimens(*db).count());
    });
}

}  // namespace qiwu
