/*
 * Looks up the stars of a bazi chart from its four pillars. starItems splits the pillars into
 * stems and branches, hands each rule the key it needs and flattens the answers into labelled
 * text. Most rules are a single lookup by stem or branch, in tables kept here or shared through
 * star_tables; the others test whole pillars or the set of four branches. A rule that finds
 * nothing yields empty text, so its item stays in the list.
 */
#include "utils/bazi_xingsha_calculator.h"

#include <array>

#include "utils/star_tables_internal.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using ganzhi_internal::branchIndex;
using star_tables::byBranch;
using star_tables::byStem;

namespace {

// The bazi list's own tables; the rest are shared with the liuyao stars.
constexpr QStringView kXuetang = u"亥亥寅寅申申巳巳申申";
// Indexed by branchIndex, so the order of entries matters: 子 is at 0 and gives 寅戌, 寅 at 2 gives
// 巳丑. Three neighbouring branches share a pair, with the first group wrapping round from 亥 to 丑.
constexpr std::array<QStringView, 12> kGugua{u"寅戌", u"寅戌", u"巳丑", u"巳丑",
                                             u"巳丑", u"申辰", u"申辰", u"申辰",
                                             u"亥未", u"亥未", u"亥未", u"寅戌"};
// 四废 by month branch; the earth months 辰未戌丑 have none.
constexpr std::array<QStringView, 12> kSifei{u"丙午丁巳", u"", u"庚申辛酉", u"庚申辛酉",
                                             u"", u"壬子癸亥", u"壬子癸亥", u"",
                                             u"甲寅乙卯", u"甲寅乙卯", u"", u"丙午丁巳"};

// Used as a set through contains, so unlike the two tables above the order of entries carries no
// meaning.
constexpr std::array<QStringView, 12> kYinchayangcuo{u"丙子", u"丙午", u"丁丑", u"丁未",
                                                     u"戊寅", u"戊申", u"辛卯", u"辛酉",
                                                     u"壬辰", u"壬戌", u"癸巳", u"癸亥"};
constexpr std::array<QStringView, 4> kKuigang{u"庚辰", u"庚戌", u"壬辰", u"戊戌"};

// Splits a two-character entry into its branches: 寅戌 becomes 寅 and 戌. The entry must hold exactly
// two characters, since a shorter one would put empty strings in the list.
QStringList pairOf(QStringView pair) { return {pair.mid(0, 1).toString(), pair.mid(1, 1).toString()}; }

// Compares whole pillars, so sharing only a stem or a branch with an entry is no match. The size
// parameter lets one function serve tables of different lengths.
template <std::size_t N>
bool contains(const std::array<QStringView, N>& set, const QString& pillar) {
    for (QStringView p : set) {
        if (p == pillar) return true;
    }
    return false;
}

QString stemOf(const QString& pillar) { return pillar.left(1); }
// Text that is not exactly two characters long has no branch here, although stemOf still takes its
// first character. A pillar given as 甲 alone therefore feeds the stem rules but leaves the branch
// rules empty.
QString branchOf(const QString& pillar) { return pillar.size() == 2 ? pillar.mid(1, 1) : QString(); }

}  // namespace

QStringList BaziXingshaCalculator::calculateGuiren(const QString& dayStem) {
    return star_tables::guiRen(dayStem);
}

QString BaziXingshaCalculator::calculateYangren(const QString& dayStem) { return byStem(star_tables::kYangRen, dayStem); }
QString BaziXingshaCalculator::calculateShilu(const QString& dayStem) { return byStem(star_tables::kLuShen, dayStem); }
QString BaziXingshaCalculator::calculateWenchang(const QString& dayStem) { return byStem(star_tables::kWenChang, dayStem); }
// kXuetang holds one branch per stem, and stems share them in neighbouring pairs: 甲 and 乙 both
// give 亥.
QString BaziXingshaCalculator::calculateXuettang(const QString& dayStem) { return byStem(kXuetang, dayStem); }

// A branch the table lacks adds nothing, so a result of one character does not tell which of the
// two pillars it came from. The three rules below are built the same way.
QString BaziXingshaCalculator::calculateYima(const QString& yearBranch, const QString& dayBranch) {
    return byBranch(star_tables::kYiMa, yearBranch) + byBranch(star_tables::kYiMa, dayBranch);
}
QString BaziXingshaCalculator::calculateTaohua(const QString& yearBranch, const QString& dayBranch) {
    return byBranch(star_tables::kTaoHua, yearBranch) + byBranch(star_tables::kTaoHua, dayBranch);
}
QString BaziXingshaCalculator::calculateJiesha(const QString& yearBranch, const QString& dayBranch) {
    return byBranch(star_tables::kJieSha, yearBranch) + byBranch(star_tables::kJieSha, dayBranch);
}
QString BaziXingshaCalculator::calculateZaisha(const QString& yearBranch, const QString& dayBranch) {
    return byBranch(star_tables::kZaiSha, yearBranch) + byBranch(star_tables::kZaiSha, dayBranch);
}

QString BaziXingshaCalculator::calculateHuagai(const QString& dayBranch) { return byBranch(star_tables::kHuaGai, dayBranch); }
QString BaziXingshaCalculator::calculateJiangxing(const QString& dayBranch) { return byBranch(star_tables::kJiangXing, dayBranch); }
QString BaziXingshaCalculator::calculateTianyi(const QString& monthBranch) { return byBranch(star_tables::kTianYi, monthBranch); }
QString BaziXingshaCalculator::calculateTianxi(const QString& monthBranch) { return byBranch(star_tables::kTianXi, monthBranch); }

QStringList BaziXingshaCalculator::calculateGugua(const QString& yearBranch) {
    const int i = branchIndex(yearBranch);
    // branchIndex is negative for text that is no branch, and that must be caught before it is
    // used as an array index.
    return i < 0 ? QStringList() : pairOf(kGugua[i]);
}

QString BaziXingshaCalculator::calculateTianluodiwang(int gender, const QString& yearBranch,
                                                      const QString& monthBranch,
                                                      const QString& dayBranch,
                                                      const QString& hourBranch) {
    const QStringList branches{yearBranch, monthBranch, dayBranch, hourBranch};
    const QString first = gender == 1 ? u"辰"_s : u"戌"_s;
    const QString second = gender == 1 ? u"巳"_s : u"亥"_s;
    // Both branches have to occur, in whatever pillars; one of them twice is not enough. The
    // result keeps the fixed order, so 巳 in the year and 辰 in the day still give 辰巳.
    return branches.contains(first) && branches.contains(second) ? first + second : QString();
}

bool BaziXingshaCalculator::calculateKuigang(const QString& yearPillar, const QString& monthPillar,
                                             const QString& dayPillar, const QString& hourPillar) {
    // Goes over pointers so that the pillars are not copied into the list.
    for (const QString* pillar : {&yearPillar, &monthPillar, &dayPillar, &hourPillar}) {
        if (contains(kKuigang, *pillar)) return true;
    }
    return false;
}

QString BaziXingshaCalculator::calculateSifei(const QString& monthBranch) {
    const int i = branchIndex(monthBranch);
    // The entry is returned as it stands, without checking whether the chart holds those pillars:
    // month 寅 gives 庚申辛酉. An earth month and an unknown branch both come out as empty text.
    return i < 0 ? QString() : kSifei[i].toString();
}

QString BaziXingshaCalculator::calculateYinchayangcuo(const QString& dayPillar) {
    // 丙子 returns itself, while 甲子 is not in the table and gives empty text.
    return contains(kYinchayangcuo, dayPillar) ? dayPillar : QString();
}

QList<BaziStarItem> BaziXingshaCalculator::starItems(int gender, const QString& yearPillar,
                                                     const QString& monthPillar,
                                                     const QString& dayPillar,
                                                     const QString& hourPillar) {
    // Only the day pillar supplies a stem, because no rule below is keyed by another stem.
    const QString dayStem = stemOf(dayPillar);
    const QString yearBranch = branchOf(yearPillar);
    const QString monthBranch = branchOf(monthPillar);
    const QString dayBranch = branchOf(dayPillar);
    const QString hourBranch = branchOf(hourPillar);
    // The order here is the display order, and the list has the same length for every chart. For a
    // year 甲子 and a day 壬辰, 孤寡 reads 寅戌 from the year branch, 魁罡 shows its mark because 壬辰 is in
    // kKuigang, and 阴差阳错 repeats 壬辰. Rules that return a list are joined without a separator.
    return {
        {u"贵人"_s, calculateGuiren(dayStem).join(QString())},
        {u"羊刃"_s, calculateYangren(dayStem)},
        {u"食禄"_s, calculateShilu(dayStem)},
        {u"驿马"_s, calculateYima(yearBranch, dayBranch)},
        {u"桃花"_s, calculateTaohua(yearBranch, dayBranch)},
        {u"华盖"_s, calculateHuagai(dayBranch)},
        {u"劫煞"_s, calculateJiesha(yearBranch, dayBranch)},
        {u"灾煞"_s, calculateZaisha(yearBranch, dayBranch)},
        {u"将星"_s, calculateJiangxing(dayBranch)},
        {u"文昌"_s, calculateWenchang(dayStem)},
        {u"学堂"_s, calculateXuettang(dayStem)},
        {u"天医"_s, calculateTianyi(monthBranch)},
        {u"天喜"_s, calculateTianxi(monthBranch)},
        {gender == 1 ? u"天罗"_s : u"地网"_s,
         calculateTianluodiwang(gender, yearBranch, monthBranch, dayBranch, hourBranch)},
        {u"孤寡"_s, calculateGugua(yearBranch).join(QString())},
        {u"魁罡"_s,
         calculateKuigang(yearPillar, monthPillar, dayPillar, hourPillar) ? u"✓"_s : QString()},
        {u"四废"_s, calculateSifei(monthBranch)},
        {u"阴差阳错"_s, calculateYinchayangcuo(dayPillar)},
    };
}

}  // namespace qiwu
