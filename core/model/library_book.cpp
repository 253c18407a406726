/*
 * Turns library book records into JSON and back, and guards the reading side. fromJson reads each
 * key through helpers that throw wrongType for a value of another type, then applies the record's
 * own rules, which throw malformed. Only the reading position and the last reading time are
 * lenient: the first is forced into range, and an unreadable text for the second becomes none.
 */
#include "model/library_book.h"

#include <algorithm>
#include <limits>

#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

using DataErrorKind = LibraryDataError::Kind;
using json_util::valueAt;

QString libraryText(const OrderedJson& json, const char* key) {
    const OrderedJson& value = valueAt(json, key);
    if (!value.is_string()) throw LibraryDataError(DataErrorKind::wrongType);
    return json_util::toQt(value.get<std::string>());
}

qint64 integer(const OrderedJson& json, const char* key) {
    const OrderedJson& value = valueAt(json, key);
    if (!value.is_number_integer()) throw LibraryDataError(DataErrorKind::wrongType);
    // Caps a huge unsigned number instead of letting it wrap negative. A wrapped page count would
    // look like one below 1, and a wrapped current page would clamp to the first page rather than
    // the last.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return value.get<qint64>();
}

}  // namespace

LibraryDataError::LibraryDataError(Kind kind)
    : std::runtime_error(kind == Kind::malformed  ? "malformed library record"
                         : kind == Kind::notJson ? "library index is not JSON"
                                                 : "library record of wrong type"),
      m_kind(kind) {}

QString LibraryDataError::message() const { return m_kind == Kind::malformed ? u"书库记录无效"_s : QString(); }

// Compares plain ASCII ranges, since QChar's own letter and digit tests accept other scripts too.
// "a-1" passes; "a.b", "a/b" and an empty id do not.
bool isValidBookId(QStringView id) {
    if (id.isEmpty()) return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'_' || u == u'-';
        if (!ok) return false;
    }
    return true;
}

// The current page is taken as given, so the caller keeps it within 1..pageCount; only fromJson
// clamps it.
LibraryBook LibraryBook::copyWith(const Changes& changes) const {
    LibraryBook copy = *this;
    if (changes.title) copy.title = *changes.title;
    if (changes.category) copy.category = *changes.category;
    if (changes.currentPage) copy.currentPage = *changes.currentPage;
    if (changes.lastReadAt) copy.lastReadAt = changes.lastReadAt;
    return copy;
}

// OrderedJson keeps the order of insertion, so the order of these assignments is the order of the
// keys in the written object.
OrderedJson LibraryBook::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["id"] = json_util::toStd(id);
    json["title"] = json_util::toStd(title);
    json["category"] = json_util::toStd(category);
    json["pageCount"] = pageCount;
    json["byteSize"] = byteSize;
    json["digest"] = json_util::toStd(digest);
    json["importedAt"] = json_util::toStd(importedAt.toIsoText());
    json["currentPage"] = currentPage;
    json["lastReadAt"] = lastReadAt ? OrderedJson(json_util::toStd(lastReadAt->toIsoText())) : OrderedJson(nullptr);
    return json;
}

LibraryBook LibraryBook::fromJson(const OrderedJson& json) {
    if (!json.is_object()) throw LibraryDataError(DataErrorKind::wrongType);
    LibraryBook book;
    book.id = libraryText(json, "id");
    // Read before the id is judged, so a page count of the wrong type is reported as wrongType
    // even when the id is invalid as well.
    const qint64 pageCount = integer(json, "pageCount");
    // A page count beyond what any PDF holds is as unusable as none.
    if (!isValidBookId(book.id) || pageCount < 1 || pageCount > std::numeric_limits<int>::max())
        throw LibraryDataError(DataErrorKind::malformed);
    book.pageCount = int(pageCount);

    book.title = libraryText(json, "title");
    book.category = libraryText(json, "category");
    book.digest = libraryText(json, "digest");
    book.byteSize = integer(json, "byteSize");
    const std::optional<LocalDateTime> importedAt = LocalDateTime::parse(libraryText(json, "importedAt"));
    if (!importedAt) throw LibraryDataError(DataErrorKind::wrongType);
    book.importedAt = *importedAt;

    // Needs the page count already checked, because std::clamp requires the lower bound not to
    // exceed the upper. With 120 pages, 0 becomes 1 and 500 becomes 120.
    book.currentPage = int(std::clamp<qint64>(integer(json, "currentPage"), 1, book.pageCount));

    // A text that is no date-time makes parse return none, which is stored as never read; a number
    // or another non-text value throws instead.
    const OrderedJson& lastRead = valueAt(json, "lastReadAt");
    if (lastRead.is_string())
        book.lastReadAt = LocalDateTime::parse(json_util::toQt(lastRead.get<std::string>()));
    else if (!lastRead.is_null())
        throw LibraryDataError(DataErrorKind::wrongType);
    return book;
}

}  // namespace qiwu
