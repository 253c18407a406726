#include "utils/shier_gong_calculator.h"

#include <array>

#include "utils/ganzhi_internal.h"

namespace qiwu::shier_gong_calculator {

using namespace Qt::Literals::StringLiterals;
using ganzhi_internal::branchIndex;
using ganzhi_internal::stemIndex;

namespace {

constexpr std::array<QStringView, 12> kStageNames{
    u"长生", u"沐浴", u"冠带", u"临官", u"帝旺", u"衰", u"病", u"死", u"墓", u"绝", u"胎", u"养"};

// Per stem 甲..癸: the branch at each stage, 长生 first. 戊 shares its row
// with 壬 and 己 with 癸.
constexpr std::array<QStringView, 10> kStageBranches{
    u"亥子丑寅卯辰巳午未申酉戌",  // 甲
    u"午巳辰卯寅丑子亥戌酉申未",  // 乙
    u"寅卯辰巳午未申酉戌亥子丑",  // 丙
    u"酉申未午巳辰卯寅丑子亥戌",  // 丁
    u"申酉戌亥子丑寅卯辰巳午未",  // 戊
    u"卯寅丑子亥戌酉申未午巳辰",  // 己
    u"巳午未申酉戌亥子丑寅卯辰",  // 庚
    u"子亥戌酉申未午巳辰卯寅丑",  // 辛
    u"申酉戌亥子丑寅卯辰巳午未",  // 壬
    u"卯寅丑子亥戌酉申未午巳辰",  // 癸
};

}  // namespace

QString calculateTwelvePalaces(const QString& stem, const QString& branch) {
    const int s = stemIndex(stem);
    if (s < 0 || branchIndex(branch) < 0) return u"未知"_s;
    const auto stage = kStageBranches[s].indexOf(branch.front());
    return stage < 0 ? u"未知"_s : kStageNames[stage].toString();
}

QString getPalaceName(int index) {
    if (index < 0 || index >= int(kStageNames.size())) return {};
    return kStageNames[index].toString();
}

}  // namespace qiwu::shier_gong_calculator
