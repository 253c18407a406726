/*
 * Checks that a write run through diagnosticWriteTxn is traced in the log while its result, its
 * commit and its failure reach the caller as they would from a plain transaction. Each test opens
 * a real database in a fresh temporary folder and reads the trace from a memory sink installed as
 * the process-wide log. A committed write leaves three records in order: the start, the entry into
 * the transaction and the end.
 */
#include "service/diagnostics/diagnostic_database.h"

#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"
#include <stdexcept>

#include "model/setting.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "utils/json_util.h"

using namespace qiwu;

namespace {
// The message is personal text, while the record is expected to name only the type.
struct AbortedEdit : std::runtime_error {
    AbortedEdit() : std::runtime_error("张三 1990-01-01") {}
};
}  // namespace

class DiagnosticDatabaseTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void committedWriteIsTraced_data();
    void committedWriteIsTraced();
    void failedWriteLeavesNothingAndRethrows();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<ManualDiagnosticClock> m_clock;
    std::unique_ptr<DiagnosticMemorySink> m_sink;
};

void DiagnosticDatabaseTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_clock = std::make_shared<ManualDiagnosticClock>();
    m_sink = std::make_unique<DiagnosticMemorySink>(m_clock);
    DiagnosticLog::setInstance(m_sink->log());
}

void DiagnosticDatabaseTest::cleanup() {
    DiagnosticLog::setInstance(nullptr);
    m_sink.reset();
}

void DiagnosticDatabaseTest::committedWriteIsTraced_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("database");
    QTest::newRow("assistant database") << "ai_assistant" << "assistant";
    QTest::newRow("case database") << "default" << "cases";
    // Only the assistant's database has a label of its own among these rows; the other two names
    // both give "cases".
    QTest::newRow("memory database counts as cases") << "ai_memory" << "cases";
}

void DiagnosticDatabaseTest::committedWriteIsTraced() {
    QFETCH(QString, name);
    QFETCH(QString, database);
    auto db = ObjectDatabase::open({&settingSchema()}, m_dir->path(), name);

    const qint64 id = DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        // Time passes inside the transaction, so the 7 ms show up in elapsed_ms while wait_ms
        // stays 0.
        m_clock->advanceMs(7);
        Setting row;
        row.key = QStringLiteral("theme");
        row.intValue = 2;
        return settings(*db).put(row);
    });
    // The id returned by the lambda comes back through the wrapper, and reading with it after the
    // transaction shows that the row was committed.
    QCOMPARE(settings(*db).get(id)->intValue, std::optional<qint64>(2));

    const QList<OrderedJson> records = m_sink->records();
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0]["operation"], "databaseWrite");
    QCOMPARE(records[0]["database"], database.toStdString());
    QCOMPARE(records[1]["event"], "transaction_entered");
    QCOMPARE(records[1]["wait_ms"], 0);
    QCOMPARE(records[2]["event"], "operation_end");
    QCOMPARE(records[2]["elapsed_ms"], 7);
    QCOMPARE(records[2]["ok"], true);
}

void DiagnosticDatabaseTest::failedWriteLeavesNothingAndRethrows() {
    auto db = ObjectDatabase::open({&settingSchema()}, m_dir->path(), QStringLiteral("default"));
    const std::exception_ptr thrown = std::make_exception_ptr(AbortedEdit());
    // Gives the line of the diagnosticWriteTxn call, which is the location the record must carry.
    // Keep this statement exactly two lines above that call.
    const int line = __LINE__ + 2;
    try {
        DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
            Setting row;
            row.key = QStringLiteral("agent.outbox.1");
            row.stringValue = QStringLiteral("{}");
            settings(*db).put(row);
            // Thrown after put(), so there is a row to roll back. Rethrowing a prepared pointer
            // lets the handler check that the very same exception object arrives, not a new one of
            // the same type.
            std::rethrow_exception(thrown);
        });
        QFAIL("the failure did not propagate");
    } catch (const AbortedEdit&) {
        QVERIFY(std::current_exception() == thrown);
    }
    // The folder is new for each test, so a count of 0 means that the put() was undone.
    QCOMPARE(settings(*db).count(), 0);

    const QList<OrderedJson> ends = m_sink->records("operation_end");
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends[0]["ok"], false);
    QCOMPARE(ends[0]["error_type"], "AbortedEdit");
    QCOMPARE(QString::fromStdString(json_util::compactDump(ends[0]["locations"])),
             QStringLiteral(R"(["tests/service/diagnostics/diagnostic_database_test.cpp:%1"])").arg(line));
}

QIWU_TEST_GUILESS_MAIN(DiagnosticDatabaseTest)
#include "diagnostic_database_test.moc"
