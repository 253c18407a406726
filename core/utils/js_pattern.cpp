/*
 * Rewrites an ECMAScript pattern as PCRE2 syntax, runs it through QRegularExpression and offers
 * matching, replacing and escaping on top. The JsPattern constructor reads the flags first,
 * because some of them change the translation, then lets Translator scan the source once for
 * groups and once to emit output, and compiles the result. A bad flag, a source the translator
 * refuses and an output the engine refuses surface there as JsPatternError. Matching runs on the
 * subject made by engineSubject, while JsMatch cuts its captures from the caller's text by offset.
 * Both replace overloads build on match and matchAll.
 */
#include "utils/js_pattern.h"

#include <QStringList>
#include <optional>

namespace qiwu {
namespace {

// ECMAScript's white space and line terminators, as class members.
const QString kSpaceMembers = QStringLiteral("\\x{9}-\\x{d}\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}");
const QString kDigitMembers = QStringLiteral("0-9");
const QString kWordMembers = QStringLiteral("A-Za-z0-9_");
const QString kLineTerminatorMembers = QStringLiteral("\\x{a}\\x{d}\\x{2028}\\x{2029}");
const QString kAnyCharacter = QStringLiteral("[\\x{0}-\\x{10ffff}]");

// The braced form stands for the character and nothing else, in a class or outside: "]" becomes
// \x{5d} and cannot close anything.
QString hexPoint(char32_t c) {
    return QStringLiteral("\\x{") + QString::number(static_cast<uint>(c), 16) + u'}';
}

int hexValue(QChar c) {
    if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
    return -1;
}

bool isHexDigit(QChar c) { return hexValue(c) >= 0; }

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool isGroupNameChar(QChar c, bool first) {
    return isAsciiLetter(c) || c == u'_' || (!first && c >= u'0' && c <= u'9');
}

// One piece read from an escape or a plain character.
struct Atom {
    enum Kind { Char, ClassSet, NegatedClassSet, Assertion, BackReference, Property } kind = Char;
    char32_t ch = 0;
    // For NegatedClassSet this holds the set before negation (\D holds 0-9), so readClass can wrap
    // it either as [^...] or as a look-ahead.
    QString text;  // members of a set, the assertion, the reference or the property
};

// Translates one ECMAScript pattern into PCRE2 syntax in a single pass.
class Translator {
public:
    // Keeps a view, so the characters behind source must outlive the translator. The scan for
    // groups has to run before the first step, because a reference can stand ahead of its group,
    // as in /\1(a)/.
    Translator(QStringView source, bool unicode, bool multiline, bool dotAll)
        : m_src(source), m_unicode(unicode), m_multiline(multiline), m_dotAll(dotAll) {
        prescanGroups();
    }

    // Ends because each step consumes at least one unit or throws. A group left open shows only
    // here, once the source is used up.
    QString run() {
        while (m_pos < m_src.size()) step();
        if (m_depth != 0) fail(QStringLiteral("unterminated group"));
        return m_out;
    }

    int groupCount() const { return m_groupCount; }
    const QStringList& groupNames() const { return m_groupNames; }

private:
    // The offset counts UTF-16 units and is where reading stood, not always where the fault began:
    // an unterminated group reports the length of the source.
    [[noreturn]] void fail(const QString& why) const {
        throw JsPatternError(QStringLiteral("Invalid pattern /%1/ at %2: %3")
                                 .arg(m_src.toString())
                                 .arg(m_pos)
                                 .arg(why));
    }

    bool at(QChar c, qsizetype offset = 0) const {
        return m_pos + offset < m_src.size() && m_src[m_pos + offset] == c;
    }

    // Counts capturing groups and collects names first, so that \10 and \k
    // can be told apart from legacy escapes before their groups are reached.
    void prescanGroups() {
        bool inClass = false;
        for (qsizetype i = 0; i < m_src.size(); ++i) {
            const QChar c = m_src[i];
            if (c == u'\\') {
                // Skips the escaped unit, so "\(" opens no group and "\]" closes no class.
                ++i;
            } else if (inClass) {
                if (c == u']') inClass = false;
            } else if (c == u'[') {
                inClass = true;
            } else if (c == u'(') {
                if (i + 1 < m_src.size() && m_src[i + 1] == u'?') {
                    if (i + 2 < m_src.size() && m_src[i + 2] == u'<' && i + 3 < m_src.size() &&
                        m_src[i + 3] != u'=' && m_src[i + 3] != u'!') {
                        // A named group, as "(?<=" and "(?<!" are look-behinds.
                        // /(a)(?:b)(?<y>c)(?=d)/ ends with a count of 2 and the one name y.
                        ++m_groupCount;
                        qsizetype end = i + 3;
                        while (end < m_src.size() && m_src[end] != u'>') ++end;
                        m_groupNames.append(m_src.mid(i + 3, end - i - 3).toString());
                    }
                } else {
                    ++m_groupCount;
                }
            }
        }
    }

    // One code point of the source; a surrogate pair is one, a lone
    // surrogate cannot be matched by the engine and is refused.
    char32_t readPoint() {
        const QChar c = m_src[m_pos++];
        if (c.isHighSurrogate() && m_pos < m_src.size() && m_src[m_pos].isLowSurrogate()) {
            return QChar::surrogateToUcs4(c, m_src[m_pos++]);
        }
        if (c.isSurrogate()) fail(QStringLiteral("lone surrogate"));
        return c.unicode();
    }

    // All or nothing: m_pos moves only when count digits are there, so a caller can fall back to
    // the plain letter and /\x4/ matches "x4". "41" gives 4 * 16 + 1 = 65.
    std::optional<uint> readHex(qsizetype count) {
        if (m_pos + count > m_src.size()) return std::nullopt;
        uint value = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const QChar c = m_src[m_pos + i];
            if (!isHexDigit(c)) return std::nullopt;
            value = value * 16 + static_cast<uint>(hexValue(c));
        }
        m_pos += count;
        return value;
    }

    // After "\u": four hex digits, a pair of such escapes forming one
    // character, or \u{...} in unicode mode; nullopt for a plain "u".
    std::optional<char32_t> readUnicodeEscape() {
        if (m_unicode && at(u'{')) {
            const qsizetype start = m_pos;
            ++m_pos;
            uint value = 0;
            qsizetype digits = 0;
            while (m_pos < m_src.size() && isHexDigit(m_src[m_pos])) {
                value = value * 16 + static_cast<uint>(hexValue(m_src[m_pos]));
                // Tested on each digit, which also keeps value from overflowing: the largest it
                // can reach is 0x10FFFF * 16 + 15, within 32 bits.
                if (value > 0x10FFFF) fail(QStringLiteral("code point out of range"));
                ++m_pos;
                ++digits;
            }
            if (digits == 0 || !at(u'}')) {
                m_pos = start;
                fail(QStringLiteral("malformed \\u{...}"));
            }
            ++m_pos;
            return value;
        }
        const auto unit = readHex(4);
        if (!unit) return std::nullopt;
        if (QChar::isHighSurrogate(*unit) && at(u'\\') && at(u'u', 1)) {
            const qsizetype save = m_pos;
            m_pos += 2;
            const auto low = readHex(4);
            if (low && QChar::isLowSurrogate(*low)) return QChar::surrogateToUcs4(*unit, *low);
            m_pos = save;
        }
        if (QChar::isSurrogate(*unit)) fail(QStringLiteral("lone surrogate escape"));
        return *unit;
    }

    // Reads the escape after a backslash (m_pos is past it).
    Atom readEscape(bool inClass) {
        if (m_pos >= m_src.size()) fail(QStringLiteral("\\ at end of pattern"));
        const QChar c = m_src[m_pos];
        auto set = [&](QStringView members, bool negated) {
            ++m_pos;
            return Atom{negated ? Atom::NegatedClassSet : Atom::ClassSet, 0, members.toString()};
        };
        auto character = [&](char32_t ch) {
            ++m_pos;
            return Atom{Atom::Char, ch, {}};
        };
        switch (c.unicode()) {
        case u'd': return set(kDigitMembers, false);
        case u'D': return set(kDigitMembers, true);
        case u'w': return set(kWordMembers, false);
        case u'W': return set(kWordMembers, true);
        case u's': return set(kSpaceMembers, false);
        case u'S': return set(kSpaceMembers, true);
        case u't': return character(0x09);
        case u'n': return character(0x0A);
        case u'v': return character(0x0B);
        case u'f': return character(0x0C);
        case u'r': return character(0x0D);
        case u'b':
            if (inClass) return character(0x08);
            ++m_pos;
            // Written with look-arounds so that the boundary follows the same ASCII set as \w.
            // Either a word character is behind and none ahead, or the reverse; at the start of
            // "ab" nothing is behind, so the second branch holds. The outer group keeps the "|"
            // from splitting the surrounding pattern.
            return Atom{Atom::Assertion, 0,
                        QStringLiteral("(?:(?<=[%1])(?![%1])|(?<![%1])(?=[%1]))").arg(kWordMembers)};
        case u'B':
            if (inClass) {
                if (m_unicode) fail(QStringLiteral("\\B in a class"));
                return character(u'B');
            }
            ++m_pos;
            // Word characters on both sides or on neither, so it also holds in an empty text.
            return Atom{Atom::Assertion, 0,
                        QStringLiteral("(?:(?<=[%1])(?=[%1])|(?<![%1])(?![%1]))").arg(kWordMembers)};
        case u'c':
            if (m_pos + 1 < m_src.size() && isAsciiLetter(m_src[m_pos + 1])) {
                // Upper and lower case give the same control character: "J" is 74 and "j" is 106,
                // and both leave 10, a line feed.
                const char32_t ch = m_src[m_pos + 1].unicode() % 32;
                m_pos += 2;
                return Atom{Atom::Char, ch, {}};
            }
            // Without u, m_pos stays on the "c", which is read next as a character of its own:
            // /\c1/ matches the text "\c1".
            if (m_unicode) fail(QStringLiteral("malformed \\c"));
            // A lone \c is a backslash followed by "c".
            return Atom{Atom::Char, u'\\', {}};
        case u'x': {
            ++m_pos;
            if (const auto value = readHex(2)) return Atom{Atom::Char, *value, {}};
            if (m_unicode) fail(QStringLiteral("malformed \\x"));
            return Atom{Atom::Char, u'x', {}};
        }
        case u'u': {
            ++m_pos;
            if (const auto value = readUnicodeEscape()) return Atom{Atom::Char, *value, {}};
            if (m_unicode) fail(QStringLiteral("malformed \\u"));
            return Atom{Atom::Char, u'u', {}};
        }
        case u'k':
            if (!inClass && (m_unicode || !m_groupNames.isEmpty())) {
                ++m_pos;
                if (!at(u'<')) fail(QStringLiteral("malformed \\k"));
                const qsizetype close = m_src.indexOf(u'>', m_pos);
                if (close < 0) fail(QStringLiteral("malformed \\k"));
                const QString name = m_src.mid(m_pos + 1, close - m_pos - 1).toString();
                if (!m_groupNames.contains(name)) fail(QStringLiteral("reference to unknown group"));
                m_pos = close + 1;
                // A group that has not taken part matches the empty text in ECMAScript, but makes
                // a plain reference fail in the engine. The condition covers that with an empty
                // second branch: /(?<x>a)?b\k<x>/ finds "b".
                return Atom{Atom::BackReference, 0,
                            QStringLiteral("(?(<%1>)\\k<%1>|)").arg(name)};
            }
            return character(u'k');
        case u'p':
        case u'P':
            if (m_unicode) {
                const qsizetype close = m_src.indexOf(u'}', m_pos);
                if (!at(u'{', 1) || close < 0) fail(QStringLiteral("malformed property escape"));
                // Handed on as written, \p{L} for example; a property name the engine does not
                // know makes the compile step in the constructor throw.
                const QString text = u'\\' + m_src.mid(m_pos, close - m_pos + 1).toString();
                m_pos = close + 1;
                return Atom{Atom::Property, 0, text};
            }
            return character(c.unicode());
        default:
            break;
        }
        if (c >= u'0' && c <= u'9') return readDecimalEscape(inClass);
        if (m_unicode && c.isLetterOrNumber() && c.unicode() < 0x80) {
            fail(QStringLiteral("unknown escape \\") + c);
        }
        // Identity escape: the character itself.
        return Atom{Atom::Char, readPoint(), {}};
    }

    // \0, \1…\99 back-references, and the legacy octal escapes that a
    // number larger than the group count stands for outside unicode mode.
    Atom readDecimalEscape(bool inClass) {
        const qsizetype start = m_pos;
        if (m_src[m_pos] == u'0' && !(m_pos + 1 < m_src.size() && m_src[m_pos + 1].isDigit())) {
            ++m_pos;
            return Atom{Atom::Char, 0, {}};
        }
        int number = 0;
        // The bound ends the loop at 9999 at the latest, so a long run of digits cannot overflow
        // number.
        while (m_pos < m_src.size() && m_src[m_pos] >= u'0' && m_src[m_pos] <= u'9' && number < 1000) {
            number = number * 10 + (m_src[m_pos].unicode() - u'0');
            ++m_pos;
        }
        if (!inClass && number >= 1 && number <= m_groupCount) {
            // Same condition as for \k: an unset group has to match the empty text. The braces
            // mark where the number ends.
            return Atom{Atom::BackReference, 0, QStringLiteral("(?(%1)\\g{%1}|)").arg(number)};
        }
        if (m_unicode) fail(QStringLiteral("reference to unknown group"));
        // Not a reference, so the digits are read again from the first. With one group, \10 gives
        // 1 * 8 + 0 = 8, U+0008, and \18 gives U+0001 followed by a literal "8".
        m_pos = start;
        if (m_src[m_pos] >= u'8') return Atom{Atom::Char, readPoint(), {}};
        uint value = 0;
        for (int n = 0; n < 3 && m_pos < m_src.size() && m_src[m_pos] >= u'0' && m_src[m_pos] <= u'7'; ++n) {
            const uint next = value * 8 + (m_src[m_pos].unicode() - u'0');
            // Stops before the value leaves one byte: \400 takes "4" and "0" for 32, as 32 * 8 + 0
            // = 256 is too large, and the last "0" becomes a literal.
            if (next > 0377) break;
            value = next;
            ++m_pos;
        }
        return Atom{Atom::Char, value, {}};
    }

    void emitLiteral(char32_t c) {
        if (c < 0x80) {
            const QChar ch(static_cast<char16_t>(c));
            // Letters and digits mean nothing to the engine by themselves. Other ASCII goes out as
            // a code, so "{" in /a{x/ becomes \x{7b} and is not taken for syntax.
            if (ch.isLetterOrNumber()) {
                m_out += ch;
            } else {
                m_out += hexPoint(c);
            }
        } else {
            // By hand: the UTF-32 decoder would drop U+FEFF as a byte-order mark.
            if (QChar::requiresSurrogates(c)) {
                m_out += QChar(QChar::highSurrogate(c));
                m_out += QChar(QChar::lowSurrogate(c));
            } else {
                m_out += QChar(static_cast<char16_t>(c));
            }
        }
    }

    void emitAtom(const Atom& atom) {
        switch (atom.kind) {
        case Atom::Char: emitLiteral(atom.ch); break;
        case Atom::ClassSet: m_out += u'[' + atom.text + u']'; break;
        case Atom::NegatedClassSet: m_out += QStringLiteral("[^") + atom.text + u']'; break;
        case Atom::Assertion:
        case Atom::BackReference:
        case Atom::Property: m_out += atom.text; break;
        }
    }

    // A class [...]: its plain members go into one engine class; negated
    // shorthands (\S, \D, \W) cannot sit inside it and become alternatives
    // (or, for a negated class, look-aheads).
    void readClass() {
        ++m_pos;  // '['
        bool negated = false;
        if (at(u'^')) {
            negated = true;
            ++m_pos;
        }
        QString members;
        QStringList negatedSets;
        bool closed = false;
        while (m_pos < m_src.size()) {
            // Closes even as the first member, so "[]" is an empty class; the engine by default
            // would take that "]" as a literal.
            if (at(u']')) {
                ++m_pos;
                closed = true;
                break;
            }
            Atom atom;
            if (at(u'\\')) {
                ++m_pos;
                atom = readEscape(true);
            } else {
                atom = Atom{Atom::Char, readPoint(), {}};
            }
            // A range: a single character, "-", a single character.
            if (atom.kind == Atom::Char && at(u'-') && m_pos + 1 < m_src.size() && m_src[m_pos + 1] != u']') {
                // A "-" right before "]" does not get here and becomes a plain member, as in
                // "[a-]".
                const qsizetype save = m_pos;
                ++m_pos;
                Atom high;
                if (at(u'\\')) {
                    ++m_pos;
                    high = readEscape(true);
                } else {
                    high = Atom{Atom::Char, readPoint(), {}};
                }
                if (high.kind == Atom::Char) {
                    if (high.ch < atom.ch) fail(QStringLiteral("range out of order in character class"));
                    members += hexPoint(atom.ch) + u'-' + hexPoint(high.ch);
                    continue;
                }
                if (m_unicode) fail(QStringLiteral("class escape in a range"));
                // "a-\d": the "-" is a literal member.
                m_pos = save;
            }
            switch (atom.kind) {
            case Atom::Char: members += hexPoint(atom.ch); break;
            case Atom::ClassSet:
            // Negated properties such as \P{L} come this way too, since the engine accepts them
            // inside a class.
            case Atom::Property: members += atom.text; break;
            case Atom::NegatedClassSet: negatedSets.append(atom.text); break;
            default: fail(QStringLiteral("unexpected escape in a character class"));
            }
        }
        if (!closed) fail(QStringLiteral("unterminated character class"));

        if (negatedSets.isEmpty()) {
            if (members.isEmpty()) {
                // [] matches nothing, [^] any character.
                m_out += negated ? kAnyCharacter : QStringLiteral("(?!)");
            } else {
                m_out += (negated ? QStringLiteral("[^") : QStringLiteral("[")) + members + u']';
            }
            return;
        }
        if (!negated) {
            QStringList alternatives;
            // Each alternative matches exactly one character, so the group behaves as a class
            // would under a quantifier: "[a\D]" becomes (?:[\x{61}]|[^0-9]).
            if (!members.isEmpty()) alternatives.append(u'[' + members + u']');
            for (const QString& set : negatedSets) alternatives.append(QStringLiteral("[^") + set + u']');
            m_out += QStringLiteral("(?:") + alternatives.join(u'|') + u')';
            return;
        }
        // Not a member and not outside any negated set: inside each set.
        QString out = QStringLiteral("(?:");
        // The look-aheads test the next character without consuming it; kAnyCharacter at the end
        // takes it. "[^a\D]" becomes (?![\x{61}]) and (?=[0-9]) before that one character.
        if (!members.isEmpty()) out += QStringLiteral("(?![") + members + QStringLiteral("])");
        for (const QString& set : negatedSets) out += QStringLiteral("(?=[") + set + QStringLiteral("])");
        out += kAnyCharacter + u')';
        m_out += out;
    }

    // "{n}", "{n,}" or "{n,m}" at m_pos; false (nothing consumed) when the
    // brace does not start a quantifier and is a literal.
    bool readBraceQuantifier() {
        qsizetype i = m_pos + 1;
        auto digits = [&](qsizetype& p) {
            const qsizetype s = p;
            while (p < m_src.size() && m_src[p] >= u'0' && m_src[p] <= u'9') ++p;
            return p > s;
        };
        const qsizetype minStart = i;
        // A lower bound is required: "{,3}" stays literal text.
        if (!digits(i)) return false;
        const qsizetype minEnd = i;
        qsizetype maxStart = -1, maxEnd = -1;
        if (i < m_src.size() && m_src[i] == u',') {
            ++i;
            maxStart = i;
            digits(i);
            maxEnd = i;
        }
        if (i >= m_src.size() || m_src[i] != u'}') return false;
        const qulonglong low = m_src.mid(minStart, minEnd - minStart).toULongLong();
        if (maxStart >= 0 && maxEnd > maxStart) {
            const qulonglong high = m_src.mid(maxStart, maxEnd - maxStart).toULongLong();
            if (high < low) fail(QStringLiteral("numbers out of order in quantifier"));
        }
        // Copied as it is, since the syntax is the same. The engine has its own limit on the
        // counts; beyond it the compile step throws.
        m_out += m_src.mid(m_pos, i + 1 - m_pos);
        m_pos = i + 1;
        return true;
    }

    void readGroupOpen() {
        ++m_pos;  // '('
        ++m_depth;
        if (!at(u'?')) {
            // Plain and named groups are numbered together by their opening parenthesis in both
            // languages, which keeps \1 and $1 on the same group.
            m_out += u'(';
            return;
        }
        if (at(u':', 1) || at(u'=', 1) || at(u'!', 1)) {
            m_out += m_src.mid(m_pos - 1, 3);
            m_pos += 2;
            return;
        }
        if (at(u'<', 1) && (at(u'=', 2) || at(u'!', 2))) {
            // The engine cannot take a look-behind of unlimited length, so /(?<=a+)b/ passes here
            // but is refused when compiled.
            m_out += m_src.mid(m_pos - 1, 4);
            m_pos += 3;
            return;
        }
        if (at(u'<', 1)) {
            const qsizetype nameStart = m_pos + 2;
            qsizetype i = nameStart;
            while (i < m_src.size() && isGroupNameChar(m_src[i], i == nameStart)) ++i;
            if (i == nameStart || i >= m_src.size() || m_src[i] != u'>') {
                fail(QStringLiteral("group name must be ASCII letters, digits and _"));
            }
            m_out += QStringLiteral("(?<") + m_src.mid(nameStart, i - nameStart).toString() + u'>';
            m_pos = i + 1;
            return;
        }
        // Other "(?" forms end here, among them some the engine would accept, such as (?>a).
        fail(QStringLiteral("unsupported group"));
    }

    // Cases that emit something return; those that break, such as a brace that opens no
    // quantifier, fall to the literal at the end.
    void step() {
        const QChar c = m_src[m_pos];
        switch (c.unicode()) {
        case u'\\': {
            ++m_pos;
            emitAtom(readEscape(false));
            return;
        }
        case u'[': readClass(); return;
        case u'(': readGroupOpen(); return;
        case u')':
            if (m_depth == 0) fail(QStringLiteral("unmatched )"));
            --m_depth;
            m_out += u')';
            ++m_pos;
            return;
        case u'|':
        case u'*':
        case u'+':
        case u'?':
            m_out += c;
            ++m_pos;
            return;
        case u'{':
            if (readBraceQuantifier()) return;
            if (m_unicode) fail(QStringLiteral("lone {"));
            break;
        case u'}':
        case u']':
            if (m_unicode) fail(QStringLiteral("lone ") + c);
            break;
        case u'.':
            // Excludes the four ECMAScript line terminators by hand, as the engine's own dot goes
            // by a different idea of a line break.
            m_out += m_dotAll ? kAnyCharacter
                              : QStringLiteral("[^") + kLineTerminatorMembers + u']';
            ++m_pos;
            return;
        case u'^':
            // A double negative: no character other than a line terminator stands before. That
            // holds after a terminator and also at the very start, where there is nothing to look
            // at.
            m_out += m_multiline ? QStringLiteral("(?<![^") + kLineTerminatorMembers + QStringLiteral("])")
                                 : QStringLiteral("\\A");
            ++m_pos;
            return;
        case u'$':
            // The same test forwards. Without m the end is \z, because the engine's "$" would also
            // match before a final newline.
            m_out += m_multiline ? QStringLiteral("(?![^") + kLineTerminatorMembers + QStringLiteral("])")
                                 : QStringLiteral("\\z");
            ++m_pos;
            return;
        default:
            break;
        }
        emitLiteral(readPoint());
    }

    QStringView m_src;
    bool m_unicode;
    bool m_multiline;
    bool m_dotAll;
    qsizetype m_pos = 0;
    int m_depth = 0;
    // Final before the first step, as are the names; the translation itself only reads them.
    int m_groupCount = 0;
    QStringList m_groupNames;
    QString m_out;
};

// The engine finds nothing at all in text holding a lone surrogate; such
// units become U+FFFD (one unit for one, so every offset stays the same).
QString engineSubject(const QString& text) {
    QString copy;  // made only for the rare text that needs it
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!c.isSurrogate()) continue;
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (copy.isNull()) copy = text;
        copy[i] = QChar::ReplacementCharacter;
    }
    return copy.isNull() ? text : copy;
}

}  // namespace

// False for a group that took no part, which sets it apart from one that captured the empty text.
bool JsMatch::hasCaptured(int group) const { return m_match.hasMatch() && m_match.hasCaptured(group); }

bool JsMatch::hasCaptured(QStringView name) const { return m_match.hasMatch() && m_match.hasCaptured(name); }

QString JsMatch::captured(int group) const {
    if (!hasCaptured(group)) return {};
    // Cut from the caller's text, since the subject may hold U+FFFD where that text has a lone
    // surrogate.
    return m_text.mid(m_match.capturedStart(group), m_match.capturedLength(group));
}

QString JsMatch::captured(QStringView name) const {
    if (!hasCaptured(name)) return {};
    return m_text.mid(m_match.capturedStart(name), m_match.capturedLength(name));
}

qsizetype JsMatch::start(int group) const { return hasCaptured(group) ? m_match.capturedStart(group) : -1; }

qsizetype JsMatch::end(int group) const { return hasCaptured(group) ? m_match.capturedEnd(group) : -1; }

qsizetype JsMatch::length(int group) const { return hasCaptured(group) ? m_match.capturedLength(group) : -1; }

JsPattern::JsPattern(QStringView source, QStringView flags) : m_source(source.toString()), m_flags(flags.toString()) {
    bool ignoreCase = false, multiline = false, dotAll = false;
    for (const QChar f : flags) {
        bool* slot = nullptr;
        switch (f.unicode()) {
        case u'g': slot = &m_global; break;
        case u'i': slot = &ignoreCase; break;
        case u'm': slot = &multiline; break;
        case u's': slot = &dotAll; break;
        case u'u': slot = &m_unicode; break;
        default: throw JsPatternError(QStringLiteral("Unknown pattern flag: ") + f);
        }
        if (*slot) throw JsPatternError(QStringLiteral("Repeated pattern flag: ") + f);
        *slot = true;
    }
    // Needs the flags complete: "u", "m" and "s" alter the output, while "i" is left to the
    // engine.
    Translator translator(source, m_unicode, multiline, dotAll);
    const QString pattern = translator.run();
    // These numbers are the engine's too, because the translator adds no capturing group of its
    // own.
    m_groupCount = translator.groupCount();
    m_groupNames = translator.groupNames();
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (ignoreCase) options |= QRegularExpression::CaseInsensitiveOption;
    m_regex = QRegularExpression(pattern, options);
    // Catches what the translator passes on unchecked, such as an unknown property or a name used
    // twice. The message shows the caller's source, not the translated text.
    if (!m_regex.isValid()) {
        throw JsPatternError(QStringLiteral("Pattern /%1/ cannot be compiled: %2")
                                 .arg(m_source, m_regex.errorString()));
    }
    // Compile (and JIT) now: afterwards matching only reads the pattern.
    m_regex.optimize();
}

bool JsPattern::test(const QString& text) const { return match(text).hasMatch(); }

// Ignores the g flag and remembers no position, so repeated calls with the same arguments give the
// same answer.
JsMatch JsPattern::match(const QString& text, qsizetype from) const {
    const QString subject = engineSubject(text);
    return JsMatch(m_regex.match(subject, from), text, m_groupCount);
}

QList<JsMatch> JsPattern::matchAll(const QString& text) const {
    const QString subject = engineSubject(text);
    QList<JsMatch> matches;
    qsizetype from = 0;
    while (from <= subject.size()) {
        // Searching from an offset instead of a shortened string keeps the earlier text in view of
        // look-behinds and "^".
        QRegularExpressionMatch m = m_regex.match(subject, from);
        if (!m.hasMatch()) break;
        from = m.capturedEnd(0);
        // Without this step an empty match would be found again at the same place for ever.
        if (m.capturedLength(0) == 0) {
            // Step over one character; a surrogate pair is one.
            const bool pair = from + 1 < subject.size() && subject[from].isHighSurrogate() &&
                              subject[from + 1].isLowSurrogate();
            from += pair ? 2 : 1;
        }
        // m is moved away here, so its end has to be read before.
        matches.append(JsMatch(std::move(m), text, m_groupCount));
    }
    return matches;
}

// Without the g flag just the first match is replaced. The matches are collected before the
// replacer first runs, and they come in ascending order without overlap, which the copying below
// depends on.
QString JsPattern::replace(const QString& text, const std::function<QString(const JsMatch&)>& replacer) const {
    QList<JsMatch> matches;
    if (m_global) {
        matches = matchAll(text);
    } else if (JsMatch first = match(text); first.hasMatch()) {
        matches.append(std::move(first));
    }
    if (matches.isEmpty()) return text;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (const JsMatch& m : matches) {
        // The gap since the last match, then the replacement: "a1b2" with /\d/g and "#" builds
        // "a", "#", "b", "#".
        out += QStringView(text).mid(copied, m.start() - copied);
        out += replacer(m);
        copied = m.end();
    }
    out += QStringView(text).mid(copied);
    return out;
}

QString JsPattern::replace(const QString& text, QStringView replacement) const {
    if (!replacement.contains(u'$')) return replace(text, [&](const JsMatch&) { return replacement.toString(); });
    return replace(text, [&](const JsMatch& m) {
        QString out;
        for (qsizetype i = 0; i < replacement.size(); ++i) {
            const QChar c = replacement[i];
            if (c != u'$' || i + 1 >= replacement.size()) {
                out += c;
                continue;
            }
            const QChar next = replacement[i + 1];
            if (next == u'$') {
                out += u'$';
                ++i;
            } else if (next == u'&') {
                out += m.captured(0);
                ++i;
            } else if (next == u'`') {
                // Taken from the original text, not from the output so far, so earlier
                // replacements do not show in it.
                out += QStringView(text).left(m.start());
                ++i;
            } else if (next == u'\'') {
                out += QStringView(text).mid(m.end());
                ++i;
            } else if (next.isDigit() && next.unicode() < 0x80) {
                // Two digits when they name a group, else one digit.
                const int one = next.unicode() - u'0';
                int number = -1, used = 0;
                if (i + 2 < replacement.size() && replacement[i + 2] >= u'0' && replacement[i + 2] <= u'9') {
                    const int two = one * 10 + (replacement[i + 2].unicode() - u'0');
                    // With one group, "$10" is too large and ends as group 1 followed by "0"; with
                    // ten groups it is group 10. "$01" is group 1.
                    if (two >= 1 && two <= m_groupCount) {
                        number = two;
                        used = 2;
                    }
                }
                if (number < 0 && one >= 1 && one <= m_groupCount) {
                    number = one;
                    used = 1;
                }
                if (number < 0) {
                    // Just the "$" is written; the digits follow as ordinary text, so "$0" stays
                    // "$0".
                    out += c;
                    continue;
                }
                out += m.captured(number);
                i += used;
            } else if (next == u'<' && !m_groupNames.isEmpty()) {
                const qsizetype close = replacement.indexOf(u'>', i + 2);
                if (close < 0) {
                    out += c;
                    continue;
                }
                // A name the pattern does not have gives empty text, as hasCaptured is false for
                // it.
                out += m.captured(replacement.mid(i + 2, close - i - 2));
                i = close;
            } else {
                out += c;
            }
        }
        return out;
    });
}

// Puts a backslash before each syntax character, so "a.b" becomes "a\.b"; the translator accepts
// the result with u too, as none of them is a letter or digit. A "-" is left alone, so inside a
// class it could still form a range.
QString JsPattern::escape(QStringView literal) {
    static const QString kSyntax = QStringLiteral("\\^$.*+?()[]{}|/");
    QString out;
    out.reserve(literal.size());
    for (const QChar c : literal) {
        if (kSyntax.contains(c)) out += u'\\';
        out += c;
    }
    return out;
}

}  // namespace qiwu
