// Short names for the four kinds of line, so that a hexagram in a table of
// cases reads as its six lines, bottom line first.
#pragma once

#include "model/yao_type.h"

namespace qiwu::test {

constexpr YaoType yin = YaoType::shaoyin, yang = YaoType::shaoyang, oldYang = YaoType::laoyang,
                  oldYin = YaoType::laoyin;

}  // namespace qiwu::test
