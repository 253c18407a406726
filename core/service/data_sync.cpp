#include "service/data_sync.h"

#include <QLoggingCategory>

namespace qiwu::data_sync {
namespace {

// Quiet unless switched on (QT_LOGGING_RULES="qiwu.sync.debug=true").
Q_LOGGING_CATEGORY(lcSync, "qiwu.sync", QtWarningMsg)

}  // namespace

QFuture<void> syncData(std::optional<SyncDataType> type) {
    // No account can be signed in before the backend client exists, and a
    // sync without an account does nothing.
    qCDebug(lcSync) << "cloud sync skipped: nobody is signed in";
    Q_UNUSED(type);
    return QtFuture::makeReadyFuture();
}

void subscribeDataChange(ProviderContainer& container, SyncDataType type) {
    Q_UNUSED(container);
    Q_UNUSED(type);
}

}  // namespace qiwu::data_sync
