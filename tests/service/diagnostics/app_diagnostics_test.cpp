/*
 * Checks what the app observer puts into the diagnostic log: sampled pointer presses, slow frames,
 * application states, route kinds, and finally the log that start() opens on disk. Apart from that
 * last test, each one reads its records from a memory sink installed as the process-wide log
 * before the test runs. The observers are built on the same manual clock as the sink, so a test
 * decides exactly how much time lies between two calls. The last test swaps the sink for a real
 * log in a temporary environment, feeds it private texts, exports it and searches the exported
 * bytes.
 */
#include "service/diagnostics/app_diagnostics.h"

#include <QLoggingCategory>
#include <QMouseEvent>
#include <QWindow>
#include <QtTest>

#include "support/test_registry.h"
#include <stdexcept>

#include "service/diagnostics/diagnostic_log.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "support/test_env.h"
#include "utils/json_util.h"

using namespace qiwu;

// The last test expects this category back as qiwu_case_store, so both the dot and the dash turn
// into underscores.
Q_LOGGING_CATEGORY(lcCaseStore, "qiwu.case-store")

namespace {

// Texts a user could have typed; none of them may reach a record.
const char kQuestion[] = "问：明年能否考上研究生";
const char kCaseName[] = "张三的八字";
const char kFileName[] = "my-private-backup.isar";

// The message is user text, so a record built from what() instead of the type name would fail the
// search at the end.
struct CaseStoreError : std::runtime_error {
    CaseStoreError() : std::runtime_error(kQuestion) {}
};

// Keeps the order of the records, so a comparison with the result checks the sequence as well as
// the values.
QList<qint64> integers(const QList<OrderedJson>& records, const char* key) {
    QList<qint64> out;
    for (const OrderedJson& record : records) out.append(record[key].get<qint64>());
    return out;
}

// sendEvent() delivers before it returns, so an event filter on the target has already run when
// the caller goes on, and the event can live on the stack.
void press(QObject* target, Qt::MouseEventSource source = Qt::MouseEventNotSynthesized) {
    const QPointF at(5, 5);
    QMouseEvent event(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, source);
    QCoreApplication::sendEvent(target, &event);
}

}  // namespace

class AppDiagnosticsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void pointerSampling_data();
    void pointerSampling();
    void slowFrames_data();
    void slowFrames();
    void applicationStateReportsForegroundAndNumber();
    void routeKinds_data();
    void routeKinds();
    void pointerFilterCountsEachPressOnce();
    // Runs last: start() installs process-wide hooks once.
    void startedLogRecordsNoUserText();

private:
    std::shared_ptr<ManualDiagnosticClock> m_clock;
    std::unique_ptr<DiagnosticMemorySink> m_sink;
};

void AppDiagnosticsTest::init() {
    m_clock = std::make_shared<ManualDiagnosticClock>();
    m_sink = std::make_unique<DiagnosticMemorySink>(m_clock);
    // The observers and the static route() are given no log, so the sink has to sit in the
    // process-wide slot before a test calls them.
    DiagnosticLog::setInstance(m_sink->log());
}

void AppDiagnosticsTest::cleanup() {
    // Empties the process-wide slot first, so it does not hold on to the log of a sink that is
    // going away.
    DiagnosticLog::setInstance(nullptr);
    m_sink.reset();
}

void AppDiagnosticsTest::pointerSampling_data() {
    QTest::addColumn<QList<qint64>>("pressesAtMs");
    QTest::addColumn<QList<qint64>>("recordedCounts");
    QTest::newRow("first press recorded at once") << QList<qint64>{0} << QList<qint64>{1};
    QTest::newRow("1999 ms later is dropped") << QList<qint64>{0, 1999} << QList<qint64>{1};
    // The presses at 500 and 1999 ms leave no record but are counted, so the one at 2000 ms
    // reports 4.
    QTest::newRow("2000 ms later carries the running count")
        << QList<qint64>{0, 500, 1999, 2000} << QList<qint64>{1, 4};
    // The gap is measured from the last recorded press: 2100 is only 100 ms after 2000 and is
    // dropped as number 3, while 4000 is a full 2000 ms after it and reports 4.
    QTest::newRow("count never resets") << QList<qint64>{0, 2000, 2100, 4000} << QList<qint64>{1, 2, 4};
}

void AppDiagnosticsTest::pointerSampling() {
    QFETCH(QList<qint64>, pressesAtMs);
    QFETCH(QList<qint64>, recordedCounts);
    AppDiagnostics observer(m_clock);
    for (qint64 at : pressesAtMs) {
        // The table holds absolute times, so the clock moves by the difference. For {0, 500, 1999,
        // 2000} the steps after the first are 500, 1499 and 1. Times in a row must not go
        // backwards.
        m_clock->advanceMs(at - m_clock->monotonicMs());
        observer.onPointerDown();
    }
    QCOMPARE(integers(m_sink->records("pointer"), "count"), recordedCounts);
}

void AppDiagnosticsTest::slowFrames_data() {
    QTest::addColumn<QList<qint64>>("batchAtMs");
    QTest::addColumn<QList<QList<qint64>>>("batchesUs");
    QTest::addColumn<QList<qint64>>("recordedMs");
    // Frames come in microseconds and are recorded in milliseconds; the limit is compared before
    // any rounding, so 249999 does not count as 250.
    QTest::newRow("249 ms is not slow") << QList<qint64>{0} << QList<QList<qint64>>{{249999}} << QList<qint64>{};
    QTest::newRow("250 ms is, at once") << QList<qint64>{0} << QList<QList<qint64>>{{250000}} << QList<qint64>{250};
    // 400900 us is recorded as 400: the fraction is cut off, since rounding would give 401.
    QTest::newRow("worst frame of the batch") << QList<qint64>{0} << QList<QList<qint64>>{{16000, 400900, 300000}}
                                              << QList<qint64>{400};
    // The 500 ms frame at 4999 is lost although it is the worst, and it is not carried over: the
    // record at 5000 shows that batch's own 260.
    QTest::newRow("one per five seconds")
        << QList<qint64>{0, 4999, 5000} << QList<QList<qint64>>{{300000}, {500000}, {260000}}
        << QList<qint64>{300, 260};
}

void AppDiagnosticsTest::slowFrames() {
    QFETCH(QList<qint64>, batchAtMs);
    QFETCH(QList<QList<qint64>>, batchesUs);
    QFETCH(QList<qint64>, recordedMs);
    AppDiagnostics observer(m_clock);
    // Batch i is delivered at time i, so both lists of a row need the same length.
    for (qsizetype i = 0; i < batchAtMs.size(); ++i) {
        m_clock->advanceMs(batchAtMs[i] - m_clock->monotonicMs());
        observer.onFrames(batchesUs[i]);
    }
    QCOMPARE(integers(m_sink->records("slowFrame"), "elapsed_ms"), recordedMs);
}

void AppDiagnosticsTest::applicationStateReportsForegroundAndNumber() {
    AppDiagnostics observer(m_clock);
    for (Qt::ApplicationState state :
         {Qt::ApplicationInactive, Qt::ApplicationActive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
        observer.onApplicationStateChanged(state);
    }
    // Of the four states only ApplicationActive is reported as foreground; inactive already counts
    // as background.
    QCOMPARE(m_sink->foregroundReports(), (QList<bool>{false, true, false, false}));
    // These are the log's own numbers, not Qt's enum values: ApplicationActive is 4 in Qt and 1
    // here.
    QCOMPARE(integers(m_sink->records("appState"), "value"), (QList<qint64>{2, 1, 3, 4}));
}

void AppDiagnosticsTest::routeKinds_data() {
    QTest::addColumn<bool>("firstOrNone");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("popup");
    QTest::addColumn<int>("kind");
    QTest::newRow("back to the first page") << true << "/" << false << 0;
    QTest::newRow("assistant") << false << "/ai-assistant" << false << 1;
    QTest::newRow("dialog") << false << QString() << true << 2;
    // Sharing the "/ai-" beginning with the assistant's route is not enough; this name falls
    // through to the general kind 3.
    QTest::newRow("other page") << false << "/ai-image-preview" << false << 3;
}

void AppDiagnosticsTest::routeKinds() {
    QFETCH(bool, firstOrNone);
    QFETCH(QString, name);
    QFETCH(bool, popup);
    QFETCH(int, kind);
    AppDiagnostics::route(AppDiagnostics::routeKindOf(firstOrNone, name, popup));
    QCOMPARE(integers(m_sink->records("route"), "value"), QList<qint64>{kind});
}

void AppDiagnosticsTest::pointerFilterCountsEachPressOnce() {
    AppDiagnostics observer(m_clock);
    QWindow window;
    QObject notAWindow;
    window.installEventFilter(&observer);
    notAWindow.installEventFilter(&observer);

    press(&window);
    // The same press handed on to what sits inside the window is not a second press.
    press(&notAWindow);
    // Passes the two-second sampling gap so that a press can be recorded again. Had the press on
    // the plain QObject been counted, the next record would read 3 instead of 2.
    m_clock->advanceMs(2000);
    press(&window, Qt::MouseEventSynthesizedBySystem);
    press(&window);

    QCOMPARE(integers(m_sink->records("pointer"), "count"), (QList<qint64>{1, 2}));
}

void AppDiagnosticsTest::startedLogRecordsNoUserText() {
    // Takes the sink from init() out of the slot, so that the log seen below is the one start()
    // installs.
    DiagnosticLog::setInstance(nullptr);
    // Must exist before start(), and outlive the log: the export path is expected under this root.
    qiwu::test::TempAppEnv env;
    QVERIFY(env.isValid());

    AppDiagnostics::start();
    const std::shared_ptr<DiagnosticLog> log = DiagnosticLog::instance();
    QVERIFY(log->isEnabled());
    AppDiagnostics::start();  // a second start changes nothing
    QCOMPARE(DiagnosticLog::instance(), log);

    // The expectation has to be set before the message is sent. It is met only if the handler
    // installed by start() still passes messages on to QtTest.
    QTest::ignoreMessage(QtWarningMsg, kQuestion);
    qWarning("%s", kQuestion);
    QTest::ignoreMessage(QtWarningMsg, kCaseName);
    qCWarning(lcCaseStore, "%s", kCaseName);
    log->error(DiagnosticErrorSource::platform, std::make_exception_ptr(CaseStoreError()));
    AppDiagnostics::uncaughtException(std::make_exception_ptr(std::runtime_error(kFileName)));
    // A failed trace is rethrown and ends its operation, but adds no record of kind "error"; that
    // is why the summary below has four entries and not five.
    QVERIFY_THROWS_EXCEPTION(CaseStoreError, log->trace(DiagnosticOperation::chatSave, []() -> int {
        throw CaseStoreError();
    }));
    log->event(DiagnosticEvent::aiState, {.value = qint64(5), .count = 3});

    QFuture<QString> exported = log->exportTo(DiagnosticLog::defaultExportFolder());
    // Runs the event loop while waiting, so work queued to this thread can finish the export.
    QTRY_VERIFY(exported.isFinished());
    const QString path = exported.result();
    QVERIFY(path.startsWith(env.root() + "/tmp/diagnostic_exports/vek-diagnostics-"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();

    for (const char* secret : {kQuestion, kCaseName, kFileName}) QVERIFY2(!content.contains(secret), secret);
    QVERIFY(!content.contains(env.root().toUtf8()));

    QList<OrderedJson> errors;
    QList<OrderedJson> builds;
    for (const QByteArray& line : content.split('\n')) {
        const OrderedJson record = json_util::parseOrDiscard(line);
        // Pieces that are no JSON, such as the empty one after a final newline, are skipped.
        if (record.is_discarded()) continue;
        if (record.value("event", std::string()) == "error") errors.append(record);
        if (record.value("event", std::string()) == "build") builds.append(record);
    }
    QStringList errorSummary;
    for (const OrderedJson& e : errors)
        errorSummary.append(QString::fromStdString(e["source"].get<std::string>() + "/" + e["error_type"].get<std::string>()));
    // The entries follow the order of the calls above. A warning without a category of its own
    // appears as QtWarning, and std::runtime_error loses its namespace.
    QCOMPARE(errorSummary, (QStringList{"framework/QtWarning", "framework/qiwu_case_store", "platform/CaseStoreError",
                                        "platform/runtime_error"}));
    // start() ran twice, yet the build is recorded once.
    QCOMPARE(builds.size(), 1);
    QCOMPARE(builds[0]["version"], "0.1.0");

    // Closes the log while the temporary root still exists; env is destroyed when the function
    // returns.
    log->dispose();
    DiagnosticLog::setInstance(nullptr);
}

QIWU_TEST_MAIN(AppDiagnosticsTest)
#include "app_diagnostics_test.moc"
