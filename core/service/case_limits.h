// What one saved case may hold, in UTF-16 code units. The backend's schema
// (backend/pb_migrations) sets the same bounds on its records, so a case the
// store keeps always fits the server and its upload is never refused.
//
// Thread: constants.
#pragma once

#include <QtGlobal>

namespace qiwu::case_limits {

inline constexpr qsizetype kMaxLabelLength = 200;   // a liuyao's question, a bazi's name
inline constexpr qsizetype kMaxSummaryLength = 50000;
inline constexpr qsizetype kMaxTags = 50;
inline constexpr qsizetype kMaxTagLength = 100;     // so the tags joined by "," stay within 5049
inline constexpr qsizetype kMaxRegionLength = 200;  // a bazi's birthplace

}  // namespace qiwu::case_limits
