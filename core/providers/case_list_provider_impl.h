// What the bazi and liuyao case lists have in common: the live list of the
// cases that match a search text and filter options, clearing the
// collection, and the live count of its cases. The two lists differ only in
// their record, their search text, their filter options, their collection
// and their query, which a CaseListKind names.
//
// Only the two list providers include this.
//
// Thread: UI thread, through the state container; database watches deliver
// there, and the lists are read on the program's background pool.
#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <optional>

#include "model/filter_option_model.h"
#include "model/object_db.h"
#include "providers/case_search.h"
#include "providers/fliter_options_provider.h"
#include "providers/isar_provider.h"
#include "providers/provider_container.h"
#include "service/diagnostics/diagnostic_database.h"
#include "utils/worker_pools.h"

namespace qiwu::case_list_provider {

template <class R>
struct CaseListKind {
    const NotifierProvider<CaseSearch>& search;
    FilterOptionType filter;
    Collection<R> (*collection)(ObjectDatabase&);
    Query<R>& (*applyQuery)(Query<R>&, const FilterOptionModel&, const QString&);
};

// The rows of a list's query, read on the background pool one read at a time
// and handed to `onRows` (or `onError`) on the UI thread: the rows of many
// cases are not read where they would hold the window. A change of the
// collection while a read runs asks for one more read after it, so the rows
// handed over last are never older than the last change. Once `ended` (the
// build's watch has gone), nothing more is read or handed over.
// Thread: its members are touched on the UI thread only; a read carries a
// copy of the query.
template <class R>
struct ListReads : std::enable_shared_from_this<ListReads<R>> {
    using Rows = QList<StoredRow<R>>;

    Query<R> query;
    std::function<void(const Rows&)> onRows;
    std::function<void(const DbError&)> onError;
    bool reading = false;
    bool again = false;
    bool ended = false;

    ListReads(Query<R> q, std::function<void(const Rows&)> rows, std::function<void(const DbError&)> error)
        : query(std::move(q)), onRows(std::move(rows)), onError(std::move(error)) {}

    void read() {
        if (ended) return;
        if (reading) {
            again = true;
            return;
        }
        reading = true;
        worker_pools::background().start([self = this->shared_from_this(), query = query]() mutable {
            std::optional<Rows> rows;
            std::optional<DbError> error;
            try {
                rows = query.findRows();
            } catch (const DbError& e) {
                error = e;
            }
            QCoreApplication* app = QCoreApplication::instance();
            if (!app) return;
            // Everything the read holds goes on to the UI thread and ends
            // there, the database among it.
            QMetaObject::invokeMethod(
                app,
                [self = std::move(self), query = std::move(query), rows = std::move(rows),
                 error = std::move(error)] {
                    self->reading = false;
                    if (self->ended) return;
                    if (rows)
                        self->onRows(*rows);
                    else
                        self->onError(*error);
                    if (std::exchange(self->again, false)) self->read();
                },
                Qt::QueuedConnection);
        });
    }
};

// Marks the reads ended when the watch lets go of its function.
template <class R>
class ListReadsEnd {
public:
    explicit ListReadsEnd(std::shared_ptr<ListReads<R>> reads) : m_reads(std::move(reads)) {}
    ListReadsEnd(const ListReadsEnd&) = delete;
    ListReadsEnd& operator=(const ListReadsEnd&) = delete;
    ~ListReadsEnd() { m_reads->ended = true; }
    ListReads<R>& reads() const { return *m_reads; }

private:
    std::shared_ptr<ListReads<R>> m_reads;
};

// The build of notifier `n`, whose live query is kept in `watch` (a member of
// `n`): the first result settles the returned future, later ones replace the
// state. The rows are read without what no row shows or searches (the
// query's omissions, case_list_query), off the UI thread.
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
                  auto reads = std::make_shared<ListReads<R>>(
                      query,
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
                  auto end = std::make_shared<ListReadsEnd<R>>(reads);
                  *watch = kind.collection(*db).watchLazy([end] { end->reads().read(); });
                  reads->read();
              })
        .onFailed([first] {
            first->setException(std::current_exception());
            first->finish();
        });
    return first->future();
}

// The whole stored case `id` of the open case database, notes included,
// which the list's rows leave out; none when it is gone or no database is
// open. Throws DbError when it does not read back.
template <class R>
std::optional<R> storedCase(const Ref& ref, Collection<R> (*collection)(ObjectDatabase&), qint64 id) {
    const AsyncValue<std::shared_ptr<ObjectDatabase>> db = ref.read(isarClientProvider);
    if (!db.hasValue() || db.hasError() || !db.value()) return std::nullopt;
    return collection(*db.value()).get(id);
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
