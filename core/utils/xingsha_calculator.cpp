/*
 * Turns a casting moment, or a month and a day text, into three keys and reads every star from a
 * table by one of them. fromMoment only fetches the pillar texts and leaves the splitting to
 * fromTexts, so both ways in give keys of the same form. starItems pairs names with values, and
 * starLine joins them.
 */
#include "utils/xingsha_calculator.h"

#include "calendar/lunar.h"
#include "calendar/solar.h"
#include "utils/star_tables_internal.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace {

// 谋星 is shown over liuyao charts only.
constexpr QStringView kMouXing = u"戌未辰丑戌未辰丑戌未辰丑";

}  // namespace

using star_tables::byBranch;
using star_tables::byStem;

// The table holds two characters per stem: 丙 is stem 2, so characters 4 and 5 give 亥 and 酉.
QStringList XingshaCalculator::calculateGuiRen(QStringView dayStem) { return star_tables::guiRen(dayStem); }
QString XingshaCalculator::calculateWenChang(QStringView s) { return byStem(star_tables::kWenChang, s); }
QString XingshaCalculator::calculateYangRen(QStringView s) { return byStem(star_tables::kYangRen, s); }
QString XingshaCalculator::calculateLuShen(QStringView s) { return byStem(star_tables::kLuShen, s); }
QString XingshaCalculator::calculateTianXi(QStringView b) { return byBranch(star_tables::kTianXi, b); }
QString XingshaCalculator::calculateTianYi(QStringView b) { return byBranch(star_tables::kTianYi, b); }
// The table repeats every four branches: 子, 辰 and 申 (places 0, 4 and 8) all give 戌.
QString XingshaCalculator::calculateMouXing(QStringView b) { return byBranch(kMouXing, b); }
QString XingshaCalculator::calculateHuaGai(QStringView b) { return byBranch(star_tables::kHuaGai, b); }
QString XingshaCalculator::calculateZaiSha(QStringView b) { return byBranch(star_tables::kZaiSha, b); }
QString XingshaCalculator::calculateJieSha(QStringView b) { return byBranch(star_tables::kJieSha, b); }
QString XingshaCalculator::calculateJiangXing(QStringView b) { return byBranch(star_tables::kJiangXing, b); }
QString XingshaCalculator::calculateTaoHua(QStringView b) { return byBranch(star_tables::kTaoHua, b); }
QString XingshaCalculator::calculateYiMa(QStringView b) { return byBranch(star_tables::kYiMa, b); }

// A key that matches nothing leaves its value empty but keeps the item, so the list has a fixed
// length and order. For day 甲子 and month 寅, 禄神 is 寅 (stem 0), 驿马 is 寅 (branch 0) and 天喜 is 戌
// (branch 2).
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

// 甲子 splits into 甲 and 子; a month of 寅 or 丙寅 gives 寅. The empty checks are needed because first(1)
// and last(1) require a character. A day of one character leaves dayBranch empty, and with it the
// stars keyed by it.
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
