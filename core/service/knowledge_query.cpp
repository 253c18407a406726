#include "service/knowledge_query.h"

#include "utils/js_pattern.h"

#include <QSet>
#include <algorithm>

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

const std::array<QStringView, 55> kFillers = {
    u"解释", u"一下", u"什么", u"怎么", u"如何", u"理解", u"为什么", u"请问", u"可以", u"这个", u"那个",
    u"哪些", u"有多少种", u"有几种", u"分几种", u"多少种", u"几种", u"有几类", u"几类", u"多少类", u"是否",
    u"问题", u"分析", u"帮我", u"根据", u"文档", u"书中", u"中的", u"区别", u"举例", u"举个", u"详细",
    u"具体", u"说说", u"讲讲", u"例子", u"继续", u"说明", u"一个", u"有什么", u"六爻", u"八字", u"松涧",
    u"澹园卜要", u"进阶篇", u"判断", u"怎样", u"分辨", u"区分", u"作用", u"意思",
    u"是什么意思", u"是什么", u"什么是", u"有何",
};

namespace {

// Longest first, so a filler inside a longer one (什么 in 是什么意思) does not
// break the longer one apart; equal lengths keep the list order.
const std::array<QStringView, 55>& fillersLongestFirst() {
    static const std::array<QStringView, 55> sorted = [] {
        std::array<QStringView, 55> copy = kFillers;
        std::stable_sort(copy.begin(), copy.end(),
                         [](QStringView a, QStringView b) { return a.size() > b.size(); });
        return copy;
    }();
    return sorted;
}

bool isIdeograph(QChar ch) { return ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FFF; }

}  // namespace

bool containsAnyOf(QStringView text, std::span<const QStringView> words) {
    return std::any_of(words.begin(), words.end(), [&](QStringView word) { return text.contains(word); });
}

QString cleanQuery(const QString& text) {
    static const JsPattern space(u"\\s+", u"g");
    QString out = space.replace(text.toLower(), u" ");
    out.replace(u"腾蛇"_s, u"螣蛇"_s);
    out.replace(u"原神"_s, u"元神"_s);
    out.replace(u"世化"_s, u"世动化"_s);
    for (QChar particle : u"吗呢呀啊"_s) out.replace(particle, u' ');
    for (QStringView filler : fillersLongestFirst()) out.replace(filler.toString(), u" "_s);
    return out;
}

void visitTermsOfCleaned(const QString& cleaned, const std::function<void(QStringView)>& visit) {
    for (std::span<const QStringView> list :
         {std::span<const QStringView>(kLiuyaoTerms), std::span<const QStringView>(kBaziTerms)}) {
        for (QStringView term : list) {
            if (term.size() >= 3 && cleaned.contains(term)) visit(term);
        }
    }
    static const JsPattern runs(u"[\\u4e00-\\u9fff]+|[a-z0-9]+", u"g");
    for (const JsMatch& match : runs.matchAll(cleaned)) {
        const QStringView run = QStringView(cleaned).sliced(match.start(), match.length());
        if (!isIdeograph(run.front())) {
            visit(run);
            continue;
        }
        for (qsizetype i = 0; i + 1 < run.size(); ++i) visit(run.sliced(i, 2));
    }
}

QStringList termsOfCleaned(const QString& cleaned) {
    QStringList terms;
    QSet<QString> seen;
    visitTermsOfCleaned(cleaned, [&](QStringView view) {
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
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace qiwu::knowledge_query
