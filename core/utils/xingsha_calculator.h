// The thirteen stars (星煞) shown above a liuyao chart: each is a branch found
// from the reading's day stem, day branch or month branch. Separate from the
// bazi stars, whose tables differ.
//
// Thread: any; pure functions (fromMoment reads the calendar engine, which
// guards its own cache).
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace qiwu {

// The three keys the star tables are read with.
struct XingshaKeys {
    QString dayStem;
    QString dayBranch;
    QString monthBranch;

    // Keys of a casting moment (local clock time): the day pillar changes at
    // 23:00 and the month at the exact moment of the jie that opens it.
    static XingshaKeys fromMoment(const QDateTime& local);
    // Keys of a reading cast on a month and a day only: the day stem is the
    // first character of `day`, the day branch the rest; the month branch is
    // the last character of `month` (a branch alone or a stem-branch).
    static XingshaKeys fromTexts(QStringView month, QStringView day);
};

// One star of the line: its name and its value (two branches run together for
// 贵人, empty when the key is outside the star's table).
struct XingshaItem {
    QString name;
    QString value;
    QString text() const { return name + QLatin1Char('-') + value; }
    friend bool operator==(const XingshaItem&, const XingshaItem&) = default;
};

class XingshaCalculator {
public:
    // Each returns "" (贵人: an empty list) for a key outside its table.
    static QStringList calculateGuiRen(QStringView dayStem);   // two branches
    static QString calculateWenChang(QStringView dayStem);
    static QString calculateYangRen(QStringView dayStem);
    static QString calculateLuShen(QStringView dayStem);
    static QString calculateTianXi(QStringView monthBranch);
    static QString calculateTianYi(QStringView monthBranch);
    static QString calculateMouXing(QStringView dayBranch);
    static QString calculateHuaGai(QStringView dayBranch);
    static QString calculateZaiSha(QStringView dayBranch);
    static QString calculateJieSha(QStringView dayBranch);
    static QString calculateJiangXing(QStringView dayBranch);
    static QString calculateTaoHua(QStringView dayBranch);
    static QString calculateYiMa(QStringView dayBranch);

    // The thirteen stars in display order: 禄神 羊刃 文昌 驿马 桃花 将星 劫煞
    // 灾煞 华盖 谋星 天医 天喜 贵人.
    static QList<XingshaItem> starItems(const XingshaKeys& keys);
    // The star line: the items' texts joined by single blanks, e.g.
    // "禄神-寅 羊刃-卯 … 贵人-丑未".
    static QString starLine(const XingshaKeys& keys);
};

}  // namespace qiwu
