// Case notes for the benches: a 断语 of the given length in paragraphs of
// Chinese sentences, as a user who writes at length keeps them.
#pragma once

#include <QString>

namespace qiwu::bench {

// Requires: chars >= 0. Exactly `chars` UTF-16 units, a line break after
// every 150 to 400 of them.
inline QString longNotes(qsizetype chars) {
    using namespace Qt::Literals::StringLiterals;
    const QString sentences =
        u"日主丙火生于辰月，火气渐进，得寅木生扶，身不为弱。庚金透干，财星有力，"
        u"利于经营求财。乙木在时，印星护身，晚年得子女之助。流年逢冲，宜守不宜攻，"
        u"秋后方有转机。卦中官鬼持世，问事多阻，应期在申酉之月。"_s;
    QString notes;
    notes.reserve(chars);
    qsizetype paragraph = 0;
    qsizetype next = 0;
    while (notes.size() < chars) {
        if (paragraph >= 150 + (notes.size() * 7) % 251) {
            notes += u'\n';
            paragraph = 0;
            continue;
        }
        notes += sentences.at(next);
        next = (next + 1) % sentences.size();
        ++paragraph;
    }
    return notes;
}

}  // namespace qiwu::bench
