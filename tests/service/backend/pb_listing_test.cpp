// Reading the backend's answers that do not read whole: what is read of each
// record, and the answers that are refused.
#include "service/backend/pb_listing.h"

#include <QtTest>
#include <string>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

std::string nested(int levels) { return std::string(size_t(levels), '[') + "0" + std::string(size_t(levels), ']'); }

QByteArray page(const std::string& items, const std::string& extra = {}) {
    return QByteArray::fromStdString(R"({"page":1,"perPage":1000)" + extra + R"(,"items":[)" + items + "]}");
}

// A record's id, the fields left out and mended, and its summary.
QString described(const PbListedRecord& r) {
    return json_util::textAt(r.record, "id") + u'|' + r.droppedFields.join(u',') + u'|' + r.repairedFields.join(u',') +
           u'|' + json_util::textAt(r.record, "summary");
}

}  // namespace

class PbListingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsWhatItCanOfEachRecord_data();
    void readsWhatItCanOfEachRecord();
    void readsOneRecordAsARecordOfAPage();
    void filterForTheNextPageHoldsTheIdAsText_data();
    void filterForTheNextPageHoldsTheIdAsText();
};

void PbListingTest::readsWhatItCanOfEachRecord_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("records");  // described(); empty when the page is refused

    const std::string a = R"({"id":"a","summary":"甲"})";
    const std::string c = R"({"id":"c"})";
    QTest::newRow("sound page") << page(a + "," + c) << QStringList{u"a|||甲"_s, u"c|||"_s};
    // A record takes 1 level and the page 2 more: a record of exactly the
    // limit is read whole although the page is deeper than it.
    QTest::newRow("record at the limit") << page(a + R"(,{"id":"b","editedAt":)" + nested(255) + "}," + c)
                                         << QStringList{u"a|||甲"_s, u"b|||"_s, u"c|||"_s};
    QTest::newRow("edit times 300 deep") << page(a + R"(,{"id":"b","editedAt":)" + nested(300) + R"(,"summary":"乙"},)" + c)
                                         << QStringList{u"a|||甲"_s, u"b|editedAt||乙"_s, u"c|||"_s};
    QTest::newRow("record 300 deep, no object") << page(a + "," + nested(300) + "," + c)
                                                << QStringList{u"a|||甲"_s, u"|||"_s, u"c|||"_s};
    // Both halves of a character stay, and so does an escaped backslash
    // followed by "ud800", which is text and no escape at all.
    QTest::newRow("half characters")
        << page(R"({"id":"a","summary":"前\ud800后"},{"id":"b","summary":"\udc00"},)"
                R"({"id":"c","summary":"\ud83d\ude00\\ud800"},{"id":"d","tags":"\ud83d"})")
        << QStringList{u"a||summary|前\uFFFD后"_s, u"b||summary|\uFFFD"_s, u"c|||\U0001F600\\ud800"_s, u"d||tags|"_s};
    QTest::newRow("half a character beside a deep record")
        << page(R"({"id":"a","summary":"\\ud800\ud800"},{"id":"b","x":)" + nested(300) + "}")
        << QStringList{u"a||summary|\\ud800\uFFFD"_s, u"b|x||"_s};

    // JSON sets no bound on a number, a double does: PocketBase keeps a JSON
    // field's text as it was sent and lists it so. Only the member holding
    // such a number goes, whatever the record's other faults.
    const std::string digits400 = "1" + std::string(400, '0');
    for (const std::string& number : {std::string("1e999"), std::string("-1e999"), std::string("1E+400"), digits400}) {
        QTest::newRow(("edit time " + number.substr(0, 8)).c_str())
            << page(a + R"(,{"id":"b","editedAt":{"question":)" + number + R"(},"summary":"乙"},)" + c)
            << QStringList{u"a|||甲"_s, u"b|editedAt||乙"_s, u"c|||"_s};
    }
    QTest::newRow("number past a double beside half a character and a deep record")
        << page(R"({"id":"a","summary":"\ud800"},{"id":"b","editedAt":[-1e999],"summary":"\ud800"},)"
                R"({"id":"c","x":)" + nested(300) + "}")
        << QStringList{u"a||summary|\uFFFD"_s, u"b|editedAt|summary|\uFFFD"_s, u"c|x||"_s};
    QTest::newRow("summary past a double") << page(a + R"(,{"id":"b","summary":1e999})")
                                           << QStringList{u"a|||甲"_s, u"b|summary||"_s};
    // Another backend may send bytes that are no UTF-8: the text holding
    // them goes, as a value that does not read.
    QTest::newRow("text not UTF-8") << page(a + ",{\"id\":\"b\",\"summary\":\"\xff\"}")
                                    << QStringList{u"a|||甲"_s, u"b|summary||"_s};

    // Anything but the records is read as a whole page is.
    QTest::newRow("too deep outside the records") << page(a, R"(,"extra":)" + nested(300)) << QStringList();
    QTest::newRow("deep without a page") << QByteArray::fromStdString(nested(200000)) << QStringList();
    QTest::newRow("truncated") << page(a + R"(,{"id":"b","editedAt":)" + nested(300)).chopped(3) << QStringList();
    QTest::newRow("number past a double outside the records") << page(a, R"(,"totalItems":1e999)") << QStringList();
    // What is not JSON at all is no page, numbers included.
    for (const char* bad : {"1e", "01", "-", "1.", ".5", "+1", "tru", "\"\\x\""})
        QTest::newRow((std::string("not JSON ") + bad).c_str())
            << page(a + R"(,{"id":"b","x":)" + bad + "}") << QStringList();
    QTest::newRow("items no array") << QByteArray::fromStdString(R"({"perPage":1000,"items":{"a":)" + nested(300) + "}}")
                                    << QStringList();
}

void PbListingTest::readsWhatItCanOfEachRecord() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, records);
    const std::optional<PbListingPage> read = readListingPage(body);
    QCOMPARE(read.has_value(), !records.isEmpty());
    if (!read) return;
    QCOMPARE(read->perPage, qint64(1000));
    QStringList seen;
    for (const PbListedRecord& r : read->records) {
        seen << described(r);
        QVERIFY(!json_util::nestsDeeperThan(r.record));
    }
    QCOMPARE(seen, records);
}

void PbListingTest::readsOneRecordAsARecordOfAPage() {
    const std::optional<PbListedRecord> deep =
        readRecordAnswer(QByteArray::fromStdString(R"({"id":"b","summary":"乙","editedAt":)" + nested(300) + "}"));
    QVERIFY(deep);
    QCOMPARE(described(*deep), u"b|editedAt||乙"_s);
    const std::optional<PbListedRecord> half = readRecordAnswer(R"({"id":"b","summary":"乙\\ud800\udbff"})");
    QVERIFY(half);
    QCOMPARE(described(*half), u"b||summary|乙\\ud800\uFFFD"_s);
    const std::optional<PbListedRecord> large = readRecordAnswer(R"({"id":"b","summary":"乙","editedAt":{"tags":1e999}})");
    QVERIFY(large);
    QCOMPARE(described(*large), u"b|editedAt||乙"_s);
    QVERIFY(!readRecordAnswer(QByteArray::fromStdString(R"({"id":"b","editedAt":)" + nested(300))));
}

// The id a listing's next page starts after comes from the backend's answer:
// it stands in the filter as a quoted text, or not at all.
void PbListingTest::filterForTheNextPageHoldsTheIdAsText_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("filter");  // empty: refused
    QTest::newRow("drawn by PocketBase") << u"abcdefghij01234"_s << u"id>\"abcdefghij01234\""_s;
    // PocketBase takes ids like these from a client that chooses its own.
    QTest::newRow("capitals") << u"ABCDEFGHIJKLMNO"_s << u"id>\"ABCDEFGHIJKLMNO\""_s;
    QTest::newRow("query characters") << u"abc+def%20(ij)="_s << u"id>\"abc+def%20(ij)=\""_s;
    // PocketBase takes these too, and its own filter and order hold them.
    for (const char16_t c : {u'\u00A0', u'\u3000', u'\u2028', u'\u0001', u'\uFFFD'}) {
        const QString id = u"abcdefghijk"_s + QChar(c);
        const QString padded = id + QString(15 - id.toUtf8().size(), u'x');
        QTest::addRow("U+%04X", unsigned(c)) << padded << u"id>\""_s + padded + u'"';
    }
    QTest::newRow("outside the BMP") << u"abcdefghijk\U0001F600"_s << u"id>\"abcdefghijk\U0001F600\""_s;
    QTest::newRow("other quote") << u"abc'||id!='wxyz"_s << u"id>\"abc'||id!='wxyz\""_s;
    QTest::newRow("white space") << u"abc def ghijklm"_s << u"id>\"abc def ghijklm\""_s;
    // What could end the quoted text: its quote, the escape before one, and
    // NUL, which PocketBase's filter reads as the end of the whole filter.
    QTest::newRow("ends the text") << uR"(abc"||id!="xyz)"_s << QString();
    QTest::newRow("backslash") << u"abcdefghijklmn\\"_s << QString();
    QTest::newRow("NUL") << u"abcdefghijklmn"_s + QChar(0) << QString();
    // Written as UTF-8 it would name another id ("?" in its place).
    QTest::newRow("half a character") << u"abcdefghijklmn"_s + QChar(0xD800) << QString();
    QTest::newRow("14 characters") << u"abcdefghijklmn"_s << QString();
    QTest::newRow("15 characters, 16 bytes") << u"abcdéfghijklmno"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void PbListingTest::filterForTheNextPageHoldsTheIdAsText() {
    QFETCH(QString, id);
    QFETCH(QString, filter);
    QCOMPARE(idsAfterFilter(id).value_or(QString()), filter);
}

QIWU_TEST_GUILESS_MAIN(PbListingTest)
#include "pb_listing_test.moc"
