/*
 * Runs the diagnostic log and its writer with a clock and a ticker that the tests move by hand,
 * then reads the journal files back and compares the records. The test's own thread plays the UI
 * thread: it sends records, and it answers pings and takes in acknowledgements only when it
 * handles its events. The usual course is to open the log, move time with tickAt(), let answers
 * through with answerUi() or hold them back, and call dispose() before reading the journal.
 */
#include "service/diagnostics/diagnostic_writer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "diagnostic_test_clock.h"
#include "support/test_registry.h"

#include "service/diagnostics/diagnostic_journal.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;

namespace {

// Returns the records in the order journalFiles() lists the files, which is the order the tests
// index into. A file that cannot be opened is skipped and shows up as missing records.
QList<OrderedJson> readJournal(const QString& folder) {
    QList<OrderedJson> records;
    for (const QString& path : DiagnosticJournal::journalFiles(folder)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // Lines end in a newline, so split() leaves an empty last piece, which is no record.
            if (!line.isEmpty()) records.append(json_util::parseOrDiscard(line));
        }
    }
    return records;
}

QList<OrderedJson> only(const QList<OrderedJson>& records, const std::string& event) {
    QList<OrderedJson> out;
    for (const OrderedJson& record : records) {
        if (record.value("event", std::string()) == event) out.append(record);
    }
    return out;
}

QStringList eventsOf(const QList<OrderedJson>& records) {
    QStringList out;
    for (const OrderedJson& record : records) out.append(QString::fromStdString(record.value("event", std::string())));
    return out;
}

}  // namespace

class DiagnosticWriterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void firstAndSecondStart();
    void unusableFolderFailsTheOpen();
    void recordsSentBeforeTheJournalOpensAreKept();
    void recordsAreAcknowledged();
    void blockedUiThreadGivesOneUnresponsiveThenOneRecovered();
    void backgroundPausesTheWatchdog();
    void sleepOfTheComputerIsNotBlamedOnTheUi();
    void heartbeatWithResidentMemory();
    void exportThroughTheWriter();
    void disposeFailsAPendingExport();

private:
    // With pending false, a failed start throws from here; with pending true, the call does not
    // wait and the failure is kept for confirmOpen().
    std::shared_ptr<DiagnosticLog> open(bool pending = false);
    // Advances the clock and runs one watchdog tick; returns once the writer
    // has handled it and everything sent before it. Firing without advancing is
    // how a test waits for the writer to take in what was just sent.
    void tickAt(qint64 monotonicMs);
    // Lets the UI thread answer what the writer sent (pings, acknowledgements),
    // then waits until the writer has taken in the answers, at the same time.
    void answerUi() {
        QCoreApplication::processEvents();
        m_ticker->fire();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared with the writer through the config, so moving it here moves the writer's time as
    // well.
    std::shared_ptr<ManualDiagnosticClock> m_clock;
    // The config holds only a plain pointer to it, so it has to outlive the log.
    std::unique_ptr<DiagnosticTicker> m_ticker;
    QString m_folder;
};

void DiagnosticWriterTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_clock = std::make_shared<ManualDiagnosticClock>(realNowMicros());
    m_ticker = std::make_unique<DiagnosticTicker>();
    // Two levels that do not exist yet; unusableFolderFailsTheOpen() puts a file in place of the
    // first.
    m_folder = m_dir->filePath("support/diagnostics");
}

// Runs after the test's local log has gone out of scope, which keeps the order: log first, ticker
// second. The folder and the clock stay until the next init() replaces them.
void DiagnosticWriterTest::cleanup() { m_ticker.reset(); }

std::shared_ptr<DiagnosticLog> DiagnosticWriterTest::open(bool pending) {
    DiagnosticWriterConfig config;
    config.folder = m_folder;
    config.clock = m_clock;
    config.ticker = m_ticker.get();
    return pending ? DiagnosticLog::openPending(config) : DiagnosticLog::open(config);
}

void DiagnosticWriterTest::tickAt(qint64 monotonicMs) {
    // The clock is moved in steps, so the absolute time is turned into one: at 2000, tickAt(4000)
    // advances by 2000. Times within a test must therefore not go back.
    m_clock->advanceMs(monotonicMs - m_clock->monotonicMs());
    m_ticker->fire();
}

void DiagnosticWriterTest::firstAndSecondStart() {
    auto first = open();
    QVERIFY(first->isEnabled());
    first->event(DiagnosticEvent::tab, 1);
    first->dispose();
    const QList<OrderedJson> firstSession = readJournal(m_folder);
    QCOMPARE(eventsOf(firstSession), (QStringList{"session_start", "tab"}));
    const std::string session = firstSession[0]["session"];
    // The whole line is compared, so the order of the keys counts too. The time matches only
    // because the clock has not moved since the log was opened.
    QCOMPARE(QString::fromStdString(json_util::compactDump(firstSession[0])),
             QStringLiteral(R"({"schema":1,"time":"%1","session":"%2","event":"session_start","previous_session_present":false})")
                 .arg(DiagnosticJournal::lineTime(m_clock->utcMicros()), QString::fromStdString(session)));
    QCOMPARE(DiagnosticJournal::journalFiles(m_folder).size(), 1);
    QVERIFY(DiagnosticJournal::journalFiles(m_folder).first().endsWith(QString::fromStdString("/diag-" + session + "-00000.jsonl")));

    m_clock->advanceMs(1000);
    auto second = open();
    second->dispose();
    const QList<OrderedJson> both = readJournal(m_folder);
    QCOMPARE(eventsOf(both), (QStringList{"session_start", "tab", "session_start"}));
    // The first session left two records, so index 2 is the second session's start, which must
    // have noticed the earlier journal.
    QCOMPARE(both[2]["previous_session_present"], true);
    QVERIFY(both[2]["session"] != session);
}

void DiagnosticWriterTest::unusableFolderFailsTheOpen() {
    QFile blocker(m_dir->filePath("support"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    try {
        open();
        QFAIL("opened a journal in a folder that cannot exist");
    } catch (const DiagnosticError& e) {
        QCOMPARE(e.kind(), DiagnosticError::Kind::unavailable);
    }

    // Started without waiting, the failure shows when the start is confirmed.
    auto pending = open(true);
    // Sending to a log whose start is bound to fail must not throw; the error is kept for
    // confirmOpen().
    pending->event(DiagnosticEvent::tab, 1);
    try {
        pending->confirmOpen();
        QFAIL("confirmed a journal in a folder that cannot exist");
    } catch (const DiagnosticError& e) {
        QCOMPARE(e.kind(), DiagnosticError::Kind::unavailable);
    }
    QVERIFY(!pending->isEnabled());
    pending->confirmOpen();  // asked once; nothing more to say
}

void DiagnosticWriterTest::recordsSentBeforeTheJournalOpensAreKept() {
    auto log = open(true);
    QVERIFY(log->isEnabled());
    log->event(DiagnosticEvent::tab, 1);
    log->event(DiagnosticEvent::tab, 2);
    log->confirmOpen();
    log->event(DiagnosticEvent::tab, 3);
    log->dispose();
    const QList<OrderedJson> records = readJournal(m_folder);
    QCOMPARE(eventsOf(records), (QStringList{"session_start", "tab", "tab", "tab"}));
    QList<int> values;
    for (const OrderedJson& r : only(records, "tab")) values << r["value"].get<int>();
    // 1 and 2 were sent before the start was confirmed; they must still come ahead of 3 and after
    // session_start.
    QCOMPARE(values, (QList<int>{1, 2, 3}));
}

void DiagnosticWriterTest::recordsAreAcknowledged() {
    auto log = open();
    // Three seconds of 80 records each: only acknowledgements keep the log
    // under its limit of 128 records in flight.
    for (int second = 0; second < 3; ++second) {
        // Each batch needs a second of its own, as 80 is the most the rate limit lets through in
        // one.
        tickAt(second * 1000);
        for (int i = 0; i < 80; ++i) log->event(DiagnosticEvent::pointer, {.count = i});
        // Waits until the writer has taken the batch, so that its acknowledgements are already
        // queued when answerUi() handles events. Without them the second batch would stop after
        // 128 - 80 = 48 records.
        m_ticker->fire();
        answerUi();
    }
    log->dispose();
    const QList<OrderedJson> records = readJournal(m_folder);
    QCOMPARE(only(records, "pointer").size(), 240);
    QVERIFY(only(records, "rate_limited").isEmpty());
}

void DiagnosticWriterTest::blockedUiThreadGivesOneUnresponsiveThenOneRecovered() {
    auto log = open();
    // The UI thread handles no events from here on: every ping stays unanswered.
    for (qint64 t = 2000; t <= 10000; t += 2000) tickAt(t);
    answerUi();  // the UI thread is free again and answers the ping
    log->dispose();

    const QList<OrderedJson> records = readJournal(m_folder);
    const QList<OrderedJson> stalls = only(records, "ui_unresponsive");
    QCOMPARE(stalls.size(), 1);
    // Counted from the start at 0: the tick at 6000 reports the stall, and those at 8000 and 10000
    // must not repeat it.
    QCOMPARE(stalls[0]["lag_ms"], 6000);
    const QList<OrderedJson> recoveries = only(records, "ui_recovered");
    QCOMPARE(recoveries.size(), 1);
    // The answer is taken in with the clock still at 10000, so the recovery states the whole
    // silence from 0 on.
    QCOMPARE(recoveries[0]["lag_ms"], 10000);
    QCOMPARE(eventsOf(records), (QStringList{"session_start", "ui_unresponsive", "ui_recovered"}));
}

void DiagnosticWriterTest::backgroundPausesTheWatchdog() {
    auto log = open();
    log->foreground(false);
    // Makes sure the writer knows about the background before time moves.
    m_ticker->fire();
    // Forty seconds in the background without a single answer.
    for (qint64 t = 2000; t <= 40000; t += 2000) tickAt(t);
    log->foreground(true);
    m_ticker->fire();
    // Coming back at 40000 restarts the count, so the lag reaches 6000 only at the tick at 46000;
    // counted from 0 it would already be 42000 here.
    tickAt(42000);
    tickAt(44000);
    tickAt(46000);
    log->dispose();

    const QList<OrderedJson> records = readJournal(m_folder);
    // The heartbeat stands after the second foreground record: forty seconds in the background
    // wrote none.
    QCOMPARE(eventsOf(records),
             (QStringList{"session_start", "foreground", "foreground", "heartbeat", "ui_unresponsive"}));
    QCOMPARE(records[1]["value"], false);
    QCOMPARE(records[2]["value"], true);
    // The lag starts afresh on coming back, not at the last answer before leaving.
    QCOMPARE(records[4]["lag_ms"], 6000);
}

void DiagnosticWriterTest::sleepOfTheComputerIsNotBlamedOnTheUi() {
    auto log = open();
    tickAt(2000);  // a ping goes out and is not answered before the sleep
    // An hour between two ticks that normally lie 2 seconds apart is how sleep looks to the
    // writer. Taken at face value, it would be a lag of 3602000 ms.
    tickAt(2000 + 3600 * 1000);
    tickAt(4000 + 3600 * 1000);
    log->dispose();
    QVERIFY(only(readJournal(m_folder), "ui_unresponsive").isEmpty());
}

void DiagnosticWriterTest::heartbeatWithResidentMemory() {
    auto log = open();
    // Sixteen rounds, enough for one heartbeat. It falls on the tick at 30000, before that round's
    // answer, so its lag is 30000 - 28000 = 2000.
    for (qint64 t = 2000; t <= 32000; t += 2000) {
        tickAt(t);
        answerUi();
    }
    log->dispose();
    const QList<OrderedJson> records = readJournal(m_folder);
    const QList<OrderedJson> beats = only(records, "heartbeat");
    QCOMPARE(beats.size(), 1);
    QCOMPARE(beats[0]["ui_lag_ms"], 2000);  // answered at 28 s
    QVERIFY(beats[0]["rss_bytes"].is_number_integer());
    // Real memory use differs from run to run, so only a floor of 1 MiB is checked; a figure in
    // KiB would hardly reach it.
    QVERIFY(beats[0]["rss_bytes"].get<qint64>() > 1024 * 1024);
    QVERIFY(only(records, "ui_unresponsive").isEmpty());
}

void DiagnosticWriterTest::exportThroughTheWriter() {
    auto log = open();
    log->event(DiagnosticEvent::tab, 2);
    const QString exportFolder = m_dir->filePath("tmp/diagnostic_exports");
    QFuture<QString> exported = log->exportTo(exportFolder);
    // QTRY_VERIFY keeps handling events while it waits, which the writer's reply needs in order to
    // finish the future.
    QTRY_VERIFY(exported.isFinished());
    const QString path = exported.result();
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(exportFolder).absoluteFilePath());
    QVERIFY(QFileInfo(path).fileName().startsWith("vek-diagnostics-"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<OrderedJson> lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) lines.append(json_util::parseOrDiscard(line));
    }
    // The export opens with a line of its own, followed by the records of the session that is
    // still running.
    QCOMPARE(eventsOf(lines), (QStringList{"export", "session_start", "tab"}));
    log->dispose();
}

void DiagnosticWriterTest::disposeFailsAPendingExport() {
    auto log = open();
    QFuture<QString> exported = log->exportTo(m_dir->filePath("exports"));
    // No events are handled between the request and this call, so a reply from the writer cannot
    // have finished the future first.
    log->dispose();
    QVERIFY(exported.isFinished());
    try {
        // Rethrows the stored DiagnosticError; isFinished() alone does not tell success from
        // failure.
        exported.waitForFinished();
        QFAIL("a disposed log completed an export");
    } catch (const DiagnosticError& e) {
        QCOMPARE(e.kind(), DiagnosticError::Kind::exportFailed);
    }
    // A reply that was already on its way is ignored.
    answerUi();
}

QIWU_TEST_GUILESS_MAIN(DiagnosticWriterTest)
#include "diagnostic_writer_test.moc"
