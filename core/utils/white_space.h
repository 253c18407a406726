// White space as script runtimes and their regular expressions see it: the
// blanks, tabs and line breaks of ASCII plus every Unicode space separator,
// U+0085, U+2028, U+2029 and the byte-order mark. Settings texts typed or
// pasted by the user are trimmed and checked with it, so a no-break or
// ideographic space counts like a blank.
//
// Thread: any; pure functions.
#pragma once

#include <QString>
#include <QStringView>

namespace qiwu::white_space {

bool isWhiteSpace(QChar c);

// The text without white space at either end.
QString trimmed(QStringView text);

// True when any character of the text is white space.
bool containsWhiteSpace(QStringView text);

}  // namespace qiwu::white_space
