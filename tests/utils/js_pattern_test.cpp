/*
 * Checks that JsPattern gives patterns the meaning they have in ECMAScript when run on QString
 * text, above all where Perl-style engines differ: white space, anchors, classes and escapes. Most
 * tests are tables whose rows build a pattern from source and flags and pass a text to match,
 * matchAll or replace. The others cover captures and their positions, searching from an offset,
 * text with a broken surrogate pair, and one pattern used by several threads. Positions count
 * UTF-16 units, and a pattern that cannot be supported throws on construction.
 */
#include "utils/js_pattern.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

class JsPatternTest : public QObject {
    Q_OBJECT
private slots:
    void firstMatch_data();
    void firstMatch();
    void captures();
    void matchAll_data();
    void matchAll();
    void replace_data();
    void replace();
    void escapeMatchesTheLiteral();
    void matchFromOffsetSeesTextBefore();
    void loneSurrogateInTextStillMatches();
    void refused_data();
    void refused();
    void sharedAcrossThreads();
};

// Built by hand: a UTF-32 decoder would drop U+FEFF as a byte-order mark.
static QString ch(char32_t c) {
    if (c < 0x10000) return QString(QChar(char16_t(c)));
    // Characters beyond U+FFFF take two units: U+1F600 becomes D83D DE00.
    const QChar pair[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
    return QString(pair, 2);
}

// Each row: the pattern and flags, a text, and the text of the first match
// (a null string when nothing may match).
void JsPatternTest::firstMatch_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Null, not merely empty: firstMatch reads isNull() as "no match expected".
    const QString none;

    // \uXXXX, \u{...}, \xHH, \cX, \0 and class ranges of CJK ideographs.
    QTest::newRow("\\u range of ideographs") << uR"([\u4e00-\u9fff]+)"_s << u""_s << u"abc六爻def"_s << u"六爻"_s;
    QTest::newRow("\\u range excludes kana") << uR"([\u4e00-\u9fff])"_s << u""_s << u"かな"_s << none;
    // The anchors make the two escapes account for the whole text, which is a single character
    // stored as a pair.
    QTest::newRow("\\u pair is one character") << uR"(^\ud83d\ude00$)"_s << u""_s << ch(0x1F600) << ch(0x1F600);
    QTest::newRow("\\u{} with u") << uR"(\u{1F600})"_s << u"u"_s << ch(0x1F600) << ch(0x1F600);
    QTest::newRow("\\u{} without u is u repeated") << uR"(^\u{2}$)"_s << u""_s << u"uu"_s << u"uu"_s;
    QTest::newRow("\\x") << uR"(\x41\x3a)"_s << u""_s << u"A:"_s << u"A:"_s;
    QTest::newRow("\\cJ is a line feed") << uR"(a\cJb)"_s << u""_s << u"a\nb"_s << u"a\nb"_s;
    QTest::newRow("\\0 is NUL") << uR"(a\0)"_s << u""_s << u"a"_s + QChar(0) << u"a"_s + QChar(0);
    // Perl-style engines let \v stand for all vertical white space, which would match both
    // characters here.
    QTest::newRow("\\v is only U+000B") << uR"(\v)"_s << u""_s << u"\n\r"_s << none;

    // \s: ECMAScript's white space and line terminators, nothing else.
    for (const char32_t space : {0x3000u, 0x00A0u, 0xFEFFu, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u,
                                 0x202Fu, 0x205Fu, 0x000Bu, 0x000Cu}) {
        // The row name is formatted as by printf, and %X expects an unsigned int, hence the cast.
        QTest::addRow("\\s matches U+%04X", uint(space)) << uR"(a\sb)"_s << u""_s << u"a"_s + ch(space) + u"b"_s
                                                         << u"a"_s + ch(space) + u"b"_s;
    }
    // Unicode counts U+0085 as white space, but ECMAScript's list leaves it out.
    QTest::newRow("\\s skips U+0085") << uR"(\s)"_s << u""_s << ch(0x85) << none;
    QTest::newRow("\\s skips U+200B") << uR"(\s)"_s << u""_s << ch(0x200B) << none;
    QTest::newRow("\\S skips U+3000") << uR"(\S)"_s << u""_s << ch(0x3000) << none;
    QTest::newRow("\\s inside a class") << uR"([，\s]+)"_s << u""_s << u"甲，　乙"_s << u"，　"_s;
    QTest::newRow("[^\\s] skips U+3000") << uR"([^\s]+)"_s << u""_s << u"　乙"_s << u"乙"_s;
    QTest::newRow("\\S in a class") << uR"(^[a\S]+$)"_s << u""_s << u"a乙"_s << u"a乙"_s;
    QTest::newRow("[^\\S] is white space") << uR"([^\S]+)"_s << u""_s << u"乙　 乙"_s << u"　 "_s;
    // A negated class holding \S and \n leaves what is white space but not a line feed, so the
    // ideographic space after the break is the first match.
    QTest::newRow("[^\\Sx] is white space but x") << uR"([^\S\n]+)"_s << u""_s << u"乙\n　乙"_s << u"　"_s;

    // \d, \w, \b are ASCII only.
    QTest::newRow("\\d skips full-width digits") << uR"(\d)"_s << u""_s << u"３٣"_s << none;
    QTest::newRow("\\d{4}") << uR"(\d{4})"_s << u""_s << u"生于1990年"_s << u"1990"_s;
    QTest::newRow("\\w skips letters beyond ASCII") << uR"(\w+)"_s << u""_s << u"é中x_1"_s << u"x_1"_s;
    // Ideographs are not word characters, so there is a boundary between 读 and p and another
    // between f and 书.
    QTest::newRow("\\b beside ideographs") << uR"(\bpdf\b)"_s << u""_s << u"读pdf书"_s << u"pdf"_s;
    QTest::newRow("\\b not inside a word") << uR"(\bdf)"_s << u""_s << u"pdf"_s << none;
    QTest::newRow("\\B inside a word") << uR"(\Bdf)"_s << u""_s << u"pdf"_s << u"df"_s;

    // "." and the anchors.
    QTest::newRow(". skips \\n") << uR"(a.b)"_s << u""_s << u"a\nb"_s << none;
    QTest::newRow(". skips \\r") << uR"(a.b)"_s << u""_s << u"a\rb"_s << none;
    QTest::newRow(". skips U+2028") << uR"(a.b)"_s << u""_s << u"a"_s + ch(0x2028) + u"b"_s << none;
    QTest::newRow(". skips U+2029") << uR"(a.b)"_s << u""_s << u"a"_s + ch(0x2029) + u"b"_s << none;
    QTest::newRow(". takes U+0085") << uR"(a.b)"_s << u""_s << u"a"_s + ch(0x85) + u"b"_s << u"a"_s + ch(0x85) + u"b"_s;
    QTest::newRow(". with s") << uR"(a.b)"_s << u"s"_s << u"a\nb"_s << u"a\nb"_s;
    QTest::newRow(".{0,2} between words") << uR"(上.{0,2}(?:下|初))"_s << u""_s << u"从上到下"_s << u"上到下"_s;
    // Perl-style engines let $ match before a final line feed; here, without the m flag, it holds
    // only at the very end.
    QTest::newRow("$ not before a final \\n") << uR"(a$)"_s << u""_s << u"a\n"_s << none;
    QTest::newRow("^ not after a line break") << uR"(^b)"_s << u""_s << u"a\nb"_s << none;
    QTest::newRow("$ with m before \\r") << uR"(a$)"_s << u"m"_s << u"a\r\nb"_s << u"a"_s;
    QTest::newRow("^ with m after U+2028") << uR"(^b)"_s << u"m"_s << u"a"_s + ch(0x2028) + u"b"_s << u"b"_s;
    // The search reaches the line feed at index 1 before the line start at index 2, so the second
    // alternative wins and the break is part of the match.
    QTest::newRow("(^|\\n) with m") << uR"((^|\n)▲)"_s << u"m"_s << u"甲\n▲乙"_s << u"\n▲"_s;

    // Look-around.
    QTest::newRow("look-behind refuses") << uR"((?<!\d)[6-9])"_s << u""_s << u"16"_s << none;
    QTest::newRow("look-behind allows") << uR"((?<!\d)[6-9])"_s << u""_s << u"x6"_s << u"6"_s;
    // 静卦 at index 1 is refused because 不 stands before it, and the search goes on to 无动爻.
    QTest::newRow("look-behind of one ideograph") << uR"((?<!不)(?:静卦|无动爻))"_s << u""_s << u"不静卦，无动爻"_s
                                                   << u"无动爻"_s;
    // Alternatives of different but fixed lengths are accepted in a look-behind, unlike the
    // unbounded one in refused_data.
    QTest::newRow("positive look-behind, two lengths") << uR"((?<=本卦|主)卦)"_s << u""_s << u"主卦"_s << u"卦"_s;
    QTest::newRow("negative look-ahead") << uR"(^(?!随机|随便)随\S)"_s << u""_s << u"随机"_s << none;
    // The leading comma is consumed by its group and belongs to the match, while the look-ahead
    // takes nothing.
    QTest::newRow("look-ahead with $") << uR"((?:^|[，,。\s])(乾)(?=[，,。\s]|$))"_s << u""_s << u"问事，乾"_s
                                        << u"，乾"_s;

    // Quantifiers, classes, groups, flags.
    QTest::newRow("lazy quantifier") << uR"(<.+?>)"_s << u""_s << u"<a><b>"_s << u"<a>"_s;
    QTest::newRow("lazy bounded run") << uR"([\u4e00-\u9fff]{2,24}?怎么用)"_s << u""_s << u"用神怎么用"_s
                                      << u"用神怎么用"_s;
    // One 7 and five repeats, six in all, is the least that matches; the next row has five and so
    // only four repeats.
    QTest::newRow("{5,}") << uR"(7(?:\s*[,，、\s]\s*7){5,})"_s << u""_s << u"7 7、7，7,7 7"_s << u"7 7、7，7,7 7"_s;
    QTest::newRow("{5,} too few") << uR"(7(?:\s*[,，、\s]\s*7){5,})"_s << u""_s << u"7 7 7 7 7"_s << none;
    // A brace without a lower bound is no quantifier in ECMAScript and stands for itself.
    QTest::newRow("literal brace") << uR"(a{,5})"_s << u""_s << u"a{,5}"_s << u"a{,5}"_s;
    QTest::newRow("escaped - in a class") << uR"([a\-z]+)"_s << u""_s << u"b-az"_s << u"-az"_s;
    QTest::newRow("- at class end") << uR"([\s/，,·-]+)"_s << u""_s << u"北京·东城-区"_s << u"·"_s;
    // In ECMAScript [] is an empty class that matches no character, so the pattern can never
    // match. Perl-style engines would read the bracket as a member and look for a closing one.
    QTest::newRow("] first closes []") << uR"([]a)"_s << u""_s << u"]a"_s << none;
    QTest::newRow("[^] takes a line break") << uR"(a[^]b)"_s << u""_s << u"a\nb"_s << u"a\nb"_s;
    QTest::newRow("escaped slash") << uR"(knowledge:\/\/)"_s << u""_s << u"knowledge://x"_s << u"knowledge://"_s;
    QTest::newRow("i flag") << uR"(^(?:请)?(?:random|随机)[。！!\s]*$)"_s << u"i"_s << u"RANDOM！"_s << u"RANDOM！"_s;
    QTest::newRow("no i flag") << uR"(random)"_s << u""_s << u"RANDOM"_s << none;
    QTest::newRow("i flag on a class") << uR"([a-c]+)"_s << u"i"_s << u"xABCx"_s << u"ABC"_s;
    QTest::newRow("back-reference") << uR"((\S)\1)"_s << u""_s << u"初二二"_s << u"二二"_s;
    // A back-reference to a group that took no part matches the empty text instead of failing.
    QTest::newRow("back-reference to an unset group") << uR"((a)?b\1)"_s << u""_s << u"b"_s << u"b"_s;
    QTest::newRow("named back-reference") << uR"((?<c>.)\k<c>)"_s << u""_s << u"xyy"_s << u"yy"_s;
    QTest::newRow("\\8 without groups is 8") << uR"(\8)"_s << u""_s << u"8"_s << u"8"_s;
    QTest::newRow("literal U+FEFF") << ch(0xFEFF) + u"a"_s << u""_s << u"x"_s + ch(0xFEFF) + u"a"_s
                                    << ch(0xFEFF) + u"a"_s;
    QTest::newRow("identity escape") << uR"(\→)"_s << u""_s << u"乾→坤"_s << u"→"_s;
    QTest::newRow("alternatives with arrows") << uR"(乾卦?\s*(?:之|变为|→|->)\s*坤)"_s << u""_s << u"乾卦 -> 坤"_s
                                              << u"乾卦 -> 坤"_s;
}

void JsPatternTest::firstMatch() {
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const JsPattern re(pattern, flags);
    const JsMatch m = re.match(text);
    QCOMPARE(m.hasMatch(), !expected.isNull());
    // test() has to agree with match() on each row.
    QCOMPARE(re.test(text), !expected.isNull());
    if (m.hasMatch()) QCOMPARE(m.captured(0), expected);
}

// Groups that take part, groups that do not (null, -1), and named groups.
void JsPatternTest::captures() {
    const JsPattern re(uR"((?<y>\d{4})[年/.-](\d{1,2})(?:月(\d{1,2})日)?)"_s);
    const JsMatch m = re.match(u"生于2024年3月"_s);
    QVERIFY(m.hasMatch());
    // Counts the groups in the pattern, also those that took no part in this match.
    QCOMPARE(m.groupCount(), 3);
    QCOMPARE(m.captured(u"y"), u"2024"_s);
    QCOMPARE(m.captured(1), u"2024"_s);
    QCOMPARE(m.captured(2), u"3"_s);
    // The text starts with two ideographs, four digits and 年, so the month is at index 7; end() is
    // one past its last unit.
    QCOMPARE(m.start(2), 7);
    QCOMPARE(m.end(2), 8);
    // The third group needs a day followed by 日, but the text stops after 月. The optional part is
    // dropped and the match ends with the month.
    QVERIFY(!m.hasCaptured(3));
    QVERIFY(m.captured(3).isNull());
    QCOMPARE(m.start(3), -1);

    const JsMatch empty = re.match(u"无日期"_s);
    QVERIFY(!empty.hasMatch());
    QVERIFY(empty.captured(0).isNull());
}

// Global matching steps one character past an empty match and goes on
// where a match ended; it does not retry a non-empty match at the same spot.
void JsPatternTest::matchAll_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // No g flag is given, yet all the runs are found: matchAll is global by itself.
    QTest::newRow("runs of ideographs") << uR"([\u4e00-\u9fff]+|[a-z0-9]+)"_s << u""_s << u"六爻abc，八字12"_s
                                        << QStringList{u"六爻"_s, u"abc"_s, u"八字"_s, u"12"_s};
    // An empty match at 0, "aa" from 1 to 3, then another empty match at the end of the text.
    QTest::newRow("greedy empty") << uR"(a*)"_s << u"g"_s << u"baa"_s << QStringList{u""_s, u"aa"_s, u""_s};
    // The empty matches lie at 0, 1 and 2; after an empty match the search moves on and does not
    // look for a longer one there.
    QTest::newRow("lazy empty") << uR"(a*?)"_s << u"g"_s << u"aa"_s << QStringList{u""_s, u""_s, u""_s};
    // With the u flag one step passes the whole pair, giving matches at 0 and 2 but none at 1,
    // inside it.
    QTest::newRow("empty steps over a pair") << uR"()"_s << u"u"_s << ch(0x1F600) << QStringList{u""_s, u""_s};
    QTest::newRow("no match") << uR"(x)"_s << u""_s << u"abc"_s << QStringList{};
}

void JsPatternTest::matchAll() {
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QStringList found;
    for (const JsMatch& m : JsPattern(pattern, flags).matchAll(text)) found.append(m.captured(0));
    QCOMPARE(found, expected);
}

void JsPatternTest::replace_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first only") << u"省|市"_s << u""_s << u"广东省深圳市"_s << u""_s << u"广东深圳市"_s;
    QTest::newRow("every with g") << u"省|市|[\\s/，,·-]"_s << u"g"_s << u"广东省 深圳市"_s << u""_s << u"广东深圳"_s;
    // The first group is the label that replaces the link. The http link does not fit the pattern
    // and is copied unchanged.
    QTest::newRow("markdown link to its label")
        << uR"(\[([^\]]*)\]\((knowledge://[^)\s]+)\))"_s << u"g"_s << u"见[用神](knowledge://a1)与[x](http://y)"_s
        << u"$1"_s << u"见用神与[x](http://y)"_s;
    // In turn: a dollar sign, the match "b", the text before it "a" and the text after it "c".
    QTest::newRow("$$ $& $` $'") << u"b"_s << u""_s << u"abc"_s << u"[$$|$&|$`|$']"_s << u"a[$|b|a|c]c"_s;
    // Two digits are read as a group number only if that group exists; otherwise the second is
    // plain text.
    QTest::newRow("$10 with one group is $1 then 0") << u"(b)"_s << u""_s << u"abc"_s << u"$10"_s << u"ab0c"_s;
    QTest::newRow("$2 without that group stays") << u"(b)"_s << u""_s << u"abc"_s << u"$2"_s << u"a$2c"_s;
    QTest::newRow("$<name>") << u"(?<x>b)"_s << u""_s << u"abc"_s << u"<$<x>>"_s << u"a<b>c"_s;
    QTest::newRow("unset group is empty") << u"(x)?b"_s << u""_s << u"abc"_s << u"[$1]"_s << u"a[]c"_s;
    QTest::newRow("nothing to replace") << u"z"_s << u"g"_s << u"abc"_s << u"y"_s << u"abc"_s;
}

void JsPatternTest::replace() {
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QFETCH(QString, text);
    QFETCH(QString, replacement);
    QFETCH(QString, expected);
    QCOMPARE(JsPattern(pattern, flags).replace(text, replacement), expected);
}

// Hexagram names are joined into one alternation; each must match only itself.
void JsPatternTest::escapeMatchesTheLiteral() {
    const QString literal = u"a.b*c(d)[e]{2}|f^g$h\\i/j?+"_s;
    const JsPattern re(u"^"_s + JsPattern::escape(literal) + u"$"_s);
    QVERIFY(re.test(literal));
    // Only the first dot differs. Left unescaped, it would accept the X.
    QVERIFY(!re.test(u"aXb*c(d)[e]{2}|f^g$h\\i/j?+"_s));
    QCOMPARE(JsPattern::escape(u"地火明夷"), u"地火明夷"_s);
}

// Matching from an offset is how the rest of a text is searched: look-behind
// still sees what comes before, while "^" stays at the start of the text.
void JsPatternTest::matchFromOffsetSeesTextBefore() {
    const QString text = u"16 7"_s;
    const JsPattern digit(uR"((?<!\d)[6-9])"_s);
    const JsMatch m = digit.match(text, 1);
    // The 6 at index 1 lies where the search begins, but the look-behind still sees the 1 before
    // it, so the 7 at index 3 is the first match.
    QCOMPARE(m.start(), 3);
    QVERIFY(!JsPattern(u"^6"_s).match(text, 1).hasMatch());
}

// The engine gives up on text with a lone surrogate (pasted or cut off
// mid-character); such text must still be searched, and captures keep the
// original units.
void JsPatternTest::loneSurrogateInTextStillMatches() {
    QString text = u"a"_s + QChar(0xD800) + u"乾卦"_s;
    const JsMatch m = JsPattern(uR"(a(.)(乾))"_s).match(text);
    QVERIFY(m.hasMatch());
    // The dot takes the lone surrogate as one character, and the capture returns the unit from the
    // original text, not a substitute.
    QCOMPARE(m.captured(1), QString(QChar(0xD800)));
    QCOMPARE(m.captured(2), u"乾"_s);
    QCOMPARE(JsPattern(u"卦"_s, u"g"_s).replace(text, u"宫"_s), u"a"_s + QChar(0xD800) + u"乾宫"_s);
}

void JsPatternTest::refused_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("flags");
    // ECMAScript allows this, but it is refused when the pattern is built and not left to fail
    // during a search.
    QTest::newRow("unbounded look-behind") << uR"((?<=a+)b)"_s << u""_s;
    QTest::newRow("unclosed group") << u"(a"_s << u""_s;
    QTest::newRow("unopened group") << u"a)"_s << u""_s;
    QTest::newRow("unclosed class") << u"[a"_s << u""_s;
    QTest::newRow("range out of order") << u"[z-a]"_s << u""_s;
    QTest::newRow("inline flags") << u"(?i)a"_s << u""_s;
    QTest::newRow("nothing to repeat") << u"*a"_s << u""_s;
    QTest::newRow("unknown flag") << u"a"_s << u"x"_s;
    QTest::newRow("repeated flag") << u"a"_s << u"gg"_s;
    // With the u flag a number beyond the last group is an error; without it, as the \8 row shows,
    // it can fall back to a plain character.
    QTest::newRow("unknown group with u") << uR"(\2(a))"_s << u"u"_s;
    QTest::newRow("lone surrogate escape") << uR"(\ud800)"_s << u""_s;
}

void JsPatternTest::refused() {
    QFETCH(QString, pattern);
    QFETCH(QString, flags);
    QVERIFY_THROWS_EXCEPTION(JsPatternError, JsPattern(pattern, flags));
}

// One compiled pattern serves every thread at once.
void JsPatternTest::sharedAcrossThreads() {
    static const JsPattern re(uR"((?<!\d)(\d{4})[年/.-](\d{1,2}))"_s);
    QList<QThread*> threads;
    QAtomicInt failures = 0;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([&failures, t] {
            for (int i = 0; i < 2000; ++i) {
                // Years run from 1900 to 2099, always four digits. At the same i the threads
                // search for different years, so match data mixed up between them would show.
                const QString year = QString::number(1900 + (i + t) % 200);
                const JsMatch m = re.match(u"生于"_s + year + u"年5月"_s);
                // Counted atomically and compared after the threads have ended, because a failing
                // QCOMPARE in here would only leave the lambda.
                if (m.captured(1) != year || m.captured(2) != u"5"_s) failures.ref();
            }
        }));
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        // A QThread must have finished before it is deleted.
        thread->wait();
        delete thread;
    }
    QCOMPARE(failures.loadRelaxed(), 0);
}

QIWU_TEST_GUILESS_MAIN(JsPatternTest)
#include "js_pattern_test.moc"
