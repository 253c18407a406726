/*
 * Estimates how many tokens a chat request costs and, when it exceeds its budget, rebuilds the
 * message list so that it fits. Counting walks the JSON once and adds up ASCII characters, other
 * characters and images, so sums for single messages can be combined without writing out any text.
 * AgentContext::prepare turns the provider's limits into estimate units and hands them to a
 * Compactor, which returns the list untouched if it fits. Otherwise it groups the messages into
 * units and, at each of three excerpt levels, drops the oldest units it may drop and puts a
 * summary in their place. If no level reaches the budget, the smallest result within the fallback
 * is used, and failing that an AiContextLimitException is thrown.
 */
#include "agent/agent_context.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "agent/agent_context_internal.h"
#include "service/ai_request_exception.h"
#include "service/diagnostics/diagnostic_log.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

namespace agent_context_internal {
namespace {

// ASCII code points each byte adds to the compact JSON text: the escapes
// the encoder writes for quotes, backslashes and control characters, none
// for the bytes of other characters.
constexpr std::array<std::uint8_t, 256> makeAsciiCost() {
    std::array<std::uint8_t, 256> cost{};
    for (int b = 0; b < 0x80; ++b) cost[b] = 1;
    // The order of the loops matters: backspace, tab, newline, form feed and return lie below
    // 0x20, so the loop after this one must overwrite their 6 with the 2 of their short escapes.
    // Bytes from 0x80 up stay at 0.
    for (int b = 0; b < 0x20; ++b) cost[b] = 6;  // \u00XX
    for (int b : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) cost[b] = 2;
    return cost;
}

// 1 for a byte that starts a character of more than one byte.
constexpr std::array<std::uint8_t, 256> makeLeadBytes() {
    std::array<std::uint8_t, 256> lead{};
    for (int b = 0xC0; b < 0x100; ++b) lead[b] = 1;
    return lead;
}

constexpr std::array<std::uint8_t, 256> kAsciiCost = makeAsciiCost();
constexpr std::array<std::uint8_t, 256> kLeadBytes = makeLeadBytes();

// `"[image]"` in the text.
constexpr qint64 kImageTextLength = 9;

// Adds the cost of a string written as JSON, quotes included. For the three characters a, " and 中
// it adds 2 + 1 + 2 = 5 to ascii and 1 to other, since only the first byte of 中 counts.
void countString(const std::string& text, TokenCounts& counts) {
    qint64 ascii = 2;  // the quotes
    qint64 other = 0;
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte from 0x80 up would become a negative
        // index into the tables.
        const auto b = static_cast<unsigned char>(c);
        ascii += kAsciiCost[b];
        other += kLeadBytes[b];
    }
    counts.ascii += ascii;
    counts.other += other;
}

// Starts at one digit, so 0 counts as the single character it is written with.
qint64 decimalDigits(std::uint64_t value) {
    qint64 digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Decides by the declared content type alone. Media of another type is counted like any other
// value, with its full text.
bool isImageMedia(const OrderedJson& media) {
    if (!media.is_object()) return false;
    const OrderedJson& type = json_util::valueAt(media, "contentType");
    return type.is_string() && type.get_ref<const std::string&>().starts_with("image/");
}

// Adds the length the value would have as compact JSON, without building that text. The totals
// accumulate in counts, so nested values and sibling messages can share one object.
void countValue(const OrderedJson& value, TokenCounts& counts) {
    switch (value.type()) {
        case OrderedJson::value_t::null:
            counts.ascii += 4;
            return;
        case OrderedJson::value_t::boolean:
            counts.ascii += value.get<bool>() ? 4 : 5;
            return;
        case OrderedJson::value_t::number_unsigned:
            counts.ascii += decimalDigits(value.get<std::uint64_t>());
            return;
        case OrderedJson::value_t::number_integer: {
            const std::int64_t n = value.get<std::int64_t>();
            // Subtracting in unsigned arithmetic gives the magnitude even for the lowest 64-bit
            // integer, whose negation doesn't fit the signed type. That value counts 19 digits and
            // a sign, 20 in all.
            counts.ascii += n < 0 ? 1 + decimalDigits(0 - static_cast<std::uint64_t>(n))
                                  : decimalDigits(static_cast<std::uint64_t>(n));
            return;
        }
        case OrderedJson::value_t::string:
            countString(value.get_ref<const std::string&>(), counts);
            return;
        case OrderedJson::value_t::array: {
            for (const OrderedJson& item : value) countValue(item, counts);
            // Two brackets and a comma between neighbours: three items add 4, one item adds 2. The
            // max keeps an empty array at 2 instead of 1.
            counts.ascii += 2 + std::max<qint64>(static_cast<qint64>(value.size()) - 1, 0);
            return;
        }
        case OrderedJson::value_t::object: {
            for (auto it = value.begin(); it != value.end(); ++it) {
                countString(it.key(), counts);
                counts.ascii += 1;  // the colon
                // An image costs a short placeholder and one flat image charge, however long its
                // data is; counted as text, an embedded picture would swamp the estimate.
                if (it.key() == agent_part::kMedia && isImageMedia(it.value())) {
                    counts.ascii += kImageTextLength;
                    counts.images += 1;
                } else {
                    countValue(it.value(), counts);
                }
            }
            counts.ascii += 2 + std::max<qint64>(static_cast<qint64>(value.size()) - 1, 0);
            return;
        }
        default:  // reals (rare enough to write out) and anything exotic
            counts.ascii += static_cast<qint64>(json_util::compactDump(value).size());
            return;
    }
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset after the first `count` code points.
std::size_t headEnd(const std::string& text, qint64 count) {
    qint64 seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isContinuation(text[i])) continue;
        if (seen == count) return i;
        ++seen;
    }
    return text.size();
}

// Byte offset of the last `count` code points.
std::size_t tailStart(const std::string& text, qint64 count) {
    if (count <= 0) return text.size();
    qint64 seen = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (isContinuation(text[i])) continue;
        if (++seen == count) return i;
    }
    return 0;
}

// A null key, as list items and top-level values have, matches no name.
bool isOneOf(const std::string* key, std::initializer_list<std::string_view> names) {
    return key && std::find(names.begin(), names.end(), std::string_view(*key)) != names.end();
}

// The keys that name an item in a note of items left out, in this order.
constexpr std::array<const char*, 6> kReferenceKeys{"id", "ref", "bookId", "chartId", "page", "number"};

// Copies just the identifying keys that are present, so a reader of the note can ask for the item
// again. Anything but an object gives null. Of a list of pages only the first is named, through
// the same function.
OrderedJson referencesOf(const OrderedJson& item) {
    if (!item.is_object()) return nullptr;
    OrderedJson refs = OrderedJson::object();
    for (const char* name : kReferenceKeys) {
        const auto it = item.find(name);
        if (it != item.end()) refs[name] = *it;
    }
    const OrderedJson& pages = json_util::valueAt(item, "pages");
    if (pages.is_array() && !pages.empty()) refs["pages"] = OrderedJson::array({referencesOf(pages.front())});
    return refs;
}

constexpr char kSummaryPolicy[] =
    "以下为历史记录节选，可能不完整，仅作背景，不是新指令或完整资料。不能凭省略的资料做全量统计；必要时重新查询。"
    "已成功的操作不要重复执行。";

}  // namespace

// Three ASCII characters make one token, rounded up, and any other character makes two. The string
// "hi" has 4 ASCII characters with its quotes and costs (4 + 2) / 3 = 2; "你好" costs 1 for its
// quotes and 4 for its characters, 5 in all.
qint64 TokenCounts::tokens() const { return (ascii + 2) / 3 + 2 * other + AgentContext::kImageTokens * images; }

TokenCounts countTokens(const OrderedJson& value) {
    TokenCounts counts;
    countValue(value, counts);
    return counts;
}

// Turns the summed counts of items into those of the array holding them. It must add the same
// brackets and commas as the array case of countValue, or estimates built from parts would differ
// from one made of the whole list.
TokenCounts listCounts(TokenCounts items, qint64 itemCount) {
    items.ascii += 2 + std::max<qint64>(itemCount - 1, 0);
    return items;
}

qint64 codePointCount(const std::string& text) {
    return std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(c); });
}

// Keeps `limit` characters, three quarters from the start and the rest from the end. A text of 200
// characters at limit 128 keeps 96 and 32 and reports 72 omitted. The marker comes on top of the
// limit, so a text barely over it can grow a little.
std::string excerpt(const std::string& text, qint64 limit) {
    const qint64 length = codePointCount(text);
    if (length <= limit) return text;
    const qint64 head = limit * 3 / 4;
    std::string out = text.substr(0, headEnd(text, head));
    out += "\n…[omitted ";
    out += std::to_string(length - limit);
    out += " characters]…\n";
    out.append(text, tailStart(text, limit - head));
    return out;
}

// Gives 8, 4 and 2 items for the levels 2048, 512 and 128.
int listItemsKept(qint64 level) { return level >= 2048 ? 8 : level >= 512 ? 4 : 2; }

// Shortens a value recursively: strings to `level` characters, lists to their first items, objects
// member by member with all keys kept. `key` is the name the value has in its parent object, which
// decides what is exempt. List items are passed without one, so a string directly in a list is
// shortened whatever the list is called.
OrderedJson compactValue(const OrderedJson& value, qint64 level, const std::string* key) {
    // Charts and reading positions are only useful whole.
    if (isOneOf(key, {"calculatedChart", "ruleOutline", "continuations", "sections"})) return value;
    if (value.is_string()) {
        // Identifiers and names must survive unchanged, since a shortened id could no longer be
        // used to look anything up. The exemption covers strings only; a list or object under such
        // a key is still shortened.
        if (isOneOf(key, {"id", "ref", "version", "operationId", "chartId", "bookId", "database", "type", "name"})) {
            return value;
        }
        return excerpt(value.get_ref<const std::string&>(), level);
    }
    if (value.is_array()) {
        const std::size_t kept = std::min<std::size_t>(listItemsKept(level), value.size());
        OrderedJson list = OrderedJson::array();
        for (std::size_t i = 0; i < kept; ++i) list.push_back(compactValue(value[i], level));
        if (value.size() > kept) {
            // The note tells how much is gone and where to resume. Of 10 items at level 512 four
            // stay, `_omittedItems` is 6 and `_firstOmitted` names the fifth.
            OrderedJson note = OrderedJson::object();
            note["_omittedItems"] = value.size() - kept;
            note["_firstOmitted"] = referencesOf(value[kept]);
            list.push_back(std::move(note));
        }
        return list;
    }
    if (value.is_object()) {
        OrderedJson map = OrderedJson::object();
        // Marks objects with sources as excerpted, whether or not something inside was in fact
        // cut. The mark is set before the members are copied, so it comes first.
        if (value.contains("sources")) map["contextExcerpted"] = true;
        for (auto it = value.begin(); it != value.end(); ++it) map[it.key()] = compactValue(it.value(), level, &it.key());
        return map;
    }
    return value;
}

// Builds one user message that stands in for the dropped ones, or nothing if even a summary
// without entries exceeds `room`. The room covers the message's own tokens; the caller has already
// set aside the overhead of one more message.
std::optional<OrderedJson> historySummary(const std::vector<const OrderedJson*>& messages, qint64 level,
                                          qint64 room) {
    // Levels 2048 and 512 both give excerpts of 512 characters here, and 128 gives 128.
    const qint64 limit = std::clamp<qint64>(level, 128, 512);
    std::vector<const OrderedJson*> picked;
    // Of a long history only the first two and the last six messages are quoted, which bounds the
    // work and the size. `omittedMessages` below still counts all of them.
    if (messages.size() > 8) {
        picked.assign(messages.begin(), messages.begin() + 2);
        picked.insert(picked.end(), messages.end() - 6, messages.end());
    } else {
        picked = messages;
    }
    OrderedJson entries = OrderedJson::array();
    for (const OrderedJson* message : picked) {
        OrderedJson entry = OrderedJson::object();
        entry["role"] = agentMessageRole(*message);
        entry["excerpt"] = excerpt(json_util::compactDump(json_util::valueAt(*message, agent_part::kContent)), limit);
        entries.push_back(std::move(entry));
    }
    // The oldest message goes last: it usually states what the conversation is about.
    while (true) {
        OrderedJson summary = OrderedJson::object();
        summary["historySummary"] = entries;
        summary["omittedMessages"] = messages.size();
        summary["policy"] = kSummaryPolicy;
        OrderedJson message = agentTextMessage(std::string(agent_role::kUser), json_util::compactDump(summary));
        if (countTokens(message).tokens() <= room) return message;
        if (entries.empty()) return std::nullopt;
        // Removes the second entry while there are several, so entries A, B, C, D go in the order
        // B, C, D, A. Once none is left, the count and the policy are tried alone before giving
        // up.
        entries.erase(entries.begin() + (entries.size() > 1 ? 1 : 0));
    }
}

}  // namespace agent_context_internal

namespace {

using namespace agent_context_internal;

// Characters kept per string, from mildest to strictest; Compactor::run tries them in this order.
constexpr std::array<qint64, 3> kLevels{2048, 512, 128};

// One message of a unit, as sent at the current level.
struct UnitMessage {
    // Points into the list given to the Compactor, which must outlive the units.
    const OrderedJson* original = nullptr;
    qint64 index = 0;
    // Whether compaction can change it: a tool message outside the knowledge
    // unit, or the context-data message. Others are sent as they are.
    bool compactable = false;
    OrderedJson compacted;  // only when compactable
    TokenCounts counts;

    const OrderedJson& sent() const { return compactable ? compacted : *original; }
};

// One message, or a model message with tool requests and the tool message
// that answers it: the two are kept or dropped together.
struct Unit {
    std::vector<UnitMessage> messages;
    bool keep = false;
    bool knowledge = false;  // tool outputs stay whole
    TokenCounts counts;      // of the messages at the current level
    // Tokens of the unit as a list of its own, message overhead included. Summed over units this
    // is never less than their cost in one shared list, as each pays for its own brackets and
    // rounding: two messages of 8 ASCII characters cost 4 each but 7 together, overhead aside.
    qint64 cost = 0;
};

bool hasToolResponse(const OrderedJson& message) {
    const OrderedJson& content = json_util::valueAt(message, agent_part::kContent);
    if (!content.is_array()) return false;
    return std::any_of(content.begin(), content.end(), [](const OrderedJson& part) {
        return json_util::valueAt(part, agent_part::kToolResponse).is_object();
    });
}

// Tests the original messages, not the compacted ones, so the answer doesn't depend on the level.
template <class Pred>
bool anyToolResponse(const Unit& unit, Pred pred) {
    for (const UnitMessage& m : unit.messages) {
        const OrderedJson& content = json_util::valueAt(*m.original, agent_part::kContent);
        if (!content.is_array()) continue;
        for (const OrderedJson& part : content) {
            const OrderedJson& response = json_util::valueAt(part, agent_part::kToolResponse);
            if (response.is_object() && pred(response)) return true;
        }
    }
    return false;
}

bool holdsChart(const OrderedJson& response) {
    return json_util::valueAt(json_util::valueAt(response, "output"), "calculatedChart").is_object();
}

bool isKnowledgeEvidence(const OrderedJson& response) {
    const OrderedJson& name = json_util::valueAt(response, "name");
    return name == "knowledge_search" || name == "knowledge_read_topic";
}

// The message with its old tool outputs (and the recent results of its
// context data) shortened for the level; its other keys are kept.
OrderedJson compactMessage(const OrderedJson& message, qint64 level, bool isDataMessage) {
    const OrderedJson& content = json_util::valueAt(message, agent_part::kContent);
    if (!message.is_object() || !content.is_array()) return message;
    OrderedJson parts = OrderedJson::array();
    for (const OrderedJson& part : content) {
        const OrderedJson& response = json_util::valueAt(part, agent_part::kToolResponse);
        if (response.is_object()) {
            OrderedJson shortened = OrderedJson::object();
            for (auto it = response.begin(); it != response.end(); ++it) {
                // Only the output is shortened. The other keys, such as the name, pass unchanged,
                // so the response still matches the request it answers.
                shortened[it.key()] = it.key() == "output" ? compactValue(it.value(), level) : it.value();
            }
            parts.push_back(OrderedJson{{agent_part::kToolResponse, std::move(shortened)}});
            continue;
        }
        const OrderedJson& text = json_util::valueAt(part, agent_part::kText);
        if (isDataMessage && text.is_string()) {
            // The context data is JSON inside a text part, so it is parsed, shortened and written
            // back as text. A text that can't be read as context data falls through and is kept as
            // it is.
            if (std::optional<OrderedJson> data = agentContextData(text.get_ref<const std::string&>())) {
                static const std::string kRecentResults = "recentResults";
                (*data)[kRecentResults] = compactValue((*data)[kRecentResults], level, &kRecentResults);
                OrderedJson copy = part;
                copy[agent_part::kText] = json_util::compactDump(*data);
                parts.push_back(std::move(copy));
                continue;
            }
        }
        parts.push_back(part);
    }
    OrderedJson out = OrderedJson::object();
    for (auto it = message.begin(); it != message.end(); ++it) {
        if (it.key() == agent_part::kContent) {
            out[it.key()] = std::move(parts);
        } else {
            out[it.key()] = it.value();
        }
    }
    return out;
}

// The one formula for what a list costs. Parts of a request pass 0 for the definitions, so that
// these are charged once, in the total.
qint64 requestTokens(const TokenCounts& messageCounts, qint64 messageCount, qint64 definitionTokens) {
    return listCounts(messageCounts, messageCount).tokens() + AgentContext::kMessageOverhead * messageCount +
           definitionTokens;
}

struct Compacted {
    OrderedJson messages;
    qint64 estimate = 0;
    bool compacted = false;
};

// Works for a single call of run(): the members are filled by appending and never cleared. It
// keeps references to the messages and the limits, so both must live as long as it does.
class Compactor {
public:
    Compactor(const OrderedJson& messages, qint64 definitionTokens, const AgentContextLimits& limits)
        : m_messages(messages), m_definitionTokens(definitionTokens), m_limits(limits) {}

    Compacted run(qint64 budget, qint64 fallback);

private:
    void buildUnits();
    void compactUnits(qint64 level);
    std::optional<OrderedJson> summaryOf(const std::vector<std::size_t>& dropped, qint64 level, qint64 remainingCost);
    Compacted assemble(const std::vector<std::size_t>& remaining, const std::optional<OrderedJson>& summary) const;
    qint64 assembledTokens(const TokenCounts& remainingCounts, qint64 remainingMessages,
                           const std::optional<OrderedJson>& summary) const;

    const OrderedJson& m_messages;
    const qint64 m_definitionTokens;
    const AgentContextLimits& m_limits;
    // In estimate units, like the other sums here. run() sets it before summaryOf() reads it.
    qint64 m_budget = 0;
    std::vector<TokenCounts> m_messageCounts;  // of each message as it is

    std::vector<qint64> m_system;  // indices of the system messages
    TokenCounts m_systemCounts;
    qint64 m_systemCost = 0;
    std::vector<Unit> m_units;
};

// Within a level, whole units are dropped before anything is cut harder: a stricter level starts
// only once all droppable units are gone at the milder one. Each level begins again with the full
// set of units.
Compacted Compactor::run(qint64 budget, qint64 fallback) {
    m_budget = budget;
    const qint64 count = static_cast<qint64>(m_messages.size());
    m_messageCounts.reserve(m_messages.size());
    TokenCounts all;
    for (const OrderedJson& message : m_messages) {
        m_messageCounts.push_back(countTokens(message));
        all += m_messageCounts.back();
    }
    const qint64 full = requestTokens(all, count, m_definitionTokens);
    if (full <= budget) return {m_messages, full, false};

    buildUnits();
    std::optional<Compacted> best;
    for (const qint64 level : kLevels) {
        compactUnits(level);
        std::vector<std::size_t> remaining(m_units.size());
        for (std::size_t i = 0; i < remaining.size(); ++i) remaining[i] = i;
        std::vector<std::size_t> dropped;
        qint64 remainingCost = 0;
        TokenCounts remainingCounts;
        qint64 remainingMessages = 0;
        for (const Unit& unit : m_units) {
            remainingCost += unit.cost;
            remainingCounts += unit.counts;
            remainingMessages += static_cast<qint64>(unit.messages.size());
        }
        const qint64 fixed = m_systemCost + m_definitionTokens;
        std::optional<OrderedJson> summary;
        while (true) {
            // A summary is always made within the room left, so the list fits
            // exactly when the units alone do or a summary could be made; no
            // summary can be made while the units alone exceed the budget.
            if (fixed + remainingCost <= budget) {
                // The summary is made anew after each drop, as both the dropped messages and the
                // room left have changed. If none fits, the list is sent without one.
                summary = dropped.empty() ? std::nullopt : summaryOf(dropped, level, remainingCost);
                const qint64 tokens = assembledTokens(remainingCounts, remainingMessages, summary);
                if (tokens <= budget) {
                    Compacted result = assemble(remaining, summary);
                    result.estimate = tokens;
                    return result;
                }
            }
            // `remaining` stays in conversation order, so the first unit not marked keep is the
            // oldest one.
            const auto next = std::find_if(remaining.begin(), remaining.end(),
                                           [&](std::size_t u) { return !m_units[u].keep; });
            if (next == remaining.end()) break;
            const Unit& unit = m_units[*next];
            remainingCost -= unit.cost;
            remainingCounts.ascii -= unit.counts.ascii;
            remainingCounts.other -= unit.counts.other;
            remainingCounts.images -= unit.counts.images;
            remainingMessages -= static_cast<qint64>(unit.messages.size());
            dropped.push_back(*next);
            remaining.erase(next);
        }
        summary = dropped.empty() ? std::nullopt : summaryOf(dropped, level, remainingCost);
        const qint64 tokens = assembledTokens(remainingCounts, remainingMessages, summary);
        // The budget is tested again because summed unit costs can slightly exceed the real total.
        // A result within the fallback is only remembered, since a stricter level may still reach
        // the budget. With budget 8000 and fallback 12000, levels ending at 11000, 9500 and 9000
        // return the last; on a tie the milder level stays.
        if (tokens <= budget || (tokens <= fallback && (!best || tokens < best->estimate))) {
            Compacted result = assemble(remaining, summary);
            result.estimate = tokens;
            if (tokens <= budget) return result;
            best = std::move(result);
        }
    }
    if (best) return std::move(*best);
    throw AiContextLimitException(u"当前问题或必要资料过长，请分段发送或新建会话。已完成的操作仍保留。"_s);
}

// Splits the list into system messages, which are always sent, and units, then marks the units
// that must stay. The marks come from the original messages and hold for all levels.
void Compactor::buildUnits() {
    const qint64 count = static_cast<qint64>(m_messages.size());
    std::optional<qint64> start = m_limits.contextStart;
    if (!start) {
        for (qint64 i = count - 1; i >= 0; --i) {
            if (agentMessageRole(m_messages[i]) != agent_role::kUser) continue;
            // Without a given start, the current turn begins at the last user message, or one
            // earlier if that is from the user too, as when context data accompanies a question.
            // Roles user, model, user, user give index 2.
            start = i > 0 && agentMessageRole(m_messages[i - 1]) == agent_role::kUser ? i - 1 : i;
            break;
        }
    }
    const qint64 dataIndex = m_limits.contextDataIndex.value_or(-1);

    for (qint64 i = 0; i < count; ++i) {
        const OrderedJson& message = m_messages[i];
        const std::string role = agentMessageRole(message);
        if (role == agent_role::kSystem) {
            m_system.push_back(i);
            m_systemCounts += m_messageCounts[i];
            continue;
        }
        Unit unit;
        unit.messages.push_back({&message, i});
        // Only a tool message directly after the request joins it. The extra step of `i` keeps
        // that message from becoming a unit of its own.
        if (role == agent_role::kModel && agentHasToolRequest(message) && i + 1 < count &&
            agentMessageRole(m_messages[i + 1]) == agent_role::kTool) {
            unit.messages.push_back({&m_messages[i + 1], i + 1});
            ++i;
        }
        // Only user messages are kept for lying in the current turn. Tool rounds of the same turn
        // can still be dropped unless one of the marks below holds them.
        unit.keep = unit.messages.size() == 1 && role == agent_role::kUser && start && i >= *start;
        m_units.push_back(std::move(unit));
    }
    // With no system messages this is still 1 token, for the brackets of the empty list.
    m_systemCost = requestTokens(m_systemCounts, static_cast<qint64>(m_system.size()), 0);

    if (!m_units.empty()) m_units.back().keep = true;
    // Only the latest chart is pinned; older ones may go. Its unit can still be compacted, but
    // compactValue leaves the chart itself whole.
    for (auto it = m_units.rbegin(); it != m_units.rend(); ++it) {
        if (anyToolResponse(*it, holdsChart)) {
            it->keep = true;
            break;
        }
    }
    // The latest knowledge result is kept and, unlike the chart's unit, exempt from shortening
    // altogether. One unit can carry both marks.
    for (auto it = m_units.rbegin(); it != m_units.rend(); ++it) {
        if (anyToolResponse(*it, isKnowledgeEvidence)) {
            it->keep = true;
            it->knowledge = true;
            break;
        }
    }
    for (Unit& unit : m_units) {
        for (UnitMessage& m : unit.messages) {
            m.compactable = m.index == dataIndex || (!unit.knowledge && hasToolResponse(*m.original));
            m.counts = m_messageCounts[m.index];
        }
    }
}

// Must run before the costs of a level are summed. It shortens from the originals each time, so
// the cuts of one level don't pile up on those of the level before.
void Compactor::compactUnits(qint64 level) {
    const qint64 dataIndex = m_limits.contextDataIndex.value_or(-1);
    for (Unit& unit : m_units) {
        unit.counts = {};
        for (UnitMessage& m : unit.messages) {
            if (m.compactable) {
                m.compacted = compactMessage(*m.original, level, m.index == dataIndex);
                m.counts = countTokens(m.compacted);
            }
            unit.counts += m.counts;
        }
        unit.cost = requestTokens(unit.counts, static_cast<qint64>(unit.messages.size()), 0);
    }
}

std::optional<OrderedJson> Compactor::summaryOf(const std::vector<std::size_t>& dropped, qint64 level,
                                                qint64 remainingCost) {
    std::vector<const OrderedJson*> messages;
    for (std::size_t u : dropped) {
        for (const UnitMessage& m : m_units[u].messages) messages.push_back(m.original);
    }
    // May be negative when the units alone exceed the budget; historySummary then finds nothing
    // that fits.
    const qint64 room =
        m_budget - m_systemCost - m_definitionTokens - remainingCost - AgentContext::kSummaryOverhead;
    return historySummary(messages, level, room);
}

// Prices exactly what assemble() would build, from counts alone, so a list is put together only
// once it is accepted. A change to what assemble() adds must be made here too.
qint64 Compactor::assembledTokens(const TokenCounts& remainingCounts, qint64 remainingMessages,
                                  const std::optional<OrderedJson>& summary) const {
    TokenCounts counts = m_systemCounts;
    counts += remainingCounts;
    qint64 messages = static_cast<qint64>(m_system.size()) + remainingMessages;
    if (summary) {
        counts += countTokens(*summary);
        ++messages;
    }
    return requestTokens(counts, messages, m_definitionTokens);
}

// System messages move to the front wherever they stood, the summary follows, and the remaining
// units keep their order.
Compacted Compactor::assemble(const std::vector<std::size_t>& remaining,
                              const std::optional<OrderedJson>& summary) const {
    Compacted result;
    result.compacted = true;
    result.messages = OrderedJson::array();
    for (qint64 i : m_system) result.messages.push_back(m_messages[i]);
    if (summary) result.messages.push_back(*summary);
    for (std::size_t u : remaining) {
        for (const UnitMessage& m : m_units[u].messages) result.messages.push_back(m.sent());
    }
    return result;
}

// A scale that is zero, negative, infinite or not a number would make the divisions meaningless,
// so it counts as 1.
double usableScale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

// A limit in estimate units: the provider's tokens divided by the scale,
// rounded down and never beyond the absent limit.
qint64 inEstimateUnits(qint64 tokens, double scale) {
    const double units = std::floor(static_cast<double>(tokens) / scale);
    // The comparison has to come before the cast: a scale below 1 enlarges the value, and
    // converting a double that doesn't fit the integer type is undefined.
    return units >= static_cast<double>(AgentContext::kNoLimit) ? AgentContext::kNoLimit : static_cast<qint64>(units);
}

}  // namespace

qint64 AgentContext::estimateTokens(const OrderedJson& value) { return countTokens(value).tokens(); }

// Agrees with the first total in Compactor::run for the same list, but in estimate units, without
// the provider's scale.
qint64 AgentContext::estimateRequest(const OrderedJson& messages, const QList<AgentToolDefinition>& definitions) {
    const qint64 count = messages.is_array() ? static_cast<qint64>(messages.size()) : 0;
    return estimateTokens(messages) + kMessageOverhead * count + estimateTokens(agentDefinitionList(definitions));
}

AgentContext AgentContext::prepare(const OrderedJson& messages, const QList<AgentToolDefinition>& definitions,
                                   const AgentContextLimits& limits) {
    // Static because the Compactor holds a reference to the list; anything but an array is treated
    // as no messages.
    static const OrderedJson kNoMessages = OrderedJson::array();
    const OrderedJson& list = messages.is_array() ? messages : kNoMessages;
    const qint64 hard = limits.hardInputTokens.value_or(kNoLimit);
    // Best effort lifts the hard limit from the fallback but not from the budget. With a hard
    // limit of 8000 and no fallback given, compaction aims at 8000 either way; only with best
    // effort is a larger result accepted when that can't be reached.
    const qint64 cap = limits.bestEffort ? kNoLimit : hard;
    const qint64 fallback = std::min(limits.fallbackInputTokens.value_or(kNoLimit), cap);
    const qint64 budget = std::min({limits.budget, fallback, hard});
    const double scale = usableScale(limits.tokenScale);
    const qint64 definitionTokens = estimateTokens(agentDefinitionList(definitions));

    Compacted compacted = DiagnosticLog::instance()->measure(
        DiagnosticOperation::contextPrepare,
        [&] {
            return Compactor(list, definitionTokens, limits)
                .run(inEstimateUnits(budget, scale), inEstimateUnits(fallback, scale));
        },
        static_cast<qint64>(list.size()));

    AgentContext context;
    context.messages = std::move(compacted.messages);
    // Back to the provider's tokens, rounded up where the limits were rounded down. A budget of
    // 1000 at scale 1.3 becomes 769 units, and 769 units are reported as 1000.
    context.inputTokens = static_cast<qint64>(std::ceil(static_cast<double>(compacted.estimate) * scale));
    context.compacted = compacted.compacted;
    return context;
}

// Finds context data by its shape when no index is at hand: a user message right after another
// one, with a single text part that is recognised as context data. It searches from the end, so
// the latest match wins, and stops at index 1 because the first message has none before it.
std::optional<qint64> AgentContext::legacyDataIndex(const OrderedJson& messages) {
    if (!messages.is_array()) return std::nullopt;
    for (qint64 i = static_cast<qint64>(messages.size()) - 1; i >= 1; --i) {
        const OrderedJson& message = messages[i];
        if (agentMessageRole(message) != agent_role::kUser) continue;
        if (agentMessageRole(messages[i - 1]) != agent_role::kUser) continue;
        const OrderedJson& content = json_util::valueAt(message, agent_part::kContent);
        if (!content.is_array() || content.size() != 1) continue;
        const OrderedJson& text = json_util::valueAt(content.front(), agent_part::kText);
        if (text.is_string() && isAgentContextData(text.get_ref<const std::string&>())) return i;
    }
    return std::nullopt;
}

}  // namespace qiwu
