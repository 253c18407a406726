// The ranked search of the knowledge index: the question's domain and topic,
// page scores, section scores, the sections chosen and their reading within
// the budget.
#include "service/ai_knowledge.h"

#include "service/knowledge_query.h"
#include "utils/js_pattern.h"
#include "utils/script_space.h"

#include <QSet>
#include <QStringMatcher>
#include <algorithm>
#include <bitset>
#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

using knowledge_query::containsAnyOf;
using knowledge_query::countOccurrences;
using knowledge_query::kBaziTerms;
using knowledge_query::kLiuyaoTerms;

const QString kBazi = u"bazi"_s;
const QString kLiuyao = u"liuyao"_s;

// The four messages a search gives in place of text: no question was passed, the question has
// vocabulary but no clear domain, it has neither, or no page or section holds enough of it.
const QString kNoQuestion = u"你想了解松涧八字还是苍岩六爻？"_s;
const QString kWhichDomain = u"你问的是松涧八字还是苍岩六爻？"_s;
const QString kOutOfScope = u"我可以解答苍岩六爻、松涧八字问题，也可以起卦、排盘。"_s;
const QString kNotEnough = u"暂未查到足够依据，请补充具体术语或所问事情。"_s;

// Compiled together on first use through questionPatterns. The patterns with the g flag are run
// with matchAll, the others with test, match or replace.
struct QuestionPatterns {
    JsPattern followUp{u"继续|举.{0,3}例|为什么|那|这个|它|详细|具体|再说|上面|刚才|还有|如何判断"};
    // The lookahead makes the term reach up to punctuation, white space or the end: 什么是用神？
    // captures 用神. A run of more than 12 ideographs matches nothing, rather than being cut short.
    JsPattern definedTerm{u"(?:什么叫|什么是|何谓)([\\u4e00-\\u9fff]{2,12})(?=[？?，。；;\\s]|$)"};
    JsPattern explanation{u"什么|解释|理解|含义|概念|意思"};
    JsPattern basicChapter{u"定义|基础知识|确定与选择|最基础"};
    JsPattern countQuestion{u"几种|多少种|几类|多少类|分类|种类"};
    JsPattern enumeratingTitle{u"(有|分为|分成|包括).*[一二三四五六七八九十百0-9]+[个种类项条]"};
    JsPattern meaningQuestion{u"什么|含义|概念|意思|何谓"};
    // A label of up to eight characters before a colon is passed over, and the lazy group stops at
    // the usage word: 六爻：用神怎么用？ captures 用神. The pattern is anchored at both ends, so
    // chooseSections trims the question first.
    JsPattern usageQuestion{
        u"^(?:[^：:]{1,8}[：:])?([\\u4e00-\\u9fff]{2,24}?)"
        u"(?:怎么用|如何用|怎么使用|如何使用|怎样使用|怎么运用|如何运用|怎样运用)[？?。]?$"};
    JsPattern chapterNumber{u"^第[^章]+章[ :：]*"};
    JsPattern comparison{u"是否|是不是|能否|能不能|可不可以|能.*吗|为什么|条件|区别|不同|一样|相同|区分"};
    JsPattern difference{u"一样|相同|区分|区别|不同"};
    JsPattern condition{u"是否|是不是|能否|能.*吗|为什么|条件|不利|有利|一定|顺利"};
    JsPattern enumeration{u"几种|哪些|哪[一二三四五六七八九十0-9]+种|分类|模式|种类|类别|全部|所有|列出|分别|不要漏|不能漏"};
    JsPattern definitionWanted{u"定义|传统|正偏|区别|不同"};
    JsPattern definitionChapter{u"定义|确定与选择|最基础"};
    JsPattern longRun{u"[\\u4e00-\\u9fff]{4,}", u"g"};
    JsPattern contrastWords{u"吉凶|旺衰|动静|真假|正偏|进退|生克|阴阳|远近"};
    JsPattern contrastConcept{u"(吉凶|旺衰|动静|真假|正偏|进退|生克|阴阳|远近)([\\u4e00-\\u9fff]{2,8})", u"g"};
    JsPattern baziName{u"八字|四柱|松涧"};
    JsPattern liuyaoName{u"六爻|澹园"};
    JsPattern liuyaoMarker{u"世爻|世化|世动|官鬼|化鬼|化官|回头作用"};
    JsPattern ideographRun{u"[\\u4e00-\\u9fff]+", u"g"};
};

const QuestionPatterns& questionPatterns() {
    static const QuestionPatterns compiled;
    return compiled;
}

KnowledgeAnswerContext nothingToRead(const QString& message) {
    KnowledgeAnswerContext result;
    result.message = message;
    return result;
}

// An ordered set of texts.
class TextSet {
public:
    // A repeated text keeps its first place. That order matters later: it fixes the order of
    // terms, concepts and wanted texts.
    bool add(const QString& text) {
        if (m_seen.contains(text)) return false;
        m_seen.insert(text);
        m_items.append(text);
        return true;
    }
    void addAll(const QStringList& texts) {
        for (const QString& text : texts) add(text);
    }
    const QStringList& items() const { return m_items; }

private:
    QStringList m_items;
    QSet<QString> m_seen;
};

// Applied to section titles and to the question alike, so that a title with 与 is still found in a
// question that leaves it out. Here the joiners vanish, whereas knowledge_query::phrases turns
// them into breaks.
QString withoutJoiners(QString text) {
    for (QChar joiner : u"与和及"_s) text.remove(joiner);
    return text;
}

QString withoutSpaces(QString text) { return text.remove(u' '); }

// Every character position of `run` lies in a two-character piece of the
// run that occurs in `quotation`.
bool covers(const QString& quotation, const QString& run) {
    // piece[i] stands for the characters i and i + 1, so the run must not be empty; the caller
    // passes 4 to 12 characters. For the run 用神取法 and the quotation 用神之取法, 用神 and 取法 occur and 神取
    // does not, yet each character lies in a piece that occurs, so the quotation covers the run.
    QList<bool> piece(run.size() - 1);
    for (qsizetype i = 0; i + 1 < run.size(); ++i) piece[i] = quotation.contains(QStringView(run).sliced(i, 2));
    for (qsizetype k = 0; k < run.size(); ++k) {
        const bool left = k > 0 && piece[k - 1];
        const bool right = k + 1 < run.size() && piece[k];
        if (!left && !right) return false;
    }
    return true;
}

// A word of the two traditions' fixed vocabulary, as a whole.
bool isVocabularyWord(QStringView word) {
    const auto same = [&](QStringView term) { return term == word; };
    return std::any_of(kLiuyaoTerms.begin(), kLiuyaoTerms.end(), same) ||
           std::any_of(kBaziTerms.begin(), kBaziTerms.end(), same);
}

// Counts the non-overlapping occurrences of every term in a text, as
// countOccurrences does term by term, in one walk over the text for the
// two-character terms (nearly all of them).
class TermCounter {
public:
    // Splits the terms by length: two-character terms are matched pair by pair in one walk, the
    // rest go to countOccurrences one at a time. Extracted terms are not empty, which
    // countOccurrences requires.
    explicit TermCounter(const QStringList& terms) : m_terms(terms), m_firsts(std::make_unique<std::bitset<0x10000>>()) {
        for (qsizetype t = 0; t < terms.size(); ++t) {
            if (terms[t].size() == 2) {
                m_pairs.push_back({terms[t][0].unicode(), terms[t][1].unicode(), t});
                m_firsts->set(terms[t][0].unicode());
            } else {
                m_others.push_back(t);
            }
        }
    }

    // Overwrites `counts` with one entry per term, in the order of the terms, so a caller can
    // reuse the same vector from text to text.
    void count(QStringView text, std::vector<qsizetype>& counts) const {
        counts.assign(size_t(m_terms.size()), 0);
        for (qsizetype t : m_others) counts[size_t(t)] = countOccurrences(text, m_terms[t]);
        if (m_pairs.empty()) return;
        m_nextFree.assign(size_t(m_terms.size()), 0);
        const char16_t* chars = text.utf16();
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (!m_firsts->test(chars[i])) continue;
            for (const Pair& pair : m_pairs) {
                // nextFree holds the first position at which a term may match again. In 子子子 the
                // term 子子 is counted at 0, which sets nextFree to 2, so the match at 1 is passed
                // over and the count is 1, as countOccurrences gives.
                if (pair.first != chars[i] || pair.second != chars[i + 1] || i < m_nextFree[size_t(pair.term)]) continue;
                ++counts[size_t(pair.term)];
                m_nextFree[size_t(pair.term)] = i + 2;
            }
        }
    }

private:
    struct Pair {
        char16_t first, second;
        qsizetype term;
    };
    // A reference, not a copy: the list must outlive the counter and keep its order, since the
    // counter stores indexes into it.
    const QStringList& m_terms;
    std::unique_ptr<std::bitset<0x10000>> m_firsts;
    std::vector<Pair> m_pairs;
    std::vector<qsizetype> m_others;
    // Scratch space that `count` writes although it is const, so one counter must not be used by
    // two threads at once. scoreSections makes its own.
    mutable std::vector<qsizetype> m_nextFree;
};

struct ScoredSection {
    // Points into the list that sections() returns, which must therefore stay in place for as long
    // as a search holds entries.
    const KnowledgeSection* section;
    double score;
};

// Stable, so sections with equal scores keep the order they came in and a repeated search gives
// the same result.
void sortByScore(QList<ScoredSection>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const ScoredSection& a, const ScoredSection& b) { return a.score > b.score; });
}

// The best sum of term weights that one window of 350 characters (windows
// start every 175) of the section's text holds.
double passageScore(const QString& normalized, const QStringList& terms, const std::vector<double>& weights) {
    // Windows overlap by half, so a passage of up to 175 characters lies whole in at least one of
    // them, wherever it starts.
    constexpr qsizetype kWindow = 350;
    constexpr qsizetype kStep = 175;
    std::vector<std::vector<qsizetype>> places(size_t(terms.size()));
    for (qsizetype t = 0; t < terms.size(); ++t) {
        // Advancing by one character finds overlapping occurrences too, and leaves the places in
        // ascending order, which lower_bound below needs.
        for (qsizetype at = normalized.indexOf(terms[t]); at >= 0; at = normalized.indexOf(terms[t], at + 1))
            places[size_t(t)].push_back(at);
    }
    double best = 0;
    for (qsizetype start = 0; start < normalized.size(); start += kStep) {
        const qsizetype end = std::min(start + kWindow, normalized.size());
        double value = 0;
        for (qsizetype t = 0; t < terms.size(); ++t) {
            const auto& at = places[size_t(t)];
            // Testing the first occurrence at or after the window's start is enough: if that one
            // runs past the end, later ones do too. A term adds its weight once per window,
            // however often it occurs there, so the score rewards different terms close together
            // rather than repetition.
            const auto first = std::lower_bound(at.begin(), at.end(), start);
            if (first != at.end() && *first + terms[t].size() <= end) value += weights[size_t(t)];
        }
        best = std::max(best, value);
    }
    return best;
}

}  // namespace

// Goes from the strongest sign to the weakest: a tradition's name, a liuyao marker, vocabulary of
// one tradition, and last the corpus. A text that names both traditions is not settled by the
// names and goes on to the later tests. The result is empty when nothing decides.
std::optional<QString> KnowledgeIndex::domainFor(const QString& text) const {
    const QuestionPatterns& p = questionPatterns();
    const bool baziNamed = p.baziName.test(text);
    const bool liuyaoNamed = p.liuyaoName.test(text);
    if (baziNamed && !liuyaoNamed) return kBazi;
    if (liuyaoNamed && !baziNamed) return kLiuyao;
    // Tested before the vocabulary, so a marker outweighs bazi words: a question with both 世爻 and
    // 流年 is placed in liuyao here, while the vocabulary tests would find both traditions and leave
    // it to the corpus.
    if (p.liuyaoMarker.test(text)) return kLiuyao;
    const bool bazi = containsAnyOf(text, kBaziTerms);
    const bool liuyao = containsAnyOf(text, kLiuyaoTerms);
    if (bazi && !liuyao) return kBazi;
    // 用神 alone is a word of both traditions.
    if (liuyao && !bazi &&
        std::any_of(kLiuyaoTerms.begin(), kLiuyaoTerms.end(),
                    [&](QStringView term) { return term != u"用神" && text.contains(term); }))
        return kLiuyao;
    return domainFromCorpus(text);
}

// Makes two attempts. The first looks for the text's long phrases on the pages, the second for its
// concepts in the section titles. Either one decides only when everything it found belongs to a
// single domain.
std::optional<QString> KnowledgeIndex::domainFromCorpus(const QString& text) const {
    QHash<QString, QSet<int>> pagesOf;  // domain → pages holding a phrase
    QSet<QString> chapterDomains;
    for (const QString& phrase : knowledge_query::phrases(text)) {
        // The postings of the phrase's first pair narrow the pages down, and the whole phrase is
        // then checked in the page text. Phrases have at least four characters, so first(2) is
        // within range.
        for (int position : postings(phrase.first(2))) {
            if (!m_normalizedText[position].contains(phrase)) continue;
            const KnowledgeCorpusPage& page = m_pages[position];
            pagesOf[page.domain()].insert(position);
            if (page.chapter().contains(phrase)) chapterDomains.insert(page.domain());
        }
    }
    if (pagesOf.size() == 1) {
        const QString& domain = pagesOf.cbegin().key();
        // One page alone could be a chance match, so it counts only if its chapter name holds the
        // phrase as well; two pages of the same domain are enough without that.
        if (pagesOf.cbegin()->size() >= 2 || chapterDomains.contains(domain)) return domain;
    }

    const QStringList found = conceptsOf(text, true);
    QSet<QString> domains;
    for (const KnowledgeSection& section : sections()) {
        if (std::any_of(found.begin(), found.end(),
                        [&](const QString& c) { return section.normalizedTitle().contains(c); }))
            domains.insert(section.domain());
    }
    if (domains.size() == 1) return *domains.cbegin();
    return std::nullopt;
}

// Builds one key per section, in section order, because conceptsOf and chooseSections look the
// keys up by the section's index. It appends to its members and reads m_sections directly, so the
// sections must already be there and a second run would double the keys and titles.
void KnowledgeIndex::prepareSectionKeys() const {
    const QuestionPatterns& p = questionPatterns();
    const QList<KnowledgeSection>& all = m_sections->sections();
    m_sectionKeys.reserve(size_t(all.size()));
    for (const KnowledgeSection& section : all) {
        SectionKeys keys;
        // 第三章：用神的确定 becomes 用神的确定. With five characters, that is just long enough for
        // chooseSections to look for it in a question.
        keys.chapterSpelled = script_space::removed(p.chapterNumber.replace(section.chapter(), u""));
        keys.chapterCleaned = withoutSpaces(knowledge_query::cleanQuery(keys.chapterSpelled));
        keys.titleSpelled = withoutJoiners(script_space::removed(section.title()));
        m_sectionKeys.push_back(std::move(keys));
        m_joinedTitles += section.normalizedTitle();
        m_joinedTitles += u'\n';
    }
}

QStringList KnowledgeIndex::concepts(const QString& text) const { return conceptsOf(text, false); }

// Gathers the corpus's own wording for what the text asks, from quotations, pieces of titles,
// whole titles, contrast pairs and chapter names, in that order and without repeats. `placing` is
// set while the domain is still being sought and holds back chapter names that are plain
// vocabulary.
QStringList KnowledgeIndex::conceptsOf(const QString& text, bool placing) const {
    const QuestionPatterns& p = questionPatterns();
    const QList<KnowledgeSection>& all = sections();
    // The titles joined by line breaks, which no piece of ideographs holds.
    const auto inSomeTitle = [&](QStringView piece) { return m_joinedTitles.contains(piece); };

    TextSet found;
    const QString cleaned = knowledge_query::cleanQuery(text);
    for (const JsMatch& match : p.ideographRun.matchAll(cleaned)) {
        const QString run = match.captured();
        const qsizetype a = run.size();
        // The piece search below tries many lengths at many positions, so very long runs are left
        // out to bound its cost. The steps after this loop still read the whole text.
        if (a > 32) continue;
        if (a >= 4 && a <= 12 && !p.contrastWords.test(run)) {
            // Quotations that spell the question's words out more fully.
            QStringList quoted;
            for (const QString& quotation : quotedConcepts()) {
                // A quotation that contains the run word for word is passed over, as is one more
                // than three times as long: for a run of 5 the limit is 15 characters.
                if (quotation.size() <= 3 * a && !quotation.contains(run) && covers(quotation, run)) quoted.append(quotation);
            }
            std::stable_sort(quoted.begin(), quoted.end(),
                             [](const QString& x, const QString& y) { return x.size() < y.size(); });
            // At most four, the shortest first, since those lie closest to the question's wording.
            found.addAll(quoted.mid(0, 4));
        }
        // The longest pieces of the run that some title holds.
        for (qsizetype n = a; n >= std::max<qsizetype>((a + 1) / 2, 3); --n) {
            // Lengths run down to half the run, rounded up, but not below three: a run of 7 is
            // tried at 7, 6, 5 and 4, and a run of 4 at 4 and 3. The first length with a hit ends
            // the search, after all its positions were tried, so shorter fragments of a piece
            // already found are not added.
            bool any = false;
            for (qsizetype i = 0; i + n <= a; ++i) {
                const QStringView piece = QStringView(run).sliced(i, n);
                if (inSomeTitle(piece)) {
                    found.add(piece.toString());
                    any = true;
                }
            }
            if (any) break;
        }
    }

    // Titles the question spells out whole.
    const QString spelled = withoutJoiners(script_space::removed(cleaned));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString& title = m_sectionKeys[size_t(i)].titleSpelled;
        // Compared without joiners and white space, but stored in the title's original spelling,
        // because later steps look for concepts in the original titles.
        if (title.size() >= 4 && spelled.contains(title)) found.add(all[i].title());
    }

    // 吉凶成败 asks for 吉成败 and 凶成败 as well.
    for (const JsMatch& match : p.contrastConcept.matchAll(cleaned)) {
        const QString word = match.captured(1);
        const QString rest = match.captured(2);
        for (QChar side : word) {
            const QString candidate = side + rest;
            if (inSomeTitle(candidate)) found.add(candidate);
        }
    }

    // The corpus's own names for its chapters, however short.
    for (const QString& word : titleWords()) {
        if (!cleaned.contains(word)) continue;
        // domainFor has already weighed the vocabulary before it turns to the corpus. Without this
        // line a word such as 用神 could still fix the domain, just because one tradition has a
        // chapter of that name.
        if (placing && isVocabularyWord(word)) continue;
        found.add(word);
    }
    return found.items();
}

// What one search carries from step to step.
struct KnowledgeIndex::SearchState {
    // The question placed.
    QString domain;
    QString focus;  // the question, or the earlier one a follow-up without terms refers to
    QStringList terms;
    // Runs parallel to `terms`: the same index means the same term, so neither may be reordered
    // alone.
    std::vector<double> weights;  // of each term
    QStringList concepts;
    std::optional<QString> definedTerm;  // X of 什么是X
    QStringList focusPhrases;
    bool explanation = false;  // the focus asks what something means

    // Pages.
    QHash<int, double> pageScore;
    QList<int> rankedPages;  // best first

    // Sections.
    QStringList wanted;  // focus phrases, then concepts
    QString cleanedFocus;
    QList<ScoredSection> scored;  // best first
    QList<ScoredSection> definedMatches;
    QList<const KnowledgeSection*> chapterMatches;
    QList<const KnowledgeSection*> chosen;

    // Whether a page or section holding `hits` of the terms holds enough of them.
    bool covered(qsizetype hits) const {
        // Up to 8 terms, two hits are enough (one if there is a single term); from 9 on the share
        // takes over: 9 terms need 3 hits and 20 need 5. With no terms, zero hits would pass, but
        // rankPages then finds no page and the search ends before sections are scored.
        const qsizetype n = terms.size();
        return hits >= std::min<qsizetype>(n, 2) && double(hits) >= 0.24 * double(n);
    }
    bool namesAConcept(const QString& name) const {
        return std::any_of(concepts.begin(), concepts.end(), [&](const QString& c) { return name.contains(c); });
    }
    void choose(const KnowledgeSection* section) {
        // A section chosen again keeps its place. The place matters, because readChosen reads from
        // the front and leaves later sections unread.
        if (!chosen.contains(section)) chosen.append(section);
    }
    // Keeps the order of `scored`, so the front of the result is again its best section;
    // chooseSections takes its threshold from there.
    QList<ScoredSection> sectionsWhere(const auto& keep) const {
        QList<ScoredSection> kept;
        for (const ScoredSection& entry : scored) {
            if (keep(*entry.section)) kept.append(entry);
        }
        return kept;
    }
};

// Runs the steps over one shared state, each using what the earlier ones left in it. The first
// three may end the search with a message; after them `scored` has at least one entry, which the
// later steps rely on.
KnowledgeAnswerContext KnowledgeIndex::search(const QStringList& questions, qsizetype maxCharacters) const {
    const QuestionPatterns& p = questionPatterns();
    if (questions.isEmpty()) return nothingToRead(kNoQuestion);

    SearchState state;
    if (std::optional<QString> message = placeQuestion(questions, state)) return nothingToRead(*message);
    if (!rankPages(state)) return nothingToRead(kNotEnough);
    if (!scoreSections(state)) return nothingToRead(kNotEnough);
    chooseSections(state);
    // The dense-passage step may replace the choice, so it runs before the steps that only append
    // to it. It is left out when the question names a chapter or asks for a term that some title
    // holds, and when there are fewer than six terms to tell passages apart.
    if (state.chapterMatches.isEmpty() && state.definedMatches.isEmpty() && state.terms.size() >= 6 &&
        p.comparison.test(state.focus))
        preferDensePassage(state);
    if (p.condition.test(state.focus)) addContrastingSections(state);
    addParentsAndChildren(state);
    if (p.definitionWanted.test(state.focus)) addBasicDefinition(state);
    return readChosen(state.chosen, maxCharacters);
}

// Returns a message when the question has no domain, and nothing on success, with the question's
// part of the state filled in.
std::optional<QString> KnowledgeIndex::placeQuestion(const QStringList& questions, SearchState& state) const {
    const QuestionPatterns& p = questionPatterns();
    const QString& question = questions.last();
    const qsizetype earlierCount = std::min<qsizetype>(3, questions.size() - 1);
    // Counts back from the question before the last: of three questions, earlier(0) is the second
    // and earlier(1) the first. The index must stay below earlierCount.
    const auto earlier = [&](qsizetype nearest) -> const QString& { return questions[questions.size() - 2 - nearest]; };
    std::optional<QString> domain = domainFor(question);
    const bool followUp = question.size() < 80 && p.followUp.test(question);
    // A follow-up without a domain of its own takes that of the nearest earlier question that has
    // one.
    for (qsizetype k = 0; !domain && followUp && k < earlierCount; ++k) domain = domainFor(earlier(k));
    if (!domain) {
        const bool vocabulary = containsAnyOf(question, kLiuyaoTerms) || containsAnyOf(question, kBaziTerms);
        return vocabulary ? kWhichDomain : kOutOfScope;
    }
    state.domain = *domain;

    TextSet termSet;
    termSet.addAll(knowledge_query::terms(question));
    state.focus = question;
    if (followUp) {
        for (qsizetype k = 0; k < earlierCount; ++k) {
            // Questions of another domain are passed over, and the nearest one that fits is the
            // only one to lend its terms, after the question's own. 继续 is a filler and has no
            // terms, so after 六爻的应期怎么看 the focus moves to that earlier question.
            if (domainFor(earlier(k)) != domain) continue;
            if (termSet.items().isEmpty()) state.focus = earlier(k);
            termSet.addAll(knowledge_query::terms(earlier(k)));
            break;
        }
    }
    state.terms = termSet.items();
    state.weights.reserve(size_t(state.terms.size()));
    for (const QString& term : state.terms) state.weights.push_back(weight(term));

    TextSet conceptSet;
    conceptSet.addAll(concepts(state.focus));
    // Taken from the uncleaned focus, as 什么是 is a filler that cleaning removes. The term counts as
    // a concept even when no title holds it.
    if (const JsMatch match = p.definedTerm.match(state.focus); match.hasMatch()) {
        state.definedTerm = match.captured(1);
        conceptSet.add(*state.definedTerm);
    }
    state.concepts = conceptSet.items();
    state.focusPhrases = knowledge_query::phrases(state.focus);
    state.explanation = p.explanation.test(state.focus);
    return std::nullopt;
}

// Scores the domain's pages term by term, boosts them for phrases and signs of a definition, and
// ranks those that hold enough of the question. False means that none does.
bool KnowledgeIndex::rankPages(SearchState& state) const {
    const QuestionPatterns& p = questionPatterns();
    const QStringList& terms = state.terms;
    QHash<int, double>& pageScore = state.pageScore;

    // Page scores.
    QHash<int, qsizetype> pageHits;
    // A QHash has no dependable order, so the pages are listed separately and later walks do not
    // depend on hashing.
    QList<int> scoredPages;  // in order of first score
    for (qsizetype t = 0; t < terms.size(); ++t) {
        const QString& term = terms[t];
        for (int position : postings(term)) {
            if (m_pages[position].domain() != state.domain) continue;
            const QString& text = m_normalizedText[position];
            const QString& chapter = m_normalizedChapter[position];
            const double f = double(countOccurrences(text, term));
            const double bonus = m_textHoldsChapter[size_t(position)] && chapter.contains(term) ? 1.5 : 0.0;
            if (!pageScore.contains(position)) scoredPages.append(position);
            // Repeats count for less and less, and long pages are held back: on a page of 900
            // characters one occurrence gives 1 / 2.2 = 0.45 and three give 3 / 4.2 = 0.71, while
            // one on a page of 1800 gives 1 / 3.1 = 0.32. A term in the chapter name can add 1.5,
            // more than any number of occurrences in the text.
            pageScore[position] +=
                (f / (f + 1.2 * (0.25 + 0.75 * double(text.size()) / 900)) + bonus) * state.weights[size_t(t)];
            // Counts distinct terms, not occurrences, because `covered` compares it with the
            // number of terms.
            ++pageHits[position];
        }
    }

    // Page boosts.
    QStringList definitionMarks;  // t：, t: and 所谓t of every term
    if (state.explanation) {
        for (const QString& t : terms) definitionMarks << t + u'：' << t + u':' << u"所谓"_s + t;
    }
    for (int position : scoredPages) {
        const QString& text = m_normalizedText[position];
        double& score = pageScore[position];
        // The boosts multiply, and each applies once however many phrases or marks are found. A
        // page with all three reaches 2.5 × 1.6 × 1.35 = 5.4 times its score; the last two apply
        // only to questions about meaning.
        if (std::any_of(state.focusPhrases.begin(), state.focusPhrases.end(),
                        [&](const QString& s) { return text.contains(s); }))
            score *= 2.5;
        if (!state.explanation) continue;
        if (std::any_of(definitionMarks.begin(), definitionMarks.end(), [&](const QString& m) { return text.contains(m); }))
            score *= 1.6;
        if (p.basicChapter.test(m_pages[position].chapter())) score *= 1.35;
    }

    // Ranked pages.
    // A page of a chapter the question names is covered however few of the
    // question's pieces it holds: a chapter name is often only two
    // characters, while a question has many pieces no page holds (讲的).
    QList<int>& ranked = state.rankedPages;
    for (int position : scoredPages) {
        if (state.covered(pageHits[position]) || state.namesAConcept(m_normalizedChapter[position]))
            ranked.append(position);
    }
    // Sorting by position first lets the stable sort by score leave equal pages in corpus order.
    std::sort(ranked.begin(), ranked.end());
    std::stable_sort(ranked.begin(), ranked.end(), [&](int a, int b) { return pageScore[a] > pageScore[b]; });
    return !ranked.isEmpty();
}

// Scores the domain's sections from their terms, the wanted texts in title and body, and the best
// ranked page they share. False means that no section holds enough of the question.
bool KnowledgeIndex::scoreSections(SearchState& state) const {
    const QuestionPatterns& p = questionPatterns();
    const QStringList& terms = state.terms;
    const std::vector<double>& weights = state.weights;
    const qsizetype n = terms.size();

    TextSet wantedSet;
    wantedSet.addAll(state.focusPhrases);
    wantedSet.addAll(state.concepts);
    state.wanted = wantedSet.items();
    const QStringList& wanted = state.wanted;
    state.cleanedFocus = knowledge_query::cleanQuery(state.focus);
    const QString& cleanedFocus = state.cleanedFocus;
    // Called for its effect, as the result is dropped. It comes before m_quotedSet is read, here
    // and later in chooseSections; conceptsOf calls it just for runs of a certain length, so it
    // may not have run yet.
    quotedConcepts();
    const QSet<QString>& quoted = m_quotedSet;
    const QList<JsMatch> focusRuns = p.longRun.matchAll(cleanedFocus);
    // A quotation that the question paraphrases (its long run spelled with
    // the quotation's characters) without quoting it.
    std::vector<bool> paraphrased;
    for (const QString& s : wanted) {
        // For the quotation 用神取法之要 and the run 用神取法, each character of the run occurs in the
        // quotation, so it counts as a paraphrase. If the question held the quotation itself, it
        // would not.
        bool yes = quoted.contains(s) && !cleanedFocus.contains(s) &&
                   std::any_of(focusRuns.begin(), focusRuns.end(), [&](const JsMatch& run) {
                       const QString chars = run.captured();
                       return std::all_of(chars.begin(), chars.end(), [&](QChar ch) { return s.contains(ch); });
                   });
        paraphrased.push_back(yes);
    }
    const bool countQuestion = p.countQuestion.test(state.focus);
    const QList<int>& ranked = state.rankedPages;
    const qsizetype bestPages = std::min<qsizetype>(20, ranked.size());

    const TermCounter counter(terms);
    std::vector<qsizetype> counts;
    std::vector<QStringMatcher> wantedMatchers;
    wantedMatchers.reserve(size_t(wanted.size()));
    for (const QString& s : wanted) wantedMatchers.emplace_back(s);
    QList<ScoredSection>& scored = state.scored;
    for (const KnowledgeSection& section : sections()) {
        if (section.domain() != state.domain) continue;
        const QString& normalized = section.normalized();
        const QString& normalizedTitle = section.normalizedTitle();
        counter.count(normalized, counts);
        const qsizetype holds = std::count_if(counts.begin(), counts.end(), [](qsizetype f) { return f > 0; });
        // The same gate as for pages: enough of the terms, or a title that holds a concept.
        if (!state.covered(holds) && !state.namesAConcept(section.title())) continue;

        double sum = 0;
        for (qsizetype t = 0; t < n; ++t) {
            const double f = double(counts[size_t(t)]);
            // The page formula with 1800 characters as the reference length in place of 900. With
            // the title bonus, a term adds less than 2.5 times its weight.
            sum += weights[size_t(t)] * f / (f + 1.2 * (0.25 + 0.75 * double(normalized.size()) / 1800));
            if (normalizedTitle.contains(terms[t])) sum += weights[size_t(t)] * 1.5;
        }
        for (qsizetype w = 0; w < wanted.size(); ++w) {
            const QString& s = wanted[w];
            const bool inText = wantedMatchers[size_t(w)].indexIn(normalized) >= 0;
            // For a wanted text of four characters, the title adds 33, the body 29 and a
            // paraphrased quotation in the body another 50, 112 in all. Longer texts add more, so
            // a specific phrase beats a short one.
            if (section.title().contains(s)) sum += 2.0 * double(s.size()) + 25;
            if (inText) sum += double(s.size()) + 25;
            if (paraphrased[size_t(w)] && inText) sum += 50;
        }
        if (state.explanation && p.basicChapter.test(section.chapter())) sum *= 1.35;
        // Added after the factor above, so the 120 is not scaled. It lifts the section whose title
        // announces a number of kinds for a concept of the question.
        if (countQuestion && p.enumeratingTitle.test(section.title()) &&
            std::any_of(state.concepts.begin(), state.concepts.end(),
                        [&](const QString& c) { return section.title().contains(c); }))
            sum += 120;

        double bestPage = 0;
        for (qsizetype r = 0; r < bestPages; ++r) {
            const KnowledgeCorpusPage& page = m_pages[ranked[r]];
            // Page numbers repeat from book to book, so the book is compared before the number.
            if (page.bookId() != section.bookId()) continue;
            if (std::any_of(section.pages().begin(), section.pages().end(),
                            [&](const KnowledgePage& excerpt) { return excerpt.number == page.page(); }))
                bestPage = std::max(bestPage, state.pageScore[ranked[r]]);
        }
        // Just the best page among the top 20 counts, not their sum, so a section does not gain
        // merely by spanning many pages. A section without such a page gets nothing here.
        scored.append({&section, sum + 3 * bestPage});
    }
    sortByScore(scored);
    return !scored.isEmpty();
}

// Looks for sections that fit the form of the question and takes the first group that is not
// empty: usage, quoted definition, defined term, then titles with a wanted text. A chapter spelled
// out in the question overrides them all. If no group has a section, the general ranking supplies
// one.
void KnowledgeIndex::chooseSections(SearchState& state) const {
    const QuestionPatterns& p = questionPatterns();
    const QString& focus = state.focus;
    const QString& cleanedFocus = state.cleanedFocus;
    const QSet<QString>& quoted = m_quotedSet;

    // Candidates.
    if (state.definedTerm) {
        state.definedMatches =
            state.sectionsWhere([&](const KnowledgeSection& s) { return s.title().contains(*state.definedTerm); });
    }

    QList<ScoredSection> quotedDefinitions;
    if (p.meaningQuestion.test(focus)) {
        QList<JsPattern> definitions;
        for (const QString& c : state.concepts) {
            // Matches text that names the concept in quotation marks within 50 characters after a
            // word such as 称为, in the same sentence. The concept is escaped because it comes from
            // the corpus and may hold pattern characters.
            if (quoted.contains(c) && !cleanedFocus.contains(c))
                definitions.append(JsPattern(u"(称作|称为|叫做|叫作|定义为)[^。！？]{0,50}[“「]"_s + JsPattern::escape(c) +
                                             u"[”」]"_s));
        }
        if (!definitions.isEmpty()) {
            quotedDefinitions = state.sectionsWhere([&](const KnowledgeSection& s) {
                return std::any_of(definitions.begin(), definitions.end(),
                                   [&](const JsPattern& d) { return d.test(s.normalized()); });
            });
        }
    }

    QList<ScoredSection> usageMatches;
    if (const JsMatch usage = p.usageQuestion.match(script_space::trimmed(focus)); usage.hasMatch()) {
        // Cleaned like the normalized text it is searched in, and without the spaces that removed
        // fillers leave. What remains must have two characters, or the pattern would fit too many
        // sections.
        const QString subject = withoutSpaces(knowledge_query::cleanQuery(usage.captured(1)));
        if (subject.size() >= 2) {
            const JsPattern use(JsPattern::escape(subject) + u"(?:的)?(?:用法|应用|使用|运用)"_s);
            usageMatches = state.sectionsWhere([&](const KnowledgeSection& s) { return use.test(s.normalized()); });
        }
    }

    QList<ScoredSection> primary = usageMatches;
    if (primary.isEmpty()) primary = quotedDefinitions;
    if (primary.isEmpty()) primary = state.definedMatches;
    if (primary.isEmpty()) {
        primary = state.sectionsWhere([&](const KnowledgeSection& s) {
            return std::any_of(state.wanted.begin(), state.wanted.end(),
                               [&](const QString& w) { return s.title().contains(w); });
        });
    }

    // A question that spells out a chapter's title gets the whole chapter.
    const QString focusSpelled = script_space::removed(focus);
    const QString cleanedFocusSpelled = withoutSpaces(cleanedFocus);
    for (qsizetype i = 0; i < sections().size(); ++i) {
        const KnowledgeSection& section = sections()[i];
        if (section.domain() != state.domain) continue;
        const SectionKeys& keys = m_sectionKeys[size_t(i)];
        // Short chapter names turn up in many questions and would pull in a whole chapter each
        // time. The cleaned form needs its own minimum, because cleaning can shorten it: 六爻的问题 has
        // five characters but shrinks to 的.
        if (keys.chapterSpelled.size() < 5) continue;
        if (focusSpelled.contains(keys.chapterSpelled) ||
            (keys.chapterCleaned.size() >= 5 && cleanedFocusSpelled.contains(keys.chapterCleaned)))
            state.chapterMatches.append(&section);
    }

    if (!state.chapterMatches.isEmpty()) {
        state.chosen = state.chapterMatches;
        return;
    }
    const QList<ScoredSection>& base = primary.isEmpty() ? state.scored : primary;
    // `base` is sorted, so its front is the best. With scores 200, 120, 95 and 60 the threshold is
    // 90 and the first three are chosen; without a matching group the limit is 1 and just the
    // front is taken.
    const double threshold = 0.45 * base.front().score;
    const qsizetype limit = primary.isEmpty() ? 1 : 3;
    for (const ScoredSection& entry : base) {
        if (state.chosen.size() == limit) break;
        if (entry.score >= threshold) state.chosen.append(entry.section);
    }
}

// A comparison may be answered better by one dense passage.
void KnowledgeIndex::preferDensePassage(SearchState& state) const {
    // Rates all scored sections by their best window, not just those chosen, so a section that
    // ranked low as a whole can still win.
    QList<const KnowledgeSection*>& chosen = state.chosen;
    QHash<const KnowledgeSection*, double> passage;
    QList<ScoredSection> byPassage;
    for (const ScoredSection& entry : state.scored) {
        const double value = passageScore(entry.section->normalized(), state.terms, state.weights);
        passage.insert(entry.section, value);
        byPassage.append({entry.section, value});
    }
    sortByScore(byPassage);
    const ScoredSection best = byPassage.front();
    double chosenBest = 0;
    for (const KnowledgeSection* section : chosen) chosenBest = std::max(chosenBest, passage.value(section));
    // The new passage must beat the best chosen one by more than 15 percent: against 10 it needs
    // over 11.5. It then replaces the whole choice.
    if (!chosen.contains(best.section) && best.score > 1.15 * chosenBest) chosen = {best.section};
    if (questionPatterns().difference.test(state.focus) && chosen.size() < 3) {
        for (const ScoredSection& entry : byPassage) {
            // A question about a difference may need both sides, so one more section is added if
            // its passage reaches 85 percent of the best: with a best of 12, at least 10.2.
            if (!chosen.contains(entry.section) && entry.score >= 0.85 * best.score) {
                chosen.append(entry.section);
                break;
            }
        }
    }
}

// A condition question also gets the contrasting sections of a chapter
// (吉… beside 凶…, 真… beside 假…).
void KnowledgeIndex::addContrastingSections(SearchState& state) const {
    // A copy, because `choose` appends to state.chosen during the loop. Sections added here
    // therefore do not bring in contrasts of their own.
    const QList<const KnowledgeSection*> start = state.chosen;
    for (const KnowledgeSection* x : start) {
        QList<const KnowledgeSection*> siblings;
        for (const KnowledgeSection& section : sections()) {
            if (section.bookId() == x->bookId() && section.chapter() == x->chapter()) siblings.append(&section);
        }
        for (QStringView pair : {u"吉凶", u"旺衰", u"真假", u"进退"}) {
            for (const KnowledgeSection* y : siblings) {
                const QString& title = y->title();
                // A counterpart needs at least three characters, so the last two positions are not
                // tried. The size is signed, and a shorter title simply skips the loop.
                for (qsizetype l = 0; l < title.size() - 2; ++l) {
                    if (title.at(l) != pair[0]) continue;
                    for (qsizetype k = std::min<qsizetype>(title.size() - l, 8); k >= 3; --k) {
                        // Swaps the first character for its opposite and keeps what follows, the
                        // longest piece first: 吉神得位 looks for 凶神得位, then for 凶神得. The search stops
                        // at the first length that some sibling's title holds.
                        const QString counterpart = pair[1] + title.sliced(l + 1, k - 1);
                        QList<const KnowledgeSection*> matches;
                        for (const KnowledgeSection* other : siblings) {
                            if (other != y && other->title().contains(counterpart)) matches.append(other);
                        }
                        if (matches.isEmpty()) continue;
                        // The pair is added if the chosen section is one side of it, or stands for
                        // the chapter as a whole by bearing its title. Other pairs of the chapter
                        // are left out.
                        if (x == y || matches.contains(x) || x->title() == x->chapter()) {
                            state.choose(y);
                            for (const KnowledgeSection* match : matches) state.choose(match);
                        }
                        break;
                    }
                }
            }
        }
    }
}

// Parents and children of the numbered rules chosen.
void KnowledgeIndex::addParentsAndChildren(SearchState& state) const {
    // The ids that have children, gathered in one pass, so that a chosen section can be recognised
    // as a parent without another search.
    QSet<QString> parents;
    for (const KnowledgeSection& section : sections()) {
        if (section.parentSectionId()) parents.insert(*section.parentSectionId());
    }
    TextSet ids;
    for (const KnowledgeSection* section : QList<const KnowledgeSection*>(state.chosen)) {
        if (section->parentSectionId()) ids.add(*section->parentSectionId());
        if (parents.contains(section->sectionId())) ids.add(section->sectionId());
    }
    const bool enumeration = questionPatterns().enumeration.test(state.focus);
    for (const QString& id : ids.items()) {
        // Decided before the parent is added below; afterwards it would count as chosen and bring
        // in its children each time. If one numbered rule is chosen and the question does not ask
        // for a list, its parent joins but its siblings do not.
        const bool allChildren =
            enumeration || std::any_of(state.chosen.begin(), state.chosen.end(),
                                       [&](const KnowledgeSection* s) { return s->sectionId() == id; });
        if (const KnowledgeSection* parent = sectionById(id)) state.choose(parent);
        if (!allChildren) continue;
        for (const KnowledgeSection& section : sections()) {
            if (section.parentSectionId() == id) state.choose(&section);
        }
    }
}

// A question about definitions or differences also reads the basic
// definition.
void KnowledgeIndex::addBasicDefinition(SearchState& state) const {
    const QuestionPatterns& p = questionPatterns();
    for (const ScoredSection& entry : state.scored) {
        const KnowledgeSection& section = *entry.section;
        if (!p.definitionChapter.test(section.chapter())) continue;
        // In bazi the best section of a definition chapter will do. In the other domain its title
        // must also hold a term of the question, or an unrelated definition could be added.
        if (state.domain != kBazi && std::none_of(state.terms.begin(), state.terms.end(), [&](const QString& t) {
                return t.size() >= 2 && section.title().contains(t);
            }))
            continue;
        // The walk goes from the best score down and ends at the first section that fits, even if
        // that one was already chosen.
        state.choose(&section);
        break;
    }
}

// Reading: up to three sections share the budget; the rest, and all of them
// when less than 500 characters are left, come back unread.
KnowledgeAnswerContext KnowledgeIndex::readChosen(const QList<const KnowledgeSection*>& chosen,
                                                  qsizetype maxCharacters) const {
    KnowledgeAnswerContext result;
    qsizetype budget = maxCharacters;
    for (qsizetype j = 0; j < chosen.size(); ++j) {
        const KnowledgeSection& section = *chosen[j];
        // Recorded for each chosen section, read or not, so the result names them all.
        result.sections.append(section.reference());
        if (budget < 500 || j >= 3) {
            result.continuations.append(section.continuation(0));
            continue;
        }
        // What one section leaves over passes to the next. With 6000 characters and four sections
        // the first may use 2000; if it uses 1200, the second gets 4800 / 2 = 2400. The divisor is
        // at least 1, since j is below both 3 and the number chosen.
        const qsizetype share = budget / std::min<qsizetype>(3 - j, chosen.size() - j);
        KnowledgeAnswerContext read = readSection(section, share, 0);
        for (const KnowledgeSource& source : read.sources) {
            // The budget falls by the page text actually returned, not by the share granted.
            for (const KnowledgePage& page : source.pages) budget -= page.text.size();
        }
        result.sources.append(read.sources);
        result.continuations.append(read.continuations);
    }
    return result;
}

}  // namespace qiwu
