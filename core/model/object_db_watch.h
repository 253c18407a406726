// The receiving end of a Watch: lives on the watcher's thread, hears the
// database's change signal as a queued event, folds bursts of commits into
// one delivery and calls the watcher's function there.
//
// Thread: the thread that created it; every member is touched only there.
#pragma once

#include "model/object_db.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace qiwu::object_db_detail {

class WatchReceiver : public QObject {
    Q_OBJECT
public:
    WatchReceiver(const std::shared_ptr<ObjectDatabase>& db, QString collection, std::optional<qint64> id,
                  std::function<void()> onChange);

    // True while the watcher's function runs; a Watch destroyed from inside
    // it must not delete the receiver under its own feet.
    bool isDelivering() const { return m_delivering; }
    void stop();

private:
    void onCollectionChanged(const qiwu::CollectionChange& change);
    void flush();

    QString m_collection;
    std::optional<qint64> m_id;
    std::function<void()> m_onChange;
    bool m_pending = false;
    bool m_delivering = false;
    bool m_stopped = false;
};

}  // namespace qiwu::object_db_detail
