#include "service/backend/pb_listing.h"

#include <algorithm>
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

// Whether an offset of `offsets`, which ascend, lies in [begin, end). A
// search, not a walk: a page asks once per record and member, and a page
// with a half character in every record has as many offsets as records.
bool anyWithin(const std::vector<size_t>& offsets, size_t begin, size_t end) {
    const auto at = std::lower_bound(offsets.begin(), offsets.end(), begin);
    return at != offsets.end() && *at < end;
}

// A member's name; none when it does not read (a name that is no UTF-8).
// Requires: the key of a member of valid JSON text.
std::optional<std::string> listingKey(const std::string& text, ListingSpan key) {
    const json_util::ParsedJson parsed = json_util::parse(listingView(text, key));
    if (!parsed.ok() || !parsed.value.is_string()) return std::nullopt;
    return parsed.value.get<std::string>();
}

void noteField(QStringList& fields, const std::string& key) {
    const QString name = json_util::toQt(key);
    if (!fields.contains(name)) fields.push_back(name);
}

// One record, read whole when it can be, else member by member: a member
// too deep for a record is left out, and one whose text was mended is named.
PbListedRecord readListedRecord(const std::string& text, ListingSpan span, const std::vector<size_t>& mended) {
    const bool mendedHere = anyWithin(mended, span.begin, span.end);
    if (!mendedHere || text[span.begin] != '{') {
        json_util::ParsedJson whole = json_util::parse(listingView(text, span));
        if (whole.ok()) return {std::move(whole.value), {}, {}};
        if (text[span.begin] != '{') return {OrderedJson(), {}, {}};
    }
    PbListedRecord out{OrderedJson::object(), {}, {}};
    for (const ListingMember& m : listingMembers(text, span)) {
        const std::optional<std::string> name = listingKey(text, m.key);
        if (!name) {
            // Its name as far as it reads: no field the program reads.
            noteField(out.droppedFields, std::string(listingView(text, {m.key.begin + 1, m.key.end - 1})));
            continue;
        }
        const std::string& key = *name;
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

// One past the number that starts at `at`, by JSON's grammar alone (a sign,
// an integer part without leading zeros, a fraction, an exponent); npos when
// none starts there. How large it is is no matter here.
size_t listingNumberEnd(std::string_view text, size_t at) {
    const auto digitAt = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    const auto digitsFrom = [&](size_t i) {
        while (digitAt(i)) ++i;
        return i;
    };
    if (at < text.size() && text[at] == '-') ++at;
    if (!digitAt(at)) return std::string_view::npos;
    at = text[at] == '0' ? at + 1 : digitsFrom(at);
    if (at < text.size() && text[at] == '.') {
        if (!digitAt(at + 1)) return std::string_view::npos;
        at = digitsFrom(at + 1);
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (!digitAt(at)) return std::string_view::npos;
        at = digitsFrom(at);
    }
    return at;
}

// One past the string whose opening quote is at `at`, its escapes as JSON
// has them; npos when it does not end or an escape is none of them. Which
// characters it holds is no matter here.
size_t listingCheckedStringEnd(std::string_view text, size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '"') return at + 1;
        if (text[at] != '\\') continue;
        if (++at >= text.size()) break;
        const char e = text[at];
        if (e == 'u') {
            if (listingHexAt(text, at + 1) < 0) break;
            at += 4;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
            break;
        }
    }
    return std::string_view::npos;
}

// One past the scalar (string, number, true, false, null) that starts at
// `at`; npos when none does.
size_t listingScalarEnd(std::string_view text, size_t at) {
    if (at >= text.size()) return std::string_view::npos;
    if (text[at] == '"') return listingCheckedStringEnd(text, at);
    for (const std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
        if (text.substr(at, word.size()) == word) return at + word.size();
    }
    return listingNumberEnd(text, at);
}

// Whether `text` is one JSON value by JSON's grammar, with two things left
// to the reading of each value: the size of a number (JSON sets no bound, a
// double does, so 1e999 is JSON that no double holds) and the characters of
// a text. Such a text is what the functions above require: the bounds they
// find in it are exact, while a value that does not read stays the fault of
// that value alone. Walks without recursion.
bool isListingSyntax(std::string_view text) {
    constexpr size_t kNone = std::string_view::npos;
    std::vector<char> open;  // the brackets of the objects and arrays the walk is in
    // After '{' or ',' in an object: a member's name and ':'; the position
    // of its value, or kNone.
    const auto memberValue = [&](size_t at) -> size_t {
        if (at >= text.size() || text[at] != '"') return kNone;
        at = listingCheckedStringEnd(text, at);
        if (at == kNone) return kNone;
        at = skipListingSpace(text, at);
        if (at >= text.size() || text[at] != ':') return kNone;
        return skipListingSpace(text, at + 1);
    };
    size_t at = skipListingSpace(text, 0);
    for (;;) {
        // A value starts at `at`.
        if (at < text.size() && (text[at] == '{' || text[at] == '[')) {
            const char bracket = text[at];
            at = skipListingSpace(text, at + 1);
            if (at < text.size() && text[at] == (bracket == '{' ? '}' : ']')) {
                ++at;  // empty; the value ends here
            } else {
                open.push_back(bracket);
                if (bracket == '{' && (at = memberValue(at)) == kNone) return false;
                continue;
            }
        } else if ((at = listingScalarEnd(text, at)) == kNone) {
            return false;
        }
        // A value ended at `at`: its container goes on, or ends.
        for (;;) {
            at = skipListingSpace(text, at);
            if (open.empty()) return at == text.size();
            if (at >= text.size()) return false;
            if (text[at] == (open.back() == '{' ? '}' : ']')) {
                open.pop_back();
                ++at;
                continue;
            }
            if (text[at] != ',') return false;
            at = skipListingSpace(text, at + 1);
            if (open.back() == '{' && (at = memberValue(at)) == kNone) return false;
            break;
        }
    }
}

// The text with its halves of characters mended, and where they were; none
// when it is not JSON even so (but for numbers no double holds and texts
// that do not read: those cost only the values that hold them). Only then
// are the bounds found in it exact.
std::optional<std::string> mendedListingText(QByteArrayView body, std::vector<size_t>& mended) {
    std::string text(body.data(), size_t(body.size()));
    mended = replaceLoneSurrogates(text);
    if (!isListingSyntax(text)) return std::nullopt;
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
        const std::string key = listingKey(text, m.key).value_or(std::string());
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

std::optional<QString> idsAfterFilter(const QString& id) {
    const QByteArray utf8 = id.toUtf8();
    // Half a character would be written as another ("?"): the filter would
    // name an id the page never held.
    if (utf8.size() != 15 || QString::fromUtf8(utf8) != id) return std::nullopt;
    // Only what could end the quoted text: its quote, the escape that would
    // take the closing quote for text, and NUL, which PocketBase's filter
    // reads as the end of the whole filter. Anything else is text there, and
    // PocketBase compares it byte by byte as it sorts.
    if (utf8.contains('"') || utf8.contains('\\') || utf8.contains('\0')) return std::nullopt;
    return QStringLiteral("id>\"") + id + u'"';
}

}  // namespace qiwu
