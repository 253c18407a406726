// The live list of saved bazi cases (search over pillars, tags and name;
// birth and creation ranges up to the last second of their last day; both
// orders; a row that does not read back kept in place; cleared in one
// write), the live count of the collection, and the state of the case being
// entered with its overrides.
#include "providers/bazi_list_provider.h"

#include <QtTest>

#include <algorithm>
#include <limits>

#include "support/test_registry.h"
#include <sqlite3.h>

#include "providers/bazi_create_provider.h"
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

QDateTime baziAt(int month, int day, int hour, int minute = 0, int second = 0) {
    return QDateTime(QDate(1990, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

Bazi caseOf(const QString& name, std::optional<QDateTime> date, const QDateTime& createdAt, const QString& siZhu,
            std::optional<QStringList> tags = std::nullopt) {
    Bazi b = Bazi::create(createdAt);
    b.name = name;
    b.date = date;
    b.siZhu = siZhu;
    b.tags = tags;
    return b;
}

// Notes of `length` characters that hold `words` once, in the middle.
QString notesWith(const QString& words, int length) {
    QString notes = QString(length / 2, u'断') + words;
    return notes + QString(length - notes.size(), u'语');
}

// The list as read from whole cases: the cases whose pillars, name or a tag
// hold `search`, in the options' order, ties in id order, an absent birth
// first when ascending and last when descending.
QList<qint64> listedFromWholeCases(const QList<Bazi>& all, const QString& search, const FilterOptionModel& o) {
    QList<Bazi> kept;
    for (const Bazi& b : all) {
        const QStringList tags = b.tags.value_or(QStringList());
        if (search.isEmpty() || b.name.value_or(QString()).contains(search) ||
            b.siZhu.value_or(QString()).contains(search) ||
            std::any_of(tags.begin(), tags.end(), [&](const QString& t) { return t.contains(search); }))
            kept << b;
    }
    // -1, 0 or 1 as a sorts before, with or after b in ascending order.
    const auto byDate = [](const Bazi& a, const Bazi& b) {
        const qint64 x = a.date ? a.date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        const qint64 y = b.date ? b.date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        return x < y ? -1 : x > y ? 1 : 0;
    };
    const auto byCreation = [](const Bazi& a, const Bazi& b) {
        const qint64 x = a.createdAt.toMSecsSinceEpoch(), y = b.createdAt.toMSecsSinceEpoch();
        return x < y ? -1 : x > y ? 1 : 0;
    };
    std::sort(kept.begin(), kept.end(), [&](const Bazi& a, const Bazi& b) {
        const int date = byDate(a, b) * (o.sortByDateDesc ? -1 : 1);
        const int created = byCreation(a, b) * (o.sortByCreatedAtDesc ? -1 : 1);
        const int first = o.sortByDateFirst ? date : created, second = o.sortByDateFirst ? created : date;
        if (first != 0) return first < 0;
        if (second != 0) return second < 0;
        return a.id < b.id;
    });
    QList<qint64> ids;
    for (const Bazi& b : kept) ids << b.id;
    return ids;
}

// The ids the list holds once it has settled; -1 while it has none.
QList<qint64> listedIds(const AsyncValue<BaziRows>& value) {
    if (!value.hasValue() || value.isLoading()) return {-1};
    QList<qint64> ids;
    for (const StoredRow<Bazi>& row : value.value()) ids << row.id;
    return ids;
}

QStringList names(const AsyncValue<BaziRows>& value) {
    if (!value.hasValue()) return {u"<no list>"_s};
    QStringList out;
    for (const StoredRow<Bazi>& row : value.value()) {
        out.append(row.record ? row.record->name.value_or(u"<none>"_s) : u"<unreadable>"_s);
    }
    return out;
}

}  // namespace

class BaziListProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void listFollowsSearchFiltersAndOrder();
    void listReadWithoutNotesSearchesAndOrdersAsWholeCases_data();
    void listReadWithoutNotesSearchesAndOrdersAsWholeCases();
    void unreadableRowKeepsItsPlace();
    void clearEmptiesTheList();
    void countStaysTheTotal();
    void createStateSettersAndOverrides();

private:
    void put(Bazi record);
    void search(const QString& text);

    std::shared_ptr<test::ManualTimerSource> m_clock;
    std::unique_ptr<test::TempAppEnv> m_env;
    std::shared_ptr<ObjectDatabase> m_db;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<QObject> m_page;
};

void BaziListProviderTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_clock = std::make_shared<test::ManualTimerSource>();
    m_db = isarClient();
    m_container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
        baziSearchProvider.overrideWith([c = m_clock] { return std::make_unique<CaseSearch>(c); })});
    m_page = std::make_unique<QObject>();
    // 丙寅: in one case's pillars, another's tag, a third's name.
    put(caseOf(u"甲"_s, baziAt(3, 3, 23, 59, 59), baziAt(6, 1, 9), u"庚午 己卯 丙寅 戊子"_s));
    put(caseOf(u"乙"_s, baziAt(3, 4, 0, 0, 0), baziAt(6, 2, 9), u"庚午 己卯 丁卯 庚子"_s, QStringList{u"丙寅年生"_s}));
    put(caseOf(u"丙寅"_s, baziAt(3, 1, 12), baziAt(6, 3, 9), u"庚午 戊寅 甲子 庚午"_s));
    put(caseOf(u"丁"_s, std::nullopt, baziAt(6, 4, 9), QString()));
    put(caseOf(u"戊"_s, baziAt(3, 1, 12), baziAt(6, 5, 9), u"庚午 戊寅 甲子 庚午"_s));
}

void BaziListProviderTest::cleanup() {
    m_page.reset();
    m_container.reset();
    m_db.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void BaziListProviderTest::put(Bazi record) {
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] { bazis(*m_db).put(record); });
}

void BaziListProviderTest::search(const QString& text) {
    m_container->notifier(baziSearchProvider)->search(text);
    m_clock->advance(CaseSearch::kDelayMs);
}

void BaziListProviderTest::listFollowsSearchFiltersAndOrder() {
    ProviderContainer& c = *m_container;
    c.watch(baziListProvider, m_page.get(), [](const AsyncValue<BaziRows>&) {});
    QTRY_COMPARE(names(c.read(baziListProvider)), (QStringList{u"戊"_s, u"丁"_s, u"丙寅"_s, u"乙"_s, u"甲"_s}));

    search(u"丙寅"_s);
    QTRY_COMPARE(names(c.read(baziListProvider)), (QStringList{u"丙寅"_s, u"乙"_s, u"甲"_s}));
    search(QString());
    QTRY_COMPARE(names(c.read(baziListProvider)).size(), 5);

    // 1 to 3 March holds 3 March 23:59:59 and not 4 March 00:00; a case
    // without a birth moment never passes.
    FilterOptionModel options = FilterOptionModel::defaults(FilterOptionType::bazi);
    options.dateRange = DateRange{baziAt(3, 1, 0), baziAt(3, 3, 0)};
    c.notifier(fliterOptionsProvider(FilterOptionType::bazi))->set(options);
    QTRY_COMPARE(names(c.read(baziListProvider)), (QStringList{u"戊"_s, u"丙寅"_s, u"甲"_s}));

    // Birth first, both ascending: earliest birth first, equal births by
    // creation, older first.
    options.dateRange.reset();
    options.sortByDateFirst = true;
    options.sortByDateDesc = false;
    options.sortByCreatedAtDesc = false;
    c.notifier(fliterOptionsProvider(FilterOptionType::bazi))->set(options);
    QTRY_COMPARE(names(c.read(baziListProvider)), (QStringList{u"丁"_s, u"丙寅"_s, u"戊"_s, u"甲"_s, u"乙"_s}));

    // A case stored elsewhere arrives through the watch.
    put(caseOf(u"己"_s, baziAt(1, 1, 1), baziAt(6, 6, 9), u"己巳 丙子 乙丑 丙子"_s));
    QTRY_COMPARE(names(c.read(baziListProvider)).mid(0, 2), (QStringList{u"丁"_s, u"己"_s}));
}

void BaziListProviderTest::listReadWithoutNotesSearchesAndOrdersAsWholeCases_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dateFirst");
    QTest::addColumn<bool>("dateDesc");
    QTest::addColumn<bool>("createdDesc");
    QTest::newRow("every case, newest first") << QString() << false << true << true;
    QTest::newRow("in pillars, a tag or a name") << u"丙寅"_s << false << true << true;
    QTest::newRow("words only in the notes") << u"笔记独有"_s << false << true << true;
    QTest::newRow("birth first, ascending") << QString() << true << false << false;
    QTest::newRow("birth first, descending, older first on a tie") << QString() << true << true << false;
}

// The list reads its rows without the notes, which no row shows or
// searches: every row comes without them, and the list holds the cases a
// read of whole cases finds, in the same order. The row's "问 AI" takes the
// case as stored, notes included.
void BaziListProviderTest::listReadWithoutNotesSearchesAndOrdersAsWholeCases() {
    QFETCH(QString, text);
    QFETCH(bool, dateFirst);
    QFETCH(bool, dateDesc);
    QFETCH(bool, createdDesc);
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] {
        for (Bazi b : bazis(*m_db).query().findAll()) {
            b.summary = notesWith(u"笔记独有"_s, 5000);
            bazis(*m_db).put(b);
        }
    });
    const QList<Bazi> whole = bazis(*m_db).query().findAll();
    ProviderContainer& c = *m_container;
    c.watch(baziListProvider, m_page.get(), [](const AsyncValue<BaziRows>&) {});
    FilterOptionModel options = FilterOptionModel::defaults(FilterOptionType::bazi);
    options.sortByDateFirst = dateFirst;
    options.sortByDateDesc = dateDesc;
    options.sortByCreatedAtDesc = createdDesc;
    c.notifier(fliterOptionsProvider(FilterOptionType::bazi))->set(options);
    search(text);

    const QList<qint64> expected = listedFromWholeCases(whole, text, options);
    QTRY_COMPARE(listedIds(c.read(baziListProvider)), expected);
    const AsyncValue<BaziRows> listed = c.read(baziListProvider);
    for (const StoredRow<Bazi>& row : listed.value()) {
        QVERIFY(row.record);
        QCOMPARE(row.record->summary, std::nullopt);
        QCOMPARE(row.record->name, bazis(*m_db).get(row.id)->name);
        const std::optional<Bazi> stored = c.notifier(baziListProvider)->storedCase(row.id);
        QVERIFY(stored);
        QCOMPARE(stored->summary, notesWith(u"笔记独有"_s, 5000));
    }
}

void BaziListProviderTest::unreadableRowKeepsItsPlace() {
    ProviderContainer& c = *m_container;
    c.watch(baziListProvider, m_page.get(), [](const AsyncValue<BaziRows>&) {});
    QTRY_COMPARE(names(c.read(baziListProvider)).size(), 5);
    // A text list stored as a number cannot be read back; another case's
    // save makes the list read again.
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(m_db->path().toUtf8().constData(), &raw), SQLITE_OK);
    QCOMPARE(sqlite3_exec(raw, "UPDATE Bazi SET tags = 42 WHERE id = 3", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    put(caseOf(u"己"_s, baziAt(1, 1, 1), baziAt(6, 6, 9), u"己巳 丙子 乙丑 丙子"_s));
    QTRY_COMPARE(names(c.read(baziListProvider)),
                 (QStringList{u"己"_s, u"戊"_s, u"丁"_s, u"<unreadable>"_s, u"乙"_s, u"甲"_s}));
}

void BaziListProviderTest::clearEmptiesTheList() {
    ProviderContainer& c = *m_container;
    c.watch(baziListProvider, m_page.get(), [](const AsyncValue<BaziRows>&) {});
    QTRY_COMPARE(names(c.read(baziListProvider)).size(), 5);
    QFuture<void> cleared = c.notifier(baziListProvider)->clear();
    QTRY_VERIFY(cleared.isFinished());
    QTRY_COMPARE(names(c.read(baziListProvider)), QStringList{});
    QCOMPARE(bazis(*m_db).count(), 0);
}

void BaziListProviderTest::countStaysTheTotal() {
    ProviderContainer& c = *m_container;
    QList<qint64> seen;
    auto note = [&](const AsyncValue<qint64>& v) {
        if (v.hasValue() && !v.isLoading()) seen.append(v.value());
    };
    note(c.watch(baziCountProvider, m_page.get(), note));
    c.watch(baziListProvider, m_page.get(), [](const AsyncValue<BaziRows>&) {});
    QTRY_COMPARE(c.read(baziCountProvider).valueOr(-1), qint64(5));
    search(u"丙寅"_s);
    QTRY_COMPARE(names(c.read(baziListProvider)).size(), 3);
    QCOMPARE(c.read(baziCountProvider).valueOr(-1), qint64(5));
    // An edit that leaves the number alone delivers nothing new.
    Bazi edited = *bazis(*m_db).get(1);
    edited.summary = u"改"_s;
    put(edited);
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] { bazis(*m_db).remove(1); });
    QTRY_COMPARE(c.read(baziCountProvider).valueOr(-1), qint64(4));
    QCOMPARE(seen.count(5), 1);
}

void BaziListProviderTest::createStateSettersAndOverrides() {
    const QDateTime now(QDate(2025, 1, 2), QTime(3, 4), Qt::LocalTime);
    ProviderContainer root(QList<ProviderOverride>{
        baziCreateProvider.overrideWith([now] { return std::make_unique<BaziCreate>([now] { return now; }); })});
    BaziCreate* create = root.notifier(baziCreateProvider);
    // A new case: gender 1, no date, flags off, made now.
    QCOMPARE(root.read(baziCreateProvider), Bazi::create(now));

    create->setRegion(u"东城区"_s, 116.41);
    QCOMPARE(root.read(baziCreateProvider).region, u"东城区"_s);
    QCOMPARE(root.read(baziCreateProvider).longitude, 116.41);
    create->setLongitude(100.5);
    QCOMPARE(root.read(baziCreateProvider).region, u"东城区"_s);
    QCOMPARE(root.read(baziCreateProvider).longitude, 100.5);
    create->setDateAndLunar(now, true);
    QVERIFY(root.read(baziCreateProvider).isLunar);
    create->setDateAndLunar(now.addDays(1), false);
    QVERIFY(!root.read(baziCreateProvider).isLunar);
    QCOMPARE(root.read(baziCreateProvider).date, now.addDays(1));
    create->setName(u"张三"_s);
    create->setGender(0);

    // A saved case's page sees its own record; the application's stays.
    Bazi stored = Bazi::create(now.addYears(-1));
    stored.id = 7;
    stored.name = u"李四"_s;
    ProviderContainer page(&root, {savedBaziCreateOverride(stored)});
    QCOMPARE(page.read(baziCreateProvider), stored);
    page.notifier(baziCreateProvider)->setSummary(u"断语"_s);
    QCOMPARE(page.read(baziCreateProvider).summary, u"断语"_s);
    QCOMPARE(root.read(baziCreateProvider).name, u"张三"_s);
    QVERIFY(!root.read(baziCreateProvider).summary);

    // Invalidating starts a fresh case.
    root.invalidate(baziCreateProvider);
    QCOMPARE(root.read(baziCreateProvider), Bazi::create(now));
}

QIWU_TEST_MAIN(BaziListProviderTest)
#include "bazi_list_provider_test.moc"
