// Test seam of the hexagram table: where the first load reads the asset from.
#pragma once

#include <QString>

namespace qiwu::gua_repository_internal {

// The asset the next first load reads (":/assets/gua.json" by default). Only
// a table not loaded yet is affected: a loaded one is never reloaded.
void setAssetPath(const QString& path);

}  // namespace qiwu::gua_repository_internal
