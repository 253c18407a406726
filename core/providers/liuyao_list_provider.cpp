#include "providers/liuyao_list_provider.h"

#include "providers/isar_provider.h"
#include "utils/common.h"

namespace qiwu {

namespace {

QDateTime startOf(QDate day) { return QDateTime(day, QTime(0, 0)); }

}  // namespace

Query<Liuyao> liuyaoListQuery(const std::shared_ptr<ObjectDatabase>& db, const QString& search,
                              const LiuyaoListOptions& options) {
    Query<Liuyao> query = liuyaos(*db).query();
    if (options.dateRange) {
        query.where(LiuyaoQueryFilter::dateBetween(startOf(options.dateRange->first),
                                                   common::getEndOfTheDay(startOf(options.dateRange->second))));
    }
    if (options.createdAtRange) {
        query.where(LiuyaoQueryFilter::createdAtBetween(
            startOf(options.createdAtRange->first), common::getEndOfTheDay(startOf(options.createdAtRange->second))));
    }
    if (!search.isEmpty()) {
        query.where(LiuyaoQueryFilter::zhuaGuaContains(search) || LiuyaoQueryFilter::bianGuaContains(search) ||
                    LiuyaoQueryFilter::questionContains(search) || LiuyaoQueryFilter::tagsElementContains(search));
    }
    if (options.sortByDateFirst) {
        options.sortByDateDesc ? LiuyaoQuerySort::sortByDateDesc(query) : LiuyaoQuerySort::sortByDate(query);
        options.sortByCreatedAtDesc ? LiuyaoQuerySort::thenByCreatedAtDesc(query)
                                    : LiuyaoQuerySort::thenByCreatedAt(query);
    } else {
        options.sortByCreatedAtDesc ? LiuyaoQuerySort::sortByCreatedAtDesc(query)
                                    : LiuyaoQuerySort::sortByCreatedAt(query);
        options.sortByDateDesc ? LiuyaoQuerySort::thenByDateDesc(query) : LiuyaoQuerySort::thenByDate(query);
    }
    return query;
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
