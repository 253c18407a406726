#include "service/data_sync.h"

#include <QDebug>

namespace qiwu::data_sync {

QFuture<void> syncData(std::optional<SyncDataType> type) {
    // No account can be signed in before the backend client exists, and a
    // sync without an account does nothing.
    qDebug() << "cloud sync skipped: nobody is signed in";
    Q_UNUSED(type);
    return QtFuture::makeReadyFuture();
}

void subscribeDataChange(ProviderContainer& container, SyncDataType type) {
    Q_UNUSED(container);
    Q_UNUSED(type);
}

}  // namespace qiwu::data_sync
