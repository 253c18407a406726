// A case belongs to one account on a device that several accounts sign in
// to: a change of one account that has not reached the backend when another
// account signs in is neither shown to that account nor lost, and the push
// of that change, answered only after the switch, still settles it for the
// account it was made under (over a real PocketBase behind a relay that
// holds the push's request or its answer). A clear at sign-out counts and
// takes what is set aside.
#include "service/cases_set_aside.h"

#include "providers/agent_case_store_provider.h"
#include "service/local_case_clear.h"
#include "service/case_store_fixture.h"
#include "service/sync_device.h"
#include "support/http_relay.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// What waits when the account changes: the push's request kept from the
// backend, or its answer kept from the device, until after the switch; or
// the request that never reaches the backend (the connection cut).
enum class Held { request, answer, lost };

}  // namespace

Q_DECLARE_METATYPE(Held)

class CasesSetAsideTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void casesWaitingForAnotherAccountMoveWithTheSignedInAccount();
    void pushAnsweredAfterTheSwitchLeftTheCaseWithTheNextAccount_data();
    void pushAnsweredAfterTheSwitchLeftTheCaseWithTheNextAccount();

private:
    // The account's liuyao records on the backend with this question.
    QList<OrderedJson> recordsOf(const PbTestUser& user, const QString& question);

    std::unique_ptr<PocketBaseServer> m_server;
    // Two accounts for every row: each row's case has a question of its own.
    std::optional<PbTestUser> m_a;
    std::optional<PbTestUser> m_b;
};

// Whose rows hold a case decides where it is: another account's set it
// aside, this account's or none (saved while signed out) keep it here.
void CasesSetAsideTest::casesWaitingForAnotherAccountMoveWithTheSignedInAccount() {
    CaseDbFixture f;
    Liuyao record = sampleLiuyao();
    record.question = u"甲的案例"_s;
    const qint64 ofA = f.makeStore(u"userA"_s)->saveModel(record, std::nullopt, std::nullopt, u"op-a"_s)["id"];
    record.question = u"未登录时的案例"_s;
    f.makeStore(u"local"_s)->saveModel(record, std::nullopt, std::nullopt, u"op-local"_s);
    record.question = u"乙的案例"_s;
    f.makeStore(u"userB"_s)->saveModel(record, std::nullopt, std::nullopt, u"op-b"_s);
    // A's edit times come back with the case.
    const std::optional<QString> editedAt = liuyaos(*f.db).get(ofA)->editedAt;
    QVERIFY(editedAt);
    auto questions = [&] {
        QStringList out;
        for (const Liuyao& r : liuyaos(*f.db).query().findAll()) out << r.question;
        out.sort();
        return out;
    };

    cases_set_aside::followAccount(*f.db, u"userB"_s);
    QCOMPARE(questions(), (QStringList{u"乙的案例"_s, u"未登录时的案例"_s}));
    cases_set_aside::followAccount(*f.db, u"local"_s);
    QCOMPARE(questions(), (QStringList{u"乙的案例"_s, u"未登录时的案例"_s}));
    cases_set_aside::followAccount(*f.db, u"userA"_s);
    QCOMPARE(questions(), (QStringList{u"未登录时的案例"_s, u"甲的案例"_s}));
    QCOMPARE(liuyaos(*f.db).get(ofA)->editedAt, editedAt);
    QCOMPARE(f.rowCount(u"agent.outbox."_s), 3);

    // Clearing at sign-out counts B's case, set aside now, and takes it.
    QCOMPARE(local_case_clear::unsyncedCount(*f.db), 3);
    local_case_clear::clearAll(*f.db);
    cases_set_aside::followAccount(*f.db, u"userB"_s);
    QCOMPARE(f.caseCount(), 0);
    QCOMPARE(f.rowCount(u"agent."_s) - f.rowCount(u"agent.operation."_s) - f.rowCount(u"agent.database."_s), 0);
}

QList<OrderedJson> CasesSetAsideTest::recordsOf(const PbTestUser& user, const QString& question) {
    QList<OrderedJson> found;
    const OrderedJson page =
        m_server->call("GET", u"/api/collections/liuyao/records?perPage=500"_s, nullptr, user.token);
    for (const OrderedJson& record : page["items"])
        if (str(record["question"]) == question) found << record;
    return found;
}

void CasesSetAsideTest::pushAnsweredAfterTheSwitchLeftTheCaseWithTheNextAccount_data() {
    QTest::addColumn<bool>("synced");  // an older case of the account edited, else a new case
    QTest::addColumn<Held>("held");
    QTest::newRow("new case, answer after the switch") << false << Held::answer;
    QTest::newRow("new case, backend silent until after the switch") << false << Held::request;
    QTest::newRow("synced case edited, answer after the switch") << true << Held::answer;
    QTest::newRow("new case, never sent before A is back") << false << Held::lost;
    QTest::newRow("synced case edited, never sent before A is back") << true << Held::lost;
}

// Signed in as A, a change goes up while the backend is slow; A signs out
// (keeping the local cases) and B signs in before the backend answers.
void CasesSetAsideTest::pushAnsweredAfterTheSwitchLeftTheCaseWithTheNextAccount() {
    QFETCH(bool, synced);
    QFETCH(Held, held);
    if (!m_server) {
        QString why;
        m_server = PocketBaseServer::obtain(false, &why);
        if (!m_server) QSKIP(qPrintable(why));
        m_a = m_server->createUser(u"asidea"_s);
        m_b = m_server->createUser(u"asideb"_s);
    }
    const PbTestUser& a = *m_a;
    const PbTestUser& b = *m_b;
    const QString question = u"甲的案例 "_s + QString::fromUtf8(QTest::currentDataTag());
    HttpRelay relay(m_server->url());
    SyncDevice device(relay.url());
    QVERIFY(device.login(a).success);
    QObject keeper;
    keepOutboxPushed(*device.container, &keeper);
    auto store = [&] { return awaitResult(device.container->readFuture(agentCaseStoreProvider)); };
    auto outbox = [&] {
        return settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count();
    };
    auto outboxRow = [&] {
        const Setting row =
            *settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).findFirst();
        return json_util::parseOrDiscard(row.stringValue->toUtf8());
    };

    Liuyao mine = sampleLiuyao();
    mine.question = question;
    mine.summary = u"甲的断语"_s;
    OrderedJson made;
    if (synced) {
        made = store()->saveModel(mine, std::nullopt, std::nullopt, u"op-made"_s);
        QVERIFY(waitUntil([&] { return outbox() == 0; }));
    }
    const char* verb = synced ? "PATCH" : "POST";
    auto match = [verb](const RelayedRequest& r) { return r.is(verb, "/collections/liuyao/records"); };
    if (held == Held::answer) {
        relay.holdAnswers(match);
    } else {
        relay.holdRequests(match);
    }
    if (synced) {
        OrderedJson patch = OrderedJson::object();
        patch["summary"] = "甲的新断语";
        store()->update(str(made["version"]), u"op-edit"_s, patch, made["ref"]);
    } else {
        made = store()->saveModel(mine, std::nullopt, std::nullopt, u"op-made"_s);
    }
    const QString expected = synced ? u"甲的新断语"_s : u"甲的断语"_s;
    QVERIFY(waitUntil([&] { return relay.heldAnswers() + relay.heldRequests() == 1; }));

    awaitDone(device.auth()->logout());
    QVERIFY(device.login(b).success);
    device.sync();
    // B's list holds nothing of A's, so nothing of A's can be opened or saved under B.
    QCOMPARE(device.liuyaoQuestions(), QStringList());

    if (held == Held::lost) {
        // The request is cut off, and the backend out of reach for as long
        // as B is signed in: the client's second try finds nobody.
        relay.setRefusing(true);
        relay.holdRequests(nullptr);
        relay.cutAll();
        device.sync();
        // A's change waits for A, untouched by B's sync and push.
        QCOMPARE(outbox(), 1);
        QCOMPARE(str(outboxRow()["status"]), u"pending"_s);
        relay.setRefusing(false);
    } else {
        relay.releaseAnswers();
        relay.releaseRequests();
        // The push went through for A after all and says so here: its rows
        // settle, and B's sync and push find nothing of A's to take on.
        QVERIFY(waitUntil([&] { return outbox() == 0; }, 30000));
        device.sync();
        const QList<OrderedJson> onA = recordsOf(a, question);
        QCOMPARE(onA.size(), 1);
        QCOMPARE(str(onA[0]["summary"]), expected);
        // Waiting for A, the case has taken the backend id of A's record.
        const std::optional<CaseModel> aside = cases_set_aside::caseOf(settings(*device.db), u"liuyao", made["id"]);
        QVERIFY(aside);
        QCOMPARE(std::get<Liuyao>(*aside).objectId, std::optional<QString>(str(onA[0]["id"])));
    }
    QCOMPARE(device.liuyaoQuestions(), QStringList());
    QCOMPARE(recordsOf(b, question).size(), 0);

    // A signs in again: the case is back, once, and A's record holds it.
    awaitDone(device.auth()->logout());
    QVERIFY(device.login(a).success);
    QVERIFY(waitUntil([&] { return outbox() == 0; }));
    device.sync();
    QCOMPARE(device.liuyaoQuestions().count(question), 1);
    const QList<OrderedJson> onA = recordsOf(a, question);
    QCOMPARE(onA.size(), 1);
    QCOMPARE(str(onA[0]["summary"]), expected);
    const Liuyao back = *liuyaos(*device.db).get(made["id"]);
    QCOMPARE(back.question, question);
    QCOMPARE(back.objectId, std::optional<QString>(str(onA[0]["id"])));
    QCOMPARE(back.summary, std::optional<QString>(expected));
    QCOMPARE(recordsOf(b, question).size(), 0);
}

QIWU_TEST_GUILESS_MAIN(CasesSetAsideTest)
#include "cases_set_aside_test.moc"
