// The book record of the local library and its JSON object in the index.
#include "model/library_book.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Parses the text anew on each call, so a test may change its copy freely. The keys stand in the
// order in which the record writes them.
OrderedJson bookJson() {
    return OrderedJson::parse(R"({"id":"1700000000000000_ab12","title":"周易","category":"六爻","pageCount":10,
        "byteSize":2048,"digest":"00ff","importedAt":"2024-03-01T08:05:09.123456","currentPage":3,
        "lastReadAt":"2024-03-02T10:00:00.000"})");
}

}  // namespace

class LibraryBookTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTripKeepsMicroseconds();
    void writesKeysInFieldOrder();
    void readRules_data();
    void readRules();
    void copyWithKeepsUnnamedFields();
};

void LibraryBookTest::roundTripKeepsMicroseconds() {
    const LibraryBook book = LibraryBook::fromJson(bookJson());
    // The import time has six decimal digits. A QDateTime holds milliseconds and would shorten
    // .123456 to .123, so this comparison guards the finer type.
    QCOMPARE(book.importedAt.toIsoText(), u"2024-03-01T08:05:09.123456"_s);
    QCOMPARE(LibraryBook::fromJson(book.toJson()), book);
    // Also covers the last-read time, whose three digits .000 must come back as three and not grow
    // to six.
    QCOMPARE(book.toJson(), bookJson());

    LibraryBook unread = book;
    // An absent time has to survive the round trip as absent.
    unread.lastReadAt.reset();
    QCOMPARE(LibraryBook::fromJson(unread.toJson()), unread);
}

void LibraryBookTest::writesKeysInFieldOrder() {
    LibraryBook book = LibraryBook::fromJson(bookJson());
    // With the time removed the key must still appear, holding null. The text comparison also
    // fixes the order of the keys.
    book.lastReadAt.reset();
    QCOMPARE(QString::fromStdString(json_util::compactDump(book.toJson())),
             uR"({"id":"1700000000000000_ab12","title":"周易","category":"六爻","pageCount":10,"byteSize":2048,)"
             uR"("digest":"00ff","importedAt":"2024-03-01T08:05:09.123456","currentPage":3,"lastReadAt":null})"_s);
}

// Each row replaces or removes one key of the valid book. The last two columns matter only for
// rows that read; rows that fail fill them with 0 and false.
void LibraryBookTest::readRules_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");  // JSON text; empty removes the key
    QTest::addColumn<int>("failure");    // -1 reads, else the LibraryDataError kind
    QTest::addColumn<int>("currentPage");
    QTest::addColumn<bool>("read");      // has a last-read time

    // Any value from 0 upward stands for an error kind, so success takes -1.
    const int ok = -1;
    const int wrongType = int(LibraryDataError::Kind::wrongType);
    const int malformed = int(LibraryDataError::Kind::malformed);
    QTest::newRow("as written") << u"title"_s << uR"("周易")"_s << ok << 3 << true;
    // A value of the right type with unusable content is malformed, whereas a wrong type or a
    // missing required key counts as wrongType.
    QTest::newRow("id with a space") << u"id"_s << uR"("a b")"_s << malformed << 0 << false;
    QTest::newRow("empty id") << u"id"_s << uR"("")"_s << malformed << 0 << false;
    QTest::newRow("no pages") << u"pageCount"_s << u"0"_s << malformed << 0 << false;
    QTest::newRow("id not text") << u"id"_s << u"7"_s << wrongType << 0 << false;
    QTest::newRow("page count as real") << u"pageCount"_s << u"10.0"_s << wrongType << 0 << false;
    QTest::newRow("title missing") << u"title"_s << QString() << wrongType << 0 << false;
    // An import time that is not a date is refused, unlike the last-read time further down.
    QTest::newRow("import time no date") << u"importedAt"_s << uR"("soon")"_s << wrongType << 0 << false;
    // The current page is moved into the range from 1 to the page count instead of being refused:
    // with 10 pages, 0 becomes 1 and 11 becomes 10.
    QTest::newRow("current page 0 reads as 1") << u"currentPage"_s << u"0"_s << ok << 1 << true;
    QTest::newRow("current page past the end reads as last") << u"currentPage"_s << u"11"_s << ok << 10 << true;
    QTest::newRow("current page missing") << u"currentPage"_s << QString() << wrongType << 0 << false;
    QTest::newRow("never read: missing") << u"lastReadAt"_s << QString() << ok << 3 << false;
    QTest::newRow("never read: null") << u"lastReadAt"_s << u"null"_s << ok << 3 << false;
    // Text that is no date reads as never read, but a number in the same place, in the next row,
    // is still an error.
    QTest::newRow("never read: no date") << u"lastReadAt"_s << uR"("someday")"_s << ok << 3 << false;
    QTest::newRow("last read as number") << u"lastReadAt"_s << u"5"_s << wrongType << 0 << false;
}

void LibraryBookTest::readRules() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, failure);
    QFETCH(int, currentPage);
    QFETCH(bool, read);

    OrderedJson json = bookJson();
    // An empty column removes the key. A row that wants an empty JSON text passes two quotation
    // marks, which is not an empty string.
    if (value.isEmpty())
        json.erase(key.toStdString());
    else
        json[key.toStdString()] = OrderedJson::parse(value.toStdString());

    if (failure >= 0) {
        // Caught by hand because both the kind and the message are examined. QFAIL returns from
        // the test, so a read that wrongly succeeds does not run on.
        try {
            LibraryBook::fromJson(json);
            QFAIL("read a record it should refuse");
        } catch (const LibraryDataError& e) {
            QCOMPARE(int(e.kind()), failure);
            // Only the malformed kind carries a message; for wrongType it has to be empty.
            QCOMPARE(e.message(), failure == int(LibraryDataError::Kind::malformed) ? u"书库记录无效"_s : QString());
        }
        return;
    }
    const LibraryBook book = LibraryBook::fromJson(json);
    QCOMPARE(book.currentPage, currentPage);
    QCOMPARE(book.lastReadAt.has_value(), read);
    // Whether the time was missing, null or unreadable, the record writes it back as null.
    if (!read) QCOMPARE(book.toJson()["lastReadAt"], OrderedJson(nullptr));
}

void LibraryBookTest::copyWithKeepsUnnamedFields() {
    const LibraryBook book = LibraryBook::fromJson(bookJson());
    const LibraryBook moved = book.copyWith({.category = u"八字"_s});
    // The expected book is made by plain assignment, so the comparison shows that copyWith changed
    // the category and nothing else.
    LibraryBook expected = book;
    expected.category = u"八字"_s;
    QCOMPARE(moved, expected);
    // An absent time keeps the old one: it can be set, never cleared, this way.
    QCOMPARE(book.copyWith({.lastReadAt = std::nullopt}).lastReadAt, book.lastReadAt);
}

QIWU_TEST_GUILESS_MAIN(LibraryBookTest)
#include "library_book_test.moc"
