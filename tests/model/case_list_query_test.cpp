// The filter options of the case lists and what the lists' queries make of
// them: value equality, the defaults per list, the day ranges that hold the
// whole last day, the case-sensitive search text and the two orders.
#include "model/case_list_query.h"

#include <QTemporaryDir>
#include <QtTest>

#include "support/local_time.h"
#include "support/test_registry.h"

#include "providers/fliter_options_provider.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

using qiwu::test::localTime;

// Both ends are midnight, so the last value marks the start of the last day. Stretching the range
// to the end of that day is left to the query under test.
DateRange days(QDate first, QDate last) { return {first.startOfDay(), last.startOfDay()}; }

}  // namespace

class CaseListQueryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void optionsAreValues();
    void optionsHolderPerList();
    void rangeHoldsTheWholeLastDay_data();
    void rangeHoldsTheWholeLastDay();
    void searchTextCountsLetterCase();
    void orders_data();
    void orders();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<ObjectDatabase> m_db;
};

// Runs before each test and each data row, so a count of 0 or 1 refers only to the record that the
// row stored.
void CaseListQueryTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = ObjectDatabase::open({&liuyaoSchema(), &baziSchema()}, m_dir->path(), u"cases"_s);
}

void CaseListQueryTest::optionsAreValues() {
    // The two options are built separately from equal parts, so they can be equal only by value.
    FilterOptionModel a = FilterOptionModel::defaults(FilterOptionType::bazi);
    a.createdAtRange = days(QDate(2024, 5, 1), QDate(2024, 5, 3));
    FilterOptionModel b = FilterOptionModel::defaults(FilterOptionType::bazi);
    b.createdAtRange = days(QDate(2024, 5, 1), QDate(2024, 5, 3));
    QVERIFY(a == b);
    QCOMPARE(qHash(a), qHash(b));
    // One differing field is enough to make them unequal. No claim is made about the hash here,
    // because unequal values may share one.
    b.sortByDateDesc = false;
    QVERIFY(!(a == b));
    QCOMPARE(textOf(FilterOptionType::qimen), u"FilterOptionType.qimen"_s);
    // Only the beginning and the end of the text are compared; the text of the creation range
    // between them is left open.
    QVERIFY(textOf(a).startsWith(u"FilterOptionModel(type: FilterOptionType.bazi, dateRange: null, createdAtRange: "_s));
    QVERIFY(textOf(a).endsWith(u", sortByDateFirst: false, sortByDateDesc: true, sortByCreatedAtDesc: true)"_s));
}

void CaseListQueryTest::optionsHolderPerList() {
    // The provider takes the list type as its argument and keeps one state per type. Setting the
    // order for liuyao must therefore leave bazi at its defaults.
    ProviderContainer container;
    QCOMPARE(container.read(fliterOptionsProvider(FilterOptionType::liuyao)),
             FilterOptionModel::defaults(FilterOptionType::liuyao));
    FilterOptionModel sorted = FilterOptionModel::defaults(FilterOptionType::liuyao);
    sorted.sortByDateFirst = true;
    container.notifier(fliterOptionsProvider(FilterOptionType::liuyao))->set(sorted);
    QCOMPARE(container.read(fliterOptionsProvider(FilterOptionType::liuyao)), sorted);
    QCOMPARE(container.read(fliterOptionsProvider(FilterOptionType::bazi)),
             FilterOptionModel::defaults(FilterOptionType::bazi));
}

void CaseListQueryTest::rangeHoldsTheWholeLastDay_data() {
    QTest::addColumn<QDateTime>("createdAt");
    QTest::addColumn<bool>("kept");
    QTest::newRow("first day at midnight") << localTime(2024, 5, 1) << true;
    // One millisecond before the range begins.
    QTest::newRow("the day before, last second") << localTime(2024, 4, 30, 23, 59, 59, 999) << false;
    QTest::newRow("last day 23:59:30") << localTime(2024, 5, 3, 23, 59, 30) << true;
    // Half a second past 23:59:59, so an upper bound cut at whole seconds would lose this record.
    QTest::newRow("last day 23:59:59.5") << localTime(2024, 5, 3, 23, 59, 59, 500) << true;
    // The first moment after the range; together with the row above it fixes the end between
    // 23:59:59.5 and midnight.
    QTest::newRow("the day after at midnight") << localTime(2024, 5, 4) << false;
}

// A creation range from 1 to 3 May holds every moment of 3 May.
void CaseListQueryTest::rangeHoldsTheWholeLastDay() {
    QFETCH(QDateTime, createdAt);
    QFETCH(bool, kept);
    Bazi b = Bazi::create(createdAt);
    m_db->writeTxn([&] { bazis(*m_db).put(b); });
    FilterOptionModel options = FilterOptionModel::defaults(FilterOptionType::bazi);
    options.createdAtRange = days(QDate(2024, 5, 1), QDate(2024, 5, 3));
    Query<Bazi> q = bazis(*m_db).query();
    // The record has no name or other text, yet it is counted, so an empty search text must not
    // filter anything out.
    QCOMPARE(case_list_query::applyToBazis(q, options, QString()).count(), kept ? 1 : 0);
}

void CaseListQueryTest::searchTextCountsLetterCase() {
    // Question, zhuaGua and tags hold texts that do not overlap, so each hit below points to one
    // field. The summary holds a text that must not be found.
    Liuyao l;
    l.createdAt = localTime(2024, 1, 1);
    l.question = u"问 AI 之事"_s;
    l.zhuaGua = u"姤"_s;
    l.tags = QStringList{u"用神"_s};
    l.summary = u"断语不在搜索之列"_s;
    m_db->writeTxn([&] { liuyaos(*m_db).put(l); });
    const FilterOptionModel options = FilterOptionModel::defaults(FilterOptionType::liuyao);
    // Each search starts from a new query, so the conditions of one call cannot carry over to the
    // next.
    auto found = [&](const QString& text) {
        Query<Liuyao> q = liuyaos(*m_db).query();
        return case_list_query::applyToLiuyaos(q, options, text).count();
    };
    QCOMPARE(found(u"AI"_s), 1);
    QCOMPARE(found(u"ai"_s), 0);
    QCOMPARE(found(u"姤"_s), 1);
    // One character of the tag 用神 is enough: tags are searched for a part, not for the whole tag.
    QCOMPARE(found(u"用"_s), 1);
    QCOMPARE(found(u"断语"_s), 0);
}

void CaseListQueryTest::orders_data() {
    QTest::addColumn<bool>("dateFirst");
    QTest::addColumn<bool>("dateDesc");
    QTest::addColumn<bool>("createdDesc");
    QTest::addColumn<QStringList>("names");
    // A: born 1990, created 3 May; B: born 1990, created 1 May; C: born 1980, created 2 May.
    QTest::newRow("defaults: newest created first") << false << true << true << QStringList{u"A"_s, u"C"_s, u"B"_s};
    // The creation times all differ, so the birth direction has no influence when creation comes
    // first.
    QTest::newRow("created, ascending") << false << true << false << QStringList{u"B"_s, u"C"_s, u"A"_s};
    // A and B share their birth moment. Descending creation puts A, made on 3 May, before B, made
    // on 1 May, and C, born in 1980, comes last.
    QTest::newRow("birth first, ties by creation") << true << true << true << QStringList{u"A"_s, u"B"_s, u"C"_s};
    // With both directions turned, C comes first and the tie between A and B is resolved the other
    // way round.
    QTest::newRow("birth and creation ascending") << true << false << false << QStringList{u"C"_s, u"B"_s, u"A"_s};
}

void CaseListQueryTest::orders() {
    QFETCH(bool, dateFirst);
    QFETCH(bool, dateDesc);
    QFETCH(bool, createdDesc);
    QFETCH(QStringList, names);
    m_db->writeTxn([&] {
        // The last number is the day in May 2024 on which the case was created. Every birth falls
        // on 1 June, so equal years mean equal moments.
        for (auto [name, born, created] : {std::tuple{u"A"_s, 1990, 3}, {u"B"_s, 1990, 1}, {u"C"_s, 1980, 2}}) {
            Bazi b = Bazi::create(localTime(2024, 5, created));
            b.name = name;
            b.date = localTime(born, 6, 1);
            bazis(*m_db).put(b);
        }
    });
    FilterOptionModel options = FilterOptionModel::defaults(FilterOptionType::bazi);
    options.sortByDateFirst = dateFirst;
    options.sortByDateDesc = dateDesc;
    options.sortByCreatedAtDesc = createdDesc;
    Query<Bazi> q = bazis(*m_db).query();
    QStringList got;
    // The name can be dereferenced without a check because every stored record was given one
    // above.
    for (const Bazi& b : case_list_query::applyToBazis(q, options, QString()).findAll()) got.push_back(*b.name);
    QCOMPARE(got, names);
}

QIWU_TEST_GUILESS_MAIN(CaseListQueryTest)
#include "case_list_query_test.moc"
