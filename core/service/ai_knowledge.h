// The built-in knowledge corpus made searchable: the index over its pages
// (terms to pages, term weights by rarity), its sections, the reading of a
// section in budgeted pieces, and the ranked search that answers a question
// with the sections that explain it. `BundledAiKnowledge` loads the corpus
// asset once per process, off the calling thread, and hands every caller the
// same index.
//
// Thread: a KnowledgeIndex never changes after construction; its sections and
// quoted concepts are computed once on first use, guarded for concurrent
// first readers, so one index may be searched from any number of threads.
// BundledAiKnowledge may be called from any thread.
#pragma once

#include "model/ai_knowledge.h"
#include "model/knowledge_corpus.h"
#include "service/knowledge_sections.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace qiwu {

// A section read asked for something that is not there: "未找到该知识小节"
// (no section with that id) or "知识小节读取位置无效" (an offset outside the
// section, a budget below 1).
class KnowledgeArgumentError : public std::invalid_argument {
public:
    explicit KnowledgeArgumentError(const QString& message) : std::invalid_argument(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

class KnowledgeIndex {
public:
    // Indexes the searchable pages: every term of a page's chapter, " " and
    // text lists the page's position. Used for the whole corpus and for
    // short-lived indexes over one book or one domain. Throws
    // KnowledgeCorpusError when a searchable page's chapter or text has
    // another type.
    KnowledgeIndex(QString version, QList<KnowledgeCorpusPage> pages);
    KnowledgeIndex(const KnowledgeIndex&) = delete;
    KnowledgeIndex& operator=(const KnowledgeIndex&) = delete;

    // Decodes a corpus text and indexes it. Throws KnowledgeCorpusError:
    // `incompatible` ("知识库版本不兼容") for a "schemaVersion" other than 1,
    // `malformed` for anything else that breaks the top level.
    static std::shared_ptr<const KnowledgeIndex> parse(const QByteArray& text);

    const QString& version() const { return m_version; }
    // The corpus pages in corpus order; a page is named by its position.
    const QList<KnowledgeCorpusPage>& pages() const { return m_pages; }

    // Positions of the searchable pages whose terms contain `term`,
    // ascending; empty for a term of no page.
    std::span<const int> postings(const QString& term) const;
    // The number of distinct terms listed.
    qsizetype termCount() const { return qsizetype(m_termStart.size()) - 1; }
    // ln(N / (df + 1) + 1), N all pages, df the term's posting count.
    double weight(const QString& term) const;

    // Computed on first use.
    const QList<KnowledgeSection>& sections() const;
    // Runs of 3 to 18 ideographs between “ ” or 「 」 on the searchable pages
    // (white space removed), in order of first appearance. Computed on
    // first use.
    const QStringList& quotedConcepts() const;

    // Reads the section with that id from `offset` (read offsets count in
    // the concatenation of its excerpts) with at most `budget` characters,
    // ending at a sentence end or line break in the budget's second half
    // when there is one. The result has one source, the section's reference
    // and, when the section goes on, one continuation. Throws
    // KnowledgeArgumentError.
    KnowledgeAnswerContext readTopic(const QString& sectionId, qsizetype budget, qsizetype offset = 0) const;

    // Answers the last question (up to three before it give follow-ups
    // their topic) with the sections that explain it, read within
    // `maxCharacters`; nothing found comes back as `message`.
    KnowledgeAnswerContext search(const QStringList& questions, qsizetype maxCharacters = 2500) const;

    // The domain ("bazi" or "liuyao") of one question as written: named
    // traditions, marker words, the vocabulary, then the corpus.
    std::optional<QString> domainFor(const QString& text) const;
    // The domain the corpus places a question in: by its long phrases'
    // pages, else by the sections whose titles hold its concepts (title
    // words of the two traditions' fixed vocabulary left out: those had
    // their say before the corpus is asked, and 用神 belongs to both).
    std::optional<QString> domainFromCorpus(const QString& text) const;
    // The question's concepts phrased as the corpus titles and quotations
    // phrase them, and every title word the cleaned question contains.
    QStringList concepts(const QString& text) const;

private:
    QStringList conceptsOf(const QString& text, bool placing) const;
    const QStringList& titleWords() const;
    // What searches read of every section, derived once with the sections.
    struct SectionKeys {
        QString chapterSpelled;  // the chapter without its 第…章 and white space
        QString chapterCleaned;  // that, cleaned as a question is, without spaces
        QString titleSpelled;    // the title without white space, 与, 和 and 及
    };
    void prepareSectionKeys() const;

    // The steps of `search`, in order, over the state one search carries.
    struct SearchState;
    // The domain, focus, terms and concepts; the message to answer with when
    // the question names no domain.
    std::optional<QString> placeQuestion(const QStringList& questions, SearchState& state) const;
    // Page scores, their boosts and the covered pages ranked; false when no
    // page is covered.
    bool rankPages(SearchState& state) const;
    // The covered sections of the domain scored, best first; false when none.
    bool scoreSections(SearchState& state) const;
    // The first choice: a chapter the question spells out, else the best of
    // the usage, quoted-definition, defined-term or titled candidates.
    void chooseSections(SearchState& state) const;
    void preferDensePassage(SearchState& state) const;
    void addContrastingSections(SearchState& state) const;
    void addParentsAndChildren(SearchState& state) const;
    void addBasicDefinition(SearchState& state) const;
    KnowledgeAnswerContext readChosen(const QList<const KnowledgeSection*>& chosen, qsizetype maxCharacters) const;

    KnowledgeAnswerContext readSection(const KnowledgeSection& section, qsizetype budget, qsizetype offset) const;
    const KnowledgeSection* sectionById(const QString& sectionId) const;
    qsizetype termIndex(const QString& term) const;

    QString m_version;
    QList<KnowledgeCorpusPage> m_pages;
    // Of each searchable page: its text and its chapter without white space.
    QList<QString> m_normalizedText;
    QList<QString> m_normalizedChapter;
    // Of each searchable page: whether its normalized text holds its
    // normalized chapter.
    std::vector<bool> m_textHoldsChapter;
    // Postings, flattened: the positions of term i are
    // m_positions[m_termStart[i] .. m_termStart[i + 1]). Two-character terms
    // (nearly all of them) are keyed by their two code units, so the
    // dictionary holds no string for them.
    QHash<quint32, quint32> m_pairTerms;
    QHash<QString, quint32> m_otherTerms;
    std::vector<quint32> m_termStart;
    std::vector<int> m_positions;

    // Filled once on first use (call_once: a failed first computation is
    // tried again by the next reader).
    mutable std::once_flag m_sectionsOnce;
    mutable std::optional<KnowledgeSections> m_sections;
    mutable std::vector<SectionKeys> m_sectionKeys;  // parallel to the sections
    mutable QString m_joinedTitles;  // every normalized title, each followed by "\n"
    mutable std::once_flag m_quotedOnce;
    mutable QStringList m_quotedConcepts;
    mutable QSet<QString> m_quotedSet;
};

// Removes every Markdown link to a knowledge:// target (no ")" and no white
// space in it) together with its link text; other links stay.
QString normalizeKnowledgeCitations(const QString& text);

// The knowledge service as its users see it: the loaded index.
class AiKnowledge {
public:
    virtual ~AiKnowledge() = default;
    // The parsed corpus. Every call before a failure and after a success
    // returns the same future; a failed load is not kept, so the next call
    // loads again.
    virtual QFuture<std::shared_ptr<const KnowledgeIndex>> catalog() = 0;
};

class BundledAiKnowledge : public AiKnowledge {
public:
    using AssetReader = std::function<QByteArray()>;

    // The process-wide service over the asset ":/assets/knowledge/corpus.json".
    static BundledAiKnowledge& instance();

    // A service over another source, for tests. `read` runs on the calling
    // thread of the loading catalog() call and throws when it cannot read.
    explicit BundledAiKnowledge(AssetReader read);

    // Reads the asset on the calling thread, then parses and indexes it on a
    // worker of the background pool. The future fails with what reading or
    // parsing threw.
    QFuture<std::shared_ptr<const KnowledgeIndex>> catalog() override;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Reading the corpus asset failed.
class KnowledgeAssetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qiwu
