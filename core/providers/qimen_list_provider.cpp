#include "providers/qimen_list_provider.h"

#include "model/qimen_collection.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace {

QList<Qimen> readList(ObjectDatabase& db) {
    return qimens(db).query().sortBy(u"createdAt"_s, Qt::DescendingOrder).findAll();
}

}  // namespace

QFuture<QList<Qimen>> QimenList::build(const Ref& ref) {
    return ref.watchFuture(isarClientProvider).then(QtFuture::Launch::Sync, [](const std::shared_ptr<ObjectDatabase>& db) {
        return readList(*db);
    });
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
                  self->ref().invalidate(qimenCountProvider);
                  self->setState(AsyncValue<QList<Qimen>>::data(readList(*db)));
              })
        .onFailed(this, [self] {
            if (self) self->setState(AsyncValue<QList<Qimen>>::error(std::current_exception()));
        });
}

QFuture<int> qimenCount(const Ref& ref) {
    return ref.watchFuture(isarClientProvider).then(QtFuture::Launch::Sync, [](const std::shared_ptr<ObjectDatabase>& db) {
        return int(qimens(*db).count());
    });
}

}  // namespace qiwu
