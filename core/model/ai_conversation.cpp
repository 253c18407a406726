/*
 * Moves chat messages between values and JSON text, and describes how conversations are stored. A
 * message goes through `toJson` and `toJsonText` into one compact text; `messages` parses such
 * texts and hands each result to `AiMessage::fromJson`. The small readers at the top decide what a
 * null or mistyped value does, and they report bad data as AiMessageFormatError. Status names are
 * looked up in one table in both directions, so writing and reading agree.
 */
#include "model/ai_conversation.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

using json_util::textOrNull;

namespace {

// The names are stored text: changing one makes saved messages with the old name fail in
// `fromJson`. The table is searched, not indexed, so its row order does not matter.
constexpr std::pair<AiMessageStatus, QStringView> kMessageStatusNames[] = {
    {AiMessageStatus::complete, u"complete"},
    {AiMessageStatus::streaming, u"streaming"},
    {AiMessageStatus::stopped, u"stopped"},
    {AiMessageStatus::failed, u"failed"},
};

QString requiredMessageText(const OrderedJson& json, const char* key) {
    const OrderedJson& value = json_util::valueAt(json, key);
    if (!value.is_string()) throw AiMessageFormatError(std::string("message ") + key + " is not a text");
    return QString::fromStdString(value.get<std::string>());
}

// Null gives no value while "" gives a present but empty text; any other type, such as a number,
// throws.
std::optional<QString> optionalMessageText(const OrderedJson& json, const char* key) {
    const OrderedJson& value = json_util::valueAt(json, key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw AiMessageFormatError(std::string("message ") + key + " is not a text or null");
    return QString::fromStdString(value.get<std::string>());
}

// Null counts as an empty list. One unreadable source throws, and no partial list is returned.
QList<KnowledgeSource> readSources(const OrderedJson& value) {
    QList<KnowledgeSource> sources;
    if (value.is_null()) return sources;
    if (!value.is_array()) throw AiMessageFormatError("message sources is not a list");
    for (const OrderedJson& entry : value) {
        if (!entry.is_object()) throw AiMessageFormatError("message source is not an object");
        try {
            sources.append(KnowledgeSource::fromJson(entry));
        } catch (const KnowledgeRecordError& e) {
            // Rethrown as the message error, so callers of `AiMessage::fromJson` need not handle
            // KnowledgeRecordError for a bad source.
            throw AiMessageFormatError(std::string("message source: ") + e.what());
        }
    }
    return sources;
}

}  // namespace

QString aiMessageStatusName(AiMessageStatus status) {
    for (const auto& [value, name] : kMessageStatusNames)
        if (value == status) return name.toString();
    return QString();
}

std::optional<AiMessageStatus> aiMessageStatusByName(QStringView name) {
    for (const auto& [value, text] : kMessageStatusNames)
        if (text == name) return value;
    return std::nullopt;
}

// `agentData` and `chartData` can be replaced but not cleared here, since unset means keep;
// `content` and `sources` can be emptied by passing an empty value.
AiMessage AiMessage::copyWith(const AiMessageChanges& changes) const {
    AiMessage copy = *this;
    if (changes.agentData) copy.agentData = changes.agentData;
    if (changes.chartData) copy.chartData = changes.chartData;
    if (changes.content) copy.content = *changes.content;
    if (changes.sources) copy.sources = *changes.sources;
    if (changes.status) copy.status = *changes.status;
    // Assigned without a check: changing only `status` on a failed message also drops its
    // sentence, so a caller that wants to keep it passes the old `error` along.
    copy.error = changes.error;
    return copy;
}

OrderedJson AiMessage::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["id"] = id.toStdString();
    json["role"] = role.toStdString();
    json["content"] = content.toStdString();
    if (attachedImage) json["imageId"] = attachedImage->id().toStdString();
    json["createdAt"] = createdAt.toIsoText().toStdString();
    json["status"] = aiMessageStatusName(status).toStdString();
    json["error"] = textOrNull(error);
    json["provider"] = textOrNull(provider);
    json["model"] = textOrNull(model);
    json["chartData"] = textOrNull(chartData);
    if (agentData) json["agentData"] = *agentData;
    OrderedJson list = OrderedJson::array();
    for (const KnowledgeSource& source : sources) list.push_back(source.toJson());
    json["sources"] = std::move(list);
    return json;
}

QString AiMessage::toJsonText() const { return QString::fromStdString(json_util::compactDump(toJson())); }

// Stops at the first field that fails, and since `m` is local, no half-filled message gets out.
AiMessage AiMessage::fromJson(const OrderedJson& json) {
    if (!json.is_object()) throw AiMessageFormatError("message is not an object");
    AiMessage m;
    m.id = requiredMessageText(json, "id");
    m.role = requiredMessageText(json, "role");
    m.content = requiredMessageText(json, "content");
    const std::optional<LocalDateTime> created = LocalDateTime::parse(requiredMessageText(json, "createdAt"));
    if (!created) throw AiMessageFormatError("message createdAt is not a time");
    m.createdAt = *created;
    const std::optional<AiMessageStatus> status = aiMessageStatusByName(requiredMessageText(json, "status"));
    if (!status) throw AiMessageFormatError("message status is unknown");
    m.status = *status;
    // A value that is not a text leaves the message without an image rather than failing the read;
    // `agentData` below treats a non-object the same way.
    if (const OrderedJson& image = json_util::valueAt(json, "imageId"); image.is_string())
        m.attachedImage = AiImage(QString::fromStdString(image.get<std::string>()));
    m.error = optionalMessageText(json, "error");
    m.provider = optionalMessageText(json, "provider");
    m.model = optionalMessageText(json, "model");
    m.chartData = optionalMessageText(json, "chartData");
    if (const OrderedJson& agent = json_util::valueAt(json, "agentData"); agent.is_object()) m.agentData = agent;
    m.sources = readSources(json_util::valueAt(json, "sources"));
    return m;
}

// Parses afresh on each call and keeps the stored order, so each result has the index of its text.
QList<AiMessage> AiConversation::messages() const {
    QList<AiMessage> out;
    out.reserve(messagesJson.size());
    for (const QString& text : messagesJson) {
        const json_util::ParsedJson parsed = json_util::parse(text.toStdString());
        if (!parsed.ok()) throw AiMessageFormatError("stored message is not JSON");
        out.append(AiMessage::fromJson(parsed.value));
    }
    return out;
}

// Built once on the first call; later calls return the same object.
const CollectionSchema<AiConversation>& aiConversationSchema() {
    static const auto schema = CollectionSchema<AiConversation>(u"AiConversation"_s, &AiConversation::id)
                                   .property(u"messagesJson"_s, &AiConversation::messagesJson)
                                   .property(u"title"_s, &AiConversation::title)
                                   .property(u"updatedAt"_s, &AiConversation::updatedAt)
                                   .index(u"updatedAt"_s, u"updatedAt"_s);
    return schema;
}

}  // namespace qiwu
