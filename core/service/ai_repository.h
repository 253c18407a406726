// The store of the assistant's conversations: every conversation is one
// record of "AiConversation" in the database "ai_assistant", written whole
// on every save. Deleting or rewriting a conversation also removes the chat
// images that no stored message refers to any more.
//
// Thread: called on the UI thread. Rewrites of stored conversations and
// deletions run one at a time, in call order, on the repository's own worker
// thread, so a long conversation never holds the screen while it is written;
// each is over once the images it let go are removed, and their futures
// finish on the UI thread's event loop. A conversation's first save is short
// and runs at once, after the writes already queued (so it waits for them on
// the UI thread when a rewrite is still under way). The watched list is read
// again on the background pool after a change and handed over on the UI thread.
// Lifetime: the repository shares the open database; the image store must
// outlive it (the shared instance does). The application's repository is
// never destroyed: the program ends its writer as it quits (finishWrites);
// destroying one also waits for its queued writes.
#pragma once

#include <QFuture>
#include <QList>
#include <functional>
#include <memory>

#include "model/ai_conversation.h"
#include "model/object_db.h"

class QThreadPool;

namespace qiwu {

class AiImageStore;

class AiRepository {
public:
    virtual ~AiRepository() = default;

    // Puts the conversation in one traced write transaction: one carrying
    // kAutoIncrement gets a new id, which is also written into
    // `conversation` before this returns; any other replaces the record with
    // its id. Resolves with the id; fails with the database's error, nothing
    // written. Saves land in call order.
    virtual QFuture<qint64> save(AiConversation& conversation) = 0;

    // Calls `onList` at once with every stored conversation, the most
    // recently updated first, and again after every change; a failed read
    // calls `onError`. Stops when the watch is dropped.
    virtual Watch watchConversations(std::function<void(const QList<AiConversation>&)> onList,
                                     std::function<void(const DbError&)> onError = {}) = 0;

    // Deletes the conversation and then, one after another, the images of its
    // messages that no other stored conversation refers to. An absent id
    // changes nothing. A conversation whose stored messages do not read back
    // is deleted too; its images are then the ids its message texts name. A
    // failed transaction fails before any image is touched.
    virtual QFuture<void> remove(qint64 id) = 0;

    // Returns once every write asked for so far has landed, and ends the
    // store's own threads. A write asked for afterwards runs at once on the
    // calling thread, so nothing is dropped. Called as the program quits.
    virtual void finishWrites() = 0;
};

class IsarAiRepository final : public AiRepository {
public:
    IsarAiRepository(std::shared_ptr<ObjectDatabase> database, const AiImageStore& images);
    ~IsarAiRepository() override;

    QFuture<qint64> save(AiConversation& conversation) override;
    Watch watchConversations(std::function<void(const QList<AiConversation>&)> onList,
                             std::function<void(const DbError&)> onError = {}) override;
    QFuture<void> remove(qint64 id) override;
    void finishWrites() override;

    const std::shared_ptr<ObjectDatabase>& database() const { return m_database; }

private:
    std::shared_ptr<ObjectDatabase> m_database;
    const AiImageStore& m_images;
    // One thread: the writes run in the order they were asked for. None
    // once finishWrites has ended it.
    std::unique_ptr<QThreadPool> m_writer;
};

}  // namespace qiwu
