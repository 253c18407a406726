#include "utils/xingsha_calculator.h"

#include "calendar/lunar.h"
#include "calendar/solar.h"
#include "utils/ganzhi_internal.h"

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

using ganzhi_internal::branchIndex;
using ganzhi_internal::stemIndex;

namespace {

// One branch per stem 甲..癸 or per branch 子..亥 at the key's position; a key
// with no position gives "".
QString lookup(int index, QStringView values) {
    return index < 0 ? QString() : values.sliced(index, 1).toString();
}

// Stem-keyed stars.
constexpr QStringView kGuiRen = u"丑未子申亥酉亥酉丑未子申午寅午寅卯巳卯巳";  // pairs
constexpr QStringView kWenChang = u"巳午申酉申酉亥子寅卯";
constexpr QStringView kYangRen = u"卯寅午巳午巳酉申子亥";
constexpr QStringView kLuShen = u"寅卯巳午巳午申酉亥子";

// Month-branch-keyed stars.
constexpr QStringView kTianXi = u"未未戌戌戌丑丑丑辰辰辰未";
constexpr QStringView kTianYi = u"亥子丑寅卯辰巳午未申酉戌";

// Day-branch-keyed stars; all follow the branch's triad (申子辰,
// 寅午戌, 巳酉丑, 亥卯未), so they repeat every four branches.
constexpr QStringView kMouXing = u"戌未辰丑戌未辰丑戌未辰丑";
constexpr QStringView kHuaGai = u"辰丑戌未辰丑戌未辰丑戌未";
constexpr QStringView kZaiSha = u"午卯子酉午卯子酉午卯子酉";
constexpr QStringView kJieSha = u"巳寅亥申巳寅亥申巳寅亥申";
constexpr QStringView kJiangXing = u"子酉午卯子酉午卯子酉午卯";
constexpr QStringView kTaoHua = u"酉午卯子酉午卯子酉午卯子";
constexpr QStringView kYiMa = u"寅亥申巳寅亥申巳寅亥申巳";

}  // namespace

QStringList XingshaCalculator::calculateGuiRen(QStringView dayStem) {
    const int i = stemIndex(dayStem);
    if (i < 0) return {};
    return {kGuiRen.sliced(2 * i, 1).toString(), kGuiRen.sliced(2 * i + 1, 1).toString()};
}

QString XingshaCalculator::calculateWenChang(QStringView s) { return lookup(stemIndex(s), kWenChang); }
QString XingshaCalculator::calculateYangRen(QStringView s) { return lookup(stemIndex(s), kYangRen); }
QString XingshaCalculator::calculateLuShen(QStringView s) { return lookup(stemIndex(s), kLuShen); }
QString XingshaCalculator::calculateTianXi(QStringView b) { return lookup(branchIndex(b), kTianXi); }
QString XingshaCalculator::calculateTianYi(QStringView b) { return lookup(branchIndex(b), kTianYi); }
QString XingshaCalculator::calculateMouXing(QStringView b) { return lookup(branchIndex(b), kMouXing); }
QString XingshaCalculator::calculateHuaGai(QStringView b) { return lookup(branchIndex(b), kHuaGai); }
QString XingshaCalculator::calculateZaiSha(QStringView b) { return lookup(branchIndex(b), kZaiSha); }
QString XingshaCalculator::calculateJieSha(QStringView b) { return lookup(branchIndex(b), kJieSha); }
QString XingshaCalculator::calculateJiangXing(QStringView b) { return lookup(branchIndex(b), kJiangXing); }
QString XingshaCalculator::calculateTaoHua(QStringView b) { return lookup(branchIndex(b), kTaoHua); }
QString XingshaCalculator::calculateYiMa(QStringView b) { return lookup(branchIndex(b), kYiMa); }

QList<XingshaItem> XingshaCalculator::starItems(const XingshaKeys& k) {
    return {
        {u"禄神"_s, calculateLuShen(k.dayStem)},
        {u"羊刃"_s, calculateYangRen(k.dayStem)},
        {u"文昌"_s, calculateWenChang(k.dayStem)},
        {u"驿马"_s, calculateYiMa(k.dayBranch)},
        {u"桃花"_s, calculateTaoHua(k.dayBranch)},
        {u"将星"_s, calculateJiangXing(k.dayBranch)},
        {u"劫煞"_s, calculateJieSha(k.dayBranch)},
        {u"灾煞"_s, calculateZaiSha(k.dayBranch)},
        {u"华盖"_s, calculateHuaGai(k.dayBranch)},
        {u"谋星"_s, calculateMouXing(k.dayBranch)},
        {u"天医"_s, calculateTianYi(k.monthBranch)},
        {u"天喜"_s, calculateTianXi(k.monthBranch)},
        {u"贵人"_s, calculateGuiRen(k.dayStem).join(QString())},
    };
}

QString XingshaCalculator::starLine(const XingshaKeys& keys) {
    QStringList texts;
    for (const XingshaItem& item : starItems(keys)) texts.append(item.text());
    return texts.join(QLatin1Char(' '));
}

XingshaKeys XingshaKeys::fromMoment(const QDateTime& local) {
    // Exact pillars: a cast at 23:30 already belongs to the next day, and the
    // month turns at the jie itself, not at midnight.
    const calendar::Lunar lunar = calendar::Lunar::fromSolar(calendar::Solar::fromDate(local));
    return fromTexts(lunar.getMonthInGanZhiExact(), lunar.getDayInGanZhiExact());
}

XingshaKeys XingshaKeys::fromTexts(QStringView month, QStringView day) {
    XingshaKeys k;
    if (!day.isEmpty()) {
        k.dayStem = day.first(1).toString();
        k.dayBranch = day.sliced(1).toString();
    }
    if (!month.isEmpty()) k.monthBranch = month.last(1).toString();
    return k;
}

}  // namespace qiwu
