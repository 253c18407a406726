/*
 * Cuts texts into tags in one pass, dropping blanks and repeats across the whole list. The
 * single-text overload wraps its text in a list, so both follow one path.
 */
#include "utils/case_tags.h"

#include "utils/white_space.h"

#include <QSet>

namespace qiwu::case_tags {

bool isSeparator(QChar c) { return c == u' ' || c == u',' || c == u'\uFF0C' || c == u'\u3000'; }

QStringList clean(const QStringList& texts) {
    QStringList tags;
    QSet<QString> seen;
    for (const QString& text : texts) {
        qsizetype start = 0;
        // i runs one past the last character, so the final piece is closed without a trailing
        // separator: "a,b" yields a at i = 1 and b at i = 3.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i < text.size() && !isSeparator(text[i])) continue;
            const QString piece = white_space::trimmed(QStringView(text).mid(start, i - start));
            start = i + 1;
            if (piece.isEmpty() || seen.contains(piece)) continue;
            seen.insert(piece);
            tags.append(piece);
        }
    }
    return tags;
}

QStringList clean(QStringView text) { return clean(QStringList{text.toString()}); }

}  // namespace qiwu::case_tags
