#include "utils/nayin.h"

namespace qiwu::nayin {

using namespace Qt::Literals::StringLiterals;

// The calendar's name for 甲辰 and 乙巳 is 覆灯火; the school this workbench
// follows writes it 佛灯火.
QString fixNaYin(const QString& name) { return name == u"覆灯火"_s ? u"佛灯火"_s : name; }

}  // namespace qiwu::nayin
