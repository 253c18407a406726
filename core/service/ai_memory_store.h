// The assistant's long-term memory: short notes about the user (facts,
// preferences, agreements) kept per account scope across conversations, in
// the memory database "ai_memory" as one snapshot row per scope. Every change
// checks the revision it was made against inside one write transaction, so of
// two writers against the same revision the second is refused.
//
// Thread: short database work on the calling thread (the agent task's, the UI
// thread); a store is used on one thread.
// Lifetime: a store belongs to one account scope; its guard fails once that
// account or the holder that made it is gone.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "utils/json_types.h"

namespace qiwu {

class ObjectDatabase;

enum class AiMemoryKind {
    fact,        // how to address the user, identity, lasting roles
    preference,  // style and likes
    agreement,   // ways of working agreed between user and assistant
};

// "fact", "preference", "agreement".
QString aiMemoryKindName(AiMemoryKind kind);
std::optional<AiMemoryKind> aiMemoryKindByName(QStringView name);

struct AiMemory {
    QString id;
    QString topic;    // 1–40 characters
    QString content;  // 1–500 characters
    AiMemoryKind kind = AiMemoryKind::fact;
    QDateTime updatedAt;  // UTC, the last save

    // {"id", "topic", "content", "kind", "updatedAt" (UTC ISO-8601)}.
    OrderedJson toJson() const;
    // None unless all five are texts, the kind is known and the time valid.
    static std::optional<AiMemory> fromJson(const OrderedJson& json);

    friend bool operator==(const AiMemory&, const AiMemory&) = default;
};

struct AiMemorySnapshot {
    qint64 revision = 0;  // 0 when nothing is stored
    // Newest first; an updated memory keeps its place.
    QList<AiMemory> memories;
    // Set by the read that found the stored snapshot damaged and set it aside:
    // the memories written before are out of use. Not stored.
    bool setAside = false;

    // {"revision", "memories"}.
    OrderedJson toJson() const;
    // None unless "revision" is an integer from 0 and "memories" a list of
    // valid memories.
    static std::optional<AiMemorySnapshot> fromJson(const OrderedJson& json);

    // The memories for the system prompt, ranked for `request`: shared
    // words and character pairs first, preferences and agreements before
    // facts, then the most recent; at most 16 memories and 6000 characters of
    // their JSON. {"revision", "total", "memories" (without "updatedAt"),
    // "omitted"}.
    OrderedJson context(const QString& request) const;
};

class AiMemoryStore {
public:
    // Throws AiRequestException ("账号已切换，请重新打开记忆。") once the store
    // may no longer be used.
    using Guard = std::function<void()>;
    // Now, as UTC.
    using Clock = std::function<QDateTime()>;

    static constexpr int kMaxMemories = 100;

    // Requires: `db` was opened with the Setting collection.
    AiMemoryStore(std::shared_ptr<ObjectDatabase> db, QString scope, Guard guard, Clock clock = {});

    // The account scope: the signed-in account's id, or "local".
    const QString& memoryScope() const { return m_scope; }

    // The stored snapshot (no memories when none is stored). Its revision is
    // never below the highest one ever issued in the scope, so the id of a new
    // memory is never one handed out before. A stored row that is not a valid
    // snapshot is kept aside under another key and replaced by an empty
    // snapshot one revision higher, marked `setAside`, so a damaged row never
    // blocks the assistant. Throws AiRequestException (the guard), DbError.
    AiMemorySnapshot read() const;

    // Adds a memory (no id) or updates one (id), against `expectedRevision`;
    // the topic and content are trimmed. Returns the new snapshot.
    // Throws AiRequestException with the sentence of each refusal; nothing is
    // written then.
    AiMemorySnapshot save(const QString& content, const std::optional<QString>& id, AiMemoryKind kind,
                          qint64 expectedRevision, const QString& topic);

    // Removes the memory with that id (an unknown id still commits a new
    // revision). Throws as `save`.
    AiMemorySnapshot deleteMemory(const QString& id, qint64 expectedRevision);

    // The key of a scope's row: "profile:" + scope.
    static QString rowKey(const QString& scope);
    // Where the damaged text of a scope's row is kept aside.
    static QString damagedKeyPrefix(const QString& scope);
    // The row holding the highest revision ever issued in a scope (intValue).
    static QString issuedKey(const QString& scope);

private:
    AiMemorySnapshot change(qint64 expectedRevision, const std::function<QList<AiMemory>(QList<AiMemory>, qint64)>& fn);

    std::shared_ptr<ObjectDatabase> m_db;
    QString m_scope;
    Guard m_guard;
    Clock m_clock;
};

}  // namespace qiwu
