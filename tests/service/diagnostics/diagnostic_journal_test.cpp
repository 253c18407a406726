/*
 * Checks the journal that stores log records as JSON lines in a series of files, with limits on
 * file size, file count and age. File names carry the session, which is the start time in
 * microseconds, and a five-digit sequence number, so sorting by name gives the order of writing.
 * The tests pass create() the folder, the size limit in bytes, the file limit and a clock, then
 * compare names, sizes and contents on disk. The clock starts at the real time, because files the
 * journal writes get real modification times and are aged against it.
 */
#include "service/diagnostics/diagnostic_journal.h"
#include "utils/json_util.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include "diagnostic_test_clock.h"
#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;

namespace {

// Append mode creates a missing file and leaves an existing one uncut. The file has to be open
// while its time is set.
void touch(const QString& path, qint64 modifiedUtcMicros) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedUtcMicros / 1000, QTimeZone::utc()),
                             QFileDevice::FileModificationTime));
}

QStringList namesOf(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths) names.append(QFileInfo(path).fileName());
    return names;
}

// Despite its name, lineBytes is the length of the padding alone; the written line is longer. Each
// 'x' takes one byte in JSON, so sizes can be computed exactly.
OrderedJson padded(qsizetype lineBytes) {
    // The line adds schema, time, session and the keys around the padding.
    OrderedJson record = OrderedJson::object();
    record["event"] = "pad";
    record["value"] = std::string(static_cast<size_t>(lineBytes), 'x');
    return record;
}

}  // namespace

class DiagnosticJournalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void firstFileAndLineLayout();
    void lineTime_data();
    void lineTime();
    void rotationAtTheSizeLimit();
    void pruningAtStart_data();
    void pruningAtStart();
    void rotationKeepsAtMostTheFileLimit();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<ManualDiagnosticClock> m_clock;
};

void DiagnosticJournalTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_clock = std::make_shared<ManualDiagnosticClock>(realNowMicros());
}

void DiagnosticJournalTest::firstFileAndLineLayout() {
    // Neither level of this folder exists yet; create() has to make both.
    const QString folder = m_dir->filePath("nested/diagnostics");
    auto journal = DiagnosticJournal::create(folder, 262144, 8, m_clock);
    QVERIFY(journal);
    QVERIFY(!journal->hasPrevious());
    QCOMPARE(journal->sessionId(), QString::number(m_clock->utcMicros()));
    // Sixteen digits hold for times from 2001 to 2286, and the equal width is what makes text
    // order match time order.
    QCOMPARE(journal->sessionId().size(), 16);

    OrderedJson record = OrderedJson::object();
    record["event"] = "tab";
    record["value"] = 2;
    QVERIFY(journal->append(record));

    const QStringList files = DiagnosticJournal::journalFiles(folder);
    QCOMPARE(namesOf(files), QStringList{"diag-" + journal->sessionId() + "-00000.jsonl"});
    QFile file(files.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The journal puts its own three fields before those of the record, which keep their order.
    QCOMPARE(QString::fromUtf8(file.readAll()),
             QStringLiteral(R"({"schema":1,"time":"%1","session":"%2","event":"tab","value":2})"
                            "\n")
                 .arg(DiagnosticJournal::lineTime(m_clock->utcMicros()), journal->sessionId()));
}

void DiagnosticJournalTest::lineTime_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole second") << qint64(1'700'000'000'000'000) << "2023-11-14T22:13:20.000Z";
    // Three decimals are the least that is written; six appear only when there are microseconds
    // below the millisecond, as in the next row.
    QTest::newRow("milliseconds") << qint64(1'700'000'000'001'000) << "2023-11-14T22:13:20.001Z";
    QTest::newRow("microseconds") << qint64(1'700'000'000'001'234) << "2023-11-14T22:13:20.001234Z";
    // Must round down to the earlier second: -1 us is second -1 plus 999999 us, not second 0.
    QTest::newRow("before the epoch") << qint64(-1) << "1969-12-31T23:59:59.999999Z";
}

void DiagnosticJournalTest::lineTime() {
    QFETCH(qint64, micros);
    QFETCH(QString, expected);
    QCOMPARE(DiagnosticJournal::lineTime(micros), expected);
}

void DiagnosticJournalTest::rotationAtTheSizeLimit() {
    const QString folder = m_dir->path();
    auto journal = DiagnosticJournal::create(folder, 262144, 8, m_clock);
    QVERIFY(journal);
    const QString session = journal->sessionId();
    // Builds the expected path, with the sequence filled up with zeros to five digits, so 3
    // becomes 00003.
    auto fileOf = [&](int sequence) {
        return QDir(folder).filePath(QStringLiteral("diag-%1-%2.jsonl").arg(session).arg(sequence, 5, 10, QLatin1Char('0')));
    };

    QVERIFY(journal->append(padded(200000)));
    QCOMPARE(journal->currentFilePath(), fileOf(0));
    const qint64 firstSize = QFileInfo(fileOf(0)).size();
    // This line would carry the file past 262144 bytes: it opens the next file.
    QVERIFY(journal->append(padded(262144 - firstSize - 50)));
    // The padding alone would have left 50 bytes free, but schema, time, session and the keys take
    // more than that, so the line as a whole did not fit.
    QCOMPARE(journal->currentFilePath(), fileOf(1));
    // An unchanged size shows that no part of the second line was written here before the journal
    // moved on.
    QCOMPARE(QFileInfo(fileOf(0)).size(), firstSize);
    // A line longer than the limit still goes whole into a fresh file.
    QVERIFY(journal->append(padded(300000)));
    QCOMPARE(journal->currentFilePath(), fileOf(2));
    QVERIFY(QFileInfo(fileOf(2)).size() > 300000);
    QVERIFY(journal->append(padded(10)));
    // The previous file is already over the limit, so even this short line opens another.
    QCOMPARE(journal->currentFilePath(), fileOf(3));
    // Exactly at the limit is still within it.
    const qint64 fourthSize = QFileInfo(fileOf(3)).size();
    // The clock stands still, so each line has the same overhead. With an overhead of 100,
    // fourthSize would be 110 and the next padding 262144 - 110 - 100 = 261934; the line is then
    // 262034 bytes and fills the file to exactly 262144.
    const qint64 lineOverhead = fourthSize - 10;
    QVERIFY(journal->append(padded(262144 - fourthSize - lineOverhead)));
    QCOMPARE(journal->currentFilePath(), fileOf(3));
    QCOMPARE(QFileInfo(fileOf(3)).size(), 262144);
}

void DiagnosticJournalTest::pruningAtStart_data() {
    QTest::addColumn<QList<int>>("ageInDays");  // one journal file of an earlier session each
    QTest::addColumn<QList<int>>("kept");       // indexes into ageInDays that survive
    QTest::addColumn<bool>("previous");
    // The limit of 8 includes the file of the new session, so seven of the nine old ones may stay
    // and indexes 0 and 1 go.
    QTest::newRow("nine files of the last week: two oldest go")
        << QList<int>{6, 6, 5, 5, 4, 3, 2, 1, 0} << QList<int>{2, 3, 4, 5, 6, 7, 8} << true;
    // hasPrevious() speaks of what is left after pruning: the only older file was too old, so the
    // answer is false.
    QTest::newRow("eight days old") << QList<int>{8} << QList<int>{} << false;
    QTest::newRow("old and recent") << QList<int>{8, 1} << QList<int>{1} << true;
}

void DiagnosticJournalTest::pruningAtStart() {
    QFETCH(QList<int>, ageInDays);
    QFETCH(QList<int>, kept);
    QFETCH(bool, previous);
    const QString folder = m_dir->path();
    const qint64 now = m_clock->utcMicros();
    QStringList old;
    for (int i = 0; i < ageInDays.size(); ++i) {
        // Sessions in time order, so path order is age order.
        const qint64 session = now - 10 * kDayMicros + i;
        old.append(QDir(folder).filePath(QStringLiteral("diag-%1-00000.jsonl").arg(session)));
        // The extra millisecond puts even a file of age 0 before the clock's present time.
        touch(old.last(), now - ageInDays[i] * kDayMicros - 1000);
    }
    // Both files are far past the age limit but lack the name pattern, with session and sequence
    // number, that pruning looks for.
    touch(QDir(folder).filePath("notes.txt"), now - 30 * kDayMicros);
    touch(QDir(folder).filePath("diag-abc.jsonl"), now - 30 * kDayMicros);

    auto journal = DiagnosticJournal::create(folder, 262144, 8, m_clock);
    QVERIFY(journal);
    QCOMPARE(journal->hasPrevious(), previous);
    QStringList expected;
    for (int index : kept) expected.append(old[index]);
    // The new session has the largest number, so its file comes last in path order.
    expected.append(journal->currentFilePath());
    QCOMPARE(DiagnosticJournal::journalFiles(folder), expected);
    QVERIFY(QFile::exists(QDir(folder).filePath("notes.txt")));
    QVERIFY(QFile::exists(QDir(folder).filePath("diag-abc.jsonl")));
}

void DiagnosticJournalTest::rotationKeepsAtMostTheFileLimit() {
    const QString folder = m_dir->path();
    // With a limit of 100 bytes every 200-character record needs a file of its own, so twelve
    // appends use sequences 0 to 11 and the last eight start at 4.
    auto journal = DiagnosticJournal::create(folder, 100, 8, m_clock);
    QVERIFY(journal);
    for (int i = 0; i < 12; ++i) QVERIFY(journal->append(padded(200)));
    const QStringList files = DiagnosticJournal::journalFiles(folder);
    QCOMPARE(files.size(), 8);
    QCOMPARE(files.last(), journal->currentFilePath());
    QVERIFY(files.first().endsWith("-00004.jsonl"));
}

QIWU_TEST_GUILESS_MAIN(DiagnosticJournalTest)
#include "diagnostic_journal_test.moc"
