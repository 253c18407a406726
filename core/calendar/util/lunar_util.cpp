/*
 * Serves the fixed name tables of the Chinese calendar and finds stem-branch names and clock times
 * in them. A table is a function-local static handed out by const reference, so it is built on the
 * first call and callers share one copy. The sixty-name cycle is assembled from the stem and
 * branch tables, and the position lookups search these same lists. A decade index is worked out
 * from the stem and branch positions and then selects the void pair.
 */
#include "calendar/util/lunar_util.h"

namespace qiwu::calendar {

using namespace Qt::StringLiterals;

const QStringList& LunarUtil::stemNames()
{
    static const QStringList names = {u""_s, u"甲"_s, u"乙"_s, u"丙"_s, u"丁"_s, u"戊"_s,
                                      u"己"_s, u"庚"_s, u"辛"_s, u"壬"_s, u"癸"_s};
    return names;
}

const QStringList& LunarUtil::branchNames()
{
    static const QStringList names = {u""_s, u"子"_s, u"丑"_s, u"寅"_s, u"卯"_s, u"辰"_s, u"巳"_s,
                                      u"午"_s, u"未"_s, u"申"_s, u"酉"_s, u"戌"_s, u"亥"_s};
    return names;
}

const QStringList& LunarUtil::lunarMonthNames()
{
    // Months 11 and 12 are 冬 and 腊 here, unlike in numberNames(), so the two lists are not
    // interchangeable.
    static const QStringList names = {u""_s, u"正"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s,
                                      u"七"_s, u"八"_s, u"九"_s, u"十"_s, u"冬"_s, u"腊"_s};
    return names;
}

const QStringList& LunarUtil::lunarDayNames()
{
    static const QStringList names = {
        u""_s,     u"初一"_s, u"初二"_s, u"初三"_s, u"初四"_s, u"初五"_s, u"初六"_s, u"初七"_s,
        u"初八"_s, u"初九"_s, u"初十"_s, u"十一"_s, u"十二"_s, u"十三"_s, u"十四"_s, u"十五"_s,
        u"十六"_s, u"十七"_s, u"十八"_s, u"十九"_s, u"二十"_s, u"廿一"_s, u"廿二"_s, u"廿三"_s,
        u"廿四"_s, u"廿五"_s, u"廿六"_s, u"廿七"_s, u"廿八"_s, u"廿九"_s, u"三十"_s};
    return names;
}

const QStringList& LunarUtil::numberNames()
{
    static const QStringList names = {u"〇"_s, u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s,
                                      u"七"_s, u"八"_s, u"九"_s, u"十"_s, u"十一"_s, u"十二"_s};
    return names;
}

const QStringList& LunarUtil::weekNames()
{
    static const QStringList names = {u"日"_s, u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s};
    return names;
}

const QStringList& LunarUtil::jieQiNames()
{
    // Entry i lies 15 * i degrees of solar longitude past 冬至 (270 degrees), so 春分, entry 6, is at
    // 0.
    static const QStringList names = {
        u"冬至"_s, u"小寒"_s, u"大寒"_s, u"立春"_s, u"雨水"_s, u"惊蛰"_s, u"春分"_s, u"清明"_s,
        u"谷雨"_s, u"立夏"_s, u"小满"_s, u"芒种"_s, u"夏至"_s, u"小暑"_s, u"大暑"_s, u"立秋"_s,
        u"处暑"_s, u"白露"_s, u"秋分"_s, u"寒露"_s, u"霜降"_s, u"立冬"_s, u"小雪"_s, u"大雪"_s};
    return names;
}

const QStringList& LunarUtil::sixtyCycle()
{
    static const QStringList cycle = [] {
        QStringList list;
        // Stem and branch advance together and first meet again after 60 steps, so no name
        // repeats. The + 1 skips the empty entry 0: i = 10 takes stem 1 and branch 11, 甲戌.
        for (int i = 0; i < 60; ++i)
            list.append(stemNames()[i % 10 + 1] + branchNames()[i % 12 + 1]);
        return list;
    }();
    return cycle;
}

const QHash<QString, QString>& LunarUtil::stemElements()
{
    static const QHash<QString, QString> elements = {
        {u"甲"_s, u"木"_s}, {u"乙"_s, u"木"_s}, {u"丙"_s, u"火"_s}, {u"丁"_s, u"火"_s},
        {u"戊"_s, u"土"_s}, {u"己"_s, u"土"_s}, {u"庚"_s, u"金"_s}, {u"辛"_s, u"金"_s},
        {u"壬"_s, u"水"_s}, {u"癸"_s, u"水"_s}};
    return elements;
}

const QHash<QString, QString>& LunarUtil::branchElements()
{
    static const QHash<QString, QString> elements = {
        {u"寅"_s, u"木"_s}, {u"卯"_s, u"木"_s}, {u"巳"_s, u"火"_s}, {u"午"_s, u"火"_s},
        {u"辰"_s, u"土"_s}, {u"丑"_s, u"土"_s}, {u"戌"_s, u"土"_s}, {u"未"_s, u"土"_s},
        {u"申"_s, u"金"_s}, {u"酉"_s, u"金"_s}, {u"亥"_s, u"水"_s}, {u"子"_s, u"水"_s}};
    return elements;
}

const QStringList& LunarUtil::xunKongPairs()
{
    // Ten stems use up ten of the twelve branches, so a decade leaves two over: 甲子 to 癸酉 leaves
    // 戌亥. The next decade starts at 戌 and leaves 申酉.
    static const QStringList pairs = {u"戌亥"_s, u"申酉"_s, u"午未"_s, u"辰巳"_s, u"寅卯"_s, u"子丑"_s};
    return pairs;
}

const QHash<QString, QString>& LunarUtil::naYinTable()
{
    // Two neighbours in the cycle share a na yin, giving 30 names for 60 keys.
    static const QHash<QString, QString> table = {
        {u"甲子"_s, u"海中金"_s}, {u"乙丑"_s, u"海中金"_s}, {u"丙寅"_s, u"炉中火"_s}, {u"丁卯"_s, u"炉中火"_s},
        {u"戊辰"_s, u"大林木"_s}, {u"己巳"_s, u"大林木"_s}, {u"庚午"_s, u"路旁土"_s}, {u"辛未"_s, u"路旁土"_s},
        {u"壬申"_s, u"剑锋金"_s}, {u"癸酉"_s, u"剑锋金"_s}, {u"甲戌"_s, u"山头火"_s}, {u"乙亥"_s, u"山头火"_s},
        {u"丙子"_s, u"涧下水"_s}, {u"丁丑"_s, u"涧下水"_s}, {u"戊寅"_s, u"城头土"_s}, {u"己卯"_s, u"城头土"_s},
        {u"庚辰"_s, u"白蜡金"_s}, {u"辛巳"_s, u"白蜡金"_s}, {u"壬午"_s, u"杨柳木"_s}, {u"癸未"_s, u"杨柳木"_s},
        {u"甲申"_s, u"泉中水"_s}, {u"乙酉"_s, u"泉中水"_s}, {u"丙戌"_s, u"屋上土"_s}, {u"丁亥"_s, u"屋上土"_s},
        {u"戊子"_s, u"霹雳火"_s}, {u"己丑"_s, u"霹雳火"_s}, {u"庚寅"_s, u"松柏木"_s}, {u"辛卯"_s, u"松柏木"_s},
        {u"壬辰"_s, u"长流水"_s}, {u"癸巳"_s, u"长流水"_s}, {u"甲午"_s, u"沙中金"_s}, {u"乙未"_s, u"沙中金"_s},
        {u"丙申"_s, u"山下火"_s}, {u"丁酉"_s, u"山下火"_s}, {u"戊戌"_s, u"平地木"_s}, {u"己亥"_s, u"平地木"_s},
        {u"庚子"_s, u"壁上土"_s}, {u"辛丑"_s, u"壁上土"_s}, {u"壬寅"_s, u"金箔金"_s}, {u"癸卯"_s, u"金箔金"_s},
        {u"甲辰"_s, u"覆灯火"_s}, {u"乙巳"_s, u"覆灯火"_s}, {u"丙午"_s, u"天河水"_s}, {u"丁未"_s, u"天河水"_s},
        {u"戊申"_s, u"大驿土"_s}, {u"己酉"_s, u"大驿土"_s}, {u"庚戌"_s, u"钗钏金"_s}, {u"辛亥"_s, u"钗钏金"_s},
        {u"壬子"_s, u"桑柘木"_s}, {u"癸丑"_s, u"桑柘木"_s}, {u"甲寅"_s, u"大溪水"_s}, {u"乙卯"_s, u"大溪水"_s},
        {u"丙辰"_s, u"沙中土"_s}, {u"丁巳"_s, u"沙中土"_s}, {u"戊午"_s, u"天上火"_s}, {u"己未"_s, u"天上火"_s},
        {u"庚申"_s, u"石榴木"_s}, {u"辛酉"_s, u"石榴木"_s}, {u"壬戌"_s, u"大海水"_s}, {u"癸亥"_s, u"大海水"_s}};
    return table;
}

int LunarUtil::getTimeZhiIndex(QStringView hm)
{
    // The periods are found by comparing clock texts, so "HH:mm" must be zero-padded.
    const QStringView t = hm.left(5);
    // Period r runs from hour 2r - 1 to the end of hour 2r: "13:30" lies between "13:00" and
    // "14:59" and gives 7.
    for (int r = 1; r < 12; ++r) {
        const QString from = QString::number(2 * r - 1).rightJustified(2, u'0') + u":00"_s;
        const QString to = QString::number(2 * r).rightJustified(2, u'0') + u":59"_s;
        if (t.compare(from) >= 0 && t.compare(to) <= 0)
            return r;
    }
    // The 子 period wraps around midnight and so has no range in the loop. Text that matches no
    // period also ends here as 0.
    return 0;
}

int LunarUtil::getJiaZiIndex(QStringView ganZhi)
{
    return static_cast<int>(sixtyCycle().indexOf(ganZhi));
}

// Uses the distance between stem and branch, which stays the same within a decade and grows by
// two, modulo 12, from one decade to the next. 甲戌 has g = 1 and z = 11: -10 + 12 = 2, so decade 1.
int LunarUtil::getXunIndex(QStringView ganZhi)
{
    const QStringView stem = ganZhi.left(1);
    const QStringView branch = ganZhi.size() > 0 ? ganZhi.mid(1) : QStringView();
    int g = 0;
    int z = 0;
    for (int i = 1; i < stemNames().size(); ++i) {
        if (stemNames()[i] == stem)
            g = i;
    }
    for (int i = 1; i < branchNames().size(); ++i) {
        if (branchNames()[i] == branch)
            z = i;
    }
    // With g from 0 to 10 and z from 0 to 12, the difference is at least -12, so one addition of
    // 12 is enough and the halved result stays within 0-5.
    int d = g - z;
    if (d < 0)
        d += 12;
    return d / 2;
}

QString LunarUtil::getXunKong(QStringView ganZhi)
{
    // Needs no range check, because the index is 0-5 for any text and the list has six pairs.
    return xunKongPairs()[getXunIndex(ganZhi)];
}

}  // namespace qiwu::calendar
