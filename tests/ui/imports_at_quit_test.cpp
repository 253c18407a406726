// Imports that the program's end cuts into, lived as the program lives them,
// in child processes: a book import whose page count is under way in the PDF
// helper when a session's end, a service manager's stop or Ctrl+C signals the
// program and its helper together (the book lands).
#include "app_startup.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "providers/provider_container.h"
#include "qiwu_application.h"
#include "service/library_folder.h"
#include "service/local_book_library.h"
#include "service/pdf_engine.h"
#include "support/test_pdfs.h"
#include "support/test_registry.h"
#include "utils/app_paths.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// The book child: its root folder, and the signals it sends once the page
// count waits in the helper: "group:N" to its process group, "program:N" to
// itself, "helper:N" to the helper, in the order given.
constexpr char kBookChildRoot[] = "QIWU_TEST_BOOK_IMPORT_CHILD_ROOT";
constexpr char kBookChildSignals[] = "QIWU_TEST_BOOK_IMPORT_CHILD_SIGNALS";
// The book child's status when a step before the signals failed.
constexpr int kBookChildSetUpFailed = 3;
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
    void aBookImportLandsWhenTheQuitSignalsReachItsHelperToo_data();
    void aBookImportLandsWhenTheQuitSignalsReachItsHelperToo();
};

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

static int runImportsAtQuitTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kBookChildRoot)) return runProgramSignalledDuringABookImport(argc, argv);
    QTEST_MAIN_SETUP()
    ImportsAtQuitTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runImportsAtQuitTest)
#include "imports_at_quit_test.moc"
