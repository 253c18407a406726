/*
 * Trims or strips text by testing each UTF-16 code unit with isSpace.
 */
#include "utils/script_space.h"

namespace qiwu::script_space {

QString trimmed(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text[begin].unicode())) ++begin;
    while (end > begin && isSpace(text[end - 1].unicode())) --end;
    // For text that is all white space, begin has reached end, so the slice is empty.
    return text.sliced(begin, end - begin).toString();
}

QString removed(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        if (!isSpace(ch.unicode())) out.append(ch);
    }
    return out;
}

}  // namespace qiwu::script_space
