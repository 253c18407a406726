// The list query of saved liuyao cases (search over hexagrams, question and
// tags; casting and creation ranges up to the end of the last day; both sort
// orders) and the live count of the collection.
#include "providers/liuyao_list_provider.h"

#include <QtTest>

#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/isar_database.h"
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

QDateTime at(int day, int hour, int minute = 0) { return QDateTime(QDate(2024, 5, day), QTime(hour, minute)); }

QStringList questions(const QList<Liuyao>& cases) {
    QStringList out;
    for (const Liuyao& c : cases) out.append(c.question);
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(qiwu::LiuyaoListOptions)

class LiuyaoListProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void query_data();
    void query();
    void countFollowsTheCollection();

private:
    std::shared_ptr<ObjectDatabase> m_db;
    std::unique_ptr<test::TempAppEnv> m_env;
};

void LiuyaoListProviderTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_db = isarClient();
    QList<Liuyao> cases{
        caseOf(u"问事业"_s, u"姤"_s, u"乾"_s, at(3, 23, 59), at(10, 9), QStringList{u"工作变动"_s}),
        caseOf(u"问婚姻"_s, u"乾"_s, std::nullopt, at(4, 0, 0), at(11, 9)),
        caseOf(u"问失物"_s, u"坤"_s, std::nullopt, std::nullopt, at(12, 9), QStringList{u"钥匙"_s}),
        caseOf(u"问出行"_s, u"泰"_s, u"否"_s, at(1, 8), at(9, 9)),
    };
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] {
        for (Liuyao& c : cases) liuyaos(*m_db).put(c);
    });
}

void LiuyaoListProviderTest::cleanup() {
    m_db.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void LiuyaoListProviderTest::query_data() {
    QTest::addColumn<QString>("search");
    QTest::addColumn<LiuyaoListOptions>("options");
    QTest::addColumn<QStringList>("expected");
    const LiuyaoListOptions defaults;
    QTest::newRow("all, newest created first") << QString() << defaults
                                               << QStringList{u"问失物"_s, u"问婚姻"_s, u"问事业"_s, u"问出行"_s};
    QTest::newRow("a tag's middle part") << u"作变"_s << defaults << QStringList{u"问事业"_s};
    // 乾 is the main hexagram of one case and the changed one of another.
    QTest::newRow("a hexagram, main or changed") << u"乾"_s << defaults << QStringList{u"问婚姻"_s, u"问事业"_s};
    QTest::newRow("a case without changed hexagram by its question")
        << u"失物"_s << defaults << QStringList{u"问失物"_s};
    QTest::newRow("letter case counts") << u"ABC"_s << defaults << QStringList{};

    LiuyaoListOptions toMay3;
    toMay3.dateRange = std::make_pair(QDate(2024, 5, 1), QDate(2024, 5, 3));
    // 23:59 on the last day is in; a case cast on a month and day only is out.
    QTest::newRow("casting range ends with its last day")
        << QString() << toMay3 << QStringList{u"问事业"_s, u"问出行"_s};
    LiuyaoListOptions created;
    created.createdAtRange = std::make_pair(QDate(2024, 5, 11), QDate(2024, 5, 12));
    QTest::newRow("creation range") << QString() << created << QStringList{u"问失物"_s, u"问婚姻"_s};

    LiuyaoListOptions byDateAscending;
    byDateAscending.sortByDateFirst = true;
    byDateAscending.sortByDateDesc = false;
    // Cases without a moment come first going up.
    QTest::newRow("by casting date, ascending")
        << QString() << byDateAscending << QStringList{u"问失物"_s, u"问出行"_s, u"问事业"_s, u"问婚姻"_s};
    LiuyaoListOptions byDateDescending;
    byDateDescending.sortByDateFirst = true;
    QTest::newRow("by casting date, descending")
        << QString() << byDateDescending << QStringList{u"问婚姻"_s, u"问事业"_s, u"问出行"_s, u"问失物"_s};
    LiuyaoListOptions oldestCreated;
    oldestCreated.sortByCreatedAtDesc = false;
    QTest::newRow("oldest created first")
        << QString() << oldestCreated << QStringList{u"问出行"_s, u"问事业"_s, u"问婚姻"_s, u"问失物"_s};
}

void LiuyaoListProviderTest::query() {
    QFETCH(QString, search);
    QFETCH(LiuyaoListOptions, options);
    QFETCH(QStringList, expected);
    QCOMPARE(questions(liuyaoListQuery(m_db, search, options).findAll()), expected);
}

void LiuyaoListProviderTest::countFollowsTheCollection() {
    ProviderContainer c;
    QList<qint64> seen;
    auto* context = new QObject;
    c.watch(liuyaoCountProvider, context, [&](const AsyncValue<qint64>& v) {
        if (v.hasValue() && !v.isLoading()) seen.append(v.value());
    });
    QTRY_COMPARE(c.read(liuyaoCountProvider).valueOr(-1), qint64(4));
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] { liuyaos(*m_db).remove(1); });
    QTRY_COMPARE(c.read(liuyaoCountProvider).valueOr(-1), qint64(3));
    // A change that leaves the number alone delivers nothing new.
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] {
        Liuyao changed = *liuyaos(*m_db).get(2);
        changed.question = u"改"_s;
        liuyaos(*m_db).put(changed);
    });
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] { liuyaos(*m_db).clear(); });
    QTRY_COMPARE(c.read(liuyaoCountProvider).valueOr(-1), qint64(0));
    QVERIFY(!seen.contains(3) || seen.count(3) == 1);
    delete context;
}

QTEST_MAIN(LiuyaoListProviderTest)
#include "liuyao_list_provider_test.moc"
