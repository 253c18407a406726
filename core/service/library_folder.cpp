/*
 * Keeps the library on disk as one JSON index plus a PDF copy and a cover per book id, all in one
 * folder. The index decides what belongs there: clean() deletes copies and covers that no listed
 * book names. A new index is written under a pending name, flushed, and only then renamed over the
 * old one, so an interrupted write leaves the old index readable. Copying and hashing go through a
 * fixed buffer, so memory use does not grow with the size of a PDF.
 */
#include "service/library_folder.h"

#include "platform/diagnostic_platform.h"
#include "service/library_errors.h"
#include "utils/json_util.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cstdio>
#endif

using namespace Qt::Literals::StringLiterals;

namespace qiwu::library_folder {
namespace {

using Step = LibraryFileError::Step;

// 1 << 20 is 1,048,576 bytes, the most that a copy or a digest holds in memory at a time.
constexpr qint64 kChunkBytes = 1 << 20;
constexpr qint64 kHeaderBytes = 1024;

// Being noreturn, it can end a branch without a return after it. Open QFile objects are closed as
// the exception leaves their scope.
[[noreturn]] void fail(Step step) { throw LibraryFileError(step); }

// One entry that is not a string refuses the whole list. An empty array is accepted, and
// decodeIndex then adds the default category.
QStringList readCategoryNames(const OrderedJson& json) {
    if (!json.is_array()) throw LibraryDataError(LibraryDataError::Kind::wrongType);
    QStringList names;
    for (const OrderedJson& item : json) {
        if (!item.is_string()) throw LibraryDataError(LibraryDataError::Kind::wrongType);
        names << json_util::toQt(item.get<std::string>());
    }
    return names;
}

}  // namespace

QString pathIn(const QString& folder, QStringView name) { return folder + u'/' + name.toString(); }
QString copyName(const QString& id) { return id + u".pdf"_s; }
// Both pending names end in ".pending", the suffix clean() removes, so an unfinished file cannot
// pass for a book's copy or cover.
QString copyPendingName(const QString& id) { return id + u".pending"_s; }
QString coverName(const QString& id) { return id + u".cover.png"_s; }
QString coverPendingName(const QString& id) { return id + u".cover.pending"_s; }

QStringList initialCategories() { return {u"六爻"_s, u"八字"_s, kDefaultCategory.toString()}; }

QByteArray encodeIndex(const Contents& contents) {
    OrderedJson json = OrderedJson::object();
    // Must stay equal to the number decodeIndex accepts, or the library could not read back its
    // own index.
    json["version"] = 1;
    OrderedJson categories = OrderedJson::array();
    for (const QString& name : contents.categories) categories.push_back(json_util::toStd(name));
    json["categories"] = std::move(categories);
    OrderedJson books = OrderedJson::array();
    for (const LibraryBook& book : contents.books) books.push_back(book.toJson());
    json["books"] = std::move(books);
    return QByteArray::fromStdString(json_util::compactDump(json));
}

Contents decodeIndex(const QByteArray& text) {
    const OrderedJson json = json_util::parseOrDiscard(text);
    if (json.is_discarded()) throw LibraryDataError(LibraryDataError::Kind::notJson);
    if (!json.is_object()) throw LibraryDataError(LibraryDataError::Kind::wrongType);
    const OrderedJson& version = json_util::valueAt(json, "version");
    // Checked before books and categories, so an index with another layout is reported as an
    // unknown format and not as damaged data.
    if (!version.is_number() || version != 1) throw LibraryException::unknownFormat();

    Contents contents;
    const OrderedJson& books = json_util::valueAt(json, "books");
    if (!books.is_array()) throw LibraryDataError(LibraryDataError::Kind::wrongType);
    // An exception from one book ends the whole decoding. Skipping that book instead would leave
    // it out of the list, and clean() would then delete its files.
    for (const OrderedJson& book : books) contents.books << LibraryBook::fromJson(book);

    // The order of the add calls fixes the order of the result. Saved 八字, 六爻, 八字 and one book in
    // 紫微 give 八字, 六爻, 其它, 紫微.
    QSet<QString> seen;
    auto add = [&](const QString& name) {
        if (seen.contains(name)) return;
        seen.insert(name);
        contents.categories << name;
    };
    for (const QString& name : readCategoryNames(json_util::valueAt(json, "categories"))) add(name);
    add(kDefaultCategory.toString());
    for (const LibraryBook& book : contents.books) add(book.category);
    return contents;
}

bool replaceFile(const QString& from, const QString& to) {
#if defined(Q_OS_WIN)
    // Without the replace flag the move fails when the target exists; write-through makes the call
    // return only once the move is on disk. The converted path strings are temporaries that live
    // until the call has ended.
    return MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    // rename(2) replaces an existing target in one step.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

// mkpath also succeeds when the folder is already there, so repeated calls do no harm.
void ensureFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) fail(Step::createFolder);
}

std::optional<Contents> readIndex(const QString& folder) {
    QFile file(pathIn(folder, kIndexName));
    // A missing index is a normal state and gives no value, while one that cannot be read throws.
    // A caller can thus tell a new library from an unreadable one.
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) fail(Step::read);
    const QByteArray text = file.readAll();
    // readAll returns whatever it got and has no failure value of its own, so only error() shows
    // that the text may be cut short.
    if (file.error() != QFileDevice::NoError) fail(Step::read);
    return decodeIndex(text);
}

void writeIndex(const QString& folder, const Contents& contents, const ReplaceFile& replace) {
    const QString pending = pathIn(folder, kIndexPendingName);
    try {
        // Flushing comes before the rename; otherwise a crash could leave the final name on data
        // that never reached the disk.
        writeFileFlushed(pending, encodeIndex(contents));
        if (!replace(pending, pathIn(folder, kIndexName))) fail(Step::rename);
    } catch (...) {
        // The result is ignored because the original error matters more, and clean() removes a
        // leftover later.
        QFile::remove(pending);
        throw;
    }
}

// Pass the complete book list of an index that was read: with an empty list, every ".pdf" and
// ".cover.png" file in the folder is deleted.
void clean(const QString& folder, const QList<LibraryBook>& books) {
    QSet<QString> keep;
    for (const LibraryBook& book : books) {
        keep.insert(copyName(book.id));
        keep.insert(coverName(book.id));
    }
    // Hidden and system files must be asked for, or leftovers with those attributes would stay
    // unnoticed. The listing is complete before the first removal.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // Pending files go even when their id belongs to a listed book, so this must not run while
        // a copy or an index write is under way.
        const bool leftover = name.endsWith(u".pending"_s);
        const bool unnamed = (name.endsWith(u".pdf"_s) || name.endsWith(u".cover.png"_s)) && !keep.contains(name);
        if (leftover || unnamed) QFile::remove(entry.filePath());
    }
}

void copyStreamed(const QString& from, const QString& to) {
    // Only a regular file (or a link to one) is read: opening a pipe named
    // x.pdf blocks until someone writes to it, and a device such as
    // /dev/zero never ends. Checked before the open, which is what blocks.
    const QFileInfo source(from);
    // A missing source passes this check and fails at the open below, with the same step.
    if (source.exists() && !source.isFile()) fail(Step::copy);
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) fail(Step::copy);
    // The copy takes the size the file had when it was opened and no more,
    // so a file that keeps growing under it cannot fill the disk.
    const qint64 size = in.size();
    QFile out(to);
    // NewOnly makes the open fail when the target exists, so a copy never overwrites another file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) fail(Step::copy);
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 n = in.read(chunk.data(), kChunkBytes);
        if (n < 0) fail(Step::copy);
        if (n == 0) break;
        copied += n;
        // Tested before the write, so the surplus piece is not stored. With a size of 1,500,000,
        // full reads bring 1,048,576 and then 451,424 bytes; anything beyond that fails the copy.
        if (copied > size) fail(Step::copy);
        if (out.write(chunk.constData(), n) != n) fail(Step::copy);
    }
    // The copy is on disk before any index names it.
    if (!diagnostic_platform::flushToDisk(out)) fail(Step::flush);
}

bool hasPdfHeader(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(Step::read);
    const QByteArray head = file.read(kHeaderBytes);
    // The marker may stand anywhere in these bytes, not just at the start. An empty file gives
    // false.
    return head.contains("%PDF-");
}

QString sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(Step::read);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), kChunkBytes);
        if (n < 0) fail(Step::read);
        if (n == 0) break;
        // Only the n bytes just read count; the rest of the buffer holds older or unset bytes that
        // would spoil the digest.
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

void writeFileFlushed(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Truncate lets a leftover pending file be written over, where copyStreamed would refuse.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(Step::write);
    if (file.write(bytes) != bytes.size()) fail(Step::write);
    if (!diagnostic_platform::flushToDisk(file)) fail(Step::flush);
}

// A file that is already gone counts as success, so a removal can be repeated.
bool removeIfExists(const QString& path) { return !QFileInfo::exists(path) || QFile::remove(path); }

// Micros 1714545000000000 and random value 255 give "1714545000000000_ff". The random part
// separates ids made in the same microsecond, and the characters used are all valid in file names.
QString makeBookId(qint64 utcMicros) {
    return QString::number(utcMicros) + u'_' + QString::number(QRandomGenerator::system()->generate(), 16);
}

}  // namespace qiwu::library_folder
