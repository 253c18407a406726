// The case a chat is bound to: keys of saved and unsaved cases across
// accounts and databases, the chart that goes with the question, the key
// read back from a stored conversation, and the suggested questions.
#include "service/ai_case_context.h"

#include <QtTest>

#include "support/test_registry.h"

#include "model/object_db.h"
#include "service/ai_chart.h"
#include "service/ai_request_exception.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// The database id goes into the key and into caseRef, while the name "default" passed beside it
// goes into caseDatabase.
const QString kDb = u"0123456789abcdef0123456789abcdef"_s;

// The creation moment is in UTC, so the key text is the same in whatever zone the test runs. The
// birth date is local, as a clock reading.
Bazi savedBazi() {
    Bazi record = Bazi::create(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    record.id = 5;
    record.name = u"张三"_s;
    record.date = QDateTime(QDate(1990, 5, 17), QTime(8, 5), Qt::LocalTime);
    return record;
}

// The one yin line of 姤 is laoyin, a changing line; turned to yang it gives 乾, which is six yang
// lines. The record has an id and a creation time, which the tests clear as they need.
Liuyao liuyao() {
    Liuyao record;
    record.id = 12;
    record.question = u"问财"_s;
    record.zhuaGua = u"姤"_s;
    record.bianGua = u"乾"_s;
    record.yaoList = {YaoType::shaoyang, YaoType::shaoyang, YaoType::shaoyang,
                      YaoType::shaoyang, YaoType::shaoyang, YaoType::laoyin};
    record.createdAt = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    record.date = QDateTime(QDate(2000, 1, 1), QTime(12, 0), Qt::LocalTime);
    return record;
}

// Passing nullopt gives a message that carries no agent data at all, which keyOf has to pass over.
AiMessage user(const QString& id, std::optional<OrderedJson> agentData) {
    AiMessage m;
    m.id = id;
    m.role = u"user"_s;
    m.content = u"问"_s;
    m.agentData = std::move(agentData);
    return m;
}

}  // namespace

class AiCaseContextTest : public QObject {
    Q_OBJECT
private slots:
    void savedCase();
    void unsavedCase();
    void keysDifferByAccountAndDatabase();
    void keyOfAConversation();
    void questions();
    void caseThatCannotBeCharted();
};

void AiCaseContextTest::savedCase() {
    const AiCaseContext context = AiCaseContext::fromModel(savedBazi(), u"local"_s, kDb, u"default"_s);
    // A saved case's key is a JSON array of database id, account, kind, record id and creation
    // time. The id stays a number and the time is written in UTC.
    QCOMPARE(context.key(), uR"(["0123456789abcdef0123456789abcdef","local","bazi",5,"2024-01-02T03:04:05.000Z"])"_s);
    const OrderedJson chart = context.chart().chart();
    QCOMPARE(chart["caseId"], 5);
    QCOMPARE(chart["caseDatabase"], "default");
    QCOMPARE(chart["caseRef"].dump(), std::string(R"({"databaseId":"0123456789abcdef0123456789abcdef","type":"bazi","id":5})"));

    Bazi undated = savedBazi();
    // An invalid creation time becomes null in the fifth place; the place is not dropped, so the
    // key of a saved case keeps its five parts.
    undated.createdAt = QDateTime();
    QCOMPARE(AiCaseContext::fromModel(undated, u"local"_s, kDb, u"default"_s).key(),
             uR"(["0123456789abcdef0123456789abcdef","local","bazi",5,null])"_s);
}

void AiCaseContextTest::unsavedCase() {
    Liuyao unstored = liuyao();
    // kAutoIncrement marks a record that has no stored id yet. The key then has four parts, with
    // the creation time where the id would stand, and the chart gets none of the three case
    // fields, as there is no stored case for them to name.
    unstored.id = kAutoIncrement;
    const AiCaseContext fromSnapshot = AiCaseContext::fromModel(unstored, u"local"_s, kDb, u"default"_s);
    QCOMPARE(fromSnapshot.key(), uR"(["0123456789abcdef0123456789abcdef","local","liuyao","2024-03-01T09:00:00.000Z"])"_s);
    const OrderedJson chart = fromSnapshot.chart().chart();
    QVERIFY(!chart.contains("caseId"));
    QVERIFY(!chart.contains("caseDatabase"));
    QVERIFY(!chart.contains("caseRef"));

    // A given creation text wins, also for a stored id; the same text gives the same key.
    const AiCaseContext a = AiCaseContext::fromModel(liuyao(), u"local"_s, kDb, u"default"_s, u"面板-1"_s);
    const AiCaseContext b = AiCaseContext::fromModel(liuyao(), u"local"_s, kDb, u"default"_s, u"面板-1"_s);
    QCOMPARE(a.key(), uR"(["0123456789abcdef0123456789abcdef","local","liuyao","面板-1"])"_s);
    QCOMPARE(a.key(), b.key());

    // Neither given nor stored: the chart's fresh record id.
    unstored.createdAt = QDateTime();
    const AiCaseContext fresh = AiCaseContext::fromModel(unstored, u"local"_s, kDb, u"default"_s);
    // This id cannot be known beforehand, so it is read from the context's own chart. It stands in
    // the key as a string, unlike the numeric id of a saved case.
    QCOMPARE(OrderedJson::parse(fresh.key().toStdString())[3].get<std::string>(),
             std::to_string(fresh.chart().recordId()));
}

void AiCaseContextTest::keysDifferByAccountAndDatabase() {
    // The three keys differ in one argument at a time, so each inequality below can be put down to
    // the account or to the database.
    const QString local = AiCaseContext::fromModel(savedBazi(), u"local"_s, kDb, u"default"_s).key();
    const QString account = AiCaseContext::fromModel(savedBazi(), u"user42"_s, kDb, u"default"_s).key();
    const QString otherDb =
        AiCaseContext::fromModel(savedBazi(), u"local"_s, u"ffffffffffffffffffffffffffffffff"_s, u"default"_s).key();
    QVERIFY(local != account);
    QVERIFY(local != otherDb);
    // Building the context again gives the same key, so the differences above do not come from
    // something fresh in each call.
    QCOMPARE(AiCaseContext::fromModel(savedBazi(), u"local"_s, kDb, u"default"_s).key(), local);
}

void AiCaseContextTest::keyOfAConversation() {
    AiConversation conversation;
    // The first message has no agent data and is skipped. The second and third both carry a key,
    // and the earlier one wins.
    conversation.messagesJson = {user(u"1"_s, std::nullopt).toJsonText(),
                                 user(u"2"_s, OrderedJson{{"caseConversationKey", "[\"k\"]"}}).toJsonText(),
                                 user(u"3"_s, OrderedJson{{"caseConversationKey", "[\"later\"]"}}).toJsonText()};
    QCOMPARE(AiCaseContext::keyOf(conversation), std::optional<QString>(u"[\"k\"]"_s));

    AiConversation unbound;
    // A key that is not a string counts as no key, so the number 3 leaves the conversation
    // unbound.
    unbound.messagesJson = {user(u"1"_s, OrderedJson{{"caseConversationKey", 3}}).toJsonText()};
    QVERIFY(!AiCaseContext::keyOf(unbound));
    AiConversation broken;
    // A stored message that does not parse gives no key instead of an exception, so one damaged
    // message does not stop the conversation from being read.
    broken.messagesJson = {u"{"_s};
    QVERIFY(!AiCaseContext::keyOf(broken));
}

void AiCaseContextTest::questions() {
    // The suggestions depend on the kind of case, and the order in which they are offered is part
    // of the expectation.
    QCOMPARE(AiCaseContext::fromModel(liuyao(), u"local"_s, kDb, u"default"_s).questions(),
             QStringList({u"分析这卦"_s, u"解释取用依据"_s, u"结合反馈复盘"_s}));
    QCOMPARE(AiCaseContext::fromModel(savedBazi(), u"local"_s, kDb, u"default"_s).questions(),
             QStringList({u"分析这个命盘"_s, u"看今年运势"_s, u"结合背景分析"_s}));
}

void AiCaseContextTest::caseThatCannotBeCharted() {
    Bazi noDate = savedBazi();
    // fromModel makes the chart while building the context, so a missing birth time shows up here
    // and not at a later call of chart(). It arrives as a request error with its own sentence
    // naming the case.
    noDate.date.reset();
    try {
        AiCaseContext::fromModel(noDate, u"local"_s, kDb, u"default"_s);
        QFAIL("a bazi case without birth time has no chart");
    } catch (const AiRequestException& e) {
        QCOMPARE(e.message(), u"该八字案例缺少出生时间。"_s);
    }
}

QIWU_TEST_MAIN(AiCaseContextTest)
#include "ai_case_context_test.moc"
