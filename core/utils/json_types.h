// The names of the project's JSON value types, without their definitions.
//
// nlohmann/json.hpp is one of the heaviest headers the project includes, and
// most headers only mention a JSON value in a declaration (a parameter, a
// return type, a pointer). Such headers include this one; only code that
// builds, reads or stores a value by itself includes utils/json_util.h (or
// <nlohmann/json.hpp>), so that every other file compiles without it.
//
// Thread: any; declarations only.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace qiwu {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace qiwu
