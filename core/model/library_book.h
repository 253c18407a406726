// The record of one PDF book of the user's local library, with the JSON
// object under which the library's index file keeps it, and the error of a
// record that cannot be read back.
//
// Thread: a plain value; copies share nothing.
#pragma once

#include "utils/json_types.h"
#include "utils/local_date_time.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace qiwu {

// The library's index or one of its book objects could not be read.
// `malformed` is a record that parses but breaks a rule (an id outside the
// pattern, no pages); its sentence is "书库记录无效". `wrongType` is a value
// of the wrong JSON type, `notJson` a text that is no JSON at all.
class LibraryDataError : public std::runtime_error {
public:
    enum class Kind { wrongType, malformed, notJson };
    explicit LibraryDataError(Kind kind);
    Kind kind() const { return m_kind; }
    // "书库记录无效" for malformed data; empty for a type error.
    QString message() const;

private:
    Kind m_kind;
};

struct LibraryBook {
    QString id;        // one or more of A–Z a–z 0–9 _ -; names the copy and the cover
    QString title;     // from the file name at import
    QString category;  // one of the library's categories
    int pageCount = 1;
    qint64 byteSize = 0;  // of the library's copy
    QString digest;       // SHA-256 of the copy, 64 lower-case hex digits; unique in the library
    LocalDateTime importedAt;
    int currentPage = 1;  // within 1..pageCount
    std::optional<LocalDateTime> lastReadAt;  // none until first read

    friend bool operator==(const LibraryBook&, const LibraryBook&) = default;

    // Arguments of copyWith: a field given replaces its value; one not given
    // keeps it. lastReadAt can be set this way but never cleared.
    struct Changes {
        std::optional<QString> title;
        std::optional<QString> category;
        std::optional<int> currentPage;
        std::optional<LocalDateTime> lastReadAt;
    };
    LibraryBook copyWith(const Changes& changes) const;

    // The book object: "id", "title", "category", "pageCount", "byteSize",
    // "digest", "importedAt", "currentPage", "lastReadAt" in this order;
    // times as LocalDateTime texts, "lastReadAt" null when never read.
    OrderedJson toJson() const;

    // Reads a book object. "currentPage" is clamped into 1..pageCount;
    // "lastReadAt" missing, null or not a date-time reads as never read.
    // Throws LibraryDataError: wrongType for a value of another type (or an
    // "importedAt" that is no date-time), malformed for an id outside the
    // pattern or a page count below 1.
    static LibraryBook fromJson(const OrderedJson& json);
};

// True when `id` is one or more of A–Z, a–z, 0–9, "_" and "-".
bool isValidBookId(QStringView id);

}  // namespace qiwu
