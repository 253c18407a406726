// White space as script patterns and script string functions know it: the
// characters of the pattern class \s (U+0009–U+000D, U+0020, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF). Qt's own
// notion differs (it counts U+0085 and not U+FEFF), so rules written for
// script text trim and strip with these instead.
//
// Thread: any; all functions are pure.
#pragma once

#include <QString>
#include <QStringView>

namespace qiwu::script_space {

// Every member is in the Basic Multilingual Plane, so a text can be tested
// one code unit at a time.
constexpr bool isSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The text without white space at either end.
QString trimmed(QStringView text);

// The text with every white space character removed.
QString removed(QStringView text);

}  // namespace qiwu::script_space
