// The live list of saved liuyao cases (following the search text, the filter
// options and every change of the collection, keeping an unreadable row in
// place, cleared in one write) and the live count of the collection.
#include "providers/liuyao_list_provider.h"

#include <QtTest>

#include "support/test_registry.h"

#include "providers/case_search.h"
#include "providers/fliter_options_provider.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/isar_database.h"
#include "support/manual_timer_source.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

Liuyao caseOf(const QString& question, const QString& main, std::optional<QString> changed,
              std::optional<QDateTime> date, QDateTime createdAt, std::optional<QStringList> tags = std::nullopt) {
    Liuyao record;
    record.question = question;
    record.zhuaGua = main;
    record.bianGua = std::move(changed);
    record.yaoList = QList<YaoType>(6, YaoType::shaoyang);
    record.date = date;
    if (!date) record.ganZhiDate = u"卯-丙子"_s;
    record.createdAt = std::move(createdAt);
    record.tags = std::move(tags);
    return record;
}

QDateTime liuyaoAt(int day, int hour, int minute = 0) { return QDateTime(QDate(2024, 5, day), QTime(hour, minute)); }

QStringList questions(const AsyncValue<LiuyaoRows>& value) {
    QStringList out;
    if (!value.hasValue()) return {u"<no list>"_s};
    for (const StoredRow<Liuyao>& row : value.value()) out.append(row.record ? row.record->question : u"<unreadable>"_s);
    return out;
}

}  // namespace

class LiuyaoListProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void listFollowsSearchOptionsAndChanges();
    void rowsComeWithoutTheNotes();
    void clearEmptiesTheList();
    void countFollowsTheCollection();

private:
    void put(Liuyao record);

    std::shared_ptr<test::ManualTimerSource> m_clock;
    std::unique_ptr<test::TempAppEnv> m_env;
    std::shared_ptr<ObjectDatabase> m_db;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<QObject> m_page;
};

void LiuyaoListProviderTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_clock = std::make_shared<test::ManualTimerSource>();
    m_db = isarClient();
    m_container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
        liuyaoSearchProvider.overrideWith([c = m_clock] { return std::make_unique<CaseSearch>(c); })});
    m_page = std::make_unique<QObject>();
    put(caseOf(u"问事业"_s, u"姤"_s, u"乾"_s, liuyaoAt(3, 23, 59), liuyaoAt(10, 9), QStringList{u"工作变动"_s}));
    put(caseOf(u"问婚姻"_s, u"乾"_s, std::nullopt, liuyaoAt(4, 0, 0), liuyaoAt(11, 9)));
    put(caseOf(u"问失物"_s, u"坤"_s, std::nullopt, std::nullopt, liuyaoAt(12, 9), QStringList{u"钥匙"_s}));
}

void LiuyaoListProviderTest::cleanup() {
    m_page.reset();
    m_container.reset();
    m_db.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void LiuyaoListProviderTest::put(Liuyao record) {
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] { liuyaos(*m_db).put(record); });
}

void LiuyaoListProviderTest::listFollowsSearchOptionsAndChanges() {
    ProviderContainer& c = *m_container;
    c.watch(liuyaoListProvider, m_page.get(), [](const AsyncValue<LiuyaoRows>&) {});
    QTRY_COMPARE(questions(c.read(liuyaoListProvider)), (QStringList{u"问失物"_s, u"问婚姻"_s, u"问事业"_s}));

    // 乾: the main hexagram of one case, the changed one of another.
    c.notifier(liuyaoSearchProvider)->search(u"乾"_s);
    m_clock->advance(CaseSearch::kDelayMs);
    QTRY_COMPARE(questions(c.read(liuyaoListProvider)), (QStringList{u"问婚姻"_s, u"问事业"_s}));
    c.notifier(liuyaoSearchProvider)->search(u"作变"_s);  // the middle of a tag
    m_clock->advance(CaseSearch::kDelayMs);
    QTRY_COMPARE(questions(c.read(liuyaoListProvider)), QStringList{u"问事业"_s});

    // A casting range up to 3 May keeps the case cast at 23:59 that day and
    // drops the one cast on a month and day only.
    c.notifier(liuyaoSearchProvider)->search(QString());
    FilterOptionModel options = FilterOptionModel::defaults(FilterOptionType::liuyao);
    options.dateRange = DateRange{liuyaoAt(1, 0), liuyaoAt(3, 0)};
    c.notifier(fliterOptionsProvider(FilterOptionType::liuyao))->set(options);
    QTRY_COMPARE(questions(c.read(liuyaoListProvider)), QStringList{u"问事业"_s});

    // A case added elsewhere shows at once; so does one that does not read back.
    options.dateRange.reset();
    c.notifier(fliterOptionsProvider(FilterOptionType::liuyao))->set(options);
    put(caseOf(u"问出行"_s, u"泰"_s, u"否"_s, liuyaoAt(1, 8), liuyaoAt(13, 9)));
    QTRY_COMPARE(questions(c.read(liuyaoListProvider)),
                 (QStringList{u"问出行"_s, u"问失物"_s, u"问婚姻"_s, u"问事业"_s}));
    Liuyao damaged = caseOf(u"问损坏"_s, u"乾"_s, std::nullopt, liuyaoAt(2, 8), liuyaoAt(14, 9));
    damaged.setStoredYaoNames({u"shaoyang"_s, u"broken"_s});
    put(damaged);
    QTRY_COMPARE(c.read(liuyaoListProvider).valueOr({}).size(), 5);
}

// The list reads its rows without the notes, which no row shows or
// searches; the stored case, which a row's "问 AI" takes, has them.
void LiuyaoListProviderTest::rowsComeWithoutTheNotes() {
    const QString notes = QString(2500, u'断') + u"笔记独有"_s + QString(2496, u'语');
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] {
        for (Liuyao r : liuyaos(*m_db).query().findAll()) {
            r.summary = notes;
            liuyaos(*m_db).put(r);
        }
    });
    ProviderContainer& c = *m_container;
    c.watch(liuyaoListProvider, m_page.get(), [](const AsyncValue<LiuyaoRows>&) {});
    QTRY_COMPARE(questions(c.read(liuyaoListProvider)), (QStringList{u"问失物"_s, u"问婚姻"_s, u"问事业"_s}));
    const AsyncValue<LiuyaoRows> listed = c.read(liuyaoListProvider);
    for (const StoredRow<Liuyao>& row : listed.value()) {
        QCOMPARE(row.record->summary, std::nullopt);
        QCOMPARE(c.notifier(liuyaoListProvider)->storedCase(row.id)->summary, notes);
    }
    // As ever, the list finds nothing by the notes.
    c.notifier(liuyaoSearchProvider)->search(u"笔记独有"_s);
    m_clock->advance(CaseSearch::kDelayMs);
    QTRY_COMPARE(questions(c.read(liuyaoListProvider)), QStringList{});
}

void LiuyaoListProviderTest::clearEmptiesTheList() {
    ProviderContainer& c = *m_container;
    c.watch(liuyaoListProvider, m_page.get(), [](const AsyncValue<LiuyaoRows>&) {});
    QTRY_COMPARE(c.read(liuyaoListProvider).valueOr({}).size(), 3);
    QFuture<void> cleared = c.notifier(liuyaoListProvider)->clear();
    QTRY_VERIFY(cleared.isFinished());
    QTRY_COMPARE(questions(c.read(liuyaoListProvider)), QStringList{});
    QCOMPARE(liuyaos(*m_db).count(), 0);
}

void LiuyaoListProviderTest::countFollowsTheCollection() {
    ProviderContainer& c = *m_container;
    QList<qint64> seen;
    auto note = [&](const AsyncValue<qint64>& v) {
        if (v.hasValue() && !v.isLoading()) seen.append(v.value());
    };
    note(c.watch(liuyaoCountProvider, m_page.get(), note));
    QTRY_COMPARE(c.read(liuyaoCountProvider).valueOr(-1), qint64(3));
    // A change that leaves the number alone delivers nothing new.
    Liuyao changed = *liuyaos(*m_db).get(2);
    changed.question = u"改"_s;
    put(changed);
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] { liuyaos(*m_db).remove(1); });
    QTRY_COMPARE(c.read(liuyaoCountProvider).valueOr(-1), qint64(2));
    QCOMPARE(seen.count(3), 1);
}

QIWU_TEST_MAIN(LiuyaoListProviderTest)
#include "liuyao_list_provider_test.moc"
