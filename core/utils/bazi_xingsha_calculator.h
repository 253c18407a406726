// The eighteen stars (星煞) listed under a bazi chart's four pillars: fixed
// tables keyed by the day stem, a branch or a pillar, and four tests over the
// whole chart. A key a table lacks gives "" (or an empty list); no rule fails.
//
// Thread: any; stateless, all functions are pure over constant tables.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qiwu {

// One item of the star list: its label (the star's glossary term) and what
// the rule finds for the chart. The panel shows label + "-" + value.
struct BaziStarItem {
    QString label;
    QString value;

    QString text() const { return label + u'-' + value; }
    friend bool operator==(const BaziStarItem&, const BaziStarItem&) = default;
};

class BaziXingshaCalculator {
public:
    BaziXingshaCalculator() = delete;

    // Keyed by the day stem. 贵人 gives two branches in table order.
    static QStringList calculateGuiren(const QString& dayStem);
    static QString calculateYangren(const QString& dayStem);
    static QString calculateShilu(const QString& dayStem);
    static QString calculateWenchang(const QString& dayStem);
    static QString calculateXuettang(const QString& dayStem);

    // The star of the year branch followed by the star of the day branch,
    // nothing between them (year 子 and day 辰 give 驿马 寅寅).
    static QString calculateYima(const QString& yearBranch, const QString& dayBranch);
    static QString calculateTaohua(const QString& yearBranch, const QString& dayBranch);
    static QString calculateJiesha(const QString& yearBranch, const QString& dayBranch);
    static QString calculateZaisha(const QString& yearBranch, const QString& dayBranch);

    static QString calculateHuagai(const QString& dayBranch);
    static QString calculateJiangxing(const QString& dayBranch);
    static QString calculateTianyi(const QString& monthBranch);
    static QString calculateTianxi(const QString& monthBranch);
    // Two branches in table order.
    static QStringList calculateGugua(const QString& yearBranch);

    // Gender 1 tests for 辰 and 巳 (天罗), any other gender for 戌 and 亥
    // (地网); the pair when both occur among the four branches, else "".
    static QString calculateTianluodiwang(int gender, const QString& yearBranch,
                                          const QString& monthBranch, const QString& dayBranch,
                                          const QString& hourBranch);
    // True when any of the four pillars is 庚辰, 庚戌, 壬辰 or 戊戌.
    static bool calculateKuigang(const QString& yearPillar, const QString& monthPillar,
                                 const QString& dayPillar, const QString& hourPillar);
    // Depends on the month branch alone.
    static QString calculateSifei(const QString& monthBranch);
    // The day pillar itself when it is one of the twelve 阴差阳错 days, else "".
    static QString calculateYinchayangcuo(const QString& dayPillar);

    // The eighteen items in the order the chart shows them, from the four
    // pillars (two characters each, stem first) and the gender (1 male).
    // Item 14 is labelled 天罗 for gender 1, else 地网; 魁罡 shows "✓" when it holds.
    static QList<BaziStarItem> starItems(int gender, const QString& yearPillar,
                                         const QString& monthPillar, const QString& dayPillar,
                                         const QString& hourPillar);
};

}  // namespace qiwu
