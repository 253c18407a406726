// The local qimen records: the list of the qimen filter options (day ranges,
// creation order), its clearing, and the count of every record.
#include "providers/qimen_list_provider.h"

#include <QtTest>

#include "support/test_registry.h"

#include "model/qimen_collection.h"
#include "providers/fliter_options_provider.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/isar_database.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Times are local and fall in May 2024, so qimenAt(3, 0) is 3 May at 00:00.
QDateTime qimenAt(int day, int hour, int minute = 0) { return QDateTime(QDate(2024, 5, day), QTime(hour, minute)); }

// A value that is not there yet gives a placeholder entry instead of an empty list, so a list
// still loading cannot pass for an empty one. A record without a question gives an empty string.
QStringList questions(const AsyncValue<QList<Qimen>>& value) {
    QStringList out;
    if (!value.hasValue()) return {u"<no list>"_s};
    for (const Qimen& r : value.value()) out.append(r.question.value_or(QString()));
    return out;
}

}  // namespace

class QimenListProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void listFollowsTheQimenOptions();
    void clearEmptiesListAndCount();

private:
    std::unique_ptr<test::TempAppEnv> m_env;
    std::shared_ptr<ObjectDatabase> m_db;
    std::unique_ptr<ProviderContainer> m_container;
};

void QimenListProviderTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_db = isarClient();
    m_container = std::make_unique<ProviderContainer>();
    // The records go in before any test reads a provider, so the first load already finds all
    // three.
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] {
        // question, own date, creation
        const std::tuple<QString, std::optional<QDateTime>, QDateTime> rows[] = {
            {u"甲"_s, qimenAt(3, 23, 59), qimenAt(10, 9)},
            {u"乙"_s, qimenAt(4, 0), qimenAt(11, 9)},
            {u"丙"_s, std::nullopt, qimenAt(12, 9)},
        };
        for (const auto& [question, date, created] : rows) {
            Qimen r;
            r.question = question;
            r.date = date;
            r.createdAt = created;
            qimens(*m_db).put(r);
        }
    });
}

// Takes down in the reverse order of init(): the container and the database handle go before the
// environment they were made in.
void QimenListProviderTest::cleanup() {
    m_container.reset();
    m_db.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void QimenListProviderTest::listFollowsTheQimenOptions() {
    ProviderContainer& c = *m_container;
    QTRY_COMPARE(questions(c.read(qimenListProvider)), (QStringList{u"丙"_s, u"乙"_s, u"甲"_s}));

    // A date range up to 3 May holds that whole day and drops a record
    // without a date; the other lists' options do not touch this one.
    FilterOptionModel options = FilterOptionModel::defaults(FilterOptionType::qimen);
    // The end reads 3 May 00:00, yet 甲 at 23:59 that day must stay; comparing with the bare end
    // time would drop it.
    options.dateRange = DateRange{qimenAt(1, 0), qimenAt(3, 0)};
    c.notifier(fliterOptionsProvider(FilterOptionType::qimen))->set(options);
    c.notifier(fliterOptionsProvider(FilterOptionType::liuyao))->set(FilterOptionModel::defaults(FilterOptionType::liuyao));
    QTRY_COMPARE(questions(c.read(qimenListProvider)), QStringList{u"甲"_s});

    // Creation range and the oldest first; the count ignores the options.
    options.dateRange.reset();
    // 甲, created on 10 May, falls out; 丙, created on 12 May at 09:00, stays although the end reads
    // 00:00. With the earlier date range still set, no record would pass both.
    options.createdAtRange = DateRange{qimenAt(11, 0), qimenAt(12, 0)};
    options.sortByCreatedAtDesc = false;
    c.notifier(fliterOptionsProvider(FilterOptionType::qimen))->set(options);
    QTRY_COMPARE(questions(c.read(qimenListProvider)), (QStringList{u"乙"_s, u"丙"_s}));
    QTRY_COMPARE(c.read(qimenCountProvider).valueOr(-1), 3);
}

void QimenListProviderTest::clearEmptiesListAndCount() {
    ProviderContainer& c = *m_container;
    // Waits for the full list first, so that the empty one below is the work of clear().
    QTRY_COMPARE(c.read(qimenListProvider).valueOr({}).size(), 3);
    QFuture<void> cleared = c.notifier(qimenListProvider)->clear();
    QTRY_VERIFY(cleared.isFinished());
    // Compared once, without waiting: the list must already be empty when the future of clear()
    // has finished.
    QCOMPARE(questions(c.read(qimenListProvider)), QStringList());
    // The fallback of -1 keeps a count that has not loaded from passing for 0.
    QTRY_COMPARE(c.read(qimenCountProvider).valueOr(-1), 0);
    QCOMPARE(qimens(*m_db).count(), 0);
}

QIWU_TEST_GUILESS_MAIN(QimenListProviderTest)
#include "qimen_list_provider_test.moc"
