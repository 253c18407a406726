// What a tag of a saved case is, wherever one is made: the case panels' tag
// input, the case store (every change of a case, the assistant's included),
// the assistant's unsaved charts and the sync's reading of a backend record.
// A tag never holds ' ', ',', '，' or '　': the backend carries a case's tags
// joined with ',' and the panels end a tag at each of the four, so a tag that
// held one would be one tag here and several on another device. Text that
// holds them is the several tags between them.
//
// Thread: any; pure functions.
#pragma once

#include <QStringList>
#include <QStringView>

namespace qiwu::case_tags {

// Whether `c` separates tags: ' ', ',', and what a Chinese input method
// types for them, '，' and the full-width blank '　'.
bool isSeparator(QChar c);

// The tags `texts` hold: each text cut at every separator, the pieces
// without white space at their ends, empty ones and repeats dropped (the
// first kept), in order.
QStringList clean(const QStringList& texts);
QStringList clean(QStringView text);

}  // namespace qiwu::case_tags
