// The long-term memory store: ids and revisions, the refusals, the guard
// around every write, the prompt excerpt, and a damaged stored row.
#include "service/ai_memory_store.h"

#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "model/setting.h"
#include "service/ai_request_exception.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

QString refusalOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const AiRequestException& e) {
        return e.message();
    }
    return u"(no refusal)"_s;
}

QStringList idsOf(const AiMemorySnapshot& snapshot) {
    QStringList ids;
    for (const AiMemory& memory : snapshot.memories) ids << memory.id;
    return ids;
}

}  // namespace

class AiMemoryStoreTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void idsAndRevisions();
    void refusals_data();
    void refusals();
    void duplicateTopicIgnoresLetterCase();
    void hundredMemoriesAtMost();
    void staleRevisionWritesNothing();
    void guardRollsBackAWriteAcrossASwitch();
    void scopesAreSeparate();
    void damagedRowIsKeptAsideAndReadsEmpty_data();
    void damagedRowIsKeptAsideAndReadsEmpty();
    void idsAreNeverReusedAfterADamagedRow();
    void writerFromBeforeTheDamageIsRefused();

    void excerptRanksAndCaps();
    void excerptHoldsSixteen();
    void excerptStopsAtSixThousandCharacters();

private:
    std::unique_ptr<AiMemoryStore> makeStore(const QString& scope, AiMemoryStore::Guard guard = {});
    std::optional<Setting> row(const QString& key) const { return settings(*m_db).getByKey(key); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<ObjectDatabase> m_db;
    QDateTime m_now;
};

void AiMemoryStoreTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = ObjectDatabase::open({&settingSchema()}, m_dir->path(), u"ai_memory"_s);
    m_now = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
}

void AiMemoryStoreTest::cleanup() {
    m_db.reset();
    m_dir.reset();
}

std::unique_ptr<AiMemoryStore> AiMemoryStoreTest::makeStore(const QString& scope, AiMemoryStore::Guard guard) {
    // Every save happens one second after the one before.
    return std::make_unique<AiMemoryStore>(m_db, scope, std::move(guard), [this] {
        m_now = m_now.addSecs(1);
        return m_now;
    });
}

void AiMemoryStoreTest::idsAndRevisions() {
    auto store = makeStore(u"local"_s);
    QCOMPARE(store->read().revision, 0);
    QVERIFY(store->read().memories.isEmpty());

    AiMemorySnapshot s = store->save(u" 称呼我老王 "_s, std::nullopt, AiMemoryKind::fact, 0, u" 称呼 "_s);
    QCOMPARE(s.revision, 1);
    QCOMPARE(idsOf(s), QStringList{u"1"_s});
    QCOMPARE(s.memories[0].topic, u"称呼"_s);
    QCOMPARE(s.memories[0].content, u"称呼我老王"_s);

    s = store->save(u"回答要简短"_s, std::nullopt, AiMemoryKind::preference, 1, u"风格"_s);
    QCOMPARE(idsOf(s), (QStringList{u"2"_s, u"1"_s}));  // new ones first

    // An update keeps its place and may keep its own topic and content.
    const QDateTime before = s.memories[1].updatedAt;
    s = store->save(u"称呼我老王"_s, u"1"_s, AiMemoryKind::agreement, 2, u"称呼"_s);
    QCOMPARE(s.revision, 3);
    QCOMPARE(idsOf(s), (QStringList{u"2"_s, u"1"_s}));
    QCOMPARE(s.memories[1].kind, AiMemoryKind::agreement);
    QVERIFY(s.memories[1].updatedAt > before);

    // An unknown id still commits; a deleted id is never handed out again.
    s = store->deleteMemory(u"99"_s, 3);
    QCOMPARE(s.revision, 4);
    QCOMPARE(s.memories.size(), 2);
    s = store->deleteMemory(u"2"_s, 4);
    s = store->save(u"晚上才有空"_s, std::nullopt, AiMemoryKind::fact, 5, u"时间"_s);
    QCOMPARE(idsOf(s), (QStringList{u"6"_s, u"1"_s}));

    // What was written reads back the same, times included.
    const AiMemorySnapshot read = store->read();
    QCOMPARE(read.revision, 6);
    QCOMPARE(read.memories, s.memories);
    QCOMPARE(row(u"profile:local"_s)->stringValue.value(), json_util::toQt(json_util::compactDump(s.toJson())));
}

void AiMemoryStoreTest::refusals_data() {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("sentence");
    const QString bounds = u"主题需为 1–40 字，内容需为 1–500 字。"_s;
    QTest::newRow("blank topic") << u"   "_s << u"内容"_s << QString() << bounds;
    QTest::newRow("41-character topic") << QString(41, u'题') << u"内容"_s << QString() << bounds;
    QTest::newRow("501-character content") << u"主题"_s << QString(501, u'内') << QString() << bounds;
    QTest::newRow("blank content") << u"主题"_s << u"\n"_s << QString() << bounds;
    QTest::newRow("byte-order mark and ideographic space") << u"\uFEFF\u3000"_s << u"内容"_s << QString() << bounds;
    QTest::newRow("same content") << u"别的主题"_s << u"喜欢喝茶"_s << QString()
                                  << u"已有相同主题或内容的记忆，请修改原记忆。"_s;
    QTest::newRow("update of a deleted id") << u"主题"_s << u"内容"_s << u"7"_s << u"这条记忆已删除，请重新查看。"_s;
    // At the bounds, after trimming.
    QTest::newRow("40 and 500 characters") << (u" "_s + QString(40, u'题') + u" "_s) << QString(500, u'内')
                                           << QString() << QString();
}

void AiMemoryStoreTest::refusals() {
    QFETCH(QString, topic);
    QFETCH(QString, content);
    QFETCH(QString, id);
    QFETCH(QString, sentence);
    auto store = makeStore(u"local"_s);
    store->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 0, u"饮品"_s);
    const std::optional<QString> given = id.isNull() ? std::nullopt : std::optional<QString>(id);
    const QString refusal =
        refusalOf([&] { store->save(content, given, AiMemoryKind::fact, 1, topic); });
    if (sentence.isEmpty()) {
        QCOMPARE(refusal, u"(no refusal)"_s);
        QCOMPARE(store->read().revision, 2);
    } else {
        QCOMPARE(refusal, sentence);
        QCOMPARE(store->read().revision, 1);
    }
}

void AiMemoryStoreTest::duplicateTopicIgnoresLetterCase() {
    auto store = makeStore(u"local"_s);
    store->save(u"用 Markdown 回答"_s, std::nullopt, AiMemoryKind::preference, 0, u"Format"_s);
    QCOMPARE(refusalOf([&] { store->save(u"用表格"_s, std::nullopt, AiMemoryKind::preference, 1, u"format"_s); }),
             u"已有相同主题或内容的记忆，请修改原记忆。"_s);
    // The memory itself may take the other spelling.
    const AiMemorySnapshot s = store->save(u"用表格"_s, u"1"_s, AiMemoryKind::preference, 1, u"FORMAT"_s);
    QCOMPARE(s.memories[0].topic, u"FORMAT"_s);
}

void AiMemoryStoreTest::hundredMemoriesAtMost() {
    auto store = makeStore(u"local"_s);
    for (int i = 0; i < AiMemoryStore::kMaxMemories; ++i) {
        store->save(u"内容 %1"_s.arg(i), std::nullopt, AiMemoryKind::fact, i, u"主题 %1"_s.arg(i));
    }
    QCOMPARE(refusalOf([&] { store->save(u"多一条"_s, std::nullopt, AiMemoryKind::fact, 100, u"新主题"_s); }),
             u"已达到 100 条记忆上限，请整理后再添加。"_s);
    const AiMemorySnapshot s = store->save(u"改过的内容"_s, u"50"_s, AiMemoryKind::fact, 100, u"主题 49"_s);
    QCOMPARE(s.memories.size(), 100);
    QCOMPARE(s.revision, 101);
}

void AiMemoryStoreTest::staleRevisionWritesNothing() {
    auto first = makeStore(u"local"_s);
    auto second = makeStore(u"local"_s);
    first->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 0, u"饮品"_s);
    // Both read revision 1; the second writer against it loses.
    first->save(u"喜欢咖啡"_s, u"1"_s, AiMemoryKind::preference, 1, u"饮品"_s);
    QCOMPARE(refusalOf([&] { second->deleteMemory(u"1"_s, 1); }), u"记忆已变更，请重新查看后再操作。"_s);
    QCOMPARE(second->read().revision, 2);
    QCOMPARE(second->read().memories[0].content, u"喜欢咖啡"_s);
}

void AiMemoryStoreTest::guardRollsBackAWriteAcrossASwitch() {
    // The guard passes before the transaction and fails inside it, as when
    // the account switches while the write runs.
    int calls = 0;
    int failFrom = 1000;
    auto store = makeStore(u"local"_s, [&] {
        if (++calls >= failFrom) throw AiRequestException(u"账号已切换，请重新打开记忆。"_s);
    });
    store->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 0, u"饮品"_s);
    const QString stored = row(u"profile:local"_s)->stringValue.value();

    for (int failAt : {1, 2, 3}) {
        calls = 0;
        failFrom = failAt;
        QCOMPARE(refusalOf([&] { store->save(u"喜欢咖啡"_s, u"1"_s, AiMemoryKind::preference, 1, u"饮品"_s); }),
                 u"账号已切换，请重新打开记忆。"_s);
        QCOMPARE(row(u"profile:local"_s)->stringValue.value(), stored);
    }
    calls = 0;
    failFrom = 1;
    QCOMPARE(refusalOf([&] { store->read(); }), u"账号已切换，请重新打开记忆。"_s);
}

void AiMemoryStoreTest::scopesAreSeparate() {
    auto local = makeStore(u"local"_s);
    auto account = makeStore(u"u123"_s);
    local->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 0, u"饮品"_s);
    QCOMPARE(account->read().revision, 0);
    QCOMPARE(account->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 0, u"饮品"_s).revision, 1);
    QVERIFY(row(u"profile:u123"_s).has_value());
}

void AiMemoryStoreTest::damagedRowIsKeptAsideAndReadsEmpty_data() {
    QTest::addColumn<std::optional<QString>>("stored");
    // The highest revision or id the damaged text still shows.
    QTest::addColumn<qint64>("seen");
    QTest::newRow("not JSON") << std::optional<QString>(u"{\"revision\": 3, \"memo"_s) << qint64(3);
    QTest::newRow("no value") << std::optional<QString>() << qint64(0);
    QTest::newRow("revision as text") << std::optional<QString>(u"{\"revision\":\"3\",\"memories\":[]}"_s)
                                      << qint64(3);
    QTest::newRow("negative revision") << std::optional<QString>(u"{\"revision\":-1,\"memories\":[]}"_s)
                                       << qint64(0);
    QTest::newRow("unknown kind")
        << std::optional<QString>(
               u"{\"revision\":2,\"memories\":[{\"id\":\"1\",\"topic\":\"t\",\"content\":\"c\",\"kind\":\"wish\","
               "\"updatedAt\":\"2026-01-01T00:00:00.000Z\"}]}"_s)
        << qint64(2);
    QTest::newRow("invalid time")
        << std::optional<QString>(
               u"{\"revision\":2,\"memories\":[{\"id\":\"1\",\"topic\":\"t\",\"content\":\"c\",\"kind\":\"fact\","
               "\"updatedAt\":\"yesterday\"}]}"_s)
        << qint64(2);
    QTest::newRow("missing id")
        << std::optional<QString>(
               u"{\"revision\":2,\"memories\":[{\"topic\":\"t\",\"content\":\"c\",\"kind\":\"fact\","
               "\"updatedAt\":\"2026-01-01T00:00:00.000Z\"}]}"_s)
        << qint64(2);
}

void AiMemoryStoreTest::damagedRowIsKeptAsideAndReadsEmpty() {
    QFETCH(std::optional<QString>, stored);
    QFETCH(qint64, seen);
    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    m_db->writeTxn([&] { settings(*m_db).put(Setting{.key = u"profile:local"_s, .stringValue = stored}); });

    auto store = makeStore(u"local"_s);
    const AiMemorySnapshot snapshot = store->read();
    QVERIFY(snapshot.setAside);
    QVERIFY(snapshot.memories.isEmpty());
    // Setting the row aside is itself a change: the revision moves past every
    // one the damaged text shows.
    QCOMPARE(snapshot.revision, seen + 1);

    // Nothing is lost: the damaged text waits under a key of its own.
    const QList<Setting> aside =
        settings(*m_db).where(SettingQueryFilter::keyStartsWith(AiMemoryStore::damagedKeyPrefix(u"local"_s))).findAll();
    QCOMPARE(aside.size(), 1);
    QCOMPARE(aside[0].stringValue, stored);
    QTRY_COMPARE(sink.records("memorySetAside").size(), 1);

    // The store works again: the next read is an ordinary one, and the next
    // save writes a valid snapshot.
    QVERIFY(!store->read().setAside);
    QCOMPARE(store->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, seen + 1, u"饮品"_s).revision, seen + 2);
    QCOMPARE(store->read().memories.size(), 1);
    QCOMPARE(sink.records("memorySetAside").size(), 1);
    DiagnosticLog::setInstance(nullptr);
}

// Ids are revisions, so a revision that started again from 0 after a damaged
// row would hand out the ids of the memories set aside. The store is reopened
// between every step, as after a restart of the program.
void AiMemoryStoreTest::idsAreNeverReusedAfterADamagedRow() {
    auto store = makeStore(u"local"_s);
    store->save(u"叫我小李"_s, std::nullopt, AiMemoryKind::fact, 0, u"称呼"_s);
    store->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 1, u"饮品"_s);
    store->deleteMemory(u"2"_s, 2);  // revision 3, highest id 1
    // Damaged beyond any number: only what the store kept apart tells.
    m_db->writeTxn([&] { settings(*m_db).put(Setting{.key = u"profile:local"_s, .stringValue = u"garbled"_s}); });

    store = makeStore(u"local"_s);
    QCOMPARE(store->read().revision, 4);
    store = makeStore(u"local"_s);
    const AiMemorySnapshot saved = store->save(u"在杭州工作"_s, std::nullopt, AiMemoryKind::fact, 4, u"城市"_s);
    QCOMPARE(idsOf(saved), QStringList{u"5"_s});

    // Stored rows from before the store kept the highest revision apart: the
    // texts set aside then still hold the ids handed out.
    m_db->writeTxn([&] {
        settings(*m_db).deleteByKey(AiMemoryStore::issuedKey(u"local"_s));
        settings(*m_db).put(Setting{.key = AiMemoryStore::damagedKeyPrefix(u"local"_s) + u"1"_s,
                                    .stringValue = u"{\"revision\":41,\"memories\":[{\"id\":\"40\",\"top"_s});
    });
    store = makeStore(u"local"_s);
    QCOMPARE(store->read().revision, 41);
    QCOMPARE(idsOf(store->save(u"先给结论"_s, std::nullopt, AiMemoryKind::agreement, 41, u"答复顺序"_s)).first(),
             u"42"_s);
    store = makeStore(u"local"_s);
    QCOMPARE(store->read().revision, 42);
}

// A writer that read before the row was damaged holds a revision the set-aside
// replaced: it is refused instead of writing over the empty snapshot.
void AiMemoryStoreTest::writerFromBeforeTheDamageIsRefused() {
    auto store = makeStore(u"local"_s);
    store->save(u"叫我小李"_s, std::nullopt, AiMemoryKind::fact, 0, u"称呼"_s);
    m_db->writeTxn([&] { settings(*m_db).put(Setting{.key = u"profile:local"_s, .stringValue = u"{broken"_s}); });
    QCOMPARE(refusalOf([&] { store->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 1, u"饮品"_s); }),
             u"记忆已变更，请重新查看后再操作。"_s);
    // The refused write left the damaged row for the next read to set aside.
    QCOMPARE(row(u"profile:local"_s)->stringValue, std::optional<QString>(u"{broken"_s));
    QCOMPARE(store->read().revision, 2);
}

void AiMemoryStoreTest::excerptRanksAndCaps() {
    auto store = makeStore(u"local"_s);
    store->save(u"叫我小李"_s, std::nullopt, AiMemoryKind::fact, 0, u"称呼"_s);           // 1, oldest
    store->save(u"先给结论"_s, std::nullopt, AiMemoryKind::agreement, 1, u"答复顺序"_s);  // 2
    store->save(u"在杭州工作"_s, std::nullopt, AiMemoryKind::fact, 2, u"城市"_s);        // 3
    store->save(u"喜欢简短回答"_s, std::nullopt, AiMemoryKind::preference, 3, u"Style"_s);  // 4, newest
    const AiMemorySnapshot s = store->read();

    auto idsFor = [&](const QString& request) {
        QStringList ids;
        const OrderedJson excerpt = s.context(request);
        for (const OrderedJson& m : excerpt.at("memories")) ids << json_util::toQt(m.at("id").get<std::string>());
        return ids;
    };
    // Nothing shared: preferences and agreements before facts, then the newest.
    QCOMPARE(idsFor(u"你好"_s), (QStringList{u"4"_s, u"2"_s, u"3"_s, u"1"_s}));
    // A shared character pair (杭州) and a shared word (style, any case) weigh more.
    QCOMPARE(idsFor(u"杭州明天天气"_s), (QStringList{u"3"_s, u"4"_s, u"2"_s, u"1"_s}));
    QCOMPARE(idsFor(u"my STYLE?"_s).first(), u"4"_s);

    const OrderedJson excerpt = s.context(u"你好"_s);
    QCOMPARE(excerpt.at("revision").get<qint64>(), 4);
    QCOMPARE(excerpt.at("total").get<qint64>(), 4);
    QCOMPARE(excerpt.at("omitted").get<qint64>(), 0);
    QVERIFY(!excerpt.at("memories")[0].contains("updatedAt"));
    QCOMPARE(json_util::compactDump(excerpt).substr(0, 24), std::string("{\"revision\":4,\"total\":4,"));
}

void AiMemoryStoreTest::excerptHoldsSixteen() {
    AiMemorySnapshot s;
    s.revision = 17;
    for (int i = 0; i < 17; ++i) {
        s.memories.append({QString::number(i + 1), u"主题%1"_s.arg(i), u"内容%1"_s.arg(i), AiMemoryKind::fact,
                           m_now.addSecs(i)});
    }
    const OrderedJson excerpt = s.context({});
    QCOMPARE(excerpt.at("memories").size(), 16u);
    QCOMPARE(excerpt.at("omitted").get<qint64>(), 1);
    // The oldest is the one left out.
    QCOMPARE(excerpt.at("memories")[15].at("id").get<std::string>(), std::string("2"));
}

void AiMemoryStoreTest::excerptStopsAtSixThousandCharacters() {
    AiMemorySnapshot s;
    for (int i = 0; i < 14; ++i) {
        s.memories.append({QString::number(i + 1), u"主题%1"_s.arg(i), QString(480, QChar(u'字' + i)),
                           AiMemoryKind::fact, m_now.addSecs(-i)});
    }
    const OrderedJson excerpt = s.context({});
    qsizetype characters = 0;
    for (const OrderedJson& m : excerpt.at("memories")) characters += json_util::toQt(json_util::compactDump(m)).size();
    const auto taken = qsizetype(excerpt.at("memories").size());
    QVERIFY(taken < 14);
    QVERIFY(characters <= 6000);
    OrderedJson next = s.memories[taken].toJson();
    next.erase("updatedAt");
    QVERIFY(characters + json_util::toQt(json_util::compactDump(next)).size() > 6000);
    QCOMPARE(excerpt.at("omitted").get<qint64>(), 14 - taken);
}

QIWU_TEST_GUILESS_MAIN(AiMemoryStoreTest)
#include "ai_memory_store_test.moc"
