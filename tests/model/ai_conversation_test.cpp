// A chat message's stored form: the keys and their order, what a stored
// object may hold, the round trip to the microsecond, and copyWith's rule
// for the error.
#include "model/ai_conversation.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// The smallest message the tests start from. Status, error, sources and the other fields keep
// their defaults, which plainUserMessage then sees in the stored text. The parsed time is used
// without a check, so the literal must stay a valid one.
AiMessage userMessage() {
    AiMessage m;
    m.id = u"1700000000000000-0"_s;
    m.role = u"user"_s;
    m.content = u"问用神"_s;
    m.createdAt = *LocalDateTime::parse(u"2026-03-01T08:05:09.123"_s);
    return m;
}

// Turns the result of reading into a word that a table row can hold. Only AiMessageFormatError
// counts as "error"; an exception of another type escapes and fails the test, so fromJson has to
// report bad fields with that one type.
QString readError(const QString& json) {
    try {
        (void)AiMessage::fromJson(OrderedJson::parse(json.toStdString()));
    } catch (const AiMessageFormatError&) {
        return u"error"_s;
    }
    return u"ok"_s;
}

}  // namespace

class AiConversationTest : public QObject {
    Q_OBJECT
private slots:
    void plainUserMessage();
    void roundTripKeepsEveryField();
    void reading_data();
    void reading();
    void copyWithClearsTheError();
    void oneBadMessageFailsTheConversation();
};

// Compares the whole text, so the order of the keys counts as well. Unset error, provider, model
// and chartData are written as null and empty sources as [], while an unset image or agentData
// leaves its key out altogether.
void AiConversationTest::plainUserMessage() {
    QCOMPARE(userMessage().toJsonText(),
             uR"({"id":"1700000000000000-0","role":"user","content":"问用神","createdAt":"2026-03-01T08:05:09.123","status":"complete","error":null,"provider":null,"model":null,"chartData":null,"sources":[]})"_s);
}

// Gives the optional fields values other than their defaults, so that a field lost in writing or
// reading makes the final comparison fail.
void AiConversationTest::roundTripKeepsEveryField() {
    AiMessage m = userMessage();
    m.role = u"assistant"_s;
    m.attachedImage = AiImage(QString(32, u'a'));
    // Six decimals replace the three of the base message; a time cut to milliseconds on the way
    // would come back different.
    m.createdAt = *LocalDateTime::parse(u"2026-03-01T08:05:09.123456"_s);
    m.status = AiMessageStatus::failed;
    m.error = u"连接超时，请稍后重试。"_s;
    m.provider = u"deepseek"_s;
    m.model = u"deepseek-flash"_s;
    m.chartData = uR"({"kind":"liuyao"})"_s;
    m.agentData = OrderedJson::parse(R"({"status":"interrupted","messages":[]})");
    KnowledgeSource source;
    source.id = u"zengshan-p3"_s;
    source.book = u"增删卜易"_s;
    source.chapter = u"用神章"_s;
    source.version = u"classics-1"_s;
    source.pages = {KnowledgePage{3, u"用神者"_s, std::nullopt}};
    source.locatorType = u"case_unit"_s;
    m.sources = {source};
    const QString text = m.toJsonText();
    // Also fixes the place of the image's key, directly before createdAt.
    QVERIFY(text.contains(uR"("imageId":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","createdAt":"2026-03-01T08:05:09.123456")"_s));
    const AiMessage back = AiMessage::fromJson(OrderedJson::parse(text.toStdString()));
    QCOMPARE(back, m);
    QCOMPARE(back.createdAt.clockMicros(), m.createdAt.clockMicros());
}

void AiConversationTest::reading_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("outcome");
    // Holds the required fields except the status, without the outer braces, so each row adds its
    // own ending and closes the object.
    const QString head = uR"("id":"a","role":"user","content":"","createdAt":"2026-03-01T08:00:00.000")"_s;
    QTest::newRow("minimal") << u"{"_s + head + uR"(,"status":"streaming"})"_s << u"ok"_s;
    // Reading is lenient with some fields and strict with others: an imageId or agentData of the
    // wrong type is treated as absent, but a wrong type in error or sources rejects the whole
    // message.
    QTest::newRow("image id not a text is no image") << u"{"_s + head + uR"(,"status":"complete","imageId":5})"_s
                                                     << u"ok"_s;
    QTest::newRow("agent data not a map is none") << u"{"_s + head + uR"(,"status":"complete","agentData":[1]})"_s
                                                  << u"ok"_s;
    QTest::newRow("unknown status") << u"{"_s + head + uR"(,"status":"done"})"_s << u"error"_s;
    QTest::newRow("missing id") << uR"({"role":"user","content":"","createdAt":"2026-03-01T08:00:00","status":"complete"})"_s
                                << u"error"_s;
    QTest::newRow("time that is not one") << uR"({"id":"a","role":"user","content":"","createdAt":"昨天","status":"complete"})"_s
                                          << u"error"_s;
    QTest::newRow("error not a text") << u"{"_s + head + uR"(,"status":"failed","error":5})"_s << u"error"_s;
    QTest::newRow("sources not a list") << u"{"_s + head + uR"(,"status":"complete","sources":{}})"_s << u"error"_s;
    QTest::newRow("source not an object") << u"{"_s + head + uR"(,"status":"complete","sources":[1]})"_s << u"error"_s;
    QTest::newRow("source missing its book") << u"{"_s + head + uR"(,"status":"complete","sources":[{"id":"x"}]})"_s
                                             << u"error"_s;
}

void AiConversationTest::reading() {
    QFETCH(QString, json);
    QFETCH(QString, outcome);
    QCOMPARE(readError(json), outcome);
    // The rows that expect an error stop here, because reading them again would throw outside the
    // helper's catch.
    if (outcome != u"ok") return;
    const AiMessage m = AiMessage::fromJson(OrderedJson::parse(json.toStdString()));
    // None of the accepted rows holds a usable image, agent data or source, so the wrongly typed
    // values must have been dropped and not kept in some form.
    QVERIFY(!m.attachedImage);
    QVERIFY(!m.agentData);
    QVERIFY(m.sources.isEmpty());
}

void AiConversationTest::copyWithClearsTheError() {
    AiMessage failed = userMessage();
    failed.status = AiMessageStatus::failed;
    failed.error = u"回复未完整生成，请重试。"_s;
    failed.chartData = u"{}"_s;
    // Fields not named in the braces keep their old value, as chartData and content show. The
    // error is the exception: it is dropped unless the call gives one, so a status change does not
    // carry an old failure along.
    const AiMessage stopped = failed.copyWith({.status = AiMessageStatus::stopped});
    QCOMPARE(stopped.status, AiMessageStatus::stopped);
    QVERIFY(!stopped.error);
    QCOMPARE(stopped.chartData, failed.chartData);
    QCOMPARE(stopped.content, failed.content);
    QCOMPARE(failed.copyWith({.error = u"x"_s}).error, std::optional<QString>(u"x"_s));
}

void AiConversationTest::oneBadMessageFailsTheConversation() {
    AiConversation c;
    c.messagesJson = {userMessage().toJsonText(), u"{not json"_s};
    // The stored texts are parsed when messages() is called, and one broken entry fails the call
    // instead of being skipped. Text that is not JSON at all must also arrive as
    // AiMessageFormatError, not as the parser's own exception.
    QVERIFY_THROWS_EXCEPTION(AiMessageFormatError, c.messages());
    c.messagesJson.removeLast();
    // With the broken entry gone the same object can be read again, so the earlier failure leaves
    // nothing behind.
    QCOMPARE(c.messages().size(), 1);
}

QIWU_TEST_GUILESS_MAIN(AiConversationTest)
#include "ai_conversation_test.moc"
