/*
 * Checks which records the log writes for events, spans, errors and traced calls, and which it
 * holds back. begin() writes a start record and returns a span; entered() adds the waiting time
 * and finish() the one end record, while trace() and measure() do the same around a callable. Most
 * tests use the log of a memory sink directly and compare the records as compact JSON text. Time
 * passes only when a test advances the manual clock, so durations are exact. The process-wide log
 * stays disabled except where a test installs another.
 */
#include "service/diagnostics/diagnostic_log.h"

#include <QPromise>
#include <QThread>
#include <QtTest>

#include "support/test_registry.h"
#include <stdexcept>

#include "service/diagnostics/diagnostic_memory_sink.h"
#include "utils/json_util.h"

using namespace qiwu;

namespace {

// The message holds user text; the expected records show the type name and nothing of the message.
struct CaseWriteError : std::runtime_error {
    CaseWriteError() : std::runtime_error("乾为天 user question") {}
};

// The compact form has no spaces and keeps the key order, so a plain text comparison covers names,
// values and order together.
QString text(const OrderedJson& value) { return QString::fromStdString(json_util::compactDump(value)); }

// Lists the keys in the order they were inserted, for records whose values differ from run to run.
QStringList recordKeys(const OrderedJson& record) {
    QStringList keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.append(QString::fromStdString(it.key()));
    return keys;
}

// The line of this file that a call on the given line reports.
QString here(int line) { return QStringLiteral("tests/service/diagnostics/diagnostic_log_test.cpp:%1").arg(line); }

}  // namespace

class DiagnosticLogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void disabledLogRecordsNothing();
    void eventRecord_data();
    void eventRecord();
    void spanRecordsStartEndAndWait();
    void spanFinishedTwiceRecordsOneEnd();
    void errorRecordsTypeAndCatchSite();
    void traceRethrowsTheSameException();
    void traceOfFutureFinishesWhenItCompletes();
    void measureRecordsCount();
    void rateLimitReportedByTheNextSecond();
    void recordFromAnotherThreadArrives();
    void spanOutlivingItsLogIsHarmless();
    void metadataRecordsSafeBuildTexts();
    void exportThroughSinkFails();

private:
    std::shared_ptr<ManualDiagnosticClock> m_clock;
    std::unique_ptr<DiagnosticMemorySink> m_sink;
};

void DiagnosticLogTest::init() {
    // The sink's log is not made process-wide here, because the first test needs the disabled one
    // in that place.
    m_clock = std::make_shared<ManualDiagnosticClock>();
    m_sink = std::make_unique<DiagnosticMemorySink>(m_clock);
}

void DiagnosticLogTest::cleanup() {
    m_sink.reset();
    // One test installs the sink's log as the process-wide one; without this reset it would stay
    // there for the tests that follow.
    DiagnosticLog::setInstance(nullptr);
}

void DiagnosticLogTest::disabledLogRecordsNothing() {
    // Before start-up the process-wide log is disabled; nothing it is given may fail.
    const std::shared_ptr<DiagnosticLog> log = DiagnosticLog::instance();
    QVERIFY(!log->isEnabled());
    log->event(DiagnosticEvent::tab, 1);
    log->error(DiagnosticErrorSource::platform, std::make_exception_ptr(CaseWriteError()));
    // A disabled log still hands out a span, and its calls must be accepted without effect.
    DiagnosticSpan span = log->begin(DiagnosticOperation::chatSerialize, {.count = 2});
    span.entered();
    span.finish();
    // The callable runs and its value comes back even though nothing is recorded, so callers need
    // not ask whether the log is enabled.
    QCOMPARE(log->trace(DiagnosticOperation::agentTool, [] { return 7; }), 7);

    const QTemporaryDir folder;
    QFuture<QString> exported = log->exportTo(folder.path());
    // The failure is there on return; callers need no event loop to learn that export is
    // unavailable.
    QVERIFY(exported.isFinished());
    try {
        // Rethrows the exception stored in the future. The QFAIL after it is reached only if there
        // was none.
        exported.waitForFinished();
        QFAIL("export on a disabled log succeeded");
    } catch (const DiagnosticError& e) {
        QCOMPARE(e.kind(), DiagnosticError::Kind::unavailable);
        QCOMPARE(QString::fromLatin1(e.what()), "diagnostics unavailable");
    }
}

void DiagnosticLogTest::eventRecord_data() {
    QTest::addColumn<int>("event");
    QTest::addColumn<DiagnosticEventFields>("fields");
    QTest::addColumn<QString>("expected");
    // Fields that are not set leave no key behind, not even a null.
    QTest::newRow("name only") << int(DiagnosticEvent::memoryPressure) << DiagnosticEventFields{}
                               << R"({"event":"memoryPressure"})";
    QTest::newRow("integer value") << int(DiagnosticEvent::tab) << DiagnosticEventFields{.value = qint64(3)}
                                   << R"({"event":"tab","value":3})";
    QTest::newRow("boolean value") << int(DiagnosticEvent::caseLock) << DiagnosticEventFields{.value = true}
                                   << R"({"event":"caseLock","value":true})";
    QTest::newRow("all, in key order")
        << int(DiagnosticEvent::aiState)
        << DiagnosticEventFields{.value = qint64(5), .count = 12, .elapsedMs = 40}
        << R"({"event":"aiState","value":5,"count":12,"elapsed_ms":40})";
}

void DiagnosticLogTest::eventRecord() {
    QFETCH(int, event);
    QFETCH(DiagnosticEventFields, fields);
    QFETCH(QString, expected);
    m_sink->log()->event(static_cast<DiagnosticEvent>(event), fields);
    QCOMPARE(m_sink->records().size(), 1);
    QCOMPARE(text(m_sink->records().first()), expected);
}

void DiagnosticLogTest::spanRecordsStartEndAndWait() {
    const auto& log = m_sink->log();
    // The line of the begin() call below, which the start record must name. The two statements
    // have to stay together.
    const int line = __LINE__ + 1;
    DiagnosticSpan span = log->begin(DiagnosticOperation::databaseWrite,
                                     {.database = DiagnosticDatabase::assistant, .count = 4, .codeUnits = 99});
    // 15 ms before entered() and 30 after it: wait_ms is 15, while elapsed_ms runs from begin()
    // and is 45.
    m_clock->advanceMs(15);
    span.entered();
    m_clock->advanceMs(30);
    span.finish();

    const QList<OrderedJson> records = m_sink->records();
    QCOMPARE(records.size(), 3);
    // The caller's fields follow the fixed ones, and codeUnits is written as code_units.
    QCOMPARE(recordKeys(records[0]),
             (QStringList{"event", "id", "operation", "locations", "database", "count", "code_units"}));
    QCOMPARE(records[0]["id"], 1);
    QCOMPARE(records[0]["operation"], "databaseWrite");
    QCOMPARE(records[0]["database"], "assistant");
    QCOMPARE(text(records[0]["locations"]), text(OrderedJson::array({here(line).toStdString()})));
    QCOMPARE(text(records[1]), R"({"event":"transaction_entered","id":1,"wait_ms":15})");
    QCOMPARE(text(records[2]), R"({"event":"operation_end","id":1,"elapsed_ms":45,"ok":true})");

    // Spans and exports draw numbers from one counter.
    const QTemporaryDir folder;
    (void)log->exportTo(folder.path());
    // The span above took number 1 and the export took 2, so this one gets 3.
    QCOMPARE(log->begin(DiagnosticOperation::chatSave).id(), 3);
}

void DiagnosticLogTest::spanFinishedTwiceRecordsOneEnd() {
    DiagnosticSpan span = m_sink->log()->begin(DiagnosticOperation::modelRequest, {.count = 1200});
    // The first finish() decides the result. The later calls without an error neither add a record
    // nor turn the failure into a success.
    span.finish(std::make_exception_ptr(CaseWriteError()));
    span.finish();
    // The finished state moves along with the span, so finishing the new object writes nothing
    // either.
    DiagnosticSpan moved = std::move(span);
    moved.finish();
    const QList<OrderedJson> ends = m_sink->records("operation_end");
    QCOMPARE(ends.size(), 1);
    // An error without a stack: its type, and no locations.
    QCOMPARE(text(ends[0]),
             R"({"event":"operation_end","id":1,"elapsed_ms":0,"ok":false,"error_type":"CaseWriteError","locations":[]})");
}

void DiagnosticLogTest::errorRecordsTypeAndCatchSite() {
    // An error that carries no stack is located by the line of the error() call, here the next
    // one.
    const int line = __LINE__ + 1;
    m_sink->log()->error(DiagnosticErrorSource::export_, std::make_exception_ptr(CaseWriteError()));
    // This form takes the type name as text and the locations as a list, empty in this case.
    m_sink->log()->error(DiagnosticErrorSource::framework, "qt.qpa.xcb", {});
    const QList<OrderedJson> errors = m_sink->records("error");
    QCOMPARE(errors.size(), 2);
    QCOMPARE(text(errors[0]), QStringLiteral(R"({"event":"error","source":"export","error_type":"CaseWriteError","locations":["%1"]})")
                                  .arg(here(line)));
    QCOMPARE(errors[1]["error_type"], "Error");  // dots are not part of an identifier
}

void DiagnosticLogTest::traceRethrowsTheSameException() {
    // Kept in a variable so that the handler can compare pointers: trace() must let the original
    // exception pass, not a copy.
    const std::exception_ptr thrown = std::make_exception_ptr(CaseWriteError());
    // The line on which the trace() call begins, two below this one.
    const int line = __LINE__ + 2;
    try {
        m_sink->log()->trace(DiagnosticOperation::cloudSync, [&]() -> int { std::rethrow_exception(thrown); },
                             {.database = DiagnosticDatabase::cases});
        QFAIL("trace swallowed the exception");
    } catch (const CaseWriteError&) {
        QVERIFY(std::current_exception() == thrown);
    }
    QCOMPARE(m_sink->log()->trace(DiagnosticOperation::cloudSync, [] { return QStringLiteral("done"); }), "done");

    const QList<OrderedJson> ends = m_sink->records("operation_end");
    // The failed trace and the one that returned "done" each leave one end, in the order of the
    // calls.
    QCOMPARE(ends.size(), 2);
    QCOMPARE(ends[0]["ok"], false);
    QCOMPARE(ends[0]["error_type"], "CaseWriteError");
    QCOMPARE(text(ends[0]["locations"]), text(OrderedJson::array({here(line).toStdString()})));
    QCOMPARE(ends[1]["ok"], true);
}

void DiagnosticLogTest::traceOfFutureFinishesWhenItCompletes() {
    QPromise<int> ok;
    QPromise<int> failing;
    // The promises are driven by hand, so both operations stay open for as long as the test wants.
    ok.start();
    failing.start();
    // The callable returns at once with an unfinished future. trace() then ties the end record to
    // the future and not to the return of the callable.
    QFuture<int> okResult = m_sink->log()->trace(DiagnosticOperation::modelRequest, [&] { return ok.future(); });
    QFuture<int> failedResult =
        m_sink->log()->trace(DiagnosticOperation::agentTool, [&] { return failing.future(); }, {.count = 2});
    QCOMPARE(m_sink->records("operation_start").size(), 2);
    // Both callables have returned by now, so an end record here would mean that the unfinished
    // future was ignored.
    QVERIFY(m_sink->records("operation_end").isEmpty());

    m_clock->advanceMs(120);
    ok.addResult(41);
    ok.finish();
    // The exception has to be set before finish(), as a finished promise takes no more results.
    failing.setException(std::make_exception_ptr(CaseWriteError()));
    failing.finish();

    QCOMPARE(okResult.result(), 41);
    QVERIFY_THROWS_EXCEPTION(CaseWriteError, failedResult.waitForFinished());
    // No events are processed between finishing the promises and this read, so the end records
    // must not depend on a running event loop.
    const QList<OrderedJson> ends = m_sink->records("operation_end");
    QCOMPARE(ends.size(), 2);
    QCOMPARE(text(ends[0]), R"({"event":"operation_end","id":1,"elapsed_ms":120,"ok":true})");
    QCOMPARE(ends[1]["id"], 2);
    QCOMPARE(ends[1]["error_type"], "CaseWriteError");
}

void DiagnosticLogTest::measureRecordsCount() {
    int ran = 0;
    // The last argument is the count of items the work covers; no database is given, so that key
    // must be missing.
    m_sink->log()->measure(DiagnosticOperation::chatRefresh, [&] { ++ran; }, 17);
    QCOMPARE(ran, 1);
    const QList<OrderedJson> starts = m_sink->records("operation_start");
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts[0]["count"], 17);
    QVERIFY(!starts[0].contains("database"));
}

void DiagnosticLogTest::rateLimitReportedByTheNextSecond() {
    // All hundred events fall into the same instant of the clock: 80 are recorded and 20 are
    // dropped.
    for (int i = 0; i < 100; ++i) m_sink->log()->event(DiagnosticEvent::pointer, {.count = i});
    QCOMPARE(m_sink->records().size(), 80);
    m_clock->advanceMs(1000);
    // The number of dropped records is written just before the first record of the new second,
    // which makes 80 + 1 + 1 = 82.
    m_sink->log()->event(DiagnosticEvent::tab, 0);
    const QList<OrderedJson> records = m_sink->records();
    QCOMPARE(records.size(), 82);
    QCOMPARE(text(records[80]), R"({"event":"rate_limited","count":20})");
    QCOMPARE(records[81]["event"], "tab");
}

void DiagnosticLogTest::recordFromAnotherThreadArrives() {
    std::shared_ptr<DiagnosticLog> log = m_sink->log();
    // The lambda holds its own shared pointer, so the log lives at least as long as the worker
    // needs it.
    QThread* worker = QThread::create([log] {
        log->event(DiagnosticEvent::caseLock, 1);
        DiagnosticSpan span = log->begin(DiagnosticOperation::agentTool);
        span.finish();
    });
    worker->start();
    // The thread must have ended before it is deleted; the limit of 30 seconds keeps a stuck
    // worker from blocking the run.
    QVERIFY(worker->wait(QDeadlineTimer(30000)));
    delete worker;
    // Recording elsewhere is queued to the log's thread; it arrives once that thread runs its events.
    QTRY_COMPARE(m_sink->records().size(), 3);
    // The three records are the event and the span's start and end; queuing must keep the event
    // first.
    QCOMPARE(m_sink->records()[0]["event"], "caseLock");
}

void DiagnosticLogTest::spanOutlivingItsLogIsHarmless() {
    // The process-wide log is another one: a span must not fall back on it.
    DiagnosticLog::setInstance(m_sink->log());
    DiagnosticSpan span;
    {
        // This sink and its log are gone at the closing brace, while the span declared outside
        // lives on.
        DiagnosticMemorySink sink(m_clock);
        span = sink.log()->begin(DiagnosticOperation::chatSave);
        QCOMPARE(sink.records("operation_start").size(), 1);
    }
    span.finish(std::make_exception_ptr(CaseWriteError()));
    span.entered();
    // The span keeps its number itself, so reading it does not need the log.
    QCOMPARE(span.id(), 1);
    // Neither late call may reach the log installed as process-wide, which has been listening
    // throughout.
    QCOMPARE(m_sink->records().size(), 0);
}

void DiagnosticLogTest::metadataRecordsSafeBuildTexts() {
    // The second text does not pass the check for build texts and is replaced as a whole by
    // "unknown" instead of being shortened.
    m_sink->log()->metadata(QStringLiteral("1.4.0"), QStringLiteral("build 7"));
    const QList<OrderedJson> builds = m_sink->records("build");
    QCOMPARE(builds.size(), 1);
    const OrderedJson& build = builds[0];
    // The caller gives only the first two values; the system and runtime entries are added by the
    // log.
    QCOMPARE(recordKeys(build), (QStringList{"event", "version", "build", "os", "os_version", "runtime"}));
    QCOMPARE(build["version"], "1.4.0");
    QCOMPARE(build["build"], "unknown");
    // The system the test really runs on.
    QCOMPARE(QString::fromStdString(build["os"].get<std::string>()),
             diagnostic_safe::versionText(QSysInfo::productType()));
    // qVersion() names the Qt library loaded at run time, which can differ from the one the test
    // was built against.
    QCOMPARE(QString::fromStdString(build["runtime"].get<std::string>()), "Qt" + QString::fromLatin1(qVersion()));
}

void DiagnosticLogTest::exportThroughSinkFails() {
    // The stand-in sink answers every export without a file.
    const QTemporaryDir folder;
    QFuture<QString> exported = m_sink->log()->exportTo(folder.path());
    // The answer comes at once, so the failure can be read without waiting for events.
    QVERIFY(exported.isFinished());
    QVERIFY_THROWS_EXCEPTION(DiagnosticError, exported.waitForFinished());
}

QIWU_TEST_MAIN(DiagnosticLogTest)
#include "diagnostic_log_test.moc"
