// Names and rules of the Chinese calendar: stems, branches, month and day names, the
// sexagenary cycle with its elements, na yin and void branches, and the two-hour periods.
// Constant tables built on first use (thread-safe); any thread may call these.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace qiwu::calendar {

class LunarUtil {
public:
    LunarUtil() = delete;

    // Tables with an empty entry 0: a stem index i (0 甲 .. 9 癸) is stemNames()[i + 1], a
    // branch index j (0 子 .. 11 亥) is branchNames()[j + 1], month m is lunarMonthNames()[m],
    // day d is lunarDayNames()[d].
    static const QStringList& stemNames();
    static const QStringList& branchNames();
    static const QStringList& lunarMonthNames();
    static const QStringList& lunarDayNames();
    // Without an empty entry: 〇 一 .. 十二; 日 一 .. 六 (0 is Sunday); the 24 terms from 冬至.
    static const QStringList& numberNames();
    static const QStringList& weekNames();
    static const QStringList& jieQiNames();

    // The 60 stem-branch names in cycle order, 甲子 to 癸亥.
    static const QStringList& sixtyCycle();
    // Stem or branch character to its element (木 火 土 金 水).
    static const QHash<QString, QString>& stemElements();
    static const QHash<QString, QString>& branchElements();
    // Void branches by decade index 0-5: 戌亥 申酉 午未 辰巳 寅卯 子丑.
    static const QStringList& xunKongPairs();
    // Stem-branch to its na yin (甲子 → 海中金).
    static const QHash<QString, QString>& naYinTable();

    // Branch index of the two-hour period of a clock text "HH:mm" (a longer text is cut to
    // five characters): 23:00-00:59 gives 0 (子), 01:00-02:59 gives 1 (丑), ...
    static int getTimeZhiIndex(QStringView hm);
    // Position 0-59 of a stem-branch in the cycle, -1 when it is not one.
    static int getJiaZiIndex(QStringView ganZhi);
    // Decade index 0-5 of a stem-branch (甲子 decade 0, 甲戌 decade 1, ...). Characters that
    // are no stem or branch count as position 0, so any text gives some index.
    static int getXunIndex(QStringView ganZhi);
    // The two void branches of the stem-branch's decade.
    static QString getXunKong(QStringView ganZhi);
};

}  // namespace qiwu::calendar
