/*
 * Turns a corpus text into a searchable index and reads its sections in pieces that fit a budget.
 * parse takes the pages out of the JSON as they are read and hands them to the KnowledgeIndex
 * constructor, which splits each searchable page into terms and flattens them into posting lists;
 * postings and weight only read those afterwards. Sections and quoted concepts are computed on
 * first use behind once-flags, which keeps the const index readable from several threads.
 * BundledAiKnowledge reads the asset on the calling thread, parses it on a worker and shares one
 * future through a mutex-guarded state that a failed load clears again.
 */
#include "service/ai_knowledge.h"

#include "service/knowledge_query.h"
#include "utils/future_util.h"
#include "utils/js_pattern.h"
#include "utils/json_util.h"
#include "utils/script_space.h"

#include <QFile>
#include <QPromise>
#include <algorithm>
#include <cmath>
#include <unordered_set>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

// Packs the term's two UTF-16 units into one integer, the first in the high half: 用神 (U+7528,
// U+795E) becomes 0x7528795E. The term must hold at least two units; callers check for exactly
// two.
quint32 pairKey(QStringView term) { return (quint32(term[0].unicode()) << 16) | term[1].unicode(); }

KnowledgeCorpusError malformedCorpus(const char* what) {
    return KnowledgeCorpusError(KnowledgeCorpusError::Kind::malformed,
                                QStringLiteral("knowledge corpus: ") + QLatin1String(what));
}

// Lists each distinct term of chapter and text once, in order of first appearance, because the
// index constructor turns every listed term into one posting without checking for repeats.
std::shared_ptr<const KnowledgePageTerms> indexTermsOf(const KnowledgeCorpusPage& page) {
    auto derived = std::make_shared<KnowledgePageTerms>();
    const QString& chapter = page.chapter();
    const QString& text = page.text();
    derived->normalizedText = script_space::removed(text);
    derived->normalizedChapter = script_space::removed(chapter);
    const QString cleaned = knowledge_query::cleanQuery(chapter + u' ' + text);
    // Nearly every term is a two-character piece, kept as its two code units.
    std::unordered_set<quint32> seenPairs;
    QSet<QString> seenOthers;
    seenPairs.reserve(size_t(cleaned.size()));
    knowledge_query::visitTermsOfCleaned(cleaned, [&](QStringView term) {
        if (term.size() == 2) {
            if (seenPairs.insert(pairKey(term)).second) derived->pairTerms.push_back(pairKey(term));
        } else if (!seenOthers.contains(term.toString())) {
            seenOthers.insert(term.toString());
            derived->otherTerms.append(term.toString());
        }
    });
    return derived;
}

bool isReadBreak(QChar ch) { return ch == u'。' || ch == u'！' || ch == u'？' || ch == u'\n'; }

}  // namespace

// Runs in two steps: the loop numbers the terms and collects (term, page) entries, then a counting
// sort groups the entries by term.
KnowledgeIndex::KnowledgeIndex(QString version, QList<KnowledgeCorpusPage> pages)
    : m_version(std::move(version)), m_pages(std::move(pages)) {
    // These three stay parallel to m_pages; a page that is not searchable keeps an empty or false
    // entry, so page positions index them directly.
    m_normalizedText.resize(m_pages.size());
    m_normalizedChapter.resize(m_pages.size());
    m_textHoldsChapter.resize(size_t(m_pages.size()));

    // (term, page) in page order, sorted by term below; a page's terms have
    // no repeats, so every posting list comes out ascending and unique.
    std::vector<std::pair<quint32, int>> entries;
    quint32 termCount = 0;
    m_pairTerms.reserve(1 << 16);
    for (qsizetype i = 0; i < m_pages.size(); ++i) {
        KnowledgeCorpusPage& page = m_pages[i];
        if (!page.searchable()) continue;
        if (!page.m_indexed) page.m_indexed = indexTermsOf(page);
        const KnowledgePageTerms& derived = *page.m_indexed;
        m_normalizedText[i] = derived.normalizedText;
        m_normalizedChapter[i] = derived.normalizedChapter;
        // True as well for an empty chapter, since every string contains the empty one.
        m_textHoldsChapter[size_t(i)] = derived.normalizedText.contains(derived.normalizedChapter);
        for (quint32 pair : derived.pairTerms) {
            auto it = m_pairTerms.constFind(pair);
            // Both dictionaries draw from the one counter, so term numbers are dense across them
            // and can index m_termStart.
            if (it == m_pairTerms.cend()) it = m_pairTerms.insert(pair, termCount++);
            entries.emplace_back(*it, int(i));
        }
        for (const QString& term : derived.otherTerms) {
            auto it = m_otherTerms.constFind(term);
            if (it == m_otherTerms.cend()) it = m_otherTerms.insert(term, termCount++);
            entries.emplace_back(*it, int(i));
        }
    }

    // Entries (0,0), (1,0), (0,2) first count to {0, 2, 1}, and the running sum makes that {0, 2,
    // 3}: term 0 owns slots 0 and 1, term 1 owns slot 2. The extra last element holds the total,
    // so postings can read index + 1 for the last term too.
    m_termStart.assign(termCount + 1, 0);
    for (const auto& [term, page] : entries) ++m_termStart[term + 1];
    for (quint32 t = 0; t < termCount; ++t) m_termStart[t + 1] += m_termStart[t];
    m_positions.resize(entries.size());
    // Next free slot of each term, without the closing total. Entries are visited in page order,
    // so m_positions becomes {0, 2, 0} in the example above.
    std::vector<quint32> cursor(m_termStart.begin(), m_termStart.end() - 1);
    for (const auto& [term, page] : entries) m_positions[cursor[term]++] = page;
}

std::shared_ptr<const KnowledgeIndex> KnowledgeIndex::parse(const QByteArray& text) {
    // Each page object is turned into a page as soon as it is read and left
    // out of the document, so the corpus is never held twice.
    QList<KnowledgeCorpusPage> pages;
    bool inPages = false;
    const auto takePage = [&](int depth, OrderedJson::parse_event_t event, OrderedJson& parsed) {
        // The root's keys arrive at depth 1 and a page object closes at depth 2; objects nested
        // deeper in a page are kept, so the page is whole when it is taken.
        if (depth == 1 && event == OrderedJson::parse_event_t::key) {
            inPages = parsed.is_string() && parsed.get_ref<const std::string&>() == "pages";
            if (inPages) pages.clear();  // the last "pages" counts, as in a document
            return true;
        }
        if (!inPages || depth != 2 || event != OrderedJson::parse_event_t::object_end) return true;
        pages.append(KnowledgeCorpusPage::fromJson(parsed));
        return false;
    };
    const json_util::ParsedJson parsed =
        json_util::parse(std::string_view(text.constData(), size_t(text.size())), takePage);
    if (!parsed.ok()) throw malformedCorpus("not JSON");
    const OrderedJson& root = parsed.value;
    if (!root.is_object()) throw malformedCorpus("not an object");
    const OrderedJson& schema = json_util::valueAt(root, "schemaVersion");
    if (!schema.is_number() || schema.get<double>() != 1.0)
        throw KnowledgeCorpusError(KnowledgeCorpusError::Kind::incompatible, u"知识库版本不兼容"_s);
    const OrderedJson& version = json_util::valueAt(root, "version");
    if (!version.is_string()) throw malformedCorpus("\"version\" is not a string");
    const OrderedJson& pageList = json_util::valueAt(root, "pages");
    if (!pageList.is_array()) throw malformedCorpus("\"pages\" is not an array");
    // What is left in the list is every element that is no object.
    for (const OrderedJson& page : pageList) KnowledgeCorpusPage::fromJson(page);
    return std::make_shared<const KnowledgeIndex>(json_util::toQt(version.get<std::string>()), std::move(pages));
}

// Splits by length exactly as indexTermsOf does; a different split would make listed terms
// unfindable.
qsizetype KnowledgeIndex::termIndex(const QString& term) const {
    if (term.size() == 2) {
        const auto it = m_pairTerms.constFind(pairKey(term));
        return it == m_pairTerms.cend() ? -1 : qsizetype(*it);
    }
    const auto it = m_otherTerms.constFind(term);
    return it == m_otherTerms.cend() ? -1 : qsizetype(*it);
}

std::span<const int> KnowledgeIndex::postings(const QString& term) const {
    const qsizetype index = termIndex(term);
    if (index < 0) return {};
    return {m_positions.data() + m_termStart[index], m_termStart[index + 1] - m_termStart[index]};
}

// With 100 pages, a term on 9 of them weighs ln(11), about 2.40, and an unlisted one ln(101),
// about 4.62. Adding 1 to the frequency avoids a division by zero.
double KnowledgeIndex::weight(const QString& term) const {
    const double documents = double(m_pages.size());
    const double frequency = double(postings(term).size());
    return std::log(documents / (frequency + 1) + 1);
}

const QList<KnowledgeSection>& KnowledgeIndex::sections() const {
    // prepareSectionKeys runs inside the same once-block, so it must not call sections(): entering
    // the flag again from within would deadlock.
    std::call_once(m_sectionsOnce, [this] {
        m_sections.emplace(m_pages);
        prepareSectionKeys();
    });
    return m_sections->sections();
}

const QStringList& KnowledgeIndex::titleWords() const {
    // Called only to make sure m_sections is filled before it is dereferenced.
    sections();
    return m_sections->titleWords();
}

const QStringList& KnowledgeIndex::quotedConcepts() const {
    std::call_once(m_quotedOnce, [this] {
        static const JsPattern quoted(u"[“「]([\\u4e00-\\u9fff]{3,18})[”」]", u"g");
        QStringList concepts;
        QSet<QString> seen;
        for (qsizetype i = 0; i < m_pages.size(); ++i) {
            if (!m_pages[i].searchable()) continue;
            for (const JsMatch& match : quoted.matchAll(m_normalizedText[i])) {
                QString quotation = match.captured(1);
                if (seen.contains(quotation)) continue;
                seen.insert(quotation);
                concepts.append(std::move(quotation));
            }
        }
        m_quotedSet = QSet<QString>(concepts.cbegin(), concepts.cend());
        m_quotedConcepts = std::move(concepts);
    });
    return m_quotedConcepts;
}

const KnowledgeSection* KnowledgeIndex::sectionById(const QString& sectionId) const {
    for (const KnowledgeSection& section : sections()) {
        if (section.sectionId() == sectionId) return &section;
    }
    return nullptr;
}

KnowledgeAnswerContext KnowledgeIndex::readTopic(const QString& sectionId, qsizetype budget, qsizetype offset) const {
    const KnowledgeSection* section = sectionById(sectionId);
    if (!section) throw KnowledgeArgumentError(u"未找到该知识小节"_s);
    return readSection(*section, budget, offset);
}

// With excerpts of 1000 and 800 characters, offset 900 and budget 500, the first gives its last
// 100 characters and leaves 400 for the second. That one is cut at 400, then searched backwards
// from 399 to 200 for a break; one found at 350 ends the piece at 351, so the continuation starts
// at 900 + 451 = 1351.
KnowledgeAnswerContext KnowledgeIndex::readSection(const KnowledgeSection& section, qsizetype budget,
                                                   qsizetype offset) const {
    // Rejecting an offset at the end also guarantees that the loop takes at least one piece, which
    // taken.front() below relies on.
    if (offset < 0 || offset >= section.totalLength() || budget < 1)
        throw KnowledgeArgumentError(u"知识小节读取位置无效"_s);

    QList<KnowledgePage> taken;
    qsizetype excerptStart = 0;  // in the concatenation
    qsizetype used = 0;
    for (const KnowledgePage& excerpt : section.pages()) {
        const qsizetype length = excerpt.text.size();
        if (excerptStart + length > offset) {
            const qsizetype remaining = budget - used;
            if (remaining <= 0) break;
            const qsizetype start = std::max<qsizetype>(offset - excerptStart, 0);
            qsizetype end = std::min(length, start + remaining);
            if (end < length) {
                // End at a sentence or line end, unless that would give up
                // more than half of the budget.
                for (qsizetype k = end - 1; k >= start + remaining / 2; --k) {
                    if (isReadBreak(excerpt.text.at(k))) {
                        end = k + 1;
                        break;
                    }
                }
            }
            taken.append({excerpt.number, excerpt.text.sliced(start, end - start),
                          excerpt.startOffset.value_or(0) + start});
            used += end - start;
            // Going on to the next excerpt would skip the rest of this one, and the continuation
            // at offset + used would no longer point at the first unread character.
            if (end < length) break;
        }
        excerptStart += length;
    }

    KnowledgeSource source;
    source.id = section.bookId() + u"-p"_s + QString::number(taken.front().number);
    source.book = section.book();
    source.chapter = section.chapter();
    source.version = m_version;
    source.pages = std::move(taken);
    for (const KnowledgeCorpusPage& page : m_pages) {
        if (page.bookId() == section.bookId()) {
            source.locatorType = page.locatorType();
            break;
        }
    }

    KnowledgeAnswerContext result;
    result.sections.append(section.reference());
    if (const qsizetype next = offset + used; next < section.totalLength())
        result.continuations.append(section.continuation(next));
    result.sources.append(std::move(source));
    return result;
}

QString normalizeKnowledgeCitations(const QString& text) {
    static const JsPattern link(u"\\[([^\\]]*)\\]\\((knowledge://[^)\\s]+)\\)", u"g");
    return link.replace(text, u"");
}

struct BundledAiKnowledge::State {
    AssetReader read;
    std::mutex mutex;
    // Guarded by mutex: the load in progress or done; none before the first
    // call and after a failure.
    std::optional<QFuture<std::shared_ptr<const KnowledgeIndex>>> load;
    quint64 generation = 0;
};

BundledAiKnowledge& BundledAiKnowledge::instance() {
    static BundledAiKnowledge service([] {
        QFile file(u":/assets/knowledge/corpus.json"_s);
        if (!file.open(QIODevice::ReadOnly)) throw KnowledgeAssetError("knowledge corpus asset cannot be read");
        return file.readAll();
    });
    return service;
}

BundledAiKnowledge::BundledAiKnowledge(AssetReader read) : m_state(std::make_shared<State>()) {
    m_state->read = std::move(read);
}

QFuture<std::shared_ptr<const KnowledgeIndex>> BundledAiKnowledge::catalog() {
    using Index = std::shared_ptr<const KnowledgeIndex>;
    std::lock_guard lock(m_state->mutex);
    if (m_state->load) return *m_state->load;

    QByteArray text;
    try {
        // Runs with the mutex held, so the reader must not call catalog() itself. When it throws,
        // load stays empty and the next call reads again.
        text = m_state->read();
    } catch (...) {
        QPromise<Index> failed;
        failed.start();
        failed.setException(std::current_exception());
        failed.finish();
        return failed.future();
    }
    const quint64 generation = ++m_state->generation;
    // Weak, so that a running load does not keep the state alive.
    std::weak_ptr<State> weak = m_state;
    QFuture<Index> load = future_util::runOnWorker([weak, generation, text = std::move(text)]() -> Index {
        try {
            return KnowledgeIndex::parse(text);
        } catch (...) {
            // Forget the failed load before its callers hear of it, so the
            // next catalog() call starts a new one.
            if (const std::shared_ptr<State> state = weak.lock()) {
                std::lock_guard relock(state->mutex);
                if (state->generation == generation) state->load.reset();
            }
            throw;
        }
    });
    // Stored before the mutex is released: a worker that fails early waits at its own lock until
    // the future is here to clear, so a failure cannot stay behind.
    m_state->load = load;
    return load;
}

}  // namespace qiwu
