/*
 * Answers the knowledge calls as JSON maps built from a shared corpus index. Arguments that can be
 * judged without the corpus are checked on the caller's thread and come back as a failed future;
 * the rest is handed to `onIndex`, which loads the index and runs the work on a pool worker, where
 * a refusal is thrown instead. Searches, section reads and page reads share the same helpers for
 * sources, rule outlines and cautions, which look things up in the full catalogue even when the
 * search ran on a narrowed index.
 */
#include "agent/knowledge_tools.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <source_location>

#include "agent/agent_context.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/future_util.h"
#include "utils/js_pattern.h"
#include "utils/json_util.h"
#include "utils/script_space.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::textAt;
using json_util::toQt;
using json_util::toStd;
using json_util::valueAt;

namespace {

using Index = std::shared_ptr<const KnowledgeIndex>;

// Lengths of QString text, this limit included, count UTF-16 units, not bytes or tokens.
constexpr qsizetype kQueryLimit = 2000;
// The text budget of the first search pass and the ceiling of the second.
constexpr qsizetype kFirstSearchCharacters = 6000;
// Keeps a search returning some text even when the reservation and the outline have used up the
// evidence room.
constexpr qint64 kLeastTextBudget = 300;
constexpr int kPageReadLimit = 12;
constexpr qsizetype kPageCharacterLimit = 11000;
constexpr int kCautionLimit = 6;
constexpr qsizetype kCautionWindow = 300;
// How much text before the caution word is kept when an excerpt has to be cut.
constexpr qsizetype kCautionLead = 80;
constexpr qsizetype kShortSentence = 120;

// Records where an argument was refused (type and place, never the text the
// model sent or the sentence) and throws the refusal.
[[noreturn]] void refuseArgument(const QString& sentence,
                                 std::source_location where = std::source_location::current()) {
    // One object is both logged and thrown, so the log and the caller's exception cannot differ.
    // `where` is a default argument, evaluated at the call site, so the log names the refusing
    // check and not this helper.
    const KnowledgeArgumentError error(sentence);
    DiagnosticLog::instance()->error(DiagnosticErrorSource::framework, std::make_exception_ptr(error), where);
    throw error;
}

// Turns a refusal into a failed future, so a caller meets it in the same place as a failure from
// the index work. `where` is passed on explicitly; otherwise the log would show this template as
// the place.
template <class T>
QFuture<T> refused(const QString& sentence, std::source_location where = std::source_location::current()) {
    try {
        refuseArgument(sentence, where);
    } catch (...) {
        // The exception must be picked up inside the handler, since `std::current_exception` is
        // null once it has ended.
        return QtFuture::makeExceptionalFuture<T>(std::current_exception());
    }
}

// Runs `work` with the index once it has loaded, on the program's
// background pool (a search or a long read takes a while); its answer, or
// the load's failure, comes back on the UI thread.
template <class F>
auto onIndex(const KnowledgeTools::Catalog& catalog, F work) -> QFuture<std::invoke_result_t<F&, Index>> {
    // The worker lambda holds its own copy of the shared pointer, so the index stays alive until
    // the work ends, whatever the provider does with its copy. The provider is asked anew on every
    // call.
    return future_util::thenUnwrap(QCoreApplication::instance(), catalog(),
                                   [work = std::move(work)](const Index& index) {
                                       return future_util::runOnWorker([work, index] { return work(index); });
                                   });
}

// Starts from an explicit array, so no items give `[]` and not null.
OrderedJson listOf(const QList<OrderedJson>& items) {
    OrderedJson list = OrderedJson::array();
    for (const OrderedJson& item : items) list.push_back(item);
    return list;
}

// The pages of one book in page order; an unknown book is refused.
QList<const KnowledgeCorpusPage*> bookPages(const KnowledgeIndex& index, const QString& bookId) {
    // The pointers refer to pages owned by the index and must not be kept longer than it.
    QList<const KnowledgeCorpusPage*> pages;
    for (const KnowledgeCorpusPage& page : index.pages()) {
        if (page.bookId() == bookId) pages << &page;
    }
    // Callers take `front()` and `back()` without a check and rely on this refusal to guarantee at
    // least one page.
    if (pages.isEmpty()) refuseArgument(u"内置知识库中不存在该书籍"_s);
    // Stable, so pages that share a number keep their corpus order.
    std::stable_sort(pages.begin(), pages.end(),
                     [](const KnowledgeCorpusPage* a, const KnowledgeCorpusPage* b) { return a->page() < b->page(); });
    return pages;
}

// Returns the first match, owned by the index, or null for an unknown id.
const KnowledgeSection* sectionOf(const KnowledgeIndex& index, const QString& sectionId) {
    for (const KnowledgeSection& section : index.sections()) {
        if (section.sectionId() == sectionId) return &section;
    }
    return nullptr;
}

// A section reference with the rule outline of the catalogue's section.
OrderedJson outlineEntry(const KnowledgeIndex& catalog, const OrderedJson& reference) {
    OrderedJson entry = reference;
    // Stays an empty array when the catalogue has no such section, so "items" is present in every
    // entry.
    OrderedJson items = OrderedJson::array();
    if (const KnowledgeSection* section = sectionOf(catalog, textAt(reference, "sectionId"))) {
        items = listOf(section->ruleOutline());
    }
    entry["items"] = std::move(items);
    return entry;
}

// A source as the model and the run state carry it: the source's own JSON
// and the book id of the corpus page it starts on.
OrderedJson sourceJson(const KnowledgeIndex& catalog, const KnowledgeSource& source) {
    OrderedJson json = source.toJson();
    // Stays null when no corpus page has the source's id.
    OrderedJson bookId = nullptr;
    for (const KnowledgeCorpusPage& page : catalog.pages()) {
        if (page.id() == source.id) {
            bookId = toStd(page.bookId());
            break;
        }
    }
    json["bookId"] = std::move(bookId);
    return json;
}

OrderedJson sourcesJson(const KnowledgeIndex& catalog, const QList<KnowledgeSource>& sources) {
    OrderedJson list = OrderedJson::array();
    for (const KnowledgeSource& source : sources) list.push_back(sourceJson(catalog, source));
    return list;
}

QStringList sectionIdsOf(const QList<OrderedJson>& references) {
    QStringList ids;
    for (const OrderedJson& reference : references) ids << textAt(reference, "sectionId");
    return ids;
}

// ---- cautions ------------------------------------------------------------

struct CautionWord {
    // 2 marks exceptions and preconditions, 1 a plain notice; `cautionsOf` puts the higher number
    // first.
    QString word;
    int priority;
};

const QList<CautionWord>& cautionWords() {
    static const QList<CautionWord> kWords{{u"不一定"_s, 2},  {u"例外"_s, 2},     {u"前提"_s, 2},
                                           {u"更改如下"_s, 2}, {u"不会与"_s, 2},   {u"要注意"_s, 1},
                                           {u"需要注意"_s, 1}, {u"这里要"_s, 1},   {u"值得注意"_s, 1}};
    return kWords;
}

// Sentences: a run of characters other than 。！？ with the mark after it.
QList<std::pair<qsizetype, qsizetype>> sentencesOf(const QString& text) {
    // Half-open ranges into `text`. In "甲。。乙" the ranges are 0–2 and 3–4: the second mark has
    // nothing before it and belongs to no sentence.
    QList<std::pair<qsizetype, qsizetype>> sentences;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'。' || c == u'！' || c == u'？') {
            if (i > start) sentences.append({start, i + 1});
            start = i + 1;
        }
    }
    // Text after the last mark still counts as a sentence.
    if (start < text.size()) sentences.append({start, text.size()});
    return sentences;
}

// An example or a gloss that follows a caution does not belong to it.
bool startsAnAside(QStringView sentence) {
    // Anchored to the start of the sentence. The last branch takes 如 with 月 at most ten characters
    // further on, such as "如正月".
    static const JsPattern kAside(u"^\\s*(例如|比如|干支|原注|如.{0,10}月)"_s);
    return kAside.test(sentence.toString());
}

// Collects at most one excerpt per sentence from the wanted sections, ranks them and keeps the
// first six. Candidates follow the catalogue's section order, not the order of `sectionIds`.
QList<OrderedJson> cautionsOf(const KnowledgeIndex& catalog, const QStringList& sectionIds) {
    // As a set, an id given twice does not produce its cautions twice.
    const QSet<QString> wanted(sectionIds.begin(), sectionIds.end());
    struct Candidate {
        int priority;
        OrderedJson entry;
    };
    QList<Candidate> candidates;
    for (const KnowledgeSection& section : catalog.sections()) {
        if (!wanted.contains(section.sectionId())) continue;
        const QString& text = section.text();
        const auto sentences = sentencesOf(text);
        for (qsizetype s = 0; s < sentences.size(); ++s) {
            const auto [from, to] = sentences[s];
            const QStringView sentence = QStringView(text).mid(from, to - from);
            qsizetype at = -1;
            int priority = 0;
            for (const CautionWord& caution : cautionWords()) {
                const qsizetype found = sentence.indexOf(caution.word);
                // The word that comes earliest in the sentence sets both position and priority:
                // with 要注意 at 5 and 例外 at 20 the sentence ranks 1. In "需要注意" the longer word wins,
                // as it starts one character before 要注意.
                if (found >= 0 && (at < 0 || found < at)) {
                    at = found;
                    priority = caution.priority;
                }
            }
            if (at < 0) continue;
            qsizetype baseEnd = sentence.size();
            // A caution under 120 characters is often explained by the sentence after it, so that
            // one is added unless it opens an example or gloss. The added sentence is still
            // examined in its own turn.
            if (sentence.size() < kShortSentence && s + 1 < sentences.size()) {
                const auto [nextFrom, nextTo] = sentences[s + 1];
                // Measured from the start of the caution sentence, like `at` and the window below.
                if (!startsAnAside(QStringView(text).mid(nextFrom, nextTo - nextFrom))) baseEnd = nextTo - from;
            }
            qsizetype windowStart = 0;
            // A base of 500 with the word at 200 gives the window 120–420; with the word at 30 the
            // start is held to 0 and the window is 0–300. A base of 350 with the word at 300 gives
            // 220–350, since the window never runs past the base.
            if (baseEnd > kCautionWindow) windowStart = std::clamp<qsizetype>(at - kCautionLead, 0, baseEnd);
            const qsizetype windowEnd = std::min(windowStart + kCautionWindow, baseEnd);
            const QString window = text.mid(from + windowStart, windowEnd - windowStart);
            OrderedJson entry = OrderedJson::object();
            entry["sectionId"] = toStd(section.sectionId());
            // Counts from the start of the section's text and is taken before trimming, so it may
            // point at white space just before the excerpt's first character.
            entry["offset"] = qint64(windowStart + from);
            entry["topic"] = toStd(section.title());
            entry["text"] = toStd(script_space::trimmed(window));
            entry["excerpt"] = true;
            candidates.append({priority, std::move(entry)});
        }
    }
    // Sorting comes before the cut to six, so a strong caution late in the text displaces a weak
    // early one. Stability keeps equal priorities in reading order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.priority > b.priority; });
    QList<OrderedJson> cautions;
    for (qsizetype i = 0; i < candidates.size() && i < kCautionLimit; ++i) cautions << candidates[i].entry;
    return cautions;
}

// ---- search --------------------------------------------------------------

QString prefixOf(const std::optional<QString>& domain) {
    // An absent domain equals neither name and yields no prefix.
    if (domain == u"bazi"_s) return u"松涧八字："_s;
    if (domain == u"liuyao"_s) return u"六爻："_s;
    return {};
}

// The sections a result read: those not named by an unread (offset 0)
// continuation.
QSet<QString> unreadIdsOf(const KnowledgeAnswerContext& result) {
    QSet<QString> ids;
    for (const OrderedJson& continuation : result.continuations) {
        const OrderedJson& offset = valueAt(continuation, "offset");
        // Only an integer 0 marks a section as unread; an offset of another type is passed over.
        if (offset.is_number_integer() && offset.get<qint64>() == 0) ids.insert(textAt(continuation, "sectionId"));
    }
    return ids;
}

// Sections A, B and C with continuations for B at 0 and A at 900 give A and C: A was read in part,
// B not at all.
QList<OrderedJson> readSectionsOf(const KnowledgeAnswerContext& result) {
    const QSet<QString> unread = unreadIdsOf(result);
    QList<OrderedJson> read;
    for (const OrderedJson& section : result.sections) {
        if (!unread.contains(textAt(section, "sectionId"))) read << section;
    }
    return read;
}

// Searches twice when needed: a full-size pass shows how much room the outlines take, and a second
// pass fits the text into what is left. A book or domain narrows the search to an index built from
// those pages alone.
OrderedJson searchOn(const KnowledgeIndex& catalog, const std::optional<QString>& bookId,
                     const std::optional<QString>& domain, qint64 evidenceTokens, const QString& query,
                     qint64 reservedTokens) {
    // Declared outside the branch because `index` below refers into it until the function returns.
    std::shared_ptr<const KnowledgeIndex> restricted;
    std::optional<QString> effectiveDomain = domain;
    if (bookId || domain) {
        QList<KnowledgeCorpusPage> kept;
        if (bookId) {
            const QList<const KnowledgeCorpusPage*> pages = bookPages(catalog, *bookId);
            const QString bookDomain = pages.front()->domain();
            if (domain && *domain != bookDomain) refuseArgument(u"书籍与指定领域不一致"_s);
            // With a book and no domain, the book's own domain still selects the question prefix.
            if (!effectiveDomain) effectiveDomain = bookDomain;
            for (const KnowledgeCorpusPage* page : pages) {
                // The book's domain is taken from its first page, so each page is compared again
                // when a domain was asked for.
                if (!domain || page->domain() == *domain) kept << *page;
            }
        } else {
            for (const KnowledgeCorpusPage& page : catalog.pages()) {
                if (page.domain() == *domain) kept << page;
            }
        }
        // Carries the catalogue's version, so the narrowed index reports the same one.
        restricted = std::make_shared<const KnowledgeIndex>(catalog.version(), std::move(kept));
    }
    const KnowledgeIndex& index = restricted ? *restricted : catalog;
    const QStringList questions{prefixOf(effectiveDomain) + query};

    KnowledgeAnswerContext result = index.search(questions, kFirstSearchCharacters);
    OrderedJson firstOutline = OrderedJson::array();
    for (const OrderedJson& section : readSectionsOf(result)) firstOutline.push_back(outlineEntry(catalog, section));
    // Half of the tokens left becomes the character budget. 8000 less 1000 reserved less an
    // outline of 1000 gives 3000 and a second pass; 20000 with the same deductions gives 9000,
    // held to 6000, so the first result stands. 2000 less 1800 less 400 gives -100, raised to 300.
    const qint64 textBudget =
        std::clamp<qint64>((evidenceTokens - reservedTokens - AgentContext::estimateTokens(firstOutline)) / 2,
                           kLeastTextBudget, kFirstSearchCharacters);
    // Replaces the first result entirely; the outlines measured above served only to set the
    // budget.
    if (textBudget < kFirstSearchCharacters) result = index.search(questions, textBudget);

    // Derived again from the final result, since a smaller budget may leave other sections unread.
    const QSet<QString> unread = unreadIdsOf(result);
    const QList<OrderedJson> read = readSectionsOf(result);
    OrderedJson answer = OrderedJson::object();
    answer["version"] = toStd(catalog.version());
    answer["sections"] = listOf(read);
    // Only sections actually read contribute cautions, not those offered as related topics.
    answer["sourceCautions"] = listOf(cautionsOf(catalog, sectionIdsOf(read)));
    OrderedJson outline = OrderedJson::array();
    for (const OrderedJson& section : read) outline.push_back(outlineEntry(catalog, section));
    answer["ruleOutline"] = std::move(outline);
    OrderedJson related = OrderedJson::array();
    OrderedJson continuations = OrderedJson::array();
    for (const OrderedJson& continuation : result.continuations) {
        const OrderedJson& offset = valueAt(continuation, "offset");
        // Offset 0 means nothing was read yet, so the entry is a related topic; a later offset is
        // where reading goes on. A section that has both kinds appears only as related.
        const bool unreadEntry = offset.is_number_integer() && offset.get<qint64>() == 0;
        if (unreadEntry) {
            related.push_back(continuation);
        } else if (!unread.contains(textAt(continuation, "sectionId"))) {
            continuations.push_back(continuation);
        }
    }
    answer["relatedTopics"] = std::move(related);
    answer["continuations"] = std::move(continuations);
    answer["continuationsAreOptional"] = true;
    // Related topics count as well: a single unread section makes the answer incomplete. A search
    // without sources is not complete either.
    answer["complete"] = result.continuations.isEmpty() && !result.sources.isEmpty();
    answer["sources"] = sourcesJson(catalog, result.sources);
    if (result.message) answer["message"] = toStd(*result.message);
    answer["extraction"] = "机器抽取；卦表需原页核验，摘录未命中不等于书中没有";
    return answer;
}

// ---- pages ---------------------------------------------------------------

OrderedJson readPagesOf(const KnowledgeIndex& catalog, const QList<const KnowledgeCorpusPage*>& selected) {
    QList<KnowledgeSource> sources;
    qsizetype total = 0;
    qsizetype read = 0;
    for (const KnowledgeCorpusPage* page : selected) {
        // Pages are taken whole and in order, stopping at the first that does not fit. Pages of
        // 5000, 4000 and 3000 characters give two, since the third would make 12000; a total of
        // exactly 11000 still fits.
        if (read == kPageReadLimit || total + page->text().size() > kPageCharacterLimit) break;
        total += page->text().size();
        ++read;
        KnowledgeSource source;
        source.id = page->id();
        source.book = page->book();
        source.chapter = page->chapter();
        source.version = catalog.version();
        source.pages = {KnowledgePage{page->page(), page->text(), std::nullopt}};
        // A page without a locator type is treated as a PDF page, as in `listBooks`.
        source.locatorType = page->locatorType().isEmpty() ? kPdfPageLocator : page->locatorType();
        sources << source;
    }
    const bool truncated = read < selected.size();
    OrderedJson answer = OrderedJson::object();
    answer["version"] = toStd(catalog.version());
    answer["sources"] = sourcesJson(catalog, sources);
    answer["truncated"] = truncated;
    // `read` is also the index of the first page left out, which exists whenever `truncated`
    // holds.
    if (truncated) answer["nextPage"] = selected[read]->page();
    // In this case "nextPage" names the very page that did not fit, so the message points to a
    // search instead. An empty selection gets neither.
    if (read == 0 && !selected.isEmpty()) answer["message"] = "该页超过单次读取长度，请改用具体规则检索";
    answer["extraction"] = "机器抽取；卦表需原页核验";
    return answer;
}

// ---- needsEvidence -------------------------------------------------------

// Edit instructions ("把卦题改为…") carry the user's new text, which may read
// like a question without being one.
QString withoutEditInstructions(const QString& request) {
    // Quoted text is tried first, so punctuation inside the quotes does not end it; unquoted text
    // runs to the nearest mark or connective. "把卦题改为为什么失眠，再分析" becomes "把，再分析", which no longer
    // contains 为什么.
    static const JsPattern kEdit(
        u"(卦题|标题|标签|备注|断语)\\s*(修改为|设置为|改为|改成|设为)\\s*"
        "(“[^”]*”|「[^」]*」|\"[^\"]*\"|[^，,。；;\\r\\n]*?(?=[，,。；;\\r\\n]|然后|并且|同时|再分析|再解读|$))"_s,
        u"g");
    return kEdit.replace(request, u"");
}

bool asksAboutTheAssistant(const QString& text) {
    // The words must follow 你 on the same line, because the gap excludes line breaks.
    static const JsPattern kOwn(u"你[^\\r\\n]*(学了|学过|来自|来源|内置|收录)|内部学习|内部资料"_s);
    return kOwn.test(text);
}

bool isQuestion(const QString& text) {
    static const QStringList kWords{
        u"什么是"_s,   u"是什么"_s,   u"什么意思"_s, u"何为"_s,     u"如何判断"_s, u"如何区分"_s, u"怎么区分"_s,
        u"怎样理解"_s, u"如何理解"_s, u"怎么理解"_s, u"有什么区别"_s, u"什么情况下"_s, u"哪些条件"_s, u"几种"_s,
        u"多少种"_s,   u"几类"_s,     u"多少类"_s,   u"解释"_s,     u"解读"_s,     u"分析此盘"_s, u"能不能"_s,
        u"能否"_s,     u"是不是"_s,   u"是否"_s,     u"可不可以"_s, u"为什么"_s,   u"为何"_s,     u"一样"_s,
        u"相同"_s,     u"不同"_s};
    // A plain substring test that needs no question mark. It matches broadly, which is why
    // `needsEvidence` confirms a hit with a search.
    return std::any_of(kWords.begin(), kWords.end(), [&](const QString& word) { return text.contains(word); });
}

}  // namespace

KnowledgeTools::KnowledgeTools(Catalog catalog) : m_catalog(std::move(catalog)) {}

KnowledgeTools KnowledgeTools::bundled() {
    // The catalogue is requested inside the lambda, so each call asks again instead of keeping the
    // outcome of the first load.
    return KnowledgeTools([] { return BundledAiKnowledge::instance().catalog(); });
}

QFuture<OrderedJson> KnowledgeTools::search(const std::optional<QString>& bookId, const std::optional<QString>& domain,
                                            qint64 evidenceTokens, const QString& query, qint64 reservedTokens) const {
    // The length is that of the raw query, blanks included, while the emptiness test ignores
    // surrounding blanks.
    if (query.size() > kQueryLimit || script_space::trimmed(query).isEmpty())
        return refused<OrderedJson>(u"检索问题需为 1–2000 个字符"_s);
    if (domain && *domain != u"bazi"_s && *domain != u"liuyao"_s)
        return refused<OrderedJson>(u"领域只能是 bazi 或 liuyao"_s);
    // Captures by value because the work runs after this method has returned and the reference
    // parameters may be gone. No member is used inside, so the tools object need not outlive the
    // call.
    return onIndex(m_catalog, [=](Index catalog) {
        return searchOn(*catalog, bookId, domain, evidenceTokens, query, reservedTokens);
    });
}

QFuture<OrderedJson> KnowledgeTools::readTopic(qint64 budget, qint64 offset, const QString& sectionId) const {
    return onIndex(m_catalog, [=](Index catalog) {
        const KnowledgeAnswerContext result = catalog->readTopic(sectionId, budget, offset);
        OrderedJson answer = OrderedJson::object();
        answer["version"] = toStd(catalog->version());
        answer["sections"] = listOf(result.sections);
        // Cautions and outline are drawn from the whole section, so they can concern text outside
        // the part being returned.
        answer["sourceCautions"] = listOf(cautionsOf(*catalog, sectionIdsOf(result.sections)));
        OrderedJson outline = OrderedJson::array();
        for (const OrderedJson& section : result.sections) outline.push_back(outlineEntry(*catalog, section));
        answer["ruleOutline"] = std::move(outline);
        answer["continuations"] = listOf(result.continuations);
        // Echoes the requested offset, not a position reported by the index.
        answer["readOffset"] = offset;
        answer["complete"] = result.continuations.isEmpty();
        answer["sources"] = sourcesJson(*catalog, result.sources);
        answer["extraction"] = "原文小节；保留跨页条件。complete仅指本小节读取完整，不代表已覆盖全书相关规则。";
        return answer;
    });
}

QFuture<OrderedJson> KnowledgeTools::readPages(const QString& bookId, qint64 startPage,
                                               const std::optional<qint64>& endPage) const {
    return onIndex(m_catalog, [=](Index catalog) {
        const QList<const KnowledgeCorpusPage*> pages = bookPages(*catalog, bookId);
        // `bookPages` sorts by number, so this is the highest page number, not the count of pages.
        const qint64 last = pages.back()->page();
        const qint64 end = endPage.value_or(startPage);
        // With a last page of 240, start 5 without an end reads page 5; 10 to 8 and 230 to 241 are
        // refused.
        if (startPage < 1 || end < startPage || end > last)
            refuseArgument(u"页码范围需在 1–"_s + QString::number(last) + u" 内，结束页不得早于起始页"_s);
        QList<const KnowledgeCorpusPage*> selected;
        for (const KnowledgeCorpusPage* page : pages) {
            // Numbers absent from the corpus are passed over, so a valid range can select fewer
            // pages than it spans, or none.
            if (page->page() >= startPage && page->page() <= end) selected << page;
        }
        return readPagesOf(*catalog, selected);
    });
}

QFuture<OrderedJson> KnowledgeTools::readSection(const QString& bookId, const QString& chapter,
                                                 const std::optional<qint64>& startPage) const {
    const QString wanted = script_space::trimmed(chapter);
    if (wanted.isEmpty()) return refused<OrderedJson>(u"请提供章节名称"_s);
    return onIndex(m_catalog, [=](Index catalog) {
        const QList<const KnowledgeCorpusPage*> pages = bookPages(*catalog, bookId);
        // Distinct chapter names in page order.
        QStringList chapters;
        for (const KnowledgeCorpusPage* page : pages) {
            if (!chapters.contains(page->chapter())) chapters << page->chapter();
        }
        // The given text names a chapter exactly, or else every chapter
        // that contains it.
        QStringList matching;
        // An exact name wins even if longer names contain it; otherwise a chapter whose name is
        // part of another's could never be selected.
        if (chapters.contains(wanted)) {
            matching << wanted;
        } else {
            for (const QString& name : chapters) {
                if (name.contains(wanted)) matching << name;
            }
        }
        if (matching.isEmpty()) refuseArgument(u"未找到该章节"_s);
        // An ambiguous part is answered with the candidate names, not refused, so the next call
        // can give a full one.
        if (matching.size() > 1) {
            OrderedJson answer = OrderedJson::object();
            answer["version"] = toStd(catalog->version());
            answer["sources"] = OrderedJson::array();
            OrderedJson names = OrderedJson::array();
            for (const QString& name : matching) names.push_back(toStd(name));
            answer["chapters"] = std::move(names);
            answer["message"] = "找到多个章节，请指定完整章节名称";
            return answer;
        }
        QList<const KnowledgeCorpusPage*> inChapter;
        for (const KnowledgeCorpusPage* page : pages) {
            if (page->chapter() == matching.front()) inChapter << page;
        }
        qsizetype from = 0;
        if (startPage) {
            // -1 marks "not found". The start must be a page of this chapter; a number outside it
            // is refused, not moved to the nearest page.
            from = -1;
            for (qsizetype i = 0; i < inChapter.size(); ++i) {
                if (inChapter[i]->page() == *startPage) {
                    from = i;
                    break;
                }
            }
            if (from < 0) refuseArgument(u"起始页不在该章节中"_s);
        }
        // The page and character limits apply from here on. A "nextPage" in the answer belongs to
        // this chapter and can be passed back as `startPage`.
        return readPagesOf(*catalog, inChapter.mid(from));
    });
}

QFuture<OrderedJson> KnowledgeTools::listBooks() const {
    return onIndex(m_catalog, [](Index catalog) {
        OrderedJson books = OrderedJson::array();
        // Maps a book id to its place in `books`, so pages of one book need not stand together in
        // the corpus.
        QHash<QString, std::size_t> positions;
        for (const KnowledgeCorpusPage& page : catalog->pages()) {
            auto found = positions.constFind(page.bookId());
            if (found == positions.cend()) {
                // The size before the push is the index the new entry will get, so this must come
                // first.
                positions.insert(page.bookId(), books.size());
                OrderedJson book = OrderedJson::object();
                book["bookId"] = toStd(page.bookId());
                book["title"] = toStd(page.book());
                book["domain"] = toStd(page.domain());
                book["locatorType"] = toStd(page.locatorType().isEmpty() ? kPdfPageLocator : page.locatorType());
                book["pageCount"] = 0;
                books.push_back(std::move(book));
                // Looked up again because the iterator still stands at the end and inserting may
                // have invalidated it.
                found = positions.constFind(page.bookId());
            }
            OrderedJson& count = books[*found]["pageCount"];
            // Keeps the highest page number seen: pages 1, 2 and 5 give 5.
            if (page.page() > count.get<qint64>()) count = page.page();
        }
        OrderedJson answer = OrderedJson::object();
        answer["version"] = toStd(catalog->version());
        answer["books"] = std::move(books);
        return answer;
    });
}

QFuture<bool> KnowledgeTools::needsEvidence(const QString& request) const {
    const QString rest = withoutEditInstructions(request);
    // Text tests come first, so most ordinary requests can be settled without loading the corpus.
    // A request such as "你学过什么是六亲" also contains a question word, yet the first test already
    // answers no.
    if (asksAboutTheAssistant(rest) || !isQuestion(rest)) return QtFuture::makeReadyFuture(false);
    // Searches the whole corpus for the text without its edit instructions, so the user's new
    // title cannot produce a hit.
    return onIndex(m_catalog, [rest](Index catalog) { return !catalog->search(QStringList{rest}).sources.isEmpty(); });
}

QFuture<QList<OrderedJson>> KnowledgeTools::reviewCautions(const QStringList& sectionIds) const {
    // Ids the catalogue does not know are skipped without a refusal; an empty list gives an empty
    // result.
    return onIndex(m_catalog, [sectionIds](Index catalog) { return cautionsOf(*catalog, sectionIds); });
}

}  // namespace qiwu
