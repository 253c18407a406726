// Pieces of context preparation that its tests and the token meter reach:
// the token counter, excerpts, compaction of one value and the history
// summary.
#pragma once

#include <QtGlobal>
#include <optional>
#include <string>
#include <vector>

#include "utils/json_types.h"

namespace qiwu::agent_context_internal {

// Code points of a value's compact JSON text, split as the estimate needs
// them. Counts add up: a list's counts are its items' counts plus its
// brackets and commas.
struct TokenCounts {
    qint64 ascii = 0;   // code points below 128
    qint64 other = 0;   // every other code point
    qint64 images = 0;  // image media maps, each counted as the text "[image]"

    TokenCounts& operator+=(const TokenCounts& more) {
        ascii += more.ascii;
        other += more.other;
        images += more.images;
        return *this;
    }
    friend bool operator==(const TokenCounts&, const TokenCounts&) = default;

    qint64 tokens() const;
};

// Counts a value without writing its text. Agrees with counting the
// characters of json_util::compactDump of the value with its image media
// maps replaced by "[image]".
TokenCounts countTokens(const OrderedJson& value);

// The counts of a list of values whose own counts are summed in `items`.
TokenCounts listCounts(TokenCounts items, qint64 itemCount);

// Code points of UTF-8 text.
qint64 codePointCount(const std::string& text);

// The text itself when it has at most `limit` code points; else its first
// floor(limit × 0.75) code points, "\n…[omitted N characters]…\n" with N the
// code points beyond the limit, and its last code points up to the limit.
std::string excerpt(const std::string& text, qint64 limit);

// Items kept of a list in an old tool result at a compaction level.
int listItemsKept(qint64 level);

// A value of an old tool result shortened for level `level` (2048, 512 or
// 128): strings excerpted unless they name something, lists cut with a note
// of what was left out, charts and reading positions kept whole. `key` is
// the key the value stands under, or null.
OrderedJson compactValue(const OrderedJson& value, qint64 level, const std::string* key = nullptr);

// The user message that stands for dropped messages (given in order) at a
// level, shrunk until its estimate is within `room`; nullopt when not even
// an empty one fits.
std::optional<OrderedJson> historySummary(const std::vector<const OrderedJson*>& messages, qint64 level,
                                          qint64 room);

}  // namespace qiwu::agent_context_internal
