/*
 * Turns text into search words in two stages: cleanQuery unifies spelling and blanks out particles
 * and fillers, then the extraction functions cut the result into vocabulary words, letter-digit
 * runs, ideograph pairs or long phrases. `terms` and `phrases` clean their input themselves, while
 * visitTermsOfCleaned and termsOfCleaned expect text that has already been cleaned. The lazily
 * built filler table and phrase pattern are shared by all calls and stay unchanged after their
 * first use.
 */
#include "service/knowledge_query.h"

#include "utils/js_pattern.h"
#include "utils/script_space.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>
#include <algorithm>
#include <bitset>
#include <numeric>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::knowledge_query {

const std::array<QStringView, 34> kLiuyaoTerms = {
    u"六爻", u"卦", u"澹园", u"动爻", u"静爻", u"世爻", u"应爻", u"伏神", u"旬空", u"月破", u"日破", u"暗动",
    u"回头克", u"回头生", u"进神", u"退神", u"用神", u"原神", u"元神", u"爻", u"伏吟", u"反吟", u"六冲", u"六合",
    u"纳甲", u"忌神", u"应期", u"官鬼", u"世化", u"化官", u"化鬼", u"回头作用", u"六亲", u"六神",
};

const std::array<QStringView, 24> kBaziTerms = {
    u"八字", u"四柱", u"松涧", u"十神", u"日主", u"日元", u"月令", u"大运", u"流年", u"天干", u"地支", u"正官",
    u"偏官", u"七杀", u"正印", u"偏印", u"枭神", u"比肩", u"劫财", u"食神", u"伤官", u"正财", u"偏财", u"命局",
};

// List order breaks ties between fillers of equal length. No entry may be empty, as FillerTable
// reads its first character, and the count is repeated there. 六爻 and 八字 are fillers too, so
// cleaned text no longer names the tradition; KnowledgeIndex::domainFor tests the uncleaned
// question.
const std::array<QStringView, 55> kFillers = {
    u"解释", u"一下", u"什么", u"怎么", u"如何", u"理解", u"为什么", u"请问", u"可以", u"这个", u"那个",
    u"哪些", u"有多少种", u"有几种", u"分几种", u"多少种", u"几种", u"有几类", u"几类", u"多少类", u"是否",
    u"问题", u"分析", u"帮我", u"根据", u"文档", u"书中", u"中的", u"区别", u"举例", u"举个", u"详细",
    u"具体", u"说说", u"讲讲", u"例子", u"继续", u"说明", u"一个", u"有什么", u"六爻", u"八字", u"松涧",
    u"澹园卜要", u"进阶篇", u"判断", u"怎样", u"分辨", u"区分", u"作用", u"意思",
    u"是什么意思", u"是什么", u"什么是", u"有何",
};

namespace {

bool isIdeograph(QChar ch) { return ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FFF; }
bool isLowerAlnum(QChar ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9'); }

// The fillers by their first character, longest first, each with its rank in
// the order of removal: longest first, equal lengths in list order, so a
// filler inside a longer one (什么 in 是什么意思) does not break the longer
// one apart.
struct FillerTable {
    struct Entry {
        QStringView filler;
        int rank;
    };
    QHash<char16_t, QList<Entry>> byFirst;
    // One bit per UTF-16 code unit lets the scan pass over characters that start no filler without
    // a hash lookup. A set bit also guarantees an entry in byFirst, which withoutFillers
    // dereferences unchecked.
    std::bitset<0x10000> firsts;

    FillerTable() {
        std::array<QStringView, 55> ranked = kFillers;
        std::stable_sort(ranked.begin(), ranked.end(), [](QStringView a, QStringView b) { return a.size() > b.size(); });
        for (int rank = 0; rank < int(ranked.size()); ++rank) {
            byFirst[ranked[rank].front().unicode()].append({ranked[rank], rank});
            firsts.set(ranked[rank].front().unicode());
        }
    }
};

const FillerTable& fillerTable() {
    static const FillerTable table;
    return table;
}

// Removing the fillers one after another, each wherever it still occurs, is
// the same as taking every occurrence in the text by rank and then position
// and keeping those that overlap no occurrence kept before: a removed filler
// leaves a space, which no filler contains.
QString withoutFillers(const QString& text) {
    const FillerTable& table = fillerTable();
    struct Found {
        int rank;
        qsizetype start, length;
    };
    // Collects overlapping occurrences as well. 是什么意思 yields itself, 是什么, 什么 and 意思; the
    // five-character filler has the lowest rank, is kept first and rules out the other three, so
    // one space remains.
    QVarLengthArray<Found, 32> found;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!table.firsts.test(c)) continue;
        for (const FillerTable::Entry& entry : *table.byFirst.constFind(c)) {
            if (QStringView(text).sliced(i).startsWith(entry.filler))
                found.append({entry.rank, i, entry.filler.size()});
        }
    }
    if (found.isEmpty()) return text;
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.rank != b.rank ? a.rank < b.rank : a.start < b.start; });
    // Kept occurrences, as a mark on their first character and a count of
    // removed characters.
    QVarLengthArray<qsizetype, 16> keptStart;
    QVarLengthArray<qsizetype, 16> keptEnd;
    for (const Found& f : found) {
        bool overlaps = false;
        // Both ranges are half open, so fillers that merely touch are both kept: 请问什么 becomes two
        // spaces.
        for (qsizetype k = 0; k < keptStart.size() && !overlaps; ++k)
            overlaps = f.start < keptEnd[k] && keptStart[k] < f.start + f.length;
        if (overlaps) continue;
        keptStart.append(f.start);
        keptEnd.append(f.start + f.length);
    }
    // The kept ranges are in rank order, but the copy below moves forward through the text, so
    // they are put in order of position first.
    QVarLengthArray<qsizetype, 16> order(keptStart.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keptStart[a] < keptStart[b]; });
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    for (qsizetype k : order) {
        out.append(QStringView(text).sliced(at, keptStart[k] - at));
        out.append(u' ');
        at = keptEnd[k];
    }
    out.append(QStringView(text).sliced(at));
    return out;
}

}  // namespace

bool containsAnyOf(QStringView text, std::span<const QStringView> words) {
    return std::any_of(words.begin(), words.end(), [&](QStringView word) { return text.contains(word); });
}

QString cleanQuery(const QString& text) {
    // One pass for white space, spelling variants and particles, in effect
    // the same as replacing each in turn: no replacement makes another one's
    // text.
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size() + 8);
    const QChar* chars = lower.constData();
    const qsizetype size = lower.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = chars[i].unicode();
        if (script_space::isSpace(c)) {
            while (i + 1 < size && script_space::isSpace(chars[i + 1].unicode())) ++i;
            out.append(u' ');
        } else if (c == u'吗' || c == u'呢' || c == u'呀' || c == u'啊') {
            // A particle gives its own space, not merged with its neighbours; the term and phrase
            // walks treat a run of spaces as one break.
            out.append(u' ');
        } else if (i + 1 < size && chars[i + 1] == u'蛇' && c == u'腾') {
            out.append(u"螣蛇");
            ++i;
        } else if (i + 1 < size && chars[i + 1] == u'神' && c == u'原') {
            out.append(u"元神");
            ++i;
        } else if (i + 1 < size && chars[i + 1] == u'化' && c == u'世') {
            out.append(u"世动化");
            ++i;
        } else {
            out.append(QChar(c));
        }
    }
    return withoutFillers(out);
}

void visitTermsOfCleaned(const QString& cleaned, const std::function<void(QStringView)>& visit) {
    for (std::span<const QStringView> list :
         {std::span<const QStringView>(kLiuyaoTerms), std::span<const QStringView>(kBaziTerms)}) {
        for (QStringView term : list) {
            // Two-character words need no visit here because the pair walk below yields them.
            // One-character words such as 卦 are no terms by themselves.
            if (term.size() >= 3 && cleaned.contains(term)) visit(term);
        }
    }
    // Maximal runs of ideographs and of lower-case letters and digits.
    const QStringView text(cleaned);
    for (qsizetype i = 0; i < text.size();) {
        const bool ideographs = isIdeograph(text[i]);
        if (!ideographs && !isLowerAlnum(text[i])) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < text.size() && (ideographs ? isIdeograph(text[end]) : isLowerAlnum(text[end]))) ++end;
        // 用神旺相a1 gives 用神, 神旺, 旺相 and a1. A lone ideograph gives nothing, while a lone letter or
        // digit is visited.
        if (!ideographs)
            visit(text.sliced(i, end - i));
        else
            for (qsizetype k = i; k + 1 < end; ++k) visit(text.sliced(k, 2));
        i = end;
    }
}

QStringList termsOfCleaned(const QString& cleaned) {
    QStringList terms;
    QSet<QString> seen;
    visitTermsOfCleaned(cleaned, [&](QStringView view) {
        // The view points into `cleaned`, so the term is copied before it is kept.
        QString term = view.toString();
        if (seen.contains(term)) return;
        seen.insert(term);
        terms.append(std::move(term));
    });
    return terms;
}

QStringList terms(const QString& text) { return termsOfCleaned(cleanQuery(text)); }

QStringList phrases(const QString& text) {
    QString cleaned = cleanQuery(text);
    for (QChar joiner : u"与和及"_s) cleaned.replace(joiner, u' ');
    // Matching is greedy, so a longer run is cut from the left: 20 ideographs give pieces of 16
    // and 4, while 18 give one of 16 and the last two are dropped.
    static const JsPattern longRun(u"[\\u4e00-\\u9fff]{4,16}", u"g");
    QStringList phrases;
    for (const JsMatch& match : longRun.matchAll(cleaned)) {
        QString phrase = match.captured();
        if (!phrases.contains(phrase)) phrases.append(std::move(phrase));
    }
    return phrases;
}

qsizetype countOccurrences(QStringView haystack, QStringView needle) {
    qsizetype count = 0;
    // Resuming behind the whole match counts 子子 once in 子子子. An empty needle would not advance,
    // hence the precondition.
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace qiwu::knowledge_query
