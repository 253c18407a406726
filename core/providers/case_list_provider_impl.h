// What the bazi and liuyao case lists have in common: the live list of the
// cases that match a search text and filter options, clearing the
// collection, and the live count of its cases. The two lists differ only in
// their record, their search text, their filter options, their collection
// and their query, which a CaseListKind names.
//
// Only the two list providers include this.
//
// Thread: UI thread, through the state container; database watches deliver
// there.
#pragma once

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QPromise>

#include <memory>
#include <optional>

#include "model/filter_option_model.h"
#include "model/object_db.h"
#include "providers/case_search.h"
#include "providers/fliter_options_provider.h"
#include "providers/isar_provider.h"
#include "providers/provider_container.h"
#include "service/diagnostics/diagnostic_database.h"

namespace qiwu::case_list_provider {

template <class R>
struct CaseListKind {
    const NotifierProvider<CaseSearch>& search;
    FilterOptionType filter;
    Collection<R> (*collection)(ObjectDatabase&);
    Query<R>& (*applyQuery)(Query<R>&, const FilterOptionModel&, const QString&);
};

// The build of notifier `n`, whose live query is kept in `watch` (a member of
// `n`): the first result settles the returned future, later ones replace the
// state.
template <class R, class N>
QFuture<QList<StoredRow<R>>> buildList(N* n, Watch* watch, const Ref& ref, const CaseListKind<R>& kind) {
    using Rows = QList<StoredRow<R>>;
    const QString search = ref.watch(kind.search);
    const FilterOptionModel options = ref.watch(fliterOptionsProvider(kind.filter));
    ref.onDispose([watch] { watch->cancel(); });

    auto first = std::make_shared<QPromise<Rows>>();
    first->start();
    QPointer<N> self(n);
    ref.watchFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync,
              [self, watch, ref, search, options, first, kind](const std::shared_ptr<ObjectDatabase>& db) {
                  if (!self || !ref.mounted()) {
                      first->finish();
                      return;
                  }
                  Query<R> query = kind.collection(*db).query();
                  kind.applyQuery(query, options, search);
                  // The first result settles the build; later ones replace the state.
                  auto settled = std::make_shared<bool>(false);
                  *watch = query.watchRows(
                      [self, first, settled](const Rows& rows) {
                          if (!*settled) {
                              *settled = true;
                              first->addResult(rows);
                              first->finish();
                          } else if (self) {
                              self->setState(AsyncValue<Rows>::data(rows));
                          }
                      },
                      [self, first, settled](const DbError& error) {
                          if (!*settled) {
                              *settled = true;
                              first->setException(std::make_exception_ptr(error));
                              first->finish();
                          } else if (self) {
                              self->setState(AsyncValue<Rows>::error(std::make_exception_ptr(error)));
                          }
                      });
              })
        .onFailed([first] {
            first->setException(std::current_exception());
            first->finish();
        });
    return first->future();
}

// Deletes every case of the collection in one traced write transaction; a
// failure becomes the error of notifier `n`, whose handle `ref` is.
template <class R, class N>
QFuture<void> clearList(N* n, const Ref& ref, Collection<R> (*collection)(ObjectDatabase&)) {
    QPointer<N> self(n);
    return ref.readFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync,
              [collection](const std::shared_ptr<ObjectDatabase>& db) {
                  DiagnosticTransactions::diagnosticWriteTxn(db, [&] { collection(*db).clear(); });
              })
        .onFailed([self] {
            if (self) self->setState(AsyncValue<QList<StoredRow<R>>>::error(std::current_exception()));
        });
}

// The live number of cases in the collection, told only when it changes.
template <class R>
void buildCount(const Ref& ref, Emitter<qint64> out, Collection<R> (*collection)(ObjectDatabase&)) {
    auto watch = std::make_shared<Watch>();
    ref.onDispose([watch] { watch->cancel(); });
    ref.watchFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync,
              [out, watch, collection](const std::shared_ptr<ObjectDatabase>& db) {
                  if (!out.active()) return;
                  auto last = std::make_shared<std::optional<qint64>>();
                  auto deliver = [out, db, last, collection] {
                      try {
                          const qint64 count = collection(*db).count();
                          // A change that leaves the number as it was says nothing new.
                          if (*last == count) return;
                          *last = count;
                          out.data(count);
                      } catch (...) {
                          out.error(std::current_exception());
                      }
                  };
                  deliver();
                  *watch = collection(*db).watchLazy(deliver);
              })
        .onFailed([out] { out.error(std::current_exception()); });
}

}  // namespace qiwu::case_list_provider
