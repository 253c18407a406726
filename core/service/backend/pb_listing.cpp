#include "service/backend/pb_listing.h"

#include <string>
#include <string_view>
#include <vector>

namespace qiwu {

namespace {

// The bytes [begin, end) of one value of the answer's text.
struct ListingSpan {
    size_t begin = 0;
    size_t end = 0;
};

struct ListingMember {
    ListingSpan key;  // with its quotes
    ListingSpan value;
};

bool isListingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipListingSpace(std::string_view text, size_t at) {
    while (at < text.size() && isListingSpace(text[at])) ++at;
    return at;
}

// One past the closing quote of the string whose opening quote is at `at`.
size_t listingStringEnd(std::string_view text, size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return text.size();
}

// One past the value that starts at `at`. Requires: `text` is valid JSON.
// Counts brackets instead of descending, so any depth costs no stack.
size_t listingValueEnd(std::string_view text, size_t at) {
    if (at >= text.size()) return at;
    if (text[at] == '"') return listingStringEnd(text, at);
    if (text[at] != '{' && text[at] != '[') {
        while (at < text.size() && !isListingSpace(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']')
            ++at;
        return at;
    }
    size_t depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            at = listingStringEnd(text, at);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return at + 1;
        }
        ++at;
    }
    return at;
}

// The members of the object `object`. Requires: valid JSON text.
std::vector<ListingMember> listingMembers(std::string_view text, ListingSpan object) {
    std::vector<ListingMember> members;
    size_t at = skipListingSpace(text, object.begin + 1);
    while (at < object.end && text[at] == '"') {
        ListingMember m;
        m.key = {at, listingStringEnd(text, at)};
        at = skipListingSpace(text, skipListingSpace(text, m.key.end) + 1);  // past the ':'
        m.value = {at, listingValueEnd(text, at)};
        members.push_back(m);
        at = skipListingSpace(text, m.value.end);
        if (at < object.end && text[at] == ',') at = skipListingSpace(text, at + 1);
    }
    return members;
}

// The elements of the array `array`. Requires: valid JSON text.
std::vector<ListingSpan> listingElements(std::string_view text, ListingSpan array) {
    std::vector<ListingSpan> elements;
    size_t at = skipListingSpace(text, array.begin + 1);
    while (at < array.end && text[at] != ']') {
        const size_t end = listingValueEnd(text, at);
        elements.push_back({at, end});
        at = skipListingSpace(text, end);
        if (at < array.end && text[at] == ',') at = skipListingSpace(text, at + 1);
    }
    return elements;
}

// The four hexadecimal digits at `at` as a number, or -1.
int listingHexAt(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Writes "\ufffd" over every escape of half a UTF-16 character (a surrogate
// without its other half) inside the strings of `text`, which JSON readers
// refuse; the length stays, so every offset does. Returns where each such
// escape starts.
std::vector<size_t> replaceLoneSurrogates(std::string& text) {
    std::vector<size_t> replaced;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\') continue;
        if (i + 1 >= text.size() || text[i + 1] != 'u') {
            ++i;  // a one-character escape
            continue;
        }
        const int unit = listingHexAt(text, i + 2);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 8 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
            const int low = listingHexAt(text, i + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 11;  // a whole character in two escapes
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            text.replace(i + 2, 4, "fffd");
            replaced.push_back(i);
        }
        if (unit >= 0) i += 5;
    }
    return replaced;
}

std::string_view listingView(const std::string& text, ListingSpan span) {
    return std::string_view(text).substr(span.begin, span.end - span.begin);
}

bool anyWithin(const std::vector<size_t>& offsets, size_t begin, size_t end) {
    for (size_t at : offsets)
        if (at >= begin && at < end) return true;
    return false;
}

// A member's name. Requires: the key of a member of valid JSON text.
std::string listingKey(const std::string& text, ListingSpan key) {
    const json_util::ParsedJson parsed = json_util::parse(listingView(text, key));
    return parsed.value.is_string() ? parsed.value.get<std::string>() : std::string();
}

void noteField(QStringList& fields, const std::string& key) {
    const QString name = json_util::toQt(key);
    if (!fields.contains(name)) fields.push_back(name);
}

// One record, read whole when it can be, else member by member: a member
// too deep for a record is left out, and one whose text was mended is named.
PbListedRecord readListedRecord(const std::string& text, ListingSpan span, const std::vector<size_t>& mended) {
    json_util::ParsedJson whole = json_util::parse(listingView(text, span));
    const bool mendedHere = anyWithin(mended, span.begin, span.end);
    if (whole.ok() && !mendedHere) return {std::move(whole.value), {}, {}};
    if (text[span.begin] != '{') return {whole.ok() ? std::move(whole.value) : OrderedJson(), {}, {}};
    PbListedRecord out{OrderedJson::object(), {}, {}};
    for (const ListingMember& m : listingMembers(text, span)) {
        const std::string key = listingKey(text, m.key);
        json_util::ParsedJson value = json_util::parse(listingView(text, m.value));
        if (!value.ok() || json_util::nestsDeeperThan(value.value, json_util::kMaxJsonDepth - 1)) {
            out.record.erase(key);
            noteField(out.droppedFields, key);
            continue;
        }
        out.record[key] = std::move(value.value);
        if (anyWithin(mended, m.key.begin, m.value.end)) noteField(out.repairedFields, key);
    }
    return out;
}

qint64 listingPerPage(const OrderedJson& value) { return value.is_number_integer() ? value.get<qint64>() : 0; }

// The text with its halves of characters mended, and where they were; none
// when it is not JSON even so. Only then are the bounds found in it exact.
std::optional<std::string> mendedListingText(QByteArrayView body, std::vector<size_t>& mended) {
    std::string text(body.data(), size_t(body.size()));
    mended = replaceLoneSurrogates(text);
    if (!OrderedJson::accept(text)) return std::nullopt;
    return text;
}

}  // namespace

std::optional<PbListingPage> readListingPage(QByteArrayView body) {
    PbListingPage page;
    json_util::ParsedJson whole = json_util::parse(std::string_view(body.data(), size_t(body.size())));
    if (whole.ok()) {
        if (!whole.value.is_object()) return std::nullopt;
        const auto items = whole.value.find("items");
        if (items == whole.value.end() || !items->is_array()) return std::nullopt;
        page.perPage = listingPerPage(json_util::valueAt(whole.value, "perPage"));
        page.records.reserve(qsizetype(items->size()));
        for (OrderedJson& item : *items) page.records.push_back({std::move(item), {}, {}});
        return page;
    }

    // Read record by record.
    std::vector<size_t> mended;
    const std::optional<std::string> readable = mendedListingText(body, mended);
    if (!readable) return std::nullopt;
    const std::string& text = *readable;
    const size_t start = skipListingSpace(text, 0);
    if (start >= text.size() || text[start] != '{') return std::nullopt;
    std::optional<ListingSpan> items;
    for (const ListingMember& m : listingMembers(text, {start, listingValueEnd(text, start)})) {
        const std::string key = listingKey(text, m.key);
        if (key == "items") {
            items = m.value;
            continue;
        }
        // Only records are read in part: anything else that does not read
        // as it is, too deep above all, refuses the page.
        const json_util::ParsedJson value = json_util::parse(listingView(text, m.value));
        if (!value.ok()) return std::nullopt;
        if (key == "perPage") page.perPage = listingPerPage(value.value);
    }
    if (!items || text[items->begin] != '[') return std::nullopt;
    for (const ListingSpan& element : listingElements(text, *items))
        page.records.push_back(readListedRecord(text, element, mended));
    return page;
}

std::optional<PbListedRecord> readRecordAnswer(QByteArrayView body) {
    json_util::ParsedJson whole = json_util::parse(std::string_view(body.data(), size_t(body.size())));
    if (whole.ok()) return PbListedRecord{std::move(whole.value), {}, {}};
    std::vector<size_t> mended;
    const std::optional<std::string> text = mendedListingText(body, mended);
    if (!text) return std::nullopt;
    const size_t start = skipListingSpace(*text, 0);
    return readListedRecord(*text, {start, listingValueEnd(*text, start)}, mended);
}

}  // namespace qiwu
