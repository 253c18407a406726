#include "model/object_db_watch.h"

#include <QMetaObject>
#include <QThread>
#include <exception>

namespace qiwu {
namespace object_db_detail {

WatchReceiver::WatchReceiver(const std::shared_ptr<ObjectDatabase>& db, QString collection,
                             std::optional<qint64> id, std::function<void()> onChange)
    : m_collection(std::move(collection)), m_id(id), m_onChange(std::move(onChange)) {
    // Queued even on the committing thread, so a watcher never runs inside
    // the writer's call stack and may itself start a transaction.
    connect(db.get(), &ObjectDatabase::collectionChanged, this, &WatchReceiver::onCollectionChanged,
            Qt::QueuedConnection);
}

void WatchReceiver::stop() {
    m_stopped = true;
    disconnect();
}

void WatchReceiver::onCollectionChanged(const CollectionChange& change) {
    // Queued to the watcher's own thread, whichever thread committed.
    Q_ASSERT(thread() == QThread::currentThread());
    if (m_stopped || change.collection != m_collection) return;
    if (m_id && !change.cleared && !change.ids.contains(*m_id)) return;
    if (m_pending) return;
    // One more hop to the back of the queue: commits that arrive meanwhile
    // are served by the same delivery, which reads the latest state anyway.
    m_pending = true;
    QMetaObject::invokeMethod(this, &WatchReceiver::flush, Qt::QueuedConnection);
}

void WatchReceiver::flush() {
    Q_ASSERT(thread() == QThread::currentThread());
    // A delivery never begins inside another (a watcher that spins the event
    // loop): the receiver could be deleted under the outer one.
    Q_ASSERT(!m_delivering);
    m_pending = false;
    if (m_stopped) return;
    m_delivering = true;
    try {
        m_onChange();
    } catch (const std::exception& e) {
        // An exception must not unwind through the event loop.
        qWarning("object db: a watcher threw: %s", typeid(e).name());
    }
    m_delivering = false;
    if (m_stopped) deleteLater();  // its Watch was destroyed during the delivery
}

}  // namespace object_db_detail

Watch::Watch() = default;

Watch::Watch(object_db_detail::WatchReceiver* receiver) : m_receiver(receiver) {}

Watch::Watch(Watch&& other) noexcept : m_receiver(std::exchange(other.m_receiver, nullptr)) {}

Watch& Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        cancel();
        m_receiver = std::exchange(other.m_receiver, nullptr);
    }
    return *this;
}

Watch::~Watch() { cancel(); }

void Watch::cancel() {
    if (!m_receiver) return;
    if (m_receiver->isDelivering()) {
        m_receiver->stop();
    } else {
        delete m_receiver;
    }
    m_receiver = nullptr;
}

}  // namespace qiwu
