// The sexagenary lists used by the bazi and liuyao inputs: the sixty
// stem-branch names, the twelve month branches and the zodiac animals.
//
// Thread: any. dizhiMonths is built once, on first use, and never changes.
#pragma once

#include <QString>
#include <QStringList>

namespace qiwu::ganzhi {

// A newly built list on every call, which the caller may keep or change:
// entry i is stem (i mod 10) followed by branch (i mod 12), 甲子 .. 癸亥.
QStringList ganzhiDays();

// The month branches from the first month of the year: 寅 卯 … 子 丑.
const QStringList& dizhiMonths();

// The zodiac animal of a branch (子 鼠 … 亥 猪), "未知" for anything else.
QString zhiToShengXiao(const QString& branch);

}  // namespace qiwu::ganzhi
