// The files of the book library's folder and the blocking steps on them: the
// index file and its crash-safe replacement, the cleaning at load, the
// streamed copy, header check and digest of an import, and book ids.
// LocalBookLibrary runs these on a worker, one operation at a time; nothing
// else touches the folder.
//
// Thread: any; the functions share no state. Failures of the file system are
// LibraryFileError; of the index's content, LibraryDataError or
// LibraryException (unknownFormat).
#pragma once

#include "model/library_book.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace qiwu::library_folder {

inline constexpr QStringView kFolderName = u"pdf_library";
inline constexpr QStringView kIndexName = u"index.json";
inline constexpr QStringView kIndexPendingName = u"index.pending";
inline constexpr QStringView kDefaultCategory = u"其它";
// The word of the page's filter that shows every category; never a category.
inline constexpr QStringView kAllCategories = u"全部";

// The folder's path, "/" and the name.
QString pathIn(const QString& folder, QStringView name);
QString copyName(const QString& id);          // id + ".pdf"
QString copyPendingName(const QString& id);   // id + ".pending"
QString coverName(const QString& id);         // id + ".cover.png"
QString coverPendingName(const QString& id);  // id + ".cover.pending"

// The categories of a library that has no index file yet.
QStringList initialCategories();

struct Contents {
    QList<LibraryBook> books;
    QStringList categories;
    friend bool operator==(const Contents&, const Contents&) = default;
};

// The index text: {"version":1,"categories":[…],"books":[…]} in UTF-8,
// without indentation.
QByteArray encodeIndex(const Contents& contents);
// Reads an index text. Its categories are the saved ones in their order (a
// repeated name at its first place), then "其它" when missing, then each
// book's category that is still missing, in book order.
// Throws LibraryException unknownFormat when "version" is not 1, and
// LibraryDataError for text that is no JSON object of this form or a book
// that cannot be read.
Contents decodeIndex(const QByteArray& text);

// Replaces `to` with `from` in one step (also over an existing file).
// Returns false when the file system refused.
using ReplaceFile = std::function<bool(const QString& from, const QString& to)>;
bool replaceFile(const QString& from, const QString& to);

// Creates the folder with any missing parents.
void ensureFolder(const QString& folder);
// The index of the folder, or none when it has no "index.json".
std::optional<Contents> readIndex(const QString& folder);
// Writes "index.pending", puts it on disk and renames it over "index.json"
// with `replace`. On failure "index.json" is as it was, and the pending file
// is removed where that is possible.
void writeIndex(const QString& folder, const Contents& contents, const ReplaceFile& replace);
// Removes every "*.pending" file, and every "*.pdf" and "*.cover.png" file
// that no book of `books` names. Other entries, and folders, stay. A file that
// cannot be removed is left for the next load.
void clean(const QString& folder, const QList<LibraryBook>& books);

// Copies `from` to `to` (created anew) in pieces and puts the copy on disk.
// Fails with LibraryFileError copy for anything but a regular file (a pipe,
// a device, a link to one), and for a file that grows while it is copied.
void copyStreamed(const QString& from, const QString& to);
// True when the first 1024 bytes of the file hold "%PDF-".
bool hasPdfHeader(const QString& path);
// SHA-256 of the file's bytes, read in pieces, as 64 lower-case hex digits.
QString sha256OfFile(const QString& path);
// Writes `bytes` to `path`, created anew, and puts them on disk.
void writeFileFlushed(const QString& path, const QByteArray& bytes);
// Removes the file if it exists; false when it exists and stays.
bool removeIfExists(const QString& path);

// A new book id: microseconds since 1970-01-01 UTC in decimal, "_", a secure
// random 32-bit number in lower-case hex without leading zeros.
QString makeBookId(qint64 utcMicros);

}  // namespace qiwu::library_folder
