// The conversation store over a real assistant database: first save and
// rewrite, the watched list, deletion with the conversation's images, a
// conversation whose messages do not read back, and images left behind by a
// rewrite.
#include "service/ai_repository.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_image_store.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "support/future_wait.h"
#include "service/isar_database.h"
#include "support/request_outcome.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRepositoryWaitMs = 60000;

AiMessage message(const QString& id, const QString& role, std::optional<AiImage> image = std::nullopt) {
    AiMessage m;
    m.id = id;
    m.role = role;
    m.content = u"内容"_s;
    m.attachedImage = std::move(image);
    m.createdAt = LocalDateTime::now();
    return m;
}

AiConversation conversation(const QString& title, const QList<AiMessage>& messages, const QDateTime& at) {
    AiConversation c;
    c.title = title;
    c.updatedAt = at;
    for (const AiMessage& m : messages) c.messagesJson.append(m.toJsonText());
    return c;
}

template <class T>
T await(QFuture<T> f) {
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, kRepositoryWaitMs)) qFatal("future did not finish");
    return f.result();
}

// Waits for the future and tells how it ended.
RequestOutcome settledOutcome(QFuture<void> f) {
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, kRepositoryWaitMs)) qFatal("future did not finish");
    try {
        f.waitForFinished();
    } catch (const AiMessageFormatError&) {
        return {u"format"_s, QString()};
    } catch (...) {
        return outcomeOf(std::current_exception());
    }
    return {u"ok"_s, QString()};
}

}  // namespace

class AiRepositoryTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstSaveGetsAnIdAndTheNextReplaces();
    void writesNotWaitedForLandInCallOrder();
    void writesAfterTheWriterEndedLandAtOnce();
    void watchedListNewestFirst();
    void droppedWatchHearsNothingMore();
    void deletingAnAbsentIdDoesNothing();
    void deletionRemovesEachImageOnce();
    void damagedConversationIsDeletedWithItsUnsharedImages();
    void rewriteRemovesImagesNoMessageNeeds();

private:
    AiImage storedImage();
    bool exists(const AiImage& image) const { return QFile::exists(AiImageStore::instance().file(image)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<ObjectDatabase> m_db;
    std::unique_ptr<IsarAiRepository> m_repo;
};

void AiRepositoryTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    AppPaths::setOverrideRoot(m_dir->path());
    m_db = ObjectDatabase::open({&aiConversationSchema()}, AppPaths::applicationSupportDir(), u"ai_assistant"_s);
    m_repo = std::make_unique<IsarAiRepository>(m_db, AiImageStore::instance());
}

void AiRepositoryTest::cleanup() {
    m_repo.reset();
    m_db.reset();
    m_dir.reset();
}

AiImage AiRepositoryTest::storedImage() {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return await(AiImageStore::instance().importBytes(png));
}

void AiRepositoryTest::firstSaveGetsAnIdAndTheNextReplaces() {
    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    AiConversation c = conversation(u"新会话"_s, {message(u"1"_s, u"user"_s)}, QDateTime::currentDateTime());
    QCOMPARE(c.id, kAutoIncrement);
    const qint64 id = await(m_repo->save(c));
    QVERIFY(id != kAutoIncrement);
    QCOMPARE(c.id, id);
    c.messagesJson.append(message(u"2"_s, u"assistant"_s).toJsonText());
    QCOMPARE(await(m_repo->save(c)), id);
    const Collection<AiConversation> stored = m_db->collection(aiConversationSchema());
    QCOMPARE(stored.count(), 1);
    QCOMPARE(stored.get(id)->messagesJson.size(), 2);

    // Each save is one traced operation that counts messages and code units.
    QTRY_COMPARE(sink.records("operation_start").size(), 4);  // two saves, each with its write
    const QList<OrderedJson> starts = sink.records("operation_start");
    QCOMPARE(starts[2]["operation"], "chatSave");
    QCOMPARE(starts[2]["database"], "assistant");
    QCOMPARE(starts[2]["count"], 2);
    QCOMPARE(starts[2]["code_units"], qint64(c.messagesJson[0].size() + c.messagesJson[1].size()));
    DiagnosticLog::setInstance(nullptr);
}

// Saves and a deletion asked for one after another without waiting land in
// the order they were asked for, a first save of another conversation lands
// behind them with its id at once, and closing the store loses none of them.
void AiRepositoryTest::writesNotWaitedForLandInCallOrder() {
    AiConversation kept = conversation(u"第一版"_s, {message(u"1"_s, u"user"_s)}, QDateTime::currentDateTime());
    AiConversation gone = conversation(u"将删除"_s, {message(u"1"_s, u"user"_s)}, QDateTime::currentDateTime());
    await(m_repo->save(kept));
    await(m_repo->save(gone));
    for (const QString& title : {u"第二版"_s, u"第三版"_s, u"第四版"_s}) {
        kept.title = title;
        m_repo->save(kept);
    }
    m_repo->remove(gone.id);
    AiConversation fresh = conversation(u"新会话"_s, {message(u"1"_s, u"user"_s)}, QDateTime::currentDateTime());
    m_repo->save(fresh);
    QVERIFY(fresh.id != kAutoIncrement);
    m_repo.reset();

    const Collection<AiConversation> stored = m_db->collection(aiConversationSchema());
    QCOMPARE(stored.get(kept.id)->title, u"第四版"_s);
    QVERIFY(!stored.get(gone.id));
    QCOMPARE(stored.get(fresh.id)->title, u"新会话"_s);
    QCOMPARE(stored.count(), 2);
}

// A page that saves as it goes may still write once the quit has ended the
// writer: the write lands before the call returns, never dropped while its
// future reports success.
void AiRepositoryTest::writesAfterTheWriterEndedLandAtOnce() {
    const AiImage image = storedImage();
    AiConversation kept = conversation(u"第一版"_s, {message(u"1"_s, u"user"_s)}, QDateTime::currentDateTime());
    AiConversation gone = conversation(u"将删除"_s, {message(u"1"_s, u"user"_s, image)}, QDateTime::currentDateTime());
    await(m_repo->save(kept));
    await(m_repo->save(gone));
    m_repo->finishWrites();

    kept.title = u"第二版"_s;
    const QFuture<qint64> saved = m_repo->save(kept);
    const QFuture<void> removed = m_repo->remove(gone.id);
    const Collection<AiConversation> stored = m_db->collection(aiConversationSchema());
    QCOMPARE(stored.get(kept.id)->title, u"第二版"_s);
    QVERIFY(!stored.get(gone.id));
    QVERIFY(!exists(image));
    QCOMPARE(await(saved), kept.id);
    QCOMPARE(settledOutcome(removed).kind, u"ok"_s);
}

void AiRepositoryTest::watchedListNewestFirst() {
    QList<QList<AiConversation>> lists;
    Watch watch = m_repo->watchConversations([&](const QList<AiConversation>& list) { lists.append(list); });
    QCOMPARE(lists.size(), 1);  // at once, also when empty
    QVERIFY(lists[0].isEmpty());
    const QDateTime now = QDateTime::currentDateTime();
    AiConversation older = conversation(u"旧"_s, {}, now.addSecs(-60));
    AiConversation newer = conversation(u"新"_s, {}, now);
    await(m_repo->save(older));
    await(m_repo->save(newer));
    QTRY_COMPARE(lists.last().size(), 2);
    QCOMPARE(lists.last()[0].title, u"新"_s);
    older.updatedAt = now.addSecs(60);
    await(m_repo->save(older));
    QTRY_COMPARE(lists.last()[0].title, u"旧"_s);
}

// The list is read again away from the UI thread after a change; a watch
// dropped while that read runs hears nothing of it, and one kept gets the
// list as the last save left it.
void AiRepositoryTest::droppedWatchHearsNothingMore() {
    AiConversation c = conversation(u"a"_s, {}, QDateTime::currentDateTime());
    await(m_repo->save(c));
    QList<QList<AiConversation>> dropped;
    QList<QList<AiConversation>> kept;
    Watch keptWatch = m_repo->watchConversations([&](const QList<AiConversation>& list) { kept.append(list); });
    qsizetype heard = 0;
    {
        Watch watch = m_repo->watchConversations([&](const QList<AiConversation>& list) { dropped.append(list); });
        for (int i = 1; i <= 5; ++i) {
            c.title = u"第%1次"_s.arg(i);
            await(m_repo->save(c));
        }
        heard = dropped.size();
    }
    drainPostedWork();
    QCOMPARE(dropped.size(), heard);
    QTRY_COMPARE(kept.last().value(0).title, u"第5次"_s);
    drainPostedWork();
    QCOMPARE(kept.last().value(0).title, u"第5次"_s);
}

void AiRepositoryTest::deletingAnAbsentIdDoesNothing() {
    const AiImage image = storedImage();
    AiConversation c = conversation(u"a"_s, {message(u"1"_s, u"user"_s, image)}, QDateTime::currentDateTime());
    await(m_repo->save(c));
    QCOMPARE(settledOutcome(m_repo->remove(c.id + 1000)).kind, u"ok"_s);
    QVERIFY(exists(image));
    QCOMPARE(m_db->collection(aiConversationSchema()).count(), 1);
}

void AiRepositoryTest::deletionRemovesEachImageOnce() {
    const AiImage shared = storedImage();
    const AiImage other = storedImage();
    AiConversation c = conversation(u"a"_s,
                                    {message(u"1"_s, u"user"_s, shared), message(u"2"_s, u"assistant"_s),
                                     message(u"3"_s, u"user"_s, shared), message(u"4"_s, u"user"_s, other)},
                                    QDateTime::currentDateTime());
    await(m_repo->save(c));
    QCOMPARE(settledOutcome(m_repo->remove(c.id)).kind, u"ok"_s);
    QCOMPARE(m_db->collection(aiConversationSchema()).count(), 0);
    QVERIFY(!exists(shared));
    QVERIFY(!exists(other));
}

// A conversation whose messages no longer read back cannot be opened; it must
// still go when deleted, and with it the images its texts name that no other
// conversation shows, while an image it shares stays.
void AiRepositoryTest::damagedConversationIsDeletedWithItsUnsharedImages() {
    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    const AiImage own = storedImage();
    const AiImage shared = storedImage();
    AiConversation c = conversation(u"a"_s, {message(u"1"_s, u"user"_s, own), message(u"2"_s, u"user"_s, shared)},
                                    QDateTime::currentDateTime());
    c.messagesJson.append(uR"({"id":"3","role":"assistant"})"_s);
    await(m_repo->save(c));
    // The other conversation is damaged too: its raw text still counts.
    AiConversation other = conversation(u"b"_s, {message(u"9"_s, u"user"_s, shared)}, QDateTime::currentDateTime());
    other.messagesJson.append(u"{broken"_s);
    await(m_repo->save(other));

    QCOMPARE(settledOutcome(m_repo->remove(c.id)).kind, u"ok"_s);
    QVERIFY(!m_db->collection(aiConversationSchema()).get(c.id).has_value());
    QVERIFY(!exists(own));
    QVERIFY(exists(shared));
    QTRY_COMPARE(sink.records("damagedConversationDeleted").size(), 1);

    // Once nothing mentions it any more, the shared image goes with the last.
    QCOMPARE(settledOutcome(m_repo->remove(other.id)).kind, u"ok"_s);
    QVERIFY(!exists(shared));
    QCOMPARE(m_db->collection(aiConversationSchema()).count(), 0);
    DiagnosticLog::setInstance(nullptr);
}

void AiRepositoryTest::rewriteRemovesImagesNoMessageNeeds() {
    const AiImage dropped = storedImage();
    const AiImage kept = storedImage();
    const AiImage elsewhere = storedImage();
    AiConversation c = conversation(u"a"_s,
                                    {message(u"1"_s, u"user"_s, dropped), message(u"2"_s, u"user"_s, kept),
                                     message(u"3"_s, u"user"_s, elsewhere)},
                                    QDateTime::currentDateTime());
    await(m_repo->save(c));
    // Another conversation still shows one of the images.
    AiConversation other = conversation(u"b"_s, {message(u"9"_s, u"user"_s, elsewhere)}, QDateTime::currentDateTime());
    await(m_repo->save(other));

    c.messagesJson = {message(u"2"_s, u"user"_s, kept).toJsonText()};
    await(m_repo->save(c));
    QTRY_VERIFY_WITH_TIMEOUT(!exists(dropped), kRepositoryWaitMs);
    QVERIFY(exists(kept));
    QVERIFY(exists(elsewhere));

    // A rewrite whose old messages do not read back removes nothing.
    c.messagesJson.append(u"{broken"_s);
    await(m_repo->save(c));
    c.messagesJson = {};
    await(m_repo->save(c));
    drainPostedWork();  // a removal the save began would have ended by now
    QVERIFY(exists(kept));
}

QIWU_TEST_MAIN(AiRepositoryTest)
#include "ai_repository_test.moc"
