// The bazi request guard: holds the arguments of the assistant's bazi tool to
// the user's own words before the chart engine computes the chart. It decides
// whether true solar time applies, accepts a longitude only when the user
// wrote it (now or in an earlier message) or when it comes from a birthplace
// found in the birthplace tree, fixes "region" to that birthplace, and refuses
// a place that is ambiguous, contradicts the user, or leaves true solar time
// without a longitude.
//
// Thread: any. The first call may block while the shared birthplace tree
// loads; the tree and the index built from it are shared afterwards.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "utils/json_types.h"

namespace qiwu {

class BaziRequest {
public:
    // The arguments corrected: reads "region" and "longitude", writes
    // "isSolar" and may set "region" and set or remove "longitude"; every
    // other key passes through unchanged. `request` is the user's current
    // message, `previousRequests` the earlier ones, oldest first.
    // Requires: arguments is a JSON object (anything else is read as {}).
    // Throws AiRequestException with the sentence for an ambiguous place, a
    // place the user did not mention, or true solar time without a
    // longitude; RegionTreeError when the birthplace tree cannot be loaded
    // (the next call loads it again).
    static OrderedJson prepare(const OrderedJson& arguments, const QString& request,
                               const QStringList& previousRequests = {});

    // The last longitude written in `text` ("东经116.4", "西经75", "经度：-75");
    // west is negative whatever its sign, 经度 keeps the sign written.
    static std::optional<double> coordinateIn(const QString& text);

    // A place name without its administrative words (省, 市, 自治区 …), blanks
    // and separators, for comparing names written differently.
    static QString normalize(const QString& text);
};

}  // namespace qiwu
