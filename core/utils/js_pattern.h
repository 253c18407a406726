// Regular expressions written in ECMAScript syntax, run on QRegularExpression.
// Every pattern literal of the program (request guards, knowledge search, task
// policy, tool groups) is written as a script engine reads it; this layer
// translates it once into the engine's own syntax so that each construct means
// what it means there, not what PCRE2's defaults make of it:
//   - \s is ECMAScript's white space and line terminators (U+3000, U+00A0,
//     U+FEFF, U+1680, U+2000–U+200A, U+2028/2029, U+202F, U+205F, and the ASCII
//     ones), not U+0085; \d, \w and \b are ASCII only;
//   - "." matches anything but \n, \r, U+2028 and U+2029 (everything with "s");
//   - "^" and "$" are the ends of the text, never "before a final line break"
//     (line ends too with "m");
//   - \uXXXX (a surrogate pair of them is one character), \u{...} with "u",
//     \xHH, \cX, \0, [^] and [] mean what they mean there;
//   - a back-reference to a group that has not taken part matches the empty
//     text, as there, instead of failing;
//   - look-ahead, look-behind, named groups, lazy quantifiers, flags "i"
//     (case-insensitive), "g" (global replace), "m", "s" and "u".
// Known limits: a look-behind must have a bounded length in each alternative;
// text is matched by code points (a character outside the BMP counts once);
// captures inside a repeated group keep their last value; "i" folds case as
// Unicode does (ſ matches s). None of the program's patterns relies on these.
//
// Thread: a JsPattern is compiled completely in its constructor and never
// changes afterwards; one instance may be used from any number of threads.
// Keep hot patterns in function-local statics so they are compiled once.
#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>
#include <functional>
#include <stdexcept>

namespace qiwu {

// A pattern that is not valid ECMAScript, uses an unknown flag, or uses a
// construct the engine cannot run. A programming error, never user input.
class JsPatternError : public std::invalid_argument {
public:
    explicit JsPatternError(const QString& message)
        : std::invalid_argument(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// One match. Offsets and lengths are UTF-16 code units of the searched text.
class JsMatch {
public:
    JsMatch() = default;

    bool hasMatch() const { return m_match.hasMatch(); }
    // The number of capture groups of the pattern (group 0 not counted).
    int groupCount() const { return m_groupCount; }

    // Whether the group took part in the match.
    bool hasCaptured(int group) const;
    bool hasCaptured(QStringView name) const;
    // The group's text; a null QString when it did not take part.
    QString captured(int group = 0) const;
    QString captured(QStringView name) const;
    // Start and end of the group; -1 when it did not take part.
    qsizetype start(int group = 0) const;
    qsizetype end(int group = 0) const;
    qsizetype length(int group = 0) const;

private:
    friend class JsPattern;
    JsMatch(QRegularExpressionMatch match, QString text, int groupCount)
        : m_match(std::move(match)), m_text(std::move(text)), m_groupCount(groupCount) {}

    QRegularExpressionMatch m_match;
    // The text as given: captures are cut from it, not from the copy the
    // engine saw (which has lone surrogates replaced).
    QString m_text;
    int m_groupCount = 0;
};

class JsPattern {
public:
    // Compiles `source`, the text between the slashes of a pattern literal,
    // with `flags`, any of "g", "i", "m", "s", "u" at most once each.
    // Throws JsPatternError.
    explicit JsPattern(QStringView source, QStringView flags = {});

    QString source() const { return m_source; }
    QString flags() const { return m_flags; }
    bool isGlobal() const { return m_global; }
    int groupCount() const { return m_groupCount; }
    // The pattern as handed to the engine; for diagnostics and tests.
    QString translated() const { return m_regex.pattern(); }

    // Whether the pattern matches anywhere in the text (never stateful,
    // whatever the flags).
    bool test(const QString& text) const;

    // The first match that starts at or after `from` (0 ≤ from ≤ size);
    // text before `from` is still seen by look-behind, "^" only matches at 0.
    JsMatch match(const QString& text, qsizetype from = 0) const;

    // Every match from left to right, as a global search finds them: the
    // next search starts where a match ended, one character further after an
    // empty match.
    QList<JsMatch> matchAll(const QString& text) const;

    // The text with the first match replaced, or every match with "g".
    // `replacement` is read as a replacement pattern: $$, $&, $`, $', $1–$99
    // and $<name> are expanded; any other "$" stays as it is.
    QString replace(const QString& text, QStringView replacement) const;
    // The same with a function that returns each replacement.
    QString replace(const QString& text, const std::function<QString(const JsMatch&)>& replacer) const;

    // `literal` with every pattern syntax character escaped, for building a
    // pattern that matches the text itself.
    static QString escape(QStringView literal);

private:
    QString m_source;
    QString m_flags;
    bool m_global = false;
    bool m_unicode = false;
    int m_groupCount = 0;
    QStringList m_groupNames;
    QRegularExpression m_regex;
};

}  // namespace qiwu
