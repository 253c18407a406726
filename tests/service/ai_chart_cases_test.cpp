// Finding the stored case behind a chart: the database check, the case id,
// the kind's collection, and a case deleted since; saving a chat's chart as
// a case and marking the chart with it.
#include "providers/ai_chart_cases_provider.h"

#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "providers/isar_provider.h"
#include "service/ai_chart.h"
#include "service/ai_request_exception.h"
#include "service/case_store_fixture.h"
#include "utils/json_util.h"
#include "service/isar_database.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The outcome of a load: the record's type and id, or the sentence of the
// request error it failed with.
QString outcome(QFuture<CaseModel> future) {
    if (!QTest::qWaitFor([&] { return future.isFinished(); })) return u"timeout"_s;
    try {
        const CaseModel m = future.result();
        return CaseStore::caseTypeOf(m) + u':' + QString::number(CaseStore::caseIdOf(m));
    } catch (const AiRequestException& e) {
        return e.message();
    }
}

}  // namespace

class AiChartCasesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void load_data();
    void load();
    void unreadableChartFails();
    void saveAsCaseMarksTheChart_data();
    void saveAsCaseMarksTheChart();

private:
    std::unique_ptr<TempAppEnv> m_env;
};

void AiChartCasesTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<TempAppEnv>();
}

void AiChartCasesTest::cleanup() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void AiChartCasesTest::load_data() {
    QTest::addColumn<QString>("chart");  // "$bazi" and "$liuyao" stand for the stored ids
    QTest::addColumn<QString>("expected");
    const QString otherDatabase = u"请切回保存此案例时使用的数据库。"_s;
    const QString deleted = u"该案例已删除，聊天中的原盘仍保留。"_s;
    QTest::newRow("bazi") << uR"({"kind":"bazi","caseId":$bazi,"caseDatabase":"default"})"_s << u"bazi:$bazi"_s;
    QTest::newRow("liuyao") << uR"({"kind":"liuyao","caseId":$liuyao,"caseDatabase":"default"})"_s
                            << u"liuyao:$liuyao"_s;
    QTest::newRow("another database, though the id exists here")
        << uR"({"kind":"bazi","caseId":$bazi,"caseDatabase":"1700000000000"})"_s << otherDatabase;
    QTest::newRow("no database named") << uR"({"kind":"bazi","caseId":$bazi})"_s << otherDatabase;
    QTest::newRow("no case id") << uR"({"kind":"bazi","caseDatabase":"default"})"_s << u"这张盘尚未保存为案例。"_s;
    // The database is checked before the case id.
    QTest::newRow("no case id, another database") << uR"({"kind":"bazi","caseDatabase":"other"})"_s << otherDatabase;
    QTest::newRow("case deleted") << uR"({"kind":"liuyao","caseId":999,"caseDatabase":"default"})"_s << deleted;
    // The kind chooses the collection: a bazi id is no liuyao case.
    QTest::newRow("id of the other kind") << uR"({"kind":"liuyao","caseId":$bazi,"caseDatabase":"default"})"_s
                                          << deleted;
}

void AiChartCasesTest::load() {
    QFETCH(QString, chart);
    QFETCH(QString, expected);
    ProviderContainer c;
    const auto db = c.read(isarClientProvider).value();
    Bazi b = sampleBazi();
    Liuyao l = sampleLiuyao();
    db->writeTxn([&] {
        bazis(*db).put(Bazi(b));  // so that the two kinds' ids differ
        bazis(*db).put(b);
        liuyaos(*db).put(l);
    });
    auto fill = [&](QString text) {
        return text.replace(u"$bazi"_s, QString::number(b.id)).replace(u"$liuyao"_s, QString::number(l.id));
    };
    QCOMPARE(outcome(c.read(aiChartCasesProvider)->load(fill(chart))), fill(expected));
}

void AiChartCasesTest::unreadableChartFails() {
    ProviderContainer c;
    QFuture<CaseModel> f = c.read(aiChartCasesProvider)->load(u"not json"_s);
    QVERIFY(f.isFinished());
    QVERIFY_THROWS_EXCEPTION(AiChartError, f.result());
}

void AiChartCasesTest::saveAsCaseMarksTheChart_data() {
    QTest::addColumn<QString>("chart");
    QTest::addColumn<QString>("label");
    // What the save leaves in the chart, "$id" and "$ref" standing for the new case.
    QTest::addColumn<QString>("expected");
    const QString bazi = uR"({"kind":"bazi","time":"1990-05-17T08:30:00.000","gender":1,"name":"盘上的名字",)"
                         uR"("pillars":["庚午","辛巳","庚辰","庚辰"],"recordId":1700000000123456})"_s;
    const QString lines = QStringList(6, uR"({"type":"shaoyang"})"_s).join(u',');
    const QString liuyao = uR"({"kind":"liuyao","original":"乾为天","changed":null,"time":"2024-03-01T09:15:00.000",)"
                           uR"("linesBottomToTop":[)"_s + lines + uR"(],"recordId":1700000000999000})"_s;
    const QString bazied = uR"({"kind":"bazi","time":"1990-05-17T08:30:00.000","gender":1,"name":"%1",)"
                           uR"("pillars":["庚午","辛巳","庚辰","庚辰"],"recordId":1700000000123456,)"
                           uR"("caseId":$id,"caseRef":$ref,"caseDatabase":"default"})"_s;
    // The name keeps its place; the question of a chart without one comes last.
    QTest::newRow("bazi named") << bazi << u"李四"_s << bazied.arg(u"李四"_s);
    QTest::newRow("bazi unnamed") << bazi << QString() << bazied.arg(u"未命名"_s);
    QTest::newRow("liuyao without a question")
        << liuyao << QString()
        << liuyao.chopped(1) + uR"(,"caseId":$id,"caseRef":$ref,"caseDatabase":"default","question":"随机起卦"})"_s;
}

void AiChartCasesTest::saveAsCaseMarksTheChart() {
    QFETCH(QString, chart);
    QFETCH(QString, label);
    QFETCH(QString, expected);
    CaseDbFixture f;
    const AiChart latest(chart);
    const QString saved = AiChartCases::saveAsCase(*f.store, chart, label, latest);
    const qint64 id = f.caseCount() == 1 ? AiChart(saved).caseId().value_or(-1) : -1;
    const QString ref = json_util::toQt(json_util::compactDump(f.ref(latest.kind(), id)));
    QCOMPARE(saved, expected.replace(u"$id"_s, QString::number(id)).replace(u"$ref"_s, ref));
    // The same save again answers the stored case, not a second one.
    QCOMPARE(AiChartCases::saveAsCase(*f.store, chart, label, latest), saved);
    QCOMPARE(f.caseCount(), 1);
}

QIWU_TEST_GUILESS_MAIN(AiChartCasesTest)
#include "ai_chart_cases_test.moc"
