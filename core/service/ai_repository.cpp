#include "service/ai_repository.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>

#include "service/ai_image_store.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/async_task.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

Collection<AiConversation> conversations(const std::shared_ptr<ObjectDatabase>& db) {
    return db->collection(aiConversationSchema());
}

// The attached images of the messages, each once, in message order.
QList<AiImage> imagesOf(const QList<AiMessage>& messages) {
    QList<AiImage> images;
    for (const AiMessage& m : messages)
        if (m.attachedImage && !images.contains(*m.attachedImage)) images.append(*m.attachedImage);
    return images;
}

// The images whose ids the stored message texts name, each once, when the
// messages themselves no longer read back. An image id is 32 lowercase
// hexadecimal characters standing alone; a candidate that is no image is
// simply not found when it is removed.
QList<AiImage> imagesNamedInMessageTexts(const QStringList& messageTexts) {
    static const QRegularExpression kImageId(u"(?<![0-9a-f])[0-9a-f]{32}(?![0-9a-f])"_s);
    QList<AiImage> images;
    for (const QString& text : messageTexts) {
        for (QRegularExpressionMatchIterator it = kImageId.globalMatch(text); it.hasNext();) {
            AiImage image(it.next().captured());
            if (!images.contains(image)) images.append(std::move(image));
        }
    }
    return images;
}

// Whether any stored conversation mentions the image id: as an attachment,
// or in a task's run state as a media url. A mention anywhere keeps the file.
bool stillReferenced(const std::shared_ptr<ObjectDatabase>& db, const AiImage& image) {
    return conversations(db).where(Filter::elementContains(u"messagesJson"_s, image.id())).count() > 0;
}

// Removes, one after another, the images no stored conversation mentions
// any more. Runs on the writer, right after the write that let them go, so a
// write is over only once its images are.
void removeUnreferenced(const std::shared_ptr<ObjectDatabase>& db, const AiImageStore& store,
                        const QList<AiImage>& images) {
    for (const AiImage& image : images) {
        try {
            if (stillReferenced(db, image)) continue;
        } catch (const DbError&) {
            continue;  // when in doubt the file stays
        }
        store.removeNow(image);
    }
}

// The images of `before` that `after` no longer shows. When either version's
// messages do not read back, every image stays.
QList<AiImage> droppedImages(const QStringList& before, const QStringList& after) {
    // A message text kept as it is keeps its image, so only the texts the
    // rewrite dropped or changed are read first; most rewrites (a growing
    // answer) drop no image and read no other message.
    const QSet<QString> kept(after.cbegin(), after.cend());
    AiConversation gone;
    for (const QString& text : before)
        if (!kept.contains(text)) gone.messagesJson.append(text);
    if (gone.messagesJson.isEmpty()) return {};
    try {
        if (imagesOf(gone.messages()).isEmpty()) return {};
        AiConversation older;
        older.messagesJson = before;
        AiConversation newer;
        newer.messagesJson = after;
        QList<AiImage> dropped = imagesOf(older.messages());
        const QList<AiImage> still = imagesOf(newer.messages());
        dropped.removeIf([&](const AiImage& image) { return still.contains(image); });
        return dropped;
    } catch (const AiMessageFormatError&) {
        return {};
    }
}

// Replaces a stored conversation (on the writer thread): the write, then the
// images the rewrite left without a message.
qint64 rewrite(const std::shared_ptr<ObjectDatabase>& db, const AiImageStore& store, AiConversation conversation) {
    std::optional<AiConversation> before;
    const qint64 id = DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        const Collection<AiConversation> c = conversations(db);
        before = c.get(conversation.id);
        return c.put(conversation);
    });
    if (before) removeUnreferenced(db, store, droppedImages(before->messagesJson, conversation.messagesJson));
    return id;
}

// Deletes a stored conversation (on the writer thread), then the images its
// messages referred to. True when its messages no longer read back.
bool removeRecord(const std::shared_ptr<ObjectDatabase>& db, const AiImageStore& store, qint64 id) {
    QList<AiImage> images;
    bool damaged = false;
    const std::optional<AiConversation> stored = conversations(db).get(id);
    if (stored) {
        try {
            images = imagesOf(stored->messages());
        } catch (const AiMessageFormatError&) {
            // It can no longer be opened, so the user could never get rid
            // of it otherwise. Its texts still name its images; each goes
            // only when no remaining conversation mentions it.
            images = imagesNamedInMessageTexts(stored->messagesJson);
            damaged = true;
        }
    }
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] { conversations(db).remove(id); });
    removeUnreferenced(db, store, images);
    return damaged;
}

// Runs `work` on the writer behind the writes queued there, or here and now
// once the writer has ended (the program is quitting): a write asked for then
// still lands, and its future tells so.
template <class F>
auto queuedWrite(QThreadPool* writer, F work) -> QFuture<std::invoke_result_t<F&>> {
    if (writer) return future_util::runOnWorker(*writer, std::move(work));
    QPromise<std::invoke_result_t<F&>> promise;
    promise.start();
    future_util::fulfil(promise, work);
    return promise.future();
}

// The outcome of a write, handed over on the UI thread.
async::Task<qint64> rewriteDone(QFuture<qint64> writing) { co_return co_await async::wait(std::move(writing)); }

async::Task<void> removalDone(QFuture<bool> removing) {
    const bool damaged = co_await async::wait(std::move(removing));
    if (damaged) DiagnosticLog::instance()->event(DiagnosticEvent::damagedConversationDeleted);
}

Query<AiConversation> newestFirst(const std::shared_ptr<ObjectDatabase>& db) {
    return conversations(db).query().sortBy(u"updatedAt"_s, Qt::DescendingOrder);
}

// The stored conversations, newest first, or the read's failure. A row that
// does not read back is left out, so one damaged record does not hide every
// other conversation.
struct ListRead {
    QList<AiConversation> list;
    std::optional<DbError> error;
};

ListRead readList(const std::shared_ptr<ObjectDatabase>& db) {
    ListRead read;
    try {
        const QList<StoredRow<AiConversation>> rows = newestFirst(db).findRows();
        read.list.reserve(rows.size());
        for (const StoredRow<AiConversation>& row : rows)
            if (row.record) read.list.append(*row.record);
    } catch (const DbError& e) {
        read.error = e;
    }
    return read;
}

// One watcher of the list. Its members are used on the UI thread only; the
// worker that reads the list touches none of them.
struct ListFollower {
    std::shared_ptr<ObjectDatabase> db;
    std::function<void(const QList<AiConversation>&)> onList;
    std::function<void(const DbError&)> onError;
    bool reading = false;
    bool readAgain = false;  // a change came while the list was read
    bool ended = false;      // the watch was dropped

    void deliver(const ListRead& read) const {
        if (!read.error) {
            onList(read.list);
        } else if (onError) {
            onError(*read.error);
        } else {
            qWarning("ai repository: watched list failed: %s", dbErrorKindName(read.error->kind()));
        }
    }
};

// Reads the list on the background pool and hands it to the watcher on the UI
// thread; a change meanwhile asks for one more read after this one, so the
// last list handed over is never older than the last change.
void readInBackground(std::shared_ptr<ListFollower> follower) {
    follower->reading = true;
    worker_pools::background().start([db = follower->db, follower = std::move(follower)]() mutable {
        ListRead read = readList(db);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // The follower travels on to the UI thread and ends there.
        QMetaObject::invokeMethod(
            app,
            [follower = std::move(follower), read = std::move(read)] {
                follower->reading = false;
                if (follower->ended) return;
                follower->deliver(read);
                if (std::exchange(follower->readAgain, false) && !follower->ended) readInBackground(follower);
            },
            Qt::QueuedConnection);
    });
}

// Marks the follower ended when the watch drops its function.
class FollowerEnd {
public:
    explicit FollowerEnd(std::shared_ptr<ListFollower> follower) : follower(std::move(follower)) {}
    FollowerEnd(const FollowerEnd&) = delete;
    FollowerEnd& operator=(const FollowerEnd&) = delete;
    ~FollowerEnd() { follower->ended = true; }

    const std::shared_ptr<ListFollower> follower;
};

}  // namespace

IsarAiRepository::IsarAiRepository(std::shared_ptr<ObjectDatabase> database, const AiImageStore& images)
    : m_database(std::move(database)), m_images(images), m_writer(std::make_unique<QThreadPool>()) {
    m_writer->setMaxThreadCount(1);
    m_writer->setObjectName(u"qiwu-chat-store"_s);
}

IsarAiRepository::~IsarAiRepository() { finishWrites(); }

void IsarAiRepository::finishWrites() {
    // The queued writes hold the database and their own copies, never the
    // repository; they are only waited for, so none is lost. Waiting also
    // ends the pool's thread.
    if (!m_writer) return;
    m_writer->waitForDone();
    m_writer.reset();
}

QFuture<qint64> IsarAiRepository::save(AiConversation& conversation) {
    qint64 codeUnits = 0;
    for (const QString& text : conversation.messagesJson) codeUnits += text.size();
    const DiagnosticSpanFields fields{.database = DiagnosticDatabase::assistant,
                                      .count = qint64(conversation.messagesJson.size()),
                                      .codeUnits = codeUnits};
    if (conversation.id != kAutoIncrement) {
        return DiagnosticLog::instance()->trace(
            DiagnosticOperation::chatSave,
            [&] {
                QFuture<qint64> writing =
                    queuedWrite(m_writer.get(), [db = m_database, store = &m_images, record = conversation] {
                        return rewrite(db, *store, record);
                    });
                return async::startTask(rewriteDone(std::move(writing)));
            },
            fields);
    }
    // A new conversation is written here and now, so its id is in the
    // record when this returns. It is short (it has just begun), and it lands
    // after every write queued before it.
    if (m_writer) m_writer->waitForDone();
    return DiagnosticLog::instance()->trace(
        DiagnosticOperation::chatSave,
        [&]() -> QFuture<qint64> {
            try {
                const qint64 id = DiagnosticTransactions::diagnosticWriteTxn(
                    m_database, [&] { return conversations(m_database).put(conversation); });
                return QtFuture::makeReadyFuture(id);
            } catch (...) {
                return QtFuture::makeExceptionalFuture<qint64>(std::current_exception());
            }
        },
        fields);
}

Watch IsarAiRepository::watchConversations(std::function<void(const QList<AiConversation>&)> onList,
                                           std::function<void(const DbError&)> onError) {
    auto follower = std::make_shared<ListFollower>();
    follower->db = m_database;
    follower->onList = std::move(onList);
    follower->onError = std::move(onError);
    // The list as it is now, at once; later lists are read away from the UI
    // thread, as every conversation is read whole.
    // The watch comes first: a write the writer thread commits between it and
    // the first read only asks for one more read, never goes unheard.
    auto end = std::make_shared<FollowerEnd>(follower);
    Watch watch = m_database->watchChanges(aiConversationSchema().name(), std::nullopt, [end] {
        ListFollower& f = *end->follower;
        if (f.reading) f.readAgain = true;
        else readInBackground(end->follower);
    });
    follower->deliver(readList(m_database));
    return watch;
}

QFuture<void> IsarAiRepository::remove(qint64 id) {
    QFuture<bool> removing = queuedWrite(
        m_writer.get(), [db = m_database, store = &m_images, id] { return removeRecord(db, *store, id); });
    return async::startTask(removalDone(std::move(removing)));
}

}  // namespace qiwu
