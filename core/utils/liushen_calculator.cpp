#include "utils/liushen_calculator.h"

#include "utils/ganzhi_internal.h"
#include "utils/gua_errors.h"

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

constexpr std::array<QStringView, 6> kSpirits{u"青龙", u"朱雀", u"勾陈", u"螣蛇", u"白虎", u"玄武"};
// The spirit of line 1 for each stem: the spirit of the stem's element (青龙
// wood, 朱雀 fire, 白虎 metal, 玄武 water); earth has two, 勾陈 for 戊 and
// 螣蛇 for 己. The cycle then runs upwards.
constexpr std::array<int, 10> kFirstSpirit{0, 0, 1, 1, 2, 3, 4, 4, 5, 5};

}  // namespace

QString LiuShenCalculator::calculateLiuShen(QStringView dayStem, int position) {
    const int stem = ganzhi_internal::stemIndex(dayStem);
    if (stem < 0) throw GuaArgumentError(u"无效的日干: "_s + dayStem.toString());
    if (position < 1 || position > 6) {
        throw GuaArgumentError(u"爻数必须在1到6之间: "_s + QString::number(position));
    }
    const size_t first = static_cast<size_t>(kFirstSpirit[static_cast<size_t>(stem)]);
    return kSpirits[(first + static_cast<size_t>(position - 1)) % kSpirits.size()].toString();
}

}  // namespace qiwu
