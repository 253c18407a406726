#include "utils/xingsha_calculator.h"

#include "calendar/lunar.h"
#include "calendar/solar.h"

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

constexpr QStringView kStems = u"甲乙丙丁戊己庚辛壬癸";
constexpr QStringView kBranches = u"子丑寅卯辰巳午未申酉戌亥";

qsizetype indexIn(QStringView table, QStringView key) {
    return key.size() == 1 ? table.indexOf(key.front()) : -1;
}

// One branch per stem (in kStems order) or per branch (in kBranches order);
// a key outside the table gives "".
QString lookup(QStringView table, QStringView values, QStringView key) {
    const qsizetype i = indexIn(table, key);
    return i < 0 ? QString() : values.sliced(i, 1).toString();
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
    const qsizetype i = indexIn(kStems, dayStem);
    if (i < 0) return {};
    return {kGuiRen.sliced(2 * i, 1).toString(), kGuiRen.sliced(2 * i + 1, 1).toString()};
}

QString XingshaCalculator::calculateWenChang(QStringView s) { return lookup(kStems, kWenChang, s); }
QString XingshaCalculator::calculateYangRen(QStringView s) { return lookup(kStems, kYangRen, s); }
QString XingshaCalculator::calculateLuShen(QStringView s) { return lookup(kStems, kLuShen, s); }
QString XingshaCalculator::calculateTianXi(QStringView b) { return lookup(kBranches, kTianXi, b); }
QString XingshaCalculator::calculateTianYi(QStringView b) { return lookup(kBranches, kTianYi, b); }
QString XingshaCalculator::calculateMouXing(QStringView b) { return lookup(kBranches, kMouXing, b); }
QString XingshaCalculator::calculateHuaGai(QStringView b) { return lookup(kBranches, kHuaGai, b); }
QString XingshaCalculator::calculateZaiSha(QStringView b) { return lookup(kBranches, kZaiSha, b); }
QString XingshaCalculator::calculateJieSha(QStringView b) { return lookup(kBranches, kJieSha, b); }
QString XingshaCalculator::calculateJiangXing(QStringView b) { return lookup(kBranches, kJiangXing, b); }
QString XingshaCalculator::calculateTaoHua(QStringView b) { return lookup(kBranches, kTaoHua, b); }
QString XingshaCalculator::calculateYiMa(QStringView b) { return lookup(kBranches, kYiMa, b); }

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
