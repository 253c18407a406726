#include "utils/worker_pools.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <array>

namespace qiwu::worker_pools {
namespace {

// Never destroyed: a QThreadPool's destructor waits for its work, and at the
// exit handlers that could be work the quit road has already waited for.
QThreadPool& madePool(const char* name, int threads) {
    auto* pool = new QThreadPool;
    pool->setObjectName(QString::fromLatin1(name));
    pool->setMaxThreadCount(threads);
    return *pool;
}

}  // namespace

QThreadPool& background() {
    static QThreadPool& pool = madePool("qiwu-background", std::max(4, QThread::idealThreadCount()));
    return pool;
}

QThreadPool& sync() {
    static QThreadPool& pool = madePool("qiwu-sync", 2);
    return pool;
}

QThreadPool& logFolds() {
    static QThreadPool& pool = madePool("qiwu-log-folds", 1);
    return pool;
}

void waitForAll() {
    const std::array<QThreadPool*, 3> pools{&background(), &sync(), &logFolds()};
    // A pool waited for may meanwhile have given another one work.
    while (std::any_of(pools.begin(), pools.end(), [](QThreadPool* p) { return p->activeThreadCount() > 0; }))
        for (QThreadPool* pool : pools) pool->waitForDone();
}

}  // namespace qiwu::worker_pools
