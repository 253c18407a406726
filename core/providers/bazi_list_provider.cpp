#include "providers/bazi_list_provider.h"

#include <QPointer>
#include <QPromise>

#include "model/case_list_query.h"
#include "providers/case_search.h"
#include "providers/fliter_options_provider.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"

namespace qiwu {

QFuture<BaziRows> BaziList::build(const Ref& ref) {
    const QString search = ref.watch(baziSearchProvider);
    const FilterOptionModel options = ref.watch(fliterOptionsProvider(FilterOptionType::bazi));
    ref.onDispose([this] { m_watch.cancel(); });

    auto first = std::make_shared<QPromise<BaziRows>>();
    first->start();
    QPointer<BaziList> self(this);
    ref.watchFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync,
              [self, ref, search, options, first](const std::shared_ptr<ObjectDatabase>& db) {
                  if (!self || !ref.mounted()) {
                      first->finish();
                      return;
                  }
                  Query<Bazi> query = bazis(*db).query();
                  case_list_query::applyToBazis(query, options, search);
                  // The first result settles the build; later ones replace the state.
                  auto settled = std::make_shared<bool>(false);
                  self->m_watch = query.watchRows(
                      [self, first, settled](const BaziRows& rows) {
                          if (!*settled) {
                              *settled = true;
                              first->addResult(rows);
                              first->finish();
                          } else if (self) {
                              self->setState(AsyncValue<BaziRows>::data(rows));
                          }
                      },
                      [self, first, settled](const DbError& error) {
                          if (!*settled) {
                              *settled = true;
                              first->setException(std::make_exception_ptr(error));
                              first->finish();
                          } else if (self) {
                              self->setState(AsyncValue<BaziRows>::error(std::make_exception_ptr(error)));
                          }
                      });
              })
        .onFailed([first] {
            first->setException(std::current_exception());
            first->finish();
        });
    return first->future();
}

QFuture<void> BaziList::clear() {
    QPointer<BaziList> self(this);
    return ref()
        .readFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync,
              [](const std::shared_ptr<ObjectDatabase>& db) {
                  DiagnosticTransactions::diagnosticWriteTxn(db, [&] { bazis(*db).clear(); });
              })
        .onFailed([self] {
            if (self) self->setState(AsyncValue<BaziRows>::error(std::current_exception()));
        });
}

void buildBaziCount(const Ref& ref, Emitter<qint64> out) {
    auto watch = std::make_shared<Watch>();
    ref.onDispose([watch] { watch->cancel(); });
    ref.watchFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync,
              [out, watch](const std::shared_ptr<ObjectDatabase>& db) {
                  if (!out.active()) return;
                  auto last = std::make_shared<std::optional<qint64>>();
                  auto deliver = [out, db, last] {
                      try {
                          const qint64 count = bazis(*db).count();
                          // A change that leaves the number as it was says nothing new.
                          if (*last == count) return;
                          *last = count;
                          out.data(count);
                      } catch (...) {
                          out.error(std::current_exception());
                      }
                  };
                  deliver();
                  *watch = bazis(*db).watchLazy(deliver);
              })
        .onFailed([out] { out.error(std::current_exception()); });
}

}  // namespace qiwu
