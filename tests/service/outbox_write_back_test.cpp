// The push's writes for many cases at once: backend ids kept before sending,
// and the write-back after it, each case tested inside the one transaction
// as a push of that case alone tests it. A batch leaves the database as the
// same cases written back one at a time would, or, when one fails, as it was.
#include "service/outbox_write_back.h"

#include "case_store_fixture.h"
#include "service/agent_case_sync.h"
#include "utils/time_text.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

const QString kWriteBackAccount = u"user1"_s;

// The outbox rows of one case, oldest first, and their net change.
struct WriteBackGroup {
    QString type;
    qint64 id = 0;
    QList<outbox_write_back::OutboxRow> rows;
    OrderedJson before;
    OrderedJson after;
};

// The outbox grouped by case, as the push reads it.
QHash<QString, WriteBackGroup> writeBackGroups(ObjectDatabase& db) {
    QList<OrderedJson> rows;
    QHash<QString, QString> keys;  // operation id -> row key
    for (const Setting& s : settings(db).where(SettingQueryFilter::keyStartsWith(kOutbox)).findAll()) {
        rows.push_back(json_util::parseOrDiscard(s.stringValue->toUtf8()));
        keys.insert(json_util::textAt(rows.back(), "operationId"), s.key);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const OrderedJson& a, const OrderedJson& b) {
        return json_util::textAt(a, "createdAt") < json_util::textAt(b, "createdAt");
    });
    QHash<QString, WriteBackGroup> groups;
    for (const OrderedJson& row : rows) {
        const QString type = json_util::textAt(row, "type");
        const qint64 id = row["id"].get<qint64>();
        WriteBackGroup& g = groups[type + u'/' + QString::number(id)];
        if (g.rows.isEmpty()) g = WriteBackGroup{type, id, {}, row["before"], {}};
        const QString operationId = json_util::textAt(row, "operationId");
        g.rows.push_back({keys.value(operationId), operationId});
        g.after = row["after"];
    }
    return groups;
}

outbox_write_back::PushedCase pushedCase(const WriteBackGroup& g, const QString& backendId,
                                     const QDateTime& backendTime = QDateTime()) {
    return outbox_write_back::PushedCase{g.type, g.id, backendId, g.after, std::nullopt, backendTime, g.rows, {}};
}

// Every case as its snapshot and every setting row, ids included.
QStringList databaseContents(ObjectDatabase& db) {
    QStringList out;
    for (const Liuyao& r : liuyaos(db).query().findAll())
        out << QString::fromStdString(CaseStore::snapshotOf(r).dump());
    for (const Bazi& r : bazis(db).query().findAll()) out << QString::fromStdString(CaseStore::snapshotOf(r).dump());
    for (const Setting& s : settings(db).query().findAll())
        out << u"%1 %2 %3 %4"_s.arg(s.id).arg(s.key, s.stringValue.value_or(u"-"_s)).arg(s.intValue.value_or(-1));
    return out;
}

QString writtenReceiptStatus(ObjectDatabase& db, const QString& operationId) {
    const std::optional<Setting> row = settings(db).getByKey(case_store_rows::receiptKey(operationId));
    if (!row) return u"none"_s;
    return json_util::textAt(json_util::parseOrDiscard(row->stringValue->toUtf8())["result"], "syncStatus");
}

}  // namespace

class OutboxWriteBackTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void backendIdsAreKeptBeforeSending();
    void batchWritesBackEachCaseAsAlone();
    void failingCaseLeavesTheBatchUnwritten();

private:
    // A copy of the fixture's database as it is now, opened under `name`.
    std::shared_ptr<ObjectDatabase> copyOf(const QString& name);

    std::unique_ptr<CaseDbFixture> m_fx;
    std::shared_ptr<CaseStore> m_store;
    QTemporaryDir m_copies;
};

void OutboxWriteBackTest::init() {
    m_fx = std::make_unique<CaseDbFixture>();
    m_store = m_fx->makeStore(kWriteBackAccount);
}

std::shared_ptr<ObjectDatabase> OutboxWriteBackTest::copyOf(const QString& name) {
    QFile file(m_copies.filePath(name + u".isar"_s));
    if (!file.open(QIODevice::WriteOnly) || file.write(m_fx->db->exportBytes()) < 0) return nullptr;
    file.close();
    return ObjectDatabase::open(caseCollectionSchemas(), m_copies.path(), name);
}

// A mapped case keeps its mapping; otherwise the id of "after", of "before",
// or a new one is chosen and kept. Asking again changes nothing.
void OutboxWriteBackTest::backendIdsAreKeptBeforeSending() {
    using outbox_write_back::CaseToSend;
    const QString mappedKey = agent_case_sync::remoteKey(kWriteBackAccount, u"liuyao", 1);
    m_fx->db->writeTxn([&] { settings(*m_fx->db).put(Setting{.key = mappedKey, .stringValue = u"mapped000000001"_s}); });
    const QList<CaseToSend> cases{
        CaseToSend{u"liuyao"_s, 1, {{"objectId", "before000000001"}}, {{"objectId", "after0000000001"}}},
        CaseToSend{u"liuyao"_s, 2, {{"objectId", "before000000002"}}, {{"objectId", "after0000000002"}}},
        CaseToSend{u"bazi"_s, 2, {{"objectId", "before000000003"}}, nullptr},
        CaseToSend{u"bazi"_s, 3, nullptr, {{"objectId", nullptr}}},
    };
    const QList<outbox_write_back::BackendId> first = outbox_write_back::reserveBackendIds(*m_fx->db, kWriteBackAccount, cases);
    QCOMPARE(first.size(), 4);
    QCOMPARE(first[0].id, u"mapped000000001"_s);
    QCOMPARE(first[1].id, u"after0000000002"_s);
    QCOMPARE(first[2].id, u"before000000003"_s);
    QVERIFY(!first[0].chosenNow && !first[1].chosenNow && !first[2].chosenNow);
    QVERIFY(first[3].chosenNow);
    QVERIFY(QRegularExpression(u"^[a-z0-9]{15}$"_s).match(first[3].id).hasMatch());
    for (qsizetype i = 0; i < cases.size(); ++i)
        QCOMPARE(settings(*m_fx->db).getByKey(agent_case_sync::remoteKey(kWriteBackAccount, cases[i].type, cases[i].id))->stringValue,
                 first[i].id);

    const QList<outbox_write_back::BackendId> again = outbox_write_back::reserveBackendIds(*m_fx->db, kWriteBackAccount, cases);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        QCOMPARE(again[i].id, first[i].id);
        QVERIFY(!again[i].chosenNow);
    }
}

// New cases, a case changed three times, a bazi, a deletion, a case changed
// again after the rows the push took, a content settled with the backend, a
// case given twice and a backend time that does not apply: written back as a
// batch and one case at a time, the databases end up alike, and each case
// as the push of it alone leaves it.
void OutboxWriteBackTest::batchWritesBackEachCaseAsAlone() {
    CaseStore& store = *m_store;
    const auto idOf = [](const OrderedJson& result) { return result["id"].get<qint64>(); };
    const auto versionOf = [](const OrderedJson& result) { return str(result["version"]); };
    const qint64 fresh = idOf(store.saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op:fresh"_s));
    OrderedJson edited = store.saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op:edit1"_s);
    const qint64 thrice = idOf(edited);
    edited = store.update(versionOf(edited), u"op:edit2"_s, {{"summary", "吉"}}, m_fx->ref(u"liuyao"_s, thrice));
    edited = store.update(versionOf(edited), u"op:edit3"_s, {{"tags", {"事业"}}}, m_fx->ref(u"liuyao"_s, thrice));
    const qint64 bazi = idOf(store.saveModel(sampleBazi(), std::nullopt, std::nullopt, u"op:bazi"_s));
    Liuyao synced = sampleLiuyao();
    synced.objectId = u"deleted00000001"_s;
    synced = m_fx->putDirect(synced);
    const OrderedJson before = store.get(m_fx->ref(u"liuyao"_s, synced.id));
    store.deleteCase(versionOf(before), u"op:delete"_s, m_fx->ref(u"liuyao"_s, synced.id));
    const qint64 later = idOf(store.saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op:later1"_s));
    const qint64 settledId = idOf(store.saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op:settled"_s));
    const qint64 twice = idOf(store.saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op:twice"_s));
    // A tombstone of the backend id an update goes under: it goes.
    m_fx->db->writeTxn([&] {
        settings(*m_fx->db).put(
            Setting{.key = case_store_rows::tombstoneKey(u"liuyao", u"thrice000000001"_s), .stringValue = kWriteBackAccount});
    });

    // The push took the rows up to here; the "later" case changes once more.
    QHash<QString, WriteBackGroup> groups = writeBackGroups(*m_fx->db);
    const OrderedJson laterNow = store.get(m_fx->ref(u"liuyao"_s, later));
    store.update(versionOf(laterNow), u"op:later2"_s, {{"summary", "后改"}}, m_fx->ref(u"liuyao"_s, later));
    auto group = [&](const QString& type, qint64 id) { return groups.value(type + u'/' + QString::number(id)); };

    const QDateTime backendTime(QDate(2024, 6, 1), QTime(8, 0, 0, 123), Qt::UTC);
    QList<OrderedJson> keptLocals;
    QList<outbox_write_back::PushedCase> batch{
        pushedCase(group(u"liuyao"_s, fresh), u"fresh0000000001"_s, backendTime.toLocalTime()),
        pushedCase(group(u"liuyao"_s, thrice), u"thrice000000001"_s, backendTime.addSecs(1).toLocalTime()),
        pushedCase(group(u"bazi"_s, bazi), u"bazi00000000001"_s, backendTime.addSecs(2).toLocalTime()),
        pushedCase(group(u"liuyao"_s, synced.id), u"deleted00000001"_s),
        pushedCase(group(u"liuyao"_s, later), u"later0000000001"_s, backendTime.addSecs(3).toLocalTime()),
        pushedCase(group(u"liuyao"_s, settledId), u"settled00000001"_s),
        pushedCase(group(u"liuyao"_s, twice), u"twice0000000001"_s),
        pushedCase(group(u"liuyao"_s, twice), u"twice0000000002"_s),
    };
    OrderedJson settled = group(u"liuyao"_s, settledId).after;
    settled["summary"] = "两边合并";
    // The settlement's edit times go with its content.
    Liuyao settledRecord = std::get<Liuyao>(CaseStore::modelFromSnapshot(settled));
    settledRecord.editedAt = u"{\"summary\":1717228800000}"_s;
    batch[5].settled = settledRecord;
    batch[5].beforeStore = [&](const OrderedJson& local) { keptLocals.push_back(local); };
    // The first write-back of the case twice settles new content, so the
    // second no longer finds the version it sent.
    OrderedJson twiceSettled = group(u"liuyao"_s, twice).after;
    twiceSettled["summary"] = "先合并";
    batch[6].settled = CaseStore::modelFromSnapshot(twiceSettled);

    const std::shared_ptr<ObjectDatabase> alone = copyOf(u"alone"_s);
    QVERIFY(alone);
    outbox_write_back::settlePushed(m_fx->db, kWriteBackAccount, batch);
    for (outbox_write_back::PushedCase c : batch) {
        c.beforeStore = {};
        outbox_write_back::settlePushed(alone, kWriteBackAccount, {c});
    }
    QCOMPARE(databaseContents(*m_fx->db), databaseContents(*alone));

    ObjectDatabase& db = *m_fx->db;
    const Liuyao freshNow = *liuyaos(db).get(fresh);
    QCOMPARE(freshNow.objectId.value_or(QString()), u"fresh0000000001"_s);
    QVERIFY(freshNow.updatedAt);
    QCOMPARE(*freshNow.updatedAt, backendTime);
    QCOMPARE(liuyaos(db).get(thrice)->objectId.value_or(QString()), u"thrice000000001"_s);
    QCOMPARE(liuyaos(db).get(thrice)->tags.value_or(QStringList()), QStringList{u"事业"_s});
    QVERIFY(!settings(db).getByKey(case_store_rows::tombstoneKey(u"liuyao", u"thrice000000001"_s)));
    QCOMPARE(bazis(db).get(bazi)->objectId.value_or(QString()), u"bazi00000000001"_s);
    // A deletion keeps its tombstone; its case stays deleted.
    QVERIFY(!liuyaos(db).get(synced.id));
    QVERIFY(settings(db).getByKey(case_store_rows::tombstoneKey(u"liuyao", u"deleted00000001"_s)));
    // Changed after the push took its rows: left alone, its newer row waits.
    QVERIFY(!liuyaos(db).get(later)->objectId);
    QCOMPARE(liuyaos(db).get(later)->summary.value_or(QString()), u"后改"_s);
    QCOMPARE(writtenReceiptStatus(db, u"op:later2"_s), u"pending"_s);
    QCOMPARE(m_fx->rowCount(kOutbox), 1);
    // Settled content, with the case's own update time (no backend time).
    const Liuyao settledNow = *liuyaos(db).get(settledId);
    QCOMPARE(settledNow.summary.value_or(QString()), u"两边合并"_s);
    QCOMPARE(settledNow.objectId.value_or(QString()), u"settled00000001"_s);
    QCOMPARE(time_text::utcText(*settledNow.updatedAt), str(settled["updatedAt"]));
    QCOMPARE(settledNow.editedAt, settledRecord.editedAt);
    QCOMPARE(keptLocals.size(), 1);
    QCOMPARE(keptLocals[0]["summary"], group(u"liuyao"_s, settledId).after["summary"]);
    QCOMPARE(liuyaos(db).get(twice)->objectId.value_or(QString()), u"twice0000000001"_s);
    QCOMPARE(liuyaos(db).get(twice)->summary.value_or(QString()), u"先合并"_s);
    for (const QString& op : {u"op:fresh"_s, u"op:edit1"_s, u"op:edit2"_s, u"op:edit3"_s, u"op:bazi"_s,
                              u"op:delete"_s, u"op:later1"_s, u"op:settled"_s, u"op:twice"_s})
        QCOMPARE(writtenReceiptStatus(db, op), u"synced"_s);
    // The search index follows the cases stored as a page.
    QCOMPARE(liuyaos(db).where(Filter::searchMatches(u"search"_s, u"两边"_s)).count(), 1);
}

// A case that fails half-way through a batch: none of the batch is written.
void OutboxWriteBackTest::failingCaseLeavesTheBatchUnwritten() {
    const qint64 first = m_store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op:1"_s)["id"].get<qint64>();
    const qint64 second = m_store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op:2"_s)["id"].get<qint64>();
    const QHash<QString, WriteBackGroup> groups = writeBackGroups(*m_fx->db);
    const QStringList before = databaseContents(*m_fx->db);
    QList<outbox_write_back::PushedCase> batch{
        pushedCase(groups.value(u"liuyao/"_s + QString::number(first)), u"first0000000001"_s),
        pushedCase(groups.value(u"liuyao/"_s + QString::number(second)), u"second000000001"_s),
    };
    batch[1].beforeStore = [](const OrderedJson&) { throw std::runtime_error("disk gone"); };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, outbox_write_back::settlePushed(m_fx->db, kWriteBackAccount, batch));
    QCOMPARE(databaseContents(*m_fx->db), before);
}

QIWU_TEST_GUILESS_MAIN(OutboxWriteBackTest)
#include "outbox_write_back_test.moc"
