// The evidence records of knowledge retrieval and the JSON under which an
// assistant message stores them.
#include "model/ai_knowledge.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

// Each test works on values in memory, so the cases share no state and may run in any order.
class AiKnowledgeRecordTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writesKeysInOrder();
    void missingLocatorReadsAsPdfPage();
    void readRules_data();
    void readRules();
};

// Comparing the dumped text, not parsed values, is what pins the key order. Page 12 has a start
// offset and writes 340; page 13 has none, and its key is left out instead of being written as
// null.
void AiKnowledgeRecordTest::writesKeysInOrder() {
    KnowledgeSource source{u"b1-p12"_s, u"增删卜易"_s, u"用神章第八"_s, u"v1"_s,
                           {{12, u"用神"_s, 340}, {13, u"元神"_s, std::nullopt}}, u"case_unit"_s};
    QCOMPARE(QString::fromStdString(json_util::compactDump(source.toJson())),
             uR"({"id":"b1-p12","book":"增删卜易","chapter":"用神章第八","version":"v1","locatorType":"case_unit",)"
             uR"("pages":[{"number":12,"text":"用神","startOffset":340},{"number":13,"text":"元神"}]})"_s);
    // The way back has to restore the absent offset of page 13 and keep a locator other than the
    // default.
    QCOMPARE(KnowledgeSource::fromJson(source.toJson()), source);
}

void AiKnowledgeRecordTest::missingLocatorReadsAsPdfPage() {
    // The object lacks locatorType and carries a bookId that the record does not write, so an
    // unknown key must not stop the read.
    const KnowledgeSource source = KnowledgeSource::fromJson(OrderedJson::parse(
        R"({"id":"b1-p3","book":"书","chapter":"章","version":"v","pages":[],"bookId":"b1"})"));
    QCOMPARE(source.locatorType, u"pdf_page"_s);
    // The default becomes part of the record: writing it again puts out the key that the input
    // lacked.
    QCOMPARE(source.toJson()["locatorType"], "pdf_page");
}

void AiKnowledgeRecordTest::readRules_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("reads");

    // Supplies four valid text fields so that a row varies only what it tests. The extra text
    // lands right after the pages value, so it has to begin with a comma.
    const auto source = [](const char* pages, const char* extra = "") {
        return QString::fromUtf8(QByteArray(R"({"id":"b1-p3","book":"书","chapter":"章","version":"v","pages":)") +
                                 pages + extra + "}");
    };
    // Null counts as absent for these two optional keys.
    QTest::newRow("null start offset and locator") << source(R"([{"number":3,"text":"a","startOffset":null}])",
                                                             R"(,"locatorType":null)")
                                                   << true;
    QTest::newRow("no pages key") << uR"({"id":"b1-p3","book":"书","chapter":"章","version":"v"})"_s << false;
    QTest::newRow("pages not an array") << source(R"({})") << false;
    QTest::newRow("a page not an object") << source(R"([3])") << false;
    // The number 3.0 parses as a floating-point value, so it is refused although it equals 3.
    QTest::newRow("page number as a real") << source(R"([{"number":3.0,"text":"a"}])") << false;
    QTest::newRow("page text missing") << source(R"([{"number":3}])") << false;
    QTest::newRow("start offset as text") << source(R"([{"number":3,"text":"a","startOffset":"0"}])") << false;
    QTest::newRow("locator as a number") << source(R"([])", R"(,"locatorType":1)") << false;
    QTest::newRow("version as a number")
        << uR"({"id":"b1-p3","book":"书","chapter":"章","version":2,"pages":[]})"_s << false;
}

void AiKnowledgeRecordTest::readRules() {
    QFETCH(QString, json);
    QFETCH(bool, reads);
    // Parsing stays outside the exception check: a row must be valid JSON, and the refusal has to
    // come from fromJson.
    const OrderedJson value = OrderedJson::parse(json.toStdString());
    if (reads) {
        const KnowledgeSource source = KnowledgeSource::fromJson(value);
        // These checks fit the one row that reads, with a single page, no offset and the default
        // locator; another passing row would need the same shape.
        QCOMPARE(source.pages.size(), 1);
        QVERIFY(!source.pages[0].startOffset);
        QCOMPARE(source.locatorType, u"pdf_page"_s);
        QCOMPARE(source.pages[0].toJson().size(), size_t(2));  // only "number" and "text"
    } else {
        QVERIFY_THROWS_EXCEPTION(KnowledgeRecordError, KnowledgeSource::fromJson(value));
    }
}

QIWU_TEST_GUILESS_MAIN(AiKnowledgeRecordTest)
#include "ai_knowledge_test.moc"
