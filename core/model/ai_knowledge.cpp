#include "model/ai_knowledge.h"

#include <limits>

namespace qiwu {
namespace {

[[noreturn]] void refuse(const char* record, const char* key) {
    throw KnowledgeRecordError(std::string(record) + ": \"" + key + "\" is missing or of another type");
}

const OrderedJson& member(const OrderedJson& json, const char* key) { return json_util::valueAt(json, key); }

QString requiredText(const OrderedJson& json, const char* record, const char* key) {
    const OrderedJson& value = member(json, key);
    if (!value.is_string()) refuse(record, key);
    return json_util::toQt(value.get<std::string>());
}

// An integer in JSON's sense: 3.0 is a number, not an integer, and values
// beyond 64 bits are refused rather than wrapped.
qint64 requiredInteger(const OrderedJson& value, const char* record, const char* key) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) refuse(record, key);
        return qint64(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer()) refuse(record, key);
    return value.get<qint64>();
}

}  // namespace

OrderedJson KnowledgePage::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["number"] = number;
    json["text"] = json_util::toStd(text);
    if (startOffset) json["startOffset"] = *startOffset;
    return json;
}

KnowledgePage KnowledgePage::fromJson(const OrderedJson& json) {
    if (!json.is_object()) throw KnowledgeRecordError("knowledge page: not an object");
    KnowledgePage page;
    page.number = requiredInteger(member(json, "number"), "knowledge page", "number");
    page.text = requiredText(json, "knowledge page", "text");
    if (const OrderedJson& offset = member(json, "startOffset"); !offset.is_null())
        page.startOffset = requiredInteger(offset, "knowledge page", "startOffset");
    return page;
}

OrderedJson KnowledgeSource::toJson() const {
    OrderedJson json = OrderedJson::object();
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
    source.id = requiredText(json, "knowledge source", "id");
    source.book = requiredText(json, "knowledge source", "book");
    source.chapter = requiredText(json, "knowledge source", "chapter");
    source.version = requiredText(json, "knowledge source", "version");
    const OrderedJson& pages = member(json, "pages");
    if (!pages.is_array()) refuse("knowledge source", "pages");
    for (const OrderedJson& page : pages) {
        if (!page.is_object()) refuse("knowledge source", "pages");
        source.pages.append(KnowledgePage::fromJson(page));
    }
    if (const OrderedJson& locator = member(json, "locatorType"); !locator.is_null()) {
        if (!locator.is_string()) refuse("knowledge source", "locatorType");
        source.locatorType = json_util::toQt(locator.get<std::string>());
    }
    return source;
}

}  // namespace qiwu
