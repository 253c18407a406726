/*
 * Tests one UTF-16 unit at a time and builds trimming and searching on that test.
 */
#include "utils/white_space.h"

#include <algorithm>

namespace qiwu::white_space {

bool isWhiteSpace(QChar c) {
    const char16_t u = c.unicode();
    if (u <= 0x20) return u == 0x20 || (u >= 0x09 && u <= 0x0d);
    switch (u) {
    case 0xa0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202f: case 0x205f: case 0x3000: case 0xfeff:
        return true;
    default:
        return u >= 0x2000 && u <= 0x200a;
    }
}

QString trimmed(QStringView text) {
    // U+0085 counts here only: a text of that character alone trims to empty, yet
    // containsWhiteSpace returns false for it.
    const auto trims = [](QChar c) { return c.unicode() == 0x85 || isWhiteSpace(c); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trims(text[begin])) ++begin;
    while (end > begin && trims(text[end - 1])) --end;
    // In an all-blank text `begin` reaches `end`, and the slice is empty.
    return text.sliced(begin, end - begin).toString();
}

bool containsWhiteSpace(QStringView text) {
    return std::any_of(text.begin(), text.end(), isWhiteSpace);
}

}  // namespace qiwu::white_space
