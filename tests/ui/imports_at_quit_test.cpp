// Imports that the program's end cuts into, lived as the program lives them,
// in child processes: a book import whose page count is under way in the PDF
// helper when a session's end, a service manager's stop or Ctrl+C signals the
// program and its helper together (the book lands); and a database import
// killed outright, whose copy in the documents folder the next start
// removes, while an import another copy of the program is running keeps its.
#include "app_startup.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "providers/provider_container.h"
#include "qiwu_application.h"
#include "service/case_database.h"
#include "service/database_backup.h"
#include "service/library_folder.h"
#include "service/local_book_library.h"
#include "service/pdf_engine.h"
#include "support/test_pdfs.h"
#include "support/test_registry.h"
#include "utils/app_paths.h"
#include "utils/worker_pools.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// The book child: its root folder, and the signals it sends once the page
// count waits in the helper: "group:N" to its process group, "program:N" to
// itself, "helper:N" to the helper, in the order given.
constexpr char kBookChildRoot[] = "QIWU_TEST_BOOK_IMPORT_CHILD_ROOT";
constexpr char kBookChildSignals[] = "QIWU_TEST_BOOK_IMPORT_CHILD_SIGNALS";
// The database children: one killed during its import ("reserved": as soon
// as the import has begun; "checking": once the copy is open for its
// checks), one holding an import begun until told to go on, and the next
// start of the program. Each names the file it imports.
constexpr char kKilledImportRoot[] = "QIWU_TEST_KILLED_IMPORT_CHILD_ROOT";
constexpr char kKilledImportAt[] = "QIWU_TEST_KILLED_IMPORT_CHILD_AT";
constexpr char kHeldImportRoot[] = "QIWU_TEST_HELD_IMPORT_CHILD_ROOT";
constexpr char kNextStartRoot[] = "QIWU_TEST_NEXT_START_CHILD_ROOT";
constexpr char kImportedFile[] = "QIWU_TEST_IMPORTED_FILE";

constexpr qint64 kKilledImportMs = 1700000000000;
constexpr qint64 kHeldImportMs = 1800000000000;

// The book child's status when a step before the signals failed.
constexpr int kBookChildSetUpFailed = 3;
// The killed child's status when its import ended before the kill.
constexpr int kImportEndedBeforeTheKill = 4;

// A copy the database import makes, or a file beside it.
const QRegularExpression kImportLeftover(uR"(^\d+\.importing)"_s);

StartupOptions quietImportStartup() {
    StartupOptions options;
    options.fullSync = [] {};
    options.app.subscribe = [](ProviderContainer&, SyncDataType) {};
    options.app.pushOutbox = [](ProviderContainer&, QObject*) {};
    return options;
}

template <class T>
bool awaitInChild(const QFuture<T>& future) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, 60'000);
}

// The bytes waiting in a process's input pipe, read through /proc.
int bytesWaitingInInput(qint64 pid) {
    const int fd = ::open(qPrintable(u"/proc/%1/fd/0"_s.arg(pid)), O_RDONLY | O_NONBLOCK);
    int bytes = 0;
    if (fd >= 0 && ::ioctl(fd, FIONREAD, &bytes) != 0) bytes = 0;
    if (fd >= 0) ::close(fd);
    return bytes;
}

// The process's state from /proc: 'T' stopped, 'Z' ended and not yet
// reaped; 0 when there is no such process.
char processState(qint64 pid) {
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');  // the state follows the name in parentheses
    return name > 0 && name + 2 < line.size() ? line[name + 2] : 0;
}

// Up to the signals: the library loaded, a helper at work and then frozen,
// and the import of a book whose page count waits in the frozen helper's
// input. Returns the helper's process id, or 0.
qint64 freezeTheHelperUnderABookImport(const QString& root) {
    const QString chosen = root + u"/chosen"_s;
    if (!QDir().mkpath(chosen)) return 0;
    LocalBookLibrary& library = LocalBookLibrary::shared();
    if (!awaitInChild(library.load())) return 0;
    const QFuture<std::shared_ptr<PdfDocument>> warm =
        PdfEngine::shared().open(test::pdfs::writeTextPdf(chosen + u"/warm.pdf"_s, {u"先开一本"_s}));
    if (!awaitInChild(warm) || warm.resultCount() == 0) return 0;
    const qint64 helper = PdfEngine::shared().helperProcessId();
    if (helper <= 0 || ::kill(pid_t(helper), SIGSTOP) != 0) return 0;
    if (!QTest::qWaitFor([helper] { return processState(helper) == 'T'; }, 60'000)) return 0;

    const QString book =
        test::pdfs::writeTextPdf(chosen + u"/书.pdf"_s, {u"第一页"_s, u"第二页"_s, u"第三页"_s});
    library.importPdf(u"易林.pdf"_s, book);
    if (!QTest::qWaitFor([helper] { return bytesWaitingInInput(helper) > 0; }, 60'000)) return 0;
    return helper;
}

// The child: the program's start-up; once the window is up, a book import
// whose page count waits in the helper, then the signals to the program and
// the helper, and main's road out.
int runProgramSignalledDuringABookImport(int argc, char** argv) {
    // A process group of its own, as a program a shell or a service manager
    // started has: what is sent to the group reaches the program and the
    // helpers it started, and nothing of the test.
    ::setpgid(0, 0);
    const QString root = qEnvironmentVariable(kBookChildRoot);
    AppPaths::setOverrideRoot(root);
    QiwuApplication app(argc, argv);
    std::unique_ptr<MyApp> window = startApplication(app, quietImportStartup());
    QTimer::singleShot(0, window.get(), [root] {
        const qint64 helper = freezeTheHelperUnderABookImport(root);
        if (!helper) {
            QCoreApplication::exit(kBookChildSetUpFailed);
            return;
        }
        QFile pidFile(root + u"/helper.pid"_s);
        if (pidFile.open(QIODevice::WriteOnly)) pidFile.write(QByteArray::number(helper));
        pidFile.close();
        for (const QString& entry : qEnvironmentVariable(kBookChildSignals).split(u',', Qt::SkipEmptyParts)) {
            const QString to = entry.section(u':', 0, 0);
            const int signal = entry.section(u':', 1, 1).toInt();
            const pid_t pid = to == u"group"_s ? 0 : to == u"helper"_s ? pid_t(helper) : ::getpid();
            ::kill(pid, signal);
        }
        // The helper goes on, with what it was sent.
        ::kill(pid_t(helper), SIGCONT);
    });
    return runApplication(app, std::move(window));
}

QString documentsOf(const QString& root) { return root + u"/documents"_s; }

QStringList importLeftoversIn(const QString& root) {
    return QDir(documentsOf(root)).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(kImportLeftover);
}

// The child: the program importing a database file, killed at the step named.
int runKilledDatabaseImport(int argc, char** argv) {
    const QString root = qEnvironmentVariable(kKilledImportRoot);
    AppPaths::setOverrideRoot(root);
    QCoreApplication app(argc, argv);
    const QString at = qEnvironmentVariable(kKilledImportAt);
    const QFuture<database_backup::ImportResult> import =
        database_backup::importCaseDatabase(qEnvironmentVariable(kImportedFile), kKilledImportMs);
    if (at == u"checking"_s) {
        // The copy is open as a case database, its last check, while its
        // write-ahead log and shared memory are beside it. Looked at without
        // pause: the check takes a fraction of a second.
        const QString copy = documentsOf(root) + u"/%1.importing.isar"_s.arg(kKilledImportMs);
        while (!QFile::exists(copy + u"-wal"_s) || !QFile::exists(copy + u"-shm"_s))
            if (import.isFinished()) return kImportEndedBeforeTheKill;
    }
    ::kill(::getpid(), SIGKILL);
    return 1;
}

// The child: another copy of the program with an import begun (its copy
// made and held) but kept from going on, by a thread pool held busy, until a
// line comes on its input; then the import runs to its end.
int runHeldDatabaseImport(int argc, char** argv) {
    AppPaths::setOverrideRoot(qEnvironmentVariable(kHeldImportRoot));
    QCoreApplication app(argc, argv);
    QThreadPool* pool = &worker_pools::background();
    QSemaphore started;
    QSemaphore release;
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([&] {
            started.release();
            release.acquire();
        });
    started.acquire(pool->maxThreadCount());
    const QFuture<database_backup::ImportResult> import =
        database_backup::importCaseDatabase(qEnvironmentVariable(kImportedFile), kHeldImportMs);
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 2;
    release.release(pool->maxThreadCount());
    if (!awaitInChild(import)) return 3;
    return import.result().imported() ? 0 : 4;
}

// The child: the program's next start; its window is closed at once.
int runNextStart(int argc, char** argv) {
    AppPaths::setOverrideRoot(qEnvironmentVariable(kNextStartRoot));
    QiwuApplication app(argc, argv);
    std::unique_ptr<MyApp> window = startApplication(app, quietImportStartup());
    QTimer::singleShot(0, window.get(), [w = window.get()] { w->close(); });
    return runApplication(app, std::move(window));
}

QProcessEnvironment childEnvironment(const QList<std::pair<const char*, QString>>& variables) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : variables) environment.insert(QString::fromLatin1(name), value);
    return environment;
}

// The records of every journal under `root`, oldest file first.
QList<QJsonObject> journalRecords(const QString& root) {
    const QString folder = root + u"/support/diagnostics"_s;
    QList<QJsonObject> records;
    for (const QString& name : QDir(folder).entryList({u"diag-*.jsonl"_s}, QDir::Files, QDir::Name)) {
        QFile file(folder + u'/' + name);
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty()) records.append(QJsonDocument::fromJson(line).object());
    }
    return records;
}

}  // namespace

class ImportsAtQuitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void aBookImportLandsWhenTheQuitSignalsReachItsHelperToo_data();
    void aBookImportLandsWhenTheQuitSignalsReachItsHelperToo();
    void aKilledDatabaseImportLeavesNothingAfterTheNextStart_data();
    void aKilledDatabaseImportLeavesNothingAfterTheNextStart();

private:
    QTemporaryDir m_samples;
    QString m_database;  // a case database to import, outside every documents folder
};

void ImportsAtQuitTest::initTestCase() {
    QVERIFY(m_samples.isValid());
    // Cases enough that the checks of its copy take a moment.
    const std::shared_ptr<ObjectDatabase> db =
        ObjectDatabase::open(caseCollectionSchemas(), m_samples.path(), u"sample"_s);
    db->writeTxn([&] {
        for (int i = 0; i < 2000; ++i) {
            Bazi b = Bazi::create(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
            b.name = u"样例%1"_s.arg(i);
            b.summary = u"日主偏弱，喜印比帮身。"_s.repeated(20);
            bazis(*db).put(b);
            Liuyao l;
            l.createdAt = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::LocalTime);
            l.question = u"问事%1"_s.arg(i);
            l.summary = u"世爻旺相，用神得助。"_s.repeated(20);
            l.yaoList = {YaoType::shaoyang, YaoType::shaoyin, YaoType::laoyang,
                         YaoType::shaoyang, YaoType::laoyin, YaoType::shaoyin};
            liuyaos(*db).put(l);
        }
    });
    m_database = m_samples.filePath(u"backup.isar"_s);
    QFile backup(m_database);
    QVERIFY(backup.open(QIODevice::WriteOnly));
    QVERIFY(backup.write(database_backup::takeBackup(*db).bytes) > 0);
}

void ImportsAtQuitTest::aBookImportLandsWhenTheQuitSignalsReachItsHelperToo_data() {
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("a session's end: SIGTERM, then SIGHUP, to the program and its helper")
        << u"program:15,helper:15,program:1,helper:1"_s << 128 + SIGTERM;
    QTest::newRow("Ctrl+C: SIGINT to the process group") << u"group:2"_s << 128 + SIGINT;
    QTest::newRow("a terminal closed: SIGHUP to the process group") << u"group:1"_s << 128 + SIGHUP;
    QTest::newRow("a service manager's stop: SIGTERM to the process group") << u"group:15"_s << 128 + SIGTERM;
}

// The quit road waits for the import, and the import for the helper's page
// count: the helper must outlive the signals as the program does.
void ImportsAtQuitTest::aBookImportLandsWhenTheQuitSignalsReachItsHelperToo() {
    QFETCH(QString, sent);
    QFETCH(int, exitCode);
    QTemporaryDir root;
    QProcess child;
    child.setProcessEnvironment(childEnvironment({{kBookChildRoot, root.path()}, {kBookChildSignals, sent}}));
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QVERIFY(child.waitForFinished(120'000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), exitCode);

    const QString folder = library_folder::pathIn(root.path() + u"/support"_s, library_folder::kFolderName);
    const std::optional<library_folder::Contents> library = library_folder::readIndex(folder);
    const QList<LibraryBook> books = library ? library->books : QList<LibraryBook>();
    QCOMPARE(books.size(), 1);
    const LibraryBook& book = books.first();
    QCOMPARE(book.title, u"易林"_s);
    QCOMPARE(book.pageCount, 3);
    QVERIFY(QFile::exists(library_folder::pathIn(folder, library_folder::copyName(book.id))));
    QVERIFY(QDir(folder).entryList({u"*.pending"_s}).isEmpty());
    // Nothing went wrong, so the journal says nothing of an error.
    for (const QJsonObject& record : journalRecords(root.path()))
        QVERIFY2(record.value(u"event"_s).toString() != u"error"_s,
                 QJsonDocument(record).toJson(QJsonDocument::Compact).constData());
    // The helper, deaf to the signals, still ended with the program.
    QFile pidFile(root.path() + u"/helper.pid"_s);
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 helper = pidFile.readAll().toLongLong();
    QTRY_VERIFY(processState(helper) == 0 || processState(helper) == 'Z');
}

void ImportsAtQuitTest::aKilledDatabaseImportLeavesNothingAfterTheNextStart_data() {
    QTest::addColumn<QString>("killedAt");
    QTest::addColumn<QStringList>("leftBehind");  // what the kill leaves, at the least
    const QString copy = u"%1.importing.isar"_s.arg(kKilledImportMs);
    QTest::newRow("the import begun") << u"reserved"_s << QStringList{copy};
    QTest::newRow("the copy open for its checks")
        << u"checking"_s << QStringList{copy, copy + u"-shm"_s, copy + u"-wal"_s};
}

// A kill (or a second Ctrl+C) ends an import where it stands, and only the
// next start can take away the copy it left; an import that another copy of
// the program runs at that moment holds its copy, and lands.
void ImportsAtQuitTest::aKilledDatabaseImportLeavesNothingAfterTheNextStart() {
    QFETCH(QString, killedAt);
    QFETCH(QStringList, leftBehind);
    QTemporaryDir root;

    QProcess killed;
    killed.setProcessEnvironment(childEnvironment(
        {{kKilledImportRoot, root.path()}, {kKilledImportAt, killedAt}, {kImportedFile, m_database}}));
    killed.setProcessChannelMode(QProcess::ForwardedChannels);
    killed.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QVERIFY(killed.waitForFinished(120'000));
    QVERIFY2(killed.exitStatus() == QProcess::CrashExit || killed.exitCode() != kImportEndedBeforeTheKill,
             "the import ended before the kill");
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    QCOMPARE(killed.exitCode(), int(SIGKILL));
    const QStringList left = importLeftoversIn(root.path());
    for (const QString& name : leftBehind) QVERIFY2(left.contains(name), qPrintable(left.join(u", "_s)));

    QProcess held;
    held.setProcessEnvironment(childEnvironment({{kHeldImportRoot, root.path()}, {kImportedFile, m_database}}));
    held.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    held.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QTRY_VERIFY_WITH_TIMEOUT(held.canReadLine() || held.state() == QProcess::NotRunning, 60'000);
    QCOMPARE(held.readLine(), QByteArray("held\n"));
    const QString heldCopy = u"%1.importing.isar"_s.arg(kHeldImportMs);
    QVERIFY(importLeftoversIn(root.path()).contains(heldCopy));

    QProcess next;
    next.setProcessEnvironment(childEnvironment({{kNextStartRoot, root.path()}}));
    next.setProcessChannelMode(QProcess::ForwardedChannels);
    next.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QVERIFY(next.waitForFinished(120'000));
    QCOMPARE(next.exitStatus(), QProcess::NormalExit);
    QCOMPARE(next.exitCode(), 0);
    // What the killed import left is gone; the running import's copy stays.
    const QStringList afterStart = importLeftoversIn(root.path());
    QVERIFY2(afterStart.filter(QString::number(kKilledImportMs)).isEmpty(), qPrintable(afterStart.join(u", "_s)));
    QVERIFY2(afterStart.contains(heldCopy), qPrintable(afterStart.join(u", "_s)));
    const auto removal = [](const QJsonObject& record) {
        return record.value(u"event"_s).toString() == u"importLeftoverRemoved"_s;
    };
    const QList<QJsonObject> records = journalRecords(root.path());
    QCOMPARE(std::count_if(records.cbegin(), records.cend(), removal), 1);
    const QJsonObject removed = *std::find_if(records.cbegin(), records.cend(), removal);
    // The copy's files; its lock goes as its lock.
    QCOMPARE(removed.value(u"count"_s).toInt(), left.filter(u".importing.isar"_s).size());

    held.write("go\n");
    QVERIFY(held.waitForFinished(120'000));
    QCOMPARE(held.exitStatus(), QProcess::NormalExit);
    QCOMPARE(held.exitCode(), 0);
    QVERIFY(importLeftoversIn(root.path()).isEmpty());
    QVERIFY(QFile::exists(documentsOf(root.path()) + u"/%1.isar"_s.arg(kHeldImportMs)));
}

static int runImportsAtQuitTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kBookChildRoot)) return runProgramSignalledDuringABookImport(argc, argv);
    if (qEnvironmentVariableIsSet(kKilledImportRoot)) return runKilledDatabaseImport(argc, argv);
    if (qEnvironmentVariableIsSet(kHeldImportRoot)) return runHeldDatabaseImport(argc, argv);
    if (qEnvironmentVariableIsSet(kNextStartRoot)) return runNextStart(argc, argv);
    QTEST_MAIN_SETUP()
    ImportsAtQuitTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runImportsAtQuitTest)
#include "imports_at_quit_test.moc"
