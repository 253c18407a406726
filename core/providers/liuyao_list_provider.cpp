#include "providers/liuyao_list_provider.h"

#include <QPointer>
#include <QPromise>

#include "model/case_list_query.h"
#include "providers/case_search.h"
#include "providers/fliter_options_provider.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"

namespace qiwu {

QFuture<LiuyaoRows> LiuyaoList::build(const Ref& ref) {
    const QString search = ref.watch(liuyaoSearchProvider);
    const FilterOptionModel options = ref.watch(fliterOptionsProvider(FilterOptionType::liuyao));
    ref.onDispose([this] { m_watch.cancel(); });

    auto first = std::make_shared<QPromise<LiuyaoRows>>();
    first->start();
    QPointer<LiuyaoList> self(this);
    ref.watchFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync,
              [self, ref, search, options, first](const std::shared_ptr<ObjectDatabase>& db) {
                  if (!self || !ref.mounted()) {
                      first->finish();
                      return;
                  }
                  Query<Liuyao> query = liuyaos(*db).query();
                  case_list_query::applyToLiuyaos(query, options, search);
                  // The first result settles the build; later ones replace the state.
                  auto settled = std::make_shared<bool>(false);
                  self->m_watch = query.watchRows(
                      [self, first, settled](const LiuyaoRows& rows) {
                          if (!*settled) {
                              *settled = true;
                              first->addResult(rows);
                              first->finish();
                          } else if (self) {
                              self->setState(AsyncValue<LiuyaoRows>::data(rows));
                          }
                      },
                      [self, first, settled](const DbError& error) {
                          if (!*settled) {
                              *settled = true;
                              first->setException(std::make_exception_ptr(error));
                              first->finish();
                          } else if (self) {
                              self->setState(AsyncValue<LiuyaoRows>::error(std::make_exception_ptr(error)));
                          }
                      });
              })
        .onFailed([first] {
            first->setException(std::current_exception());
            first->finish();
        });
    return first->future();
}

QFuture<void> LiuyaoList::clear() {
    QPointer<LiuyaoList> self(this);
    return ref()
        .readFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync,
              [](const std::shared_ptr<ObjectDatabase>& db) {
                  DiagnosticTransactions::diagnosticWriteTxn(db, [&] { liuyaos(*db).clear(); });
              })
        .onFailed([self] {
            if (self) self->setState(AsyncValue<LiuyaoRows>::error(std::current_exception()));
        });
}

void buildLiuyaoCount(const Ref& ref, Emitter<qint64> out) {
    auto watch = std::make_shared<Watch>();
    ref.onDispose([watch] { watch->cancel(); });
    ref.watchFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync,
              [out, watch](const std::shared_ptr<ObjectDatabase>& db) {
                  if (!out.active()) return;
                  auto last = std::make_shared<std::optional<qint64>>();
                  auto deliver = [out, db, last] {
                      try {
                          const qint64 count = liuyaos(*db).count();
                          // A change that leaves the number as it was says nothing new.
                          if (*last == count) return;
                          *last = count;
                          out.data(count);
                      } catch (...) {
                          out.error(std::current_exception());
                      }
                  };
                  deliver();
                  *watch = liuyaos(*db).watchLazy(deliver);
              })
        .onFailed([out] { out.error(std::current_exception()); });
}

}  // namespace qiwu
