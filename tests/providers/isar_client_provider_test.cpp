// The state holder of the open case database.
#include "providers/isar_provider.h"

#include "model/setting.h"
#include "service/case_store.h"
#include "service/isar_database.h"
#include "support/test_env.h"
#include "utils/app_paths.h"
#include "utils/preferences.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include "support/test_registry.h"

#include <atomic>
#include <future>
#include <thread>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

using DbPtr = std::shared_ptr<ObjectDatabase>;

namespace {

// Another thread inside a write transaction of `db` from construction until
// release() (or destruction), as a sync's page write holds the writer.
class HeldWriter {
public:
    explicit HeldWriter(const DbPtr& db)
        : m_thread([this, db] {
              db->writeTxn([&] {
                  m_held.set_value();
                  m_release.get_future().wait();
              });
          }) {
        m_held.get_future().wait();
    }
    ~HeldWriter() { release(); }
    void release() {
        if (!m_thread.joinable()) return;
        m_release.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_held;
    std::promise<void> m_release;
    std::thread m_thread;
};

}  // namespace

// What a reader of the case database sees: the name of the open instance.
const FutureProvider<QString> openNameProvider([](const Ref& ref) {
    return ref.watchFuture(isarClientProvider).then([](const DbPtr& db) { return db->name(); });
});

class IsarClientProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void opensCaseDatabaseAndKeepsIt();
    void invalidationOpensTheImportedFileAndReadersFollow();
    void failedOpeningIsErrorStateAndInvalidationRetries();
    void openingAheadIsTakenOnceByItsContainer_data();
    void openingAheadIsTakenOnceByItsContainer();
    void caseOpenedWhileAnotherThreadWritesWaitsForNothing();
    void openingAheadLeavesQtsPoolToQt();

private:
    std::unique_ptr<test::TempAppEnv> m_env;
};

void IsarClientProviderTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    QVERIFY(m_env->isValid());
}

void IsarClientProviderTest::cleanup() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void IsarClientProviderTest::opensCaseDatabaseAndKeepsIt() {
    ProviderContainer c;
    const AsyncValue<DbPtr> first = c.read(isarClientProvider);
    QVERIFY(first.hasValue());
    QCOMPARE(first.value()->path(), AppPaths::documentsDir() + u"/default.isar"_s);

    // Kept alive: nobody watching it any more does not drop it.
    auto* view = new QObject;
    c.watch(isarClientProvider, view, [](const AsyncValue<DbPtr>&) {});
    delete view;
    QCoreApplication::processEvents();
    QVERIFY(c.exists(isarClientProvider));

    QFuture<DbPtr> awaited = c.readFuture(isarClientProvider);
    QVERIFY(awaited.isFinished());
    QCOMPARE(awaited.result().get(), first.value().get());
}

void IsarClientProviderTest::invalidationOpensTheImportedFileAndReadersFollow() {
    ProviderContainer c;
    QObject view;
    c.watch(openNameProvider, &view, [](const AsyncValue<QString>&) {});
    QTRY_COMPARE(c.read(openNameProvider).valueOr(QString()), u"default"_s);
    const DbPtr before = c.read(isarClientProvider).value();
    before->writeTxn([&] { settings(*before).put(Setting{.key = u"theme"_s, .intValue = 2}); });

    // What the import does: a new file, the preference, then invalidation.
    ObjectDatabase::open(caseCollectionSchemas(), AppPaths::documentsDir(), u"1700000000000"_s);
    QVERIFY(Preferences::instance().setString(u"dbname"_s, u"1700000000000"_s));
    c.invalidate(isarClientProvider);

    QTRY_COMPARE(c.read(openNameProvider).valueOr(QString()), u"1700000000000"_s);
    QVERIFY(c.read(isarClientProvider).value().get() != before.get());
    // The instance held before was not closed.
    QCOMPARE(settings(*before).getByKey(u"theme"_s)->intValue, std::optional<qint64>(2));
}

void IsarClientProviderTest::failedOpeningIsErrorStateAndInvalidationRetries() {
    QFile garbage(AppPaths::documentsDir() + u"/default.isar"_s);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();

    ProviderContainer c;
    const AsyncValue<DbPtr> failed = c.read(isarClientProvider);
    QVERIFY(failed.hasError());
    QCOMPARE(failed.errorAs<DbError>()->kind(), DbError::Kind::NotADatabase);
    QVERIFY_THROWS_EXCEPTION(DbError, c.readFuture(isarClientProvider).result());
    QCOMPARE(c.read(openNameProvider).errorAs<DbError>()->kind(), DbError::Kind::NotADatabase);

    QVERIFY(garbage.remove());
    c.invalidate(isarClientProvider);
    const AsyncValue<DbPtr> retried = c.read(isarClientProvider);
    QVERIFY(retried.hasValue());
    QCOMPARE(retried.value()->name(), u"default"_s);
}

void IsarClientProviderTest::openingAheadIsTakenOnceByItsContainer_data() {
    QTest::addColumn<bool>("foreignFile");
    QTest::newRow("opens") << false;
    QTest::newRow("fails on a foreign file") << true;
}

void IsarClientProviderTest::openingAheadIsTakenOnceByItsContainer() {
    QFETCH(bool, foreignFile);
    QFile garbage(AppPaths::documentsDir() + u"/default.isar"_s);
    if (foreignFile) {
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
        garbage.close();
    }

    ProviderContainer c;
    ProviderContainer other;
    openCaseDatabaseAhead(c);
    // Another container does not take it: it opens on its own thread at once.
    if (!foreignFile) QVERIFY(other.read(isarClientProvider).hasValue());

    QTRY_VERIFY(!c.read(isarClientProvider).isLoading());
    const AsyncValue<DbPtr> ahead = c.read(isarClientProvider);
    if (foreignFile) {
        QCOMPARE(ahead.errorAs<DbError>()->kind(), DbError::Kind::NotADatabase);
        QVERIFY(garbage.remove());
    } else {
        QCOMPARE(ahead.value().get(), other.read(isarClientProvider).value().get());
        // Opened on a worker, it still belongs to the UI thread: its change
        // signals reach watchers there.
        QCOMPARE(ahead.value()->thread(), QThread::currentThread());
    }

    // Taken once: the retry or re-opening after an import opens at once.
    c.invalidate(isarClientProvider);
    const AsyncValue<DbPtr> again = c.read(isarClientProvider);
    QVERIFY(again.hasValue());
    QCOMPARE(again.value()->name(), u"default"_s);

    // A container that holds the database already starts nothing.
    openCaseDatabaseAhead(c);
    c.invalidate(isarClientProvider);
    QVERIFY(c.read(isarClientProvider).hasValue());
}

// Every case page reads the database's instance id as it opens. A fresh
// database has it from its opening, so a page opened while another thread
// holds the writer (the first sync storing a page of downloaded cases) only
// reads it and waits for nothing.
void IsarClientProviderTest::caseOpenedWhileAnotherThreadWritesWaitsForNothing() {
    ProviderContainer c;
    const DbPtr db = c.read(isarClientProvider).value();
    HeldWriter holder(db);
    std::atomic<bool> read = false;
    QString id;
    std::thread opening([&] {
        id = CaseStore(db, u"local"_s).databaseId();
        read = true;
    });
    const bool readWhileHeld = QTest::qWaitFor([&] { return read.load(); }, 5000);
    holder.release();
    opening.join();
    QVERIFY2(readWhileHeld, "opening a case waited for the writer");
    QCOMPARE(id.size(), 32);
    QCOMPARE(CaseStore(db, u"local"_s).databaseId(), id);
}

// Qt's shared pool is Qt's: its raster engine splits a paint's fills over
// that pool and waits for them. The case database's opening ahead, held
// here inside its first write (the database's id) by another thread's
// write, takes none of the pool's threads: as many tasks as the pool has
// threads all run at once meanwhile, and the opening lands afterwards.
void IsarClientProviderTest::openingAheadLeavesQtsPoolToQt() {
    // Open already, but without its id, which the opening ahead then writes.
    const DbPtr db = isar_database::openIsarDatabase(caseCollectionSchemas(), AppPaths::documentsDir(), u"default"_s);
    HeldWriter holder(db);
    ProviderContainer c;
    openCaseDatabaseAhead(c);
    {
        QThreadPool* qtPool = QThreadPool::globalInstance();
        const int threads = qtPool->maxThreadCount();
        QSemaphore running;
        QSemaphore finish;
        for (int i = 0; i < threads; ++i)
            qtPool->start([&] {
                running.release();
                finish.acquire();
            });
        const auto letGo = qScopeGuard([&] {
            finish.release(threads);
            holder.release();
            qtPool->waitForDone();
        });
        QTRY_COMPARE(running.available(), threads);
    }
    QTRY_VERIFY(!c.read(isarClientProvider).isLoading());
    QCOMPARE(c.read(isarClientProvider).value().get(), db.get());
    QVERIFY(settings(*db).getByKey(u"agent.database.instance.v1"_s));
}

QIWU_TEST_GUILESS_MAIN(IsarClientProviderTest)
#include "isar_client_provider_test.moc"
