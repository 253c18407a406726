/*
 * Derives the lists from the shared stem and branch strings by index, so a branch's position also
 * finds its animal.
 */
#include "utils/ganzhi.h"

#include "utils/ganzhi_internal.h"

namespace qiwu::ganzhi {

using namespace Qt::Literals::StringLiterals;
using namespace ganzhi_internal;

QStringList ganzhiDays() {
    QStringList days;
    days.reserve(60);
    // The two cycles wrap separately: i = 10 gives stem 0 with branch 10, 甲戌.
    for (int i = 0; i < 60; ++i) days.append(stemAt(i % 10) + branchAt(i % 12));
    return days;
}

const QStringList& dizhiMonths() {
    static const QStringList months = [] {
        QStringList list;
        for (int i = 0; i < 12; ++i) list.append(branchAt((i + 2) % 12));
        return list;
    }();
    return months;
}

QString zhiToShengXiao(const QString& branch) {
    static constexpr QStringView kAnimals = u"鼠牛虎兔龙蛇马羊猴鸡狗猪";
    const int index = branchIndex(branch);
    return index < 0 ? u"未知"_s : kAnimals.mid(index, 1).toString();
}

}  // namespace qiwu::ganzhi
