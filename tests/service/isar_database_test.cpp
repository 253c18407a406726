// The database opener and the naming and opening of the case database.
#include "service/isar_database.h"

#include "model/setting.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "providers/isar_provider.h"
#include "support/test_env.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"
#include "utils/preferences.h"

#include <QThread>
#include <QLoggingCategory>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;
using isar_database::openIsarDatabase;

// Opens databases through openIsarDatabase and isarClient inside a temporary application
// environment that is made anew for each test. The tests work on state shared by the whole
// process: the opener's instances kept by name, the preferences and, in one test, the diagnostic
// log. init and cleanup therefore clear the kept instances around every test. The name tests lay
// out files and a preference first and then ask getCurrentDBName which database is meant, the
// choice that isarClient is later seen to follow.
class IsarDatabaseTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void openReusesInstanceByName();
    void simultaneousOpeningsShareOneInstance();
    void failedOpeningFailsOnlyItsCaller();
    void openingsAreTracedByDatabaseKind();
    void currentDbName_data();
    void currentDbName();
    void isarClientOpensCaseDatabaseInDocuments();

private:
    std::unique_ptr<test::TempAppEnv> m_env;
};

void IsarDatabaseTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    QVERIFY(m_env->isValid());
}

// The instances are forgotten before the environment goes. Names such as default and ai_memory
// come up in more than one test, and a kept instance would be handed to the next test with its old
// folder.
void IsarDatabaseTest::cleanup() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void IsarDatabaseTest::openReusesInstanceByName() {
    const QString support = AppPaths::applicationSupportDir();
    auto first = openIsarDatabase({&settingSchema()}, support, u"ai_memory"_s);
    // The second call passes no schemas and another folder, yet gets the first instance: the name
    // alone is the key, and the other arguments count only for the opening that creates it.
    auto again = openIsarDatabase({}, AppPaths::documentsDir(), u"ai_memory"_s);
    QCOMPARE(again.get(), first.get());
    QCOMPARE(again->directory(), support);
    QCOMPARE(first->path(), support + u"/ai_memory.isar"_s);
    QVERIFY(!QFile::exists(AppPaths::documentsDir() + u"/ai_memory.isar"_s));
}

void IsarDatabaseTest::simultaneousOpeningsShareOneInstance() {
    const QString dir = AppPaths::applicationSupportDir();
    std::shared_ptr<ObjectDatabase> a, b, c;
    std::unique_ptr<QThread> t1(QThread::create([&] { a = openIsarDatabase({&settingSchema()}, dir, u"same"_s); }));
    std::unique_ptr<QThread> t2(QThread::create([&] { b = openIsarDatabase({&settingSchema()}, dir, u"same"_s); }));
    std::unique_ptr<QThread> t3(QThread::create([&] { c = openIsarDatabase({&settingSchema()}, dir, u"other"_s); }));
    t1->start();
    t2->start();
    t3->start();
    // a, b and c are written by the workers and may be read only after these waits, which also
    // order the writes before the reads.
    QVERIFY(t1->wait(60000) && t2->wait(60000) && t3->wait(60000));
    QVERIFY(a && c);
    QCOMPARE(a.get(), b.get());
    // Whichever worker did the opening, the instance belongs to the application's thread. With the
    // affinity of a finished worker it would receive no queued events.
    QCOMPARE(a->thread(), QCoreApplication::instance()->thread());
    QVERIFY(a.get() != c.get());
}

void IsarDatabaseTest::failedOpeningFailsOnlyItsCaller() {
    const QString dir = AppPaths::documentsDir();
    QFile garbage(dir + u"/broken.isar"_s);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // The file exists and has content, so the failure must come from what is in it and not from a
    // missing or empty file.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();

    try {
        openIsarDatabase({&settingSchema()}, dir, u"broken"_s);
        QFAIL("opened a file that is no database");
    } catch (const DbError& e) {
        QCOMPARE(e.kind(), DbError::Kind::NotADatabase);
        QCOMPARE(dbErrorSentence(e.kind()), u"所选文件不是有效的案例数据库。"_s);
    }
    // A sound database in the same folder still opens after the failure next to it.
    QVERIFY(openIsarDatabase({&settingSchema()}, dir, u"default"_s));
    try {
        // The opener does not create a missing folder: this is an Io failure, kept apart from
        // NotADatabase above because the user reads a different sentence for it.
        openIsarDatabase({&settingSchema()}, dir + u"/missing"_s, u"elsewhere"_s);
        QFAIL("opened in a missing folder");
    } catch (const DbError& e) {
        QCOMPARE(e.kind(), DbError::Kind::Io);
        QCOMPARE(dbErrorSentence(e.kind()), u"无法读写数据库文件，请检查文件是否存在及访问权限。"_s);
    }

    // Nothing of the failed opening was kept: once the file is sound, the
    // same name opens.
    QVERIFY(garbage.remove());
    auto fixed = openIsarDatabase({&settingSchema()}, dir, u"broken"_s);
    QCOMPARE(fixed->name(), u"broken"_s);
}

void IsarDatabaseTest::openingsAreTracedByDatabaseKind() {
    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    const QString dir = AppPaths::applicationSupportDir();
    openIsarDatabase({&settingSchema()}, dir, u"ai_assistant"_s);
    openIsarDatabase({&settingSchema()}, dir, u"ai_memory"_s);
    QFile garbage(dir + u"/bad.isar"_s);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    // The third opening throws, and must still close its trace with an end record.
    QVERIFY_THROWS_EXCEPTION(DbError, openIsarDatabase({&settingSchema()}, dir, u"bad"_s));
    // The log is detached before the records are read, so nothing logged later reaches the sink, a
    // local that ends with this test.
    DiagnosticLog::setInstance(nullptr);

    const auto starts = sink.records("operation_start");
    const auto ends = sink.records("operation_end");
    QCOMPARE(starts.size(), 3);
    QCOMPARE(ends.size(), 3);
    QCOMPARE(starts[0]["operation"], "databaseOpen");
    // The trace names a kind of database, not its file: ai_assistant is recorded as assistant and
    // ai_memory as cases.
    QCOMPARE(starts[0]["database"], "assistant");
    QCOMPARE(starts[1]["database"], "cases");
    QCOMPARE(ends[1]["ok"], true);
    QCOMPARE(ends[2]["ok"], false);
    QCOMPARE(ends[2]["error_type"], "DbError");
}

// A row holds the stored preference, the files to create and the name expected. The fallback is
// default even where no default.isar exists, as in the row for a deleted file.
void IsarDatabaseTest::currentDbName_data() {
    QTest::addColumn<std::optional<QString>>("dbname");
    QTest::addColumn<QStringList>("files");  // relative to the documents folder
    QTest::addColumn<QString>("expected");
    QTest::newRow("no preference") << std::optional<QString>() << QStringList{u"default.isar"_s} << u"default"_s;
    QTest::newRow("preference names an existing file")
        << std::optional<QString>(u"1700000000000"_s) << QStringList{u"1700000000000.isar"_s} << u"1700000000000"_s;
    QTest::newRow("preference names a deleted file") << std::optional<QString>(u"gone"_s) << QStringList{}
                                                     << u"default"_s;
    // The file .isar is created so that an empty name plus the suffix does exist; the name must be
    // refused for being empty.
    QTest::newRow("empty preference") << std::optional<QString>(u""_s) << QStringList{u".isar"_s} << u"default"_s;
    // Here too the file exists, so a check for existence alone would accept the name. Only a look
    // at the name itself keeps the database inside the documents folder.
    QTest::newRow("path out of the folder") << std::optional<QString>(u"../support/x"_s)
                                            << QStringList{u"../support/x.isar"_s} << u"default"_s;
    QTest::newRow("path into a subfolder") << std::optional<QString>(u"sub/x"_s) << QStringList{u"sub/x.isar"_s}
                                           << u"default"_s;
    QTest::newRow("backslash") << std::optional<QString>(u"sub\\x"_s) << QStringList{} << u"default"_s;
    QTest::newRow("control character") << std::optional<QString>(u"a\tb"_s) << QStringList{u"a\tb.isar"_s}
                                       << u"default"_s;
    // The trailing slash tells the test to make a folder called dir.isar, which exists under the
    // right name but is no database file.
    QTest::newRow("folder, not a file") << std::optional<QString>(u"dir"_s) << QStringList{u"dir.isar/"_s}
                                        << u"default"_s;
}

void IsarDatabaseTest::currentDbName() {
    QFETCH(std::optional<QString>, dbname);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    const QString docs = AppPaths::documentsDir();
    for (const QString& f : files) {
        const QString path = docs + u'/' + f;
        if (f.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        // Names such as ../support/x.isar and sub/x.isar need their parent folder first, or the
        // open below would fail.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // Opening for writing is enough to create the file. It stays empty, since the name is
        // chosen without reading any content.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // An unset optional leaves the key absent, which is a different case from the row that stores
    // an empty string.
    if (dbname) QVERIFY(Preferences::instance().setString(u"dbname"_s, *dbname));

    QCOMPARE(getCurrentDBName(), expected);
    QCOMPARE(Preferences::instance().getString(u"dbname"_s), dbname);  // never changed here
}

void IsarDatabaseTest::isarClientOpensCaseDatabaseInDocuments() {
    const QString path = AppPaths::documentsDir() + u"/default.isar"_s;
    // The path goes to a category that is quiet unless switched on.
    QLoggingCategory::setFilterRules(u"qiwu.database.debug=true"_s);
    // The expected message must be registered before the call that prints it, and QtTest fails the
    // test if it never comes. This also checks the path that gets logged.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(u"isar: "_s + path));
    auto db = isarClient();
    QCOMPARE(db->path(), path);
    QCOMPARE(db->name(), u"default"_s);
    // This setting marks the default database, so that the checks at the end can tell the two
    // files apart by content.
    db->writeTxn([&] { settings(*db).put(Setting{.key = u"theme"_s, .intValue = 2}); });

    // An imported file named by the preference opens beside the first
    // instance, which stays open.
    ObjectDatabase::open({&settingSchema()}, AppPaths::documentsDir(), u"1700000000000"_s);
    // The file had to be created first: a preference that names no existing file falls back to
    // default, and isarClient would hand back the first instance.
    QVERIFY(Preferences::instance().setString(u"dbname"_s, u"1700000000000"_s));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(u"isar: "_s + AppPaths::documentsDir() + u"/1700000000000.isar"_s));
    auto imported = isarClient();
    QVERIFY(imported.get() != db.get());
    QVERIFY(!settings(*imported).getByKey(u"theme"_s));
    QCOMPARE(settings(*db).getByKey(u"theme"_s)->intValue, std::optional<qint64>(2));
}

QIWU_TEST_GUILESS_MAIN(IsarDatabaseTest)
#include "isar_database_test.moc"
