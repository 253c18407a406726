// White space in settings texts the user typed or pasted: `isWhiteSpace` is
// the white-space class of script regular expressions (ASCII blanks, tabs and
// line breaks, every Unicode space separator, U+2028, U+2029 and the
// byte-order mark), so a no-break or ideographic space counts like a blank;
// `trimmed` also drops U+0085 at the ends, as script runtimes trim.
//
// Thread: any; pure functions.
#pragma once

#include <QString>
#include <QStringView>

namespace qiwu::white_space {

bool isWhiteSpace(QChar c);

// The text without white space (or U+0085) at either end.
QString trimmed(QStringView text);

// True when any character of the text is white space.
bool containsWhiteSpace(QStringView text);

}  // namespace qiwu::white_space
