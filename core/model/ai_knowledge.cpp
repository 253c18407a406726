/*
 * Converts knowledge pages and sources to JSON and back, strictly on the way in. A source hands
 * each element of its page array to the page reader, and the required fields of both go through
 * the same checking helpers. The first value that does not fit throws KnowledgeRecordError, so a
 * caller gets a complete record or none.
 */
#include "model/ai_knowledge.h"

#include <limits>

namespace qiwu {

using json_util::valueAt;

namespace {

// Never returns, so callers use the value right after their check without an else branch. The text
// reads, for example: knowledge page: "number" is missing or of another type.
[[noreturn]] void refuseKnowledgeRecord(const char* record, const char* key) {
    throw KnowledgeRecordError(std::string(record) + ": \"" + key + "\" is missing or of another type");
}

QString requiredKnowledgeText(const OrderedJson& json, const char* record, const char* key) {
    const OrderedJson& value = valueAt(json, key);
    if (!value.is_string()) refuseKnowledgeRecord(record, key);
    return json_util::toQt(value.get<std::string>());
}

// An integer in JSON's sense: 3.0 is a number, not an integer, and values
// beyond 64 bits are refused rather than wrapped.
qint64 requiredKnowledgeInteger(const OrderedJson& value, const char* record, const char* key) {
    // The unsigned case comes first because is_number_integer() is also true for unsigned values.
    // 9223372036854775807 passes; 9223372036854775808 is refused here, since the cast would turn
    // it negative.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            refuseKnowledgeRecord(record, key);
        return qint64(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer()) refuseKnowledgeRecord(record, key);
    return value.get<qint64>();
}

}  // namespace

OrderedJson KnowledgePage::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["number"] = number;
    json["text"] = json_util::toStd(text);
    // Tests presence, not value: an offset of 0 is still written.
    if (startOffset) json["startOffset"] = *startOffset;
    return json;
}

KnowledgePage KnowledgePage::fromJson(const OrderedJson& json) {
    if (!json.is_object()) throw KnowledgeRecordError("knowledge page: not an object");
    KnowledgePage page;
    page.number = requiredKnowledgeInteger(valueAt(json, "number"), "knowledge page", "number");
    page.text = requiredKnowledgeText(json, "knowledge page", "text");
    if (const OrderedJson& offset = valueAt(json, "startOffset"); !offset.is_null())
        page.startOffset = requiredKnowledgeInteger(offset, "knowledge page", "startOffset");
    return page;
}

OrderedJson KnowledgeSource::toJson() const {
    OrderedJson json = OrderedJson::object();
    // OrderedJson keeps insertion order, so the order of these statements is the key order of the
    // stored text.
    json["id"] = json_util::toStd(id);
    json["book"] = json_util::toStd(book);
    json["chapter"] = json_util::toStd(chapter);
    json["version"] = json_util::toStd(version);
    json["locatorType"] = json_util::toStd(locatorType);
    OrderedJson list = OrderedJson::array();
    for (const KnowledgePage& page : pages) list.push_back(page.toJson());
    json["pages"] = std::move(list);
    return json;
}

KnowledgeSource KnowledgeSource::fromJson(const OrderedJson& json) {
    if (!json.is_object()) throw KnowledgeRecordError("knowledge source: not an object");
    KnowledgeSource source;
    source.id = requiredKnowledgeText(json, "knowledge source", "id");
    source.book = requiredKnowledgeText(json, "knowledge source", "book");
    source.chapter = requiredKnowledgeText(json, "knowledge source", "chapter");
    source.version = requiredKnowledgeText(json, "knowledge source", "version");
    const OrderedJson& pages = valueAt(json, "pages");
    if (!pages.is_array()) refuseKnowledgeRecord("knowledge source", "pages");
    for (const OrderedJson& page : pages) {
        // An element that is no object is reported against the source's "pages"; a bad field
        // inside a page is reported by the page reader as "knowledge page". An empty array is
        // accepted and gives a source without pages.
        if (!page.is_object()) refuseKnowledgeRecord("knowledge source", "pages");
        source.pages.append(KnowledgePage::fromJson(page));
    }
    // When this is skipped, the member's initial value stays. An empty text is still a string and
    // replaces it.
    if (const OrderedJson& locator = valueAt(json, "locatorType"); !locator.is_null()) {
        if (!locator.is_string()) refuseKnowledgeRecord("knowledge source", "locatorType");
        source.locatorType = json_util::toQt(locator.get<std::string>());
    }
    return source;
}

}  // namespace qiwu
