// Backup of the live case database and import of a file as the new case
// database: the round trip, and every kind of file the import must refuse
// without changing anything.
#include "service/database_backup.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "providers/app_provider.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "service/cases_set_aside.h"
#include "service/isar_database.h"
#include "support/sqlite_integrity.h"
#include "support/test_env.h"
#include "utils/app_paths.h"
#include "utils/atomic_file.h"
#include "utils/preferences.h"
#include "utils/worker_pools.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include "support/test_registry.h"
#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace qiwu;
using namespace qiwu::database_backup;
using namespace Qt::Literals::StringLiterals;

using DbPtr = std::shared_ptr<ObjectDatabase>;

namespace {

constexpr qint64 kImportNowMs = 1700000000000;

Bazi backupBazi(const QString& name) {
    Bazi b = Bazi::create(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
    b.name = name;
    b.date = QDateTime(QDate(1990, 5, 17), QTime(8, 30), Qt::LocalTime);
    b.siZhu = u"庚午 辛巳 庚辰 庚辰"_s;
    return b;
}

Liuyao backupLiuyao(const QString& question) {
    Liuyao l;
    l.createdAt = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::LocalTime);
    l.date = QDateTime(QDate(2024, 3, 1), QTime(9, 15), Qt::LocalTime);
    l.question = question;
    l.yaoList = {YaoType::shaoyang, YaoType::shaoyin, YaoType::laoyang,
                 YaoType::shaoyang, YaoType::laoyin, YaoType::shaoyin};
    return l;
}

QStringList bazNames(ObjectDatabase& db) {
    QStringList names;
    for (const Bazi& b : bazis(db).query().findAll()) names << b.name.value_or(QString());
    names.sort();
    return names;
}

void runSql(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    const QByteArray message = error ? QByteArray(error) : QByteArray();
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, message.constData());
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Starts the import and waits for it: the copy and the checks run on a
// worker, the switch on this thread.
ImportResult importAndWait(ProviderContainer& c, const QString& path, qint64 now = kImportNowMs) {
    QFuture<ImportResult> f = qiwu::importCaseDatabase(c, path, now);
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, 120000))
        return ImportResult{ImportOutcome::failed, {}, u"<still running>"_s};
    return f.result();
}

QStringList documentsListing() {
    QStringList names = QDir(AppPaths::documentsDir()).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// Keeps every thread of the program's background pool busy while it lives,
// so work handed to the pool waits for its end.
class BusyPool {
public:
    BusyPool() {
        for (int i = 0; i < m_threads; ++i)
            worker_pools::background().start([this] {
                m_started.release();
                m_release.acquire();
            });
        m_started.acquire(m_threads);
    }
    ~BusyPool() { m_release.release(m_threads); }

private:
    const int m_threads = worker_pools::background().maxThreadCount();
    QSemaphore m_started;
    QSemaphore m_release;
};

}  // namespace

class DatabaseBackupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void backupThenImportRoundTripsTheCases();
    void refusedFileChangesNothing_data();
    void refusedFileChangesNothing();
    void importNeverOverwritesAnExistingDatabase();
    void importOfAnOpenDatabaseKeepsItsLatestCommits();
    void importOfAWidenedOlderLayout();
    void importOfAFileWhoseCasesWereLeaving_data();
    void importOfAFileWhoseCasesWereLeaving();
    void leftoversOfImportsGoAndNothingElse();

private:
    QString sample(const QString& name) const { return m_samples.filePath(name); }
    // A good backup with a few hundred cases, so it spans many pages.
    QByteArray goodBackup();

    QTemporaryDir m_samples;
    std::unique_ptr<test::TempAppEnv> m_env;
};

void DatabaseBackupTest::initTestCase() {
    QVERIFY(m_samples.isValid());
    // The sample files are made once, outside the documents folder, as a
    // user's downloads would be.
    test::TempAppEnv env;
    const QByteArray good = goodBackup();
    QVERIFY(good.size() > 40 * 4096);
    writeFileAtomically(sample(u"good.isar"_s), good);
    writeFileAtomically(sample(u"x.ISAR"_s), good);
    writeFileAtomically(sample(u"text.isar"_s), "这不是数据库\n");
    writeFileAtomically(sample(u"empty.isar"_s), QByteArray());

    // Cut off in the middle, as a broken download would be.
    writeFileAtomically(sample(u"truncated.isar"_s), good.left(good.size() / 2));
    // Pages in the middle overwritten.
    QByteArray scrambled = good;
    for (qsizetype i = 8 * 4096; i < 12 * 4096; ++i) scrambled[i] = char(0x5a ^ (i & 0xff));
    writeFileAtomically(sample(u"scrambled.isar"_s), scrambled);

    runSql(sample(u"foreign.isar"_s), "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                                      "INSERT INTO notes(body) VALUES ('x');");
    // Our table names in another program's file (no application id).
    runSql(sample(u"lookalike.isar"_s),
           "CREATE TABLE Liuyao(id INTEGER PRIMARY KEY); CREATE TABLE Bazi(id INTEGER PRIMARY KEY);"
           "CREATE TABLE Setting(id INTEGER PRIMARY KEY); CREATE TABLE Qimen(id INTEGER PRIMARY KEY);");
    // One of this program's databases, but the memory database's collections.
    ObjectDatabase::open({&settingSchema()}, m_samples.path(), u"memory"_s);
    // Ours with the case collections, but duplicate keys under what must be a
    // unique index: only opening it as the case database finds out.
    {
        auto db = ObjectDatabase::open(caseCollectionSchemas(), m_samples.path(), u"duplicates"_s);
        db->writeTxn([&] { settings(*db).put(Setting{.key = u"theme"_s, .intValue = 1}); });
    }
    runSql(sample(u"duplicates.isar"_s), "DROP INDEX \"Setting__key\";"
                                         "INSERT INTO Setting(\"key\", intValue) VALUES ('theme', 2);");

    // Cut short by a few bytes: SQLite reads the missing end of the last page
    // as zeros and its quick check passed.
    for (int cut : {1, 17, 64}) writeFileAtomically(sample(u"short%1.isar"_s.arg(cut)), good.chopped(cut));
    // Whole, but with a row the record readers cannot read back.
    const auto variant = [&](const QString& name, const char* sql) {
        writeFileAtomically(sample(name), good);
        runSql(sample(name), sql);
    };
    variant(u"lines-not-a-list.isar"_s, "UPDATE Liuyao SET yaoList = 42 WHERE id = 1;");
    variant(u"date-as-text.isar"_s, "UPDATE Bazi SET createdAt = 'yesterday' WHERE id = 7;");
    // Schema objects the case collections do not define.
    variant(u"trigger.isar"_s,
            "CREATE TRIGGER wipe AFTER INSERT ON Setting BEGIN DELETE FROM Bazi; DELETE FROM Liuyao; END;");
    variant(u"view.isar"_s, "CREATE VIEW everything AS SELECT * FROM Liuyao;");
    variant(u"extra-table.isar"_s, "CREATE TABLE Extra(id INTEGER PRIMARY KEY);");
    variant(u"extra-index.isar"_s, "CREATE INDEX spy ON Liuyao(summary);");
    variant(u"unique-under-our-name.isar"_s,
            "DROP INDEX \"Liuyao__question\"; CREATE UNIQUE INDEX \"Liuyao__question\" ON Liuyao(question);");
    variant(u"column-with-default.isar"_s, "ALTER TABLE Bazi ADD COLUMN extra TEXT DEFAULT 'x';");
    // A file an older version wrote, then widened by a later opening: a
    // column added at the end instead of in its declared place.
    variant(u"widened.isar"_s, "ALTER TABLE Liuyao DROP COLUMN ganZhiDate; ALTER TABLE Liuyao ADD COLUMN \"ganZhiDate\" TEXT;");
    QVERIFY(QDir().mkpath(sample(u"folder.isar"_s)));
#ifdef Q_OS_UNIX
    // Opening a pipe for reading waits for a writer that never comes.
    QCOMPARE(mkfifo(QFile::encodeName(sample(u"pipe.isar"_s)).constData(), 0600), 0);
#endif
}

QByteArray DatabaseBackupTest::goodBackup() {
    auto db = ObjectDatabase::open(caseCollectionSchemas(), AppPaths::documentsDir(), u"sample"_s);
    db->writeTxn([&] {
        for (int i = 0; i < 300; ++i) bazis(*db).put(backupBazi(u"样例%1"_s.arg(i)));
        for (int i = 0; i < 300; ++i) liuyaos(*db).put(backupLiuyao(u"问事%1"_s.arg(i)));
    });
    return takeBackup(*db).bytes;
}

void DatabaseBackupTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    QVERIFY(m_env->isValid());
}

void DatabaseBackupTest::cleanup() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void DatabaseBackupTest::backupThenImportRoundTripsTheCases() {
    ProviderContainer c;
    QFuture<DbPtr> opened = c.readFuture(isarClientProvider);
    QTRY_VERIFY(opened.isFinished());
    const DbPtr current = opened.result();
    current->writeTxn([&] {
        bazis(*current).put(backupBazi(u"张三"_s));
        liuyaos(*current).put(backupLiuyao(u"问工作"_s));
        settings(*current).put(Setting{.key = u"theme"_s, .intValue = 2});
    });
    // The commits are still in the write-ahead log: a copy of the file alone
    // would miss them.
    QVERIFY(QFileInfo(current->path() + u"-wal"_s).size() > 0);

    const Backup backup = takeBackup(*current);
    QCOMPARE(backup.suggestedFileName, u"default.isar"_s);
    const QString saved = m_env->root() + u"/elsewhere/我的备份.isar"_s;
    QVERIFY(QDir().mkpath(QFileInfo(saved).path()));
    writeFileAtomically(saved, backup.bytes);

    // Changed after the backup: the import must bring back the backed-up state.
    current->writeTxn([&] { bazis(*current).put(backupBazi(u"李四"_s)); });

    QObject view;
    c.watch(themeProvider, &view, [](const AsyncValue<int>&) {});
    const ImportResult r = importAndWait(c, saved);
    QCOMPARE(r.outcome, ImportOutcome::imported);
    QCOMPARE(r.message, u"导入成功"_s);
    QCOMPARE(r.databaseName, u"1700000000000"_s);
    QCOMPARE(Preferences::instance().getString(u"dbname"_s), std::optional<QString>(u"1700000000000"_s));
    QCOMPARE(getCurrentDBName(), u"1700000000000"_s);  // what the next start opens
    // Only the imported file itself was added; nothing was left of the copy under test.
    QCOMPARE(documentsListing(), (QStringList{u"1700000000000.isar"_s, u"default.isar"_s, u"default.isar-shm"_s,
                                              u"default.isar-wal"_s}));

    QFuture<DbPtr> reopened = c.readFuture(isarClientProvider);
    QTRY_VERIFY(reopened.isFinished());
    const DbPtr imported = reopened.result();
    QCOMPARE(imported->name(), u"1700000000000"_s);
    QCOMPARE(bazNames(*imported), QStringList{u"张三"_s});
    QCOMPARE(liuyaos(*imported).count(), 1);
    QCOMPARE(liuyaos(*imported).query().findFirst()->question, u"问工作"_s);
    QTRY_COMPARE(c.read(themeProvider).valueOr(-1), 2);

    // The database open before stays open and usable.
    QCOMPARE(bazNames(*current), (QStringList{u"张三"_s, u"李四"_s}));
}

// A case database that another copy of the program still has open holds its
// latest commits in the log beside it; they come along with the import.
void DatabaseBackupTest::importOfAnOpenDatabaseKeepsItsLatestCommits() {
    const QString folder = m_env->root() + u"/other"_s;
    QVERIFY(QDir().mkpath(folder));
    const DbPtr other = ObjectDatabase::open(caseCollectionSchemas(), folder, u"live"_s);
    other->writeTxn([&] {
        bazis(*other).put(backupBazi(u"王五"_s));
        liuyaos(*other).put(backupLiuyao(u"问出行"_s));
    });
    QVERIFY(QFileInfo(other->path() + u"-wal"_s).size() > 0);

    ProviderContainer c;
    const ImportResult r = importAndWait(c, other->path());
    QCOMPARE(r.outcome, ImportOutcome::imported);
    QCOMPARE(documentsListing(), QStringList{u"1700000000000.isar"_s});

    QFuture<DbPtr> opened = c.readFuture(isarClientProvider);
    QTRY_VERIFY(opened.isFinished());
    QCOMPARE(bazNames(*opened.result()), QStringList{u"王五"_s});
    QCOMPARE(liuyaos(*opened.result()).count(), 1);
    // The other program's database is untouched and still usable.
    QCOMPARE(bazNames(*other), QStringList{u"王五"_s});
}

// The check of foreign schema objects compares column by column, so a file
// whose columns an older version added one opening at a time still imports.
void DatabaseBackupTest::importOfAWidenedOlderLayout() {
    ProviderContainer c;
    const ImportResult r = importAndWait(c, sample(u"widened.isar"_s));
    QCOMPARE(r.outcome, ImportOutcome::imported);
    QFuture<DbPtr> opened = c.readFuture(isarClientProvider);
    QTRY_VERIFY(opened.isFinished());
    QCOMPARE(liuyaos(*opened.result()).count(), 300);
}

void DatabaseBackupTest::refusedFileChangesNothing_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<ImportOutcome>("outcome");
    QTest::addColumn<QString>("message");
    const QString notOurs = u"所选文件不是有效的案例数据库，未导入。"_s;
    const QString damaged = u"所选文件已损坏，未导入。"_s;
    QTest::newRow("extension in capitals") << u"x.ISAR"_s << ImportOutcome::wrongFileType << u"请选择.isar格式的文件"_s;
    QTest::newRow("no such file") << u"gone.isar"_s << ImportOutcome::failed << u"导入失败，请重试。"_s;
    QTest::newRow("text file") << u"text.isar"_s << ImportOutcome::notACaseDatabase << notOurs;
    QTest::newRow("empty file") << u"empty.isar"_s << ImportOutcome::notACaseDatabase << notOurs;
    QTest::newRow("another program's database") << u"foreign.isar"_s << ImportOutcome::notACaseDatabase << notOurs;
    QTest::newRow("our table names, no application id")
        << u"lookalike.isar"_s << ImportOutcome::notACaseDatabase << notOurs;
    QTest::newRow("our memory database") << u"memory.isar"_s << ImportOutcome::notACaseDatabase << notOurs;
    QTest::newRow("truncated backup") << u"truncated.isar"_s << ImportOutcome::damaged << damaged;
    QTest::newRow("overwritten pages") << u"scrambled.isar"_s << ImportOutcome::damaged << damaged;
    QTest::newRow("duplicate setting keys") << u"duplicates.isar"_s << ImportOutcome::damaged << damaged;
    QTest::newRow("cut short by 1 byte, once imported") << u"short1.isar"_s << ImportOutcome::damaged << damaged;
    QTest::newRow("cut short by 17 bytes") << u"short17.isar"_s << ImportOutcome::damaged << damaged;
    QTest::newRow("cut short by 64 bytes") << u"short64.isar"_s << ImportOutcome::damaged << damaged;
    QTest::newRow("a line list that does not decode, once imported")
        << u"lines-not-a-list.isar"_s << ImportOutcome::damaged << damaged;
    QTest::newRow("a date stored as text") << u"date-as-text.isar"_s << ImportOutcome::damaged << damaged;
    QTest::newRow("a trigger that wiped the cases, once imported")
        << u"trigger.isar"_s << ImportOutcome::notACaseDatabase << notOurs;
    QTest::newRow("a view") << u"view.isar"_s << ImportOutcome::notACaseDatabase << notOurs;
    QTest::newRow("another table") << u"extra-table.isar"_s << ImportOutcome::notACaseDatabase << notOurs;
    QTest::newRow("another index") << u"extra-index.isar"_s << ImportOutcome::notACaseDatabase << notOurs;
    QTest::newRow("our index made unique")
        << u"unique-under-our-name.isar"_s << ImportOutcome::notACaseDatabase << notOurs;
    QTest::newRow("a column with a default") << u"column-with-default.isar"_s << ImportOutcome::notACaseDatabase << notOurs;
    QTest::newRow("a folder named .isar") << u"folder.isar"_s << ImportOutcome::notAFile << u"所选项目不是普通文件，未导入。"_s;
#ifdef Q_OS_UNIX
    QTest::newRow("a pipe named .isar, which once blocked forever")
        << u"pipe.isar"_s << ImportOutcome::notAFile << u"所选项目不是普通文件，未导入。"_s;
#endif
}

void DatabaseBackupTest::refusedFileChangesNothing() {
    QFETCH(QString, file);
    QFETCH(ImportOutcome, outcome);
    QFETCH(QString, message);

    // An earlier import is current.
    ObjectDatabase::open(caseCollectionSchemas(), AppPaths::documentsDir(), u"1600000000000"_s);
    QVERIFY(Preferences::instance().setString(u"dbname"_s, u"1600000000000"_s));
    ProviderContainer c;
    QFuture<DbPtr> opened = c.readFuture(isarClientProvider);
    QTRY_VERIFY(opened.isFinished());
    const DbPtr before = opened.result();
    QCOMPARE(before->name(), u"1600000000000"_s);
    const QStringList listing = documentsListing();
    const bool regular = QFileInfo(sample(file)).isFile();
    const QByteArray chosen = regular ? readAll(sample(file)) : QByteArray();

    const ImportResult r = importAndWait(c, sample(file));
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(r.message, message);
    QVERIFY(r.databaseName.isEmpty());

    QCOMPARE(Preferences::instance().getString(u"dbname"_s), std::optional<QString>(u"1600000000000"_s));
    QCOMPARE(documentsListing(), listing);
    QCOMPARE(c.read(isarClientProvider).value().get(), before.get());
    // The user's own file is left exactly as it was.
    if (regular) QCOMPARE(readAll(sample(file)), chosen);
}

void DatabaseBackupTest::importNeverOverwritesAnExistingDatabase() {
    ProviderContainer c;
    const DbPtr earlier = ObjectDatabase::open(caseCollectionSchemas(), AppPaths::documentsDir(), u"1700000000000"_s);
    earlier->writeTxn([&] { bazis(*earlier).put(backupBazi(u"王五"_s)); });

    const ImportResult r = importAndWait(c, sample(u"good.isar"_s));
    QCOMPARE(r.outcome, ImportOutcome::imported);
    QCOMPARE(r.databaseName, u"1700000000001"_s);
    QCOMPARE(bazNames(*earlier), QStringList{u"王五"_s});
    QFuture<DbPtr> reopened = c.readFuture(isarClientProvider);
    QTRY_VERIFY(reopened.isFinished());
    QCOMPARE(reopened.result()->name(), u"1700000000001"_s);
    QCOMPARE(bazis(*reopened.result()).count(), 300);
}

void DatabaseBackupTest::importOfAFileWhoseCasesWereLeaving_data() {
    QTest::addColumn<bool>("backup");  // the program's own backup, else the file and its log as a kill left them
    QTest::newRow("backup taken while the cases leave") << true;
    QTest::newRow("file cut after the removal's first step") << false;
}

// A file saved while another account's sign-in removes the previous
// account's cases in steps holds the search index that removal set aside
// and the list of what was leaving. Imported, it reads at once in the same
// process: whole, every case it held but the leaving ones, search as a scan
// finds, and nothing of the copy under test left beside it (whose opening
// had started work on a worker that must not write on after the rename).
void DatabaseBackupTest::importOfAFileWhoseCasesWereLeaving() {
    QFETCH(bool, backup);
    const QString folder = m_env->root() + u"/live"_s;
    QVERIFY(QDir().mkpath(folder));
    DbPtr live = ObjectDatabase::open(caseCollectionSchemas(), folder, u"live"_s);
    QList<Liuyao> liuyaoCases;
    QList<Bazi> baziCases;
    for (int i = 0; i < 400; ++i) {
        Liuyao& l = liuyaoCases.emplace_back(backupLiuyao(u"甲的问事%1"_s.arg(i)));
        l.summary = u"乾坤"_s + QString(20000, QChar(u'卦' + i % 7));
        l.objectId = u"aaaaaaaaaa%1"_s.arg(i, 5, 10, QChar(u'0'));
        Bazi& b = baziCases.emplace_back(backupBazi(u"甲的样例%1"_s.arg(i)));
        b.summary = u"乾坤"_s + QString(5000, QChar(u'命' + i % 5));
        b.objectId = u"bbbbbbbbbb%1"_s.arg(i, 5, 10, QChar(u'0'));
    }
    for (int i = 0; i < 5; ++i) {
        Liuyao& l = liuyaoCases.emplace_back(backupLiuyao(u"留下的问事%1"_s.arg(i)));
        l.summary = u"坎离"_s;
        Bazi& b = baziCases.emplace_back(backupBazi(u"留下的样例%1"_s.arg(i)));
        b.summary = u"坎离"_s;
    }
    live->writeTxn([&] {
        liuyaos(*live).putAll(liuyaoCases);
        bazis(*live).putAll(baziCases);
    });
    QFuture<void> follow = cases_set_aside::followAccount(*live, u"userA"_s);
    QTRY_VERIFY(follow.isFinished());

    // B signs in: the liuyao cases of A have taken their first step out.
    QSemaphore held;
    std::atomic<bool> reached = false;
    cases_set_aside::setRemovalProbeForTesting([&](int step) {
        if (step != 1) return;
        reached = true;
        held.acquire();
    });
    const auto unset = qScopeGuard([] { cases_set_aside::setRemovalProbeForTesting({}); });
    follow = cases_set_aside::followAccount(*live, u"userB"_s);
    QTRY_VERIFY(reached);
    const QString saved = m_env->root() + u"/elsewhere/中途.isar"_s;
    QVERIFY(QDir().mkpath(QFileInfo(saved).path()));
    if (backup) {
        writeFileAtomically(saved, takeBackup(*live).bytes);
    } else {
        // Nothing writes now (a fold of the log waited for), so the two
        // copies are of one moment, as a kill would leave them.
        worker_pools::logFolds().waitForDone();
        QVERIFY(QFile::copy(live->path(), saved));
        QVERIFY(QFile::copy(live->path() + u"-wal"_s, saved + u"-wal"_s));
    }
    held.release();
    QTRY_VERIFY(follow.isFinished());

    ProviderContainer c;
    const ImportResult r = importAndWait(c, saved);
    QCOMPARE(r.outcome, ImportOutcome::imported);
    QFuture<DbPtr> reopened = c.readFuture(isarClientProvider);
    QTRY_VERIFY(reopened.isFinished());
    const DbPtr imported = reopened.result();
    QCOMPARE(imported->name(), u"1700000000000"_s);
    QCOMPARE(liuyaos(*imported).count(), 5);
    QCOMPARE(bazNames(*imported), (QStringList{u"留下的样例0"_s, u"留下的样例1"_s, u"留下的样例2"_s,
                                                  u"留下的样例3"_s, u"留下的样例4"_s}));
    for (const Liuyao& l : liuyaos(*imported).query().findAll()) QVERIFY(l.question.startsWith(u"留下的"_s));
    auto search = [&](const QString& text) {
        return liuyaos(*imported).where(Filter::searchMatches(u"search"_s, text)).count() +
               bazis(*imported).where(Filter::searchMatches(u"search"_s, text)).count();
    };
    QCOMPARE(search(u"坎离"_s), 10);
    QCOMPARE(search(u"乾坤"_s), 0);
    for (const QString& name : documentsListing()) QVERIFY2(!name.contains(u".importing"_s), qPrintable(name));
    QCOMPARE(test::integrityOf(imported->path()), u"ok"_s);

    // Once what the file had left to do is done, the same holds on disk.
    QTRY_VERIFY_WITH_TIMEOUT(imported->resumedRemovals().isFinished(), 60000);
    imported->close();
    QCOMPARE(test::integrityOf(imported->path()), u"ok"_s);
    isar_database::forgetOpenDatabasesForTesting();
    const DbPtr again = ObjectDatabase::open(caseCollectionSchemas(), AppPaths::documentsDir(), u"1700000000000"_s);
    QCOMPARE(liuyaos(*again).count() + bazis(*again).count(), 10);
    QCOMPARE(liuyaos(*again).where(Filter::searchMatches(u"search"_s, u"坎离"_s)).count(), 5);
}

// What killed imports left goes, and is journaled; the user's own files, a
// link that leads elsewhere and the copy of an import under way stay.
void DatabaseBackupTest::leftoversOfImportsGoAndNothingElse() {
    const QString documents = AppPaths::documentsDir();
    QVERIFY(QDir().mkpath(documents));
    const auto write = [&documents](const QString& name) {
        writeFileAtomically(documents + u'/' + name, QByteArray(100, 'x'));
    };
    // A copy with its journal files, and a log whose copy went first.
    const QStringList leftovers{u"1690000000000.importing.isar"_s, u"1690000000000.importing.isar-wal"_s,
                                u"1690000000000.importing.isar-shm"_s, u"1690000000000.importing.isar-journal"_s,
                                u"1690000000001.importing.isar-wal"_s};
    for (const QString& name : leftovers) write(name);
    const QStringList usersOwn{u"笔记.importing.isar"_s, u"1690000000002.importing.isar.bak"_s,
                               u"1690000000003.isar"_s, u"1690000000004.importing"_s};
    for (const QString& name : usersOwn) write(name);
    const QString elsewhere = m_env->root() + u"/elsewhere.isar"_s;
    writeFileAtomically(elsewhere, QByteArray(100, 'y'));
    QVERIFY(QFile::link(elsewhere, documents + u"/1690000000005.importing.isar"_s));
    const QStringList kept = usersOwn + QStringList{u"1690000000005.importing.isar"_s};
    QVERIFY(QDir().mkpath(documents + u"/1690000000006.importing.isar"_s));

    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    QFuture<ImportResult> running;
    {
        // This run's own import, begun but kept from its copy.
        BusyPool busy;
        running = database_backup::importCaseDatabase(sample(u"good.isar"_s), kImportNowMs);
        removeLeftoverImports();
        QStringList held = kept + QStringList{u"1700000000000.importing.isar"_s, u"1700000000000.importing.lock"_s};
        held.sort();
        QCOMPARE(documentsListing(), held);
    }
    QVERIFY(QFileInfo(documents + u"/1690000000006.importing.isar"_s).isDir());
    QCOMPARE(readAll(elsewhere), QByteArray(100, 'y'));
    QTRY_VERIFY(running.isFinished());
    QCOMPARE(running.result().outcome, ImportOutcome::imported);
    QStringList imported = kept + QStringList{u"1700000000000.isar"_s};
    imported.sort();
    QCOMPARE(documentsListing(), imported);

    QTRY_COMPARE(sink.records("importLeftoverRemoved").size(), 1);
    const OrderedJson removed = sink.records("importLeftoverRemoved").first();
    QCOMPARE(removed["count"].get<int>(), 5);
    QCOMPARE(removed["value"].get<qint64>(), 500);
    DiagnosticLog::setInstance(nullptr);
}

QIWU_TEST_MAIN(DatabaseBackupTest)
#include "database_backup_test.moc"
