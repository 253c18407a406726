/*
 * Checks how recent journal lines are gathered into one text file and how old exports are cleared
 * from the export folder. Each test starts with an empty journal folder and, unless it creates one
 * itself, no export folder. The manual clock starts at the real time because exports written
 * during a test get real modification times, and those are compared with the clock. Other ages are
 * made by setting modification times.
 */
#include "service/diagnostics/diagnostic_export.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include "diagnostic_test_clock.h"
#include "support/test_registry.h"

#include "service/diagnostics/diagnostic_journal.h"

using namespace qiwu;
using namespace qiwu::test;

namespace {

// QVERIFY and QCOMPARE return from this helper only: a failure marks the test as failed, but the
// caller runs on.
void write(const QString& path, const QByteArray& bytes, qint64 modifiedUtcMicros) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    // Buffered bytes must be on disk before the time is set, since a later write would change it
    // again.
    file.flush();
    QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedUtcMicros / 1000, QTimeZone::utc()),
                             QFileDevice::FileModificationTime));
}

// An unreadable file gives an empty list, so the caller's comparison fails. Only the piece after
// the final newline is dropped; blank lines elsewhere stay and would show up in the comparison.
QStringList linesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

}  // namespace

class DiagnosticExportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void exportHoldsRecentSchemaOneLines();
    void exportsKeptToFourNewest();
    void exportOlderThanADayRemovedOthersKept();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<ManualDiagnosticClock> m_clock;
    QString m_journal;
    QString m_exports;
};

void DiagnosticExportTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_clock = std::make_shared<ManualDiagnosticClock>(realNowMicros());
    m_journal = m_dir->filePath("diagnostics");
    m_exports = m_dir->filePath("tmp/diagnostic_exports");
    QVERIFY(QDir().mkpath(m_journal));
}

void DiagnosticExportTest::exportHoldsRecentSchemaOneLines() {
    const qint64 now = m_clock->utcMicros();
    // The line itself is valid; the file is left out because it was last modified eight days ago.
    write(m_journal + "/diag-1000000000000001-00000.jsonl",
          "{\"schema\":1,\"event\":\"old\"}\n", now - 8 * kDayMicros);
    // Only "a" and "b" get through. The unclosed object, the array, the schema 2 record and the
    // blank line are left out.
    write(m_journal + "/diag-1000000000000002-00000.jsonl",
          "{\"schema\": 1, \"event\": \"a\",  \"value\": [1, 2]}\r\n"
          "{\"schema\":1,\"event\":\"broken\"\n"
          "[1,2]\r"
          "{\"schema\":2,\"event\":\"future\"}\n"
          "{\"schema\":1,\"event\":\"b\",\"x\":\"\xff\"}\n"
          "\n",
          now - 1 * kDayMicros);
    // Without a final newline this line must still come out whole, and after the lines of file
    // 00000.
    write(m_journal + "/diag-1000000000000002-00001.jsonl", "{\"schema\":1,\"event\":\"c\"}", now);
    // Recent and well formed, but the file name does not have the journal pattern, so it is not
    // read.
    write(m_journal + "/notes.jsonl", "{\"schema\":1,\"event\":\"not a journal\"}\n", now);

    const QString path = buildDiagnosticExport(m_journal, m_exports, *m_clock);
    QCOMPARE(path, QDir(m_exports).filePath(QStringLiteral("vek-diagnostics-%1.txt").arg(now)));
    // The export writes its own first line with the time. Record "a" loses its extra spaces, and
    // the invalid byte 0xff in "b" becomes the UTF-8 form of U+FFFD, so the whole file is valid
    // text.
    QCOMPARE(linesOf(path),
             (QStringList{
                 QStringLiteral(R"({"schema":1,"event":"export","time":"%1"})").arg(DiagnosticJournal::lineTime(now)),
                 R"({"schema":1,"event":"a","value":[1,2]})",
                 QString::fromUtf8("{\"schema\":1,\"event\":\"b\",\"x\":\"\xef\xbf\xbd\"}"),
                 R"({"schema":1,"event":"c"})",
             }));
}

void DiagnosticExportTest::exportsKeptToFourNewest() {
    QStringList made;
    for (int i = 0; i < 5; ++i) {
        // The journal folder is empty here, and an export is still made.
        made.append(buildDiagnosticExport(m_journal, m_exports, *m_clock));
        QVERIFY(!made.last().isEmpty());
        // The file name is built from the clock, so without this step all five exports would share
        // one name.
        m_clock->advanceMs(1);
    }
    QCOMPARE(QDir(m_exports).entryList(QDir::Files, QDir::Name).size(), 4);
    // The new export counts towards the limit of four: the fifth build removes made[0] and keeps
    // the rest.
    for (int i = 0; i < 5; ++i) QCOMPARE(QFile::exists(made[i]), i > 0);
}

void DiagnosticExportTest::exportOlderThanADayRemovedOthersKept() {
    QVERIFY(QDir().mkpath(m_exports));
    const qint64 now = m_clock->utcMicros();
    // Both names carry times far in the past and differ by one microsecond, so it is the
    // modification time that decides which file goes.
    const QString oldExport = m_exports + "/vek-diagnostics-1600000000000000.txt";
    const QString recentExport = m_exports + "/vek-diagnostics-1600000000000001.txt";
    const QString usersFile = m_exports + "/notes.txt";
    // One second over a day, against a file one minute under it in the next line.
    write(oldExport, "x", now - kDayMicros - 1'000'000);
    write(recentExport, "x", now - kDayMicros + 60'000'000);
    write(usersFile, "x", now - 30 * kDayMicros);

    QVERIFY(!buildDiagnosticExport(m_journal, m_exports, *m_clock).isEmpty());
    QVERIFY(!QFile::exists(oldExport));
    QVERIFY(QFile::exists(recentExport));
    // Only files named like exports are ever removed from the folder.
    QVERIFY(QFile::exists(usersFile));
}

QIWU_TEST_GUILESS_MAIN(DiagnosticExportTest)
#include "diagnostic_export_test.moc"
