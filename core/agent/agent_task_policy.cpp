#include "agent/agent_task_policy.h"

#include "utils/js_pattern.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

namespace {

// The request patterns, case-sensitive and single-line; each matches
// anywhere in the text unless it is anchored.
struct Patterns {
    // A short request to go on with the previous answer.
    JsPattern followUp{uR"(^(请|再)?(细说|详细说|详细解释|展开|继续|接着说|重试|重新回答|说具体|解释一下)(下|一下|点|一点|些|说说)?[。！!？?\s]*$)"};
    // A question how charts of a school are read in general...
    JsPattern methodSubject{u"八字|六爻|断卦|命盘|卦象"};
    JsPattern methodAsk{u"(怎么|如何|怎样).{0,8}(分析|解读|断卦)|(分析|解读|断卦).{0,12}(方法|步骤|流程|思路)"};
    // ...unless it points at a concrete chart, a birth, a date, a pillar or a
    // condition.
    JsPattern concrete{
        uR"((这|此|该|我的|给定|上述|下面|以下).{0,5}(八字|盘|卦|命例|案例)|出生|\d{4}|[甲乙丙丁戊己庚辛壬癸][子丑寅卯辰巳午未申酉戌亥]|日干|日主|月令|世爻|用神|如果|假如|假设|条件|是否|能否|能不能|只据|只凭|但是|却)"};
    JsPattern analysis{
        u"综合分析|全面分析|帮.{0,6}(断卦|断盘|测算|预测)|推演.{1,30}|分析.{0,12}(盘|卦|命|事业|感情|运势|应期)|"
        u"分析.{0,6}(我的|这|此|该).{0,3}八字|解读.{0,12}(盘|卦|命|八字|运势)|结合.{0,30}(分析|判断|推断)"};
    // A short question how something is used...
    JsPattern howToUse{
        u"^[^，,。；;\\n]{1,30}(怎么用|如何用|怎么使用|如何使用|怎样使用|怎么运用|如何运用|怎样运用)[？?。]?$"};
    // ...that carries no chart, condition, judgement or second subject.
    JsPattern howToUseBlocker{
        u"(这|此|该|我的).{0,3}(盘|卦|八字|案例)|如果|假如|假设|条件|只据|只凭|应该|应当|是否|能否|能不能|为什么|为何|"
        u"区别|不同|比较|和|与|但|却|没有"};
    JsPattern comparisonMarker{
        u"区别|不同|比较|对比|辨析|区分|为什么|为何|是否|是不是|能否|能不能|还能|能说|能算|算不算|应该|应判|应当|"
        u"怎么判断|如何判断|条件下|给定条件|只据|只凭|假如|假设|如果|但是|却|没有.{0,30}(能|会)|会.{0,15}吗|"
        u"都.{0,15}吗|判.{0,10}还是"};
    JsPattern queryMarker{
        u"几种|多少|哪些|哪几|哪.{0,3}种|是什么|什么是|什么叫|定义|含义|意思|解释|介绍|列出|列举|查询|查找|查一下|"
        u"搜索|检索|找到|原文|出处|统计"};
};

const Patterns& taskPatterns() {
    static const Patterns kPatterns;
    return kPatterns;
}

}  // namespace

QString AgentTaskPolicy::name() const {
    switch (m_kind) {
        case query: return u"query"_s;
        case analysis: return u"analysis"_s;
        case comparison: break;
    }
    return u"comparison"_s;
}

AgentTaskPolicy AgentTaskPolicy::resolve(const QString& request, const QStringList& previous) {
    const Patterns& p = taskPatterns();
    QString text = request.trimmed();
    // A follow-up takes the kind of the nearest earlier request that is not one.
    qsizetype earlier = previous.size();
    while (earlier > 0 && p.followUp.test(text)) text = previous.at(--earlier).trimmed();

    if (p.methodSubject.test(text) && p.methodAsk.test(text) && !p.concrete.test(text)) return query;
    if (p.analysis.test(text)) return analysis;
    if (p.howToUse.test(text) && !p.howToUseBlocker.test(text)) return query;
    if (!p.comparisonMarker.test(text) && p.queryMarker.test(text)) return query;
    return comparison;
}

}  // namespace qiwu
