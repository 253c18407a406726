// The assistant's chat as it is kept on the machine: one message of a chat
// (`AiMessage`, with its status and its JSON form) and one stored
// conversation (`AiConversation`, the record of the collection
// "AiConversation" in the database "ai_assistant"), which keeps its messages
// as one compact JSON text each, oldest first.
//
// Thread: plain values; any thread.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "model/ai_image.h"
#include "model/ai_knowledge.h"
#include "model/object_db.h"
#include "utils/json_util.h"
#include "utils/local_date_time.h"

namespace qiwu {

// A stored message that does not read back: a required key is missing or of
// another type, a time or status is unknown. `what()` names the key, never
// the stored text.
class AiMessageFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Stored by name, in this order.
enum class AiMessageStatus { complete, streaming, stopped, failed };

QString aiMessageStatusName(AiMessageStatus status);
std::optional<AiMessageStatus> aiMessageStatusByName(QStringView name);

// What AiMessage::copyWith replaces; fields left unset keep their value,
// except `error`, which the copy takes as given (unset clears it).
struct AiMessageChanges {
    std::optional<OrderedJson> agentData;
    std::optional<QString> chartData;
    std::optional<QString> content;
    std::optional<QString> error;
    std::optional<QList<KnowledgeSource>> sources;
    std::optional<AiMessageStatus> status;
};

// One message of a chat. The chat replaces a message by a new value
// whenever a field changes.
struct AiMessage {
    QString id;  // unique within its conversation
    QString role;  // "user" or "assistant"
    QString content;  // empty while a reply has produced nothing yet
    std::optional<AiImage> attachedImage;  // of a user message
    LocalDateTime createdAt;
    AiMessageStatus status = AiMessageStatus::complete;
    std::optional<QString> error;  // the sentence of a failed or interrupted reply
    std::optional<QString> provider;  // provider id of an assistant reply
    std::optional<QString> model;  // model id of an assistant reply
    QList<KnowledgeSource> sources;  // book citations of a reply
    std::optional<QString> chartData;  // chart JSON text, unparsed
    // The run state of an assistant message's task, or {"caseConversationKey"}
    // of a user message; an object, opaque here.
    std::optional<OrderedJson> agentData;

    friend bool operator==(const AiMessage&, const AiMessage&) = default;

    AiMessage copyWith(const AiMessageChanges& changes) const;

    // "id", "role", "content", "imageId" (only with an image), "createdAt"
    // (local ISO-8601 without zone), "status", "error", "provider", "model",
    // "chartData" (each text or null), "agentData" (only when set), "sources".
    OrderedJson toJson() const;
    // The compact text of toJson: the form a conversation stores.
    QString toJsonText() const;
    // Reads a stored object. Throws AiMessageFormatError.
    static AiMessage fromJson(const OrderedJson& json);
};

// One stored conversation.
struct AiConversation {
    qint64 id = kAutoIncrement;  // kAutoIncrement until first saved
    QString title;
    QDateTime updatedAt;  // local time of the last save
    QStringList messagesJson;  // one message JSON text each, oldest first

    friend bool operator==(const AiConversation&, const AiConversation&) = default;

    // Every stored text read back, in order; one that does not decode fails
    // the whole read with AiMessageFormatError.
    QList<AiMessage> messages() const;
};

// The collection "AiConversation": properties messagesJson (text list), title,
// updatedAt (date-time) with the non-unique index "updatedAt".
const CollectionSchema<AiConversation>& aiConversationSchema();

}  // namespace qiwu
