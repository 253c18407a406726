/*
 * Pins down how AgentTaskPolicy sorts a request into query, comparison or analysis from its
 * Chinese wording. A table pairs each request with the requests before it and the expected kind,
 * and one test body resolves the request and compares the kinds. Many rows differ from a neighbour
 * by a small change of wording that moves the request to another kind.
 */
#include "agent/agent_task_policy.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

// Qt Test pairs resolves() with resolves_data() by the suffix and runs it once per row.
class AgentTaskPolicyTest : public QObject {
    Q_OBJECT
private slots:
    void resolves_data();
    void resolves();
    void namesAndPositions();
};

void AgentTaskPolicyTest::resolves_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("previous");
    QTest::addColumn<int>("kind");
    // Held as int because Qt Test requires a value streamed into a row to have exactly its
    // column's type; resolves() casts it back to Kind.
    const int query = AgentTaskPolicy::query;
    const int comparison = AgentTaskPolicy::comparison;
    const int analysis = AgentTaskPolicy::analysis;

    // A follow-up inherits the kind of the nearest request that is not one.
    QTest::newRow("继续 after an analysis") << u"继续"_s << QStringList{u"分析一下这个盘的事业运"_s} << analysis;
    // With nothing to inherit, the follow-up's own wording decides: 继续 gives comparison, 解释一下
    // gives query.
    QTest::newRow("继续 first") << u"继续"_s << QStringList{} << comparison;
    QTest::newRow("解释一下 first") << u"解释一下"_s << QStringList{} << query;
    QTest::newRow("follow-ups in a row")
        << u" 请详细说一下！"_s << QStringList{u"什么是伏神"_s, u"继续"_s, u"展开一点。"_s} << query;
    QTest::newRow("more than a follow-up") << u"继续分析这一卦的应期"_s << QStringList{u"什么是伏神"_s} << analysis;
    QTest::newRow("previous ignored otherwise") << u"什么是伏神"_s << QStringList{u"分析一下这个盘"_s} << query;

    // A method asked in general is a look-up; about a concrete chart it is not.
    QTest::newRow("六爻怎么断卦") << u"六爻怎么断卦"_s << QStringList{} << query;
    QTest::newRow("这个卦怎么断卦") << u"这个卦怎么断卦"_s << QStringList{} << comparison;
    QTest::newRow("八字分析的步骤") << u"八字分析的步骤有哪些"_s << QStringList{} << query;
    QTest::newRow("a birth year is concrete") << u"1990年的八字怎么分析"_s << QStringList{} << comparison;

    // One term is a look-up; a second term or a condition turns the same question into a
    // comparison.
    QTest::newRow("用神怎么用") << u"用神怎么用"_s << QStringList{} << query;
    QTest::newRow("用神和原神怎么用") << u"用神和原神怎么用"_s << QStringList{} << comparison;
    QTest::newRow("use in a condition") << u"如果月破了用神怎么用"_s << QStringList{} << comparison;

    QTest::newRow("什么是伏神") << u"什么是伏神"_s << QStringList{} << query;
    QTest::newRow("伏神和飞神有什么区别") << u"伏神和飞神有什么区别"_s << QStringList{} << comparison;
    QTest::newRow("a why question") << u"为什么六冲卦主散"_s << QStringList{} << comparison;

    QTest::newRow("帮我断卦") << u"帮我断卦"_s << QStringList{} << analysis;
    QTest::newRow("analyse my chart") << u"请分析我的八字"_s << QStringList{} << analysis;
    QTest::newRow("combine and judge") << u"结合大运流年判断今年财运"_s << QStringList{} << analysis;
    // Falls to comparison, the kind a default-constructed policy also has.
    QTest::newRow("no marker at all") << u"甲子日出生的人性格"_s << QStringList{} << comparison;
}

void AgentTaskPolicyTest::resolves() {
    QFETCH(QString, request);
    QFETCH(QStringList, previous);
    QFETCH(int, kind);
    QCOMPARE(AgentTaskPolicy::resolve(request, previous).kind(), AgentTaskPolicy::Kind(kind));
}

void AgentTaskPolicyTest::namesAndPositions() {
    QCOMPARE(AgentTaskPolicy(AgentTaskPolicy::query).name(), u"query"_s);
    QCOMPARE(AgentTaskPolicy(AgentTaskPolicy::comparison).name(), u"comparison"_s);
    QCOMPARE(AgentTaskPolicy(AgentTaskPolicy::analysis).name(), u"analysis"_s);
    QCOMPARE(AgentTaskPolicy(AgentTaskPolicy::analysis).position(), 2);
    QCOMPARE(AgentTaskPolicy().kind(), AgentTaskPolicy::comparison);
}

QIWU_TEST_GUILESS_MAIN(AgentTaskPolicyTest)
#include "agent_task_policy_test.moc"
