// The assistant's side of the built-in knowledge corpus: a search whose text
// fits the evidence room of the task, the reading of one section from an
// offset, corpus pages by number or by chapter, the list of corpus books,
// whether a request is a professional question the corpus should answer
// first, and the caution excerpts (exceptions, preconditions, warnings) of
// the sections a result touched. Results are the maps the knowledge tools
// hand to the model.
//
// Arguments the tools refuse raise KnowledgeArgumentError with the check's
// sentence (the run loop answers every argument error with its own fixed
// sentence); each refusal is recorded in the diagnostics log by type and
// code location only.
//
// Thread: every operation may be called from any thread with an event loop
// for its result; the catalogue is awaited and the index work runs on the
// background pool, never on the caller's thread. Keeps nothing between calls.
#pragma once

#include "service/ai_knowledge.h"
#include "utils/json_types.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace qiwu {

class KnowledgeTools {
public:
    // Yields the loaded corpus index; a failed load is retried by the next call.
    using Catalog = std::function<QFuture<std::shared_ptr<const KnowledgeIndex>>()>;

    explicit KnowledgeTools(Catalog catalog);
    // Over the process-wide built-in corpus.
    static KnowledgeTools bundled();

    // Searches the corpus (or one book, or one domain) for `query` and reads
    // the best sections within the text budget left by `evidenceTokens` less
    // `reservedTokens` and the outline of the first pass. Result keys, in
    // order: "version", "sections", "sourceCautions", "ruleOutline",
    // "relatedTopics", "continuations", "continuationsAreOptional",
    // "complete", "sources", "message" (only when nothing was read or the
    // domain is unclear), "extraction".
    QFuture<OrderedJson> search(const std::optional<QString>& bookId, const std::optional<QString>& domain,
                                qint64 evidenceTokens, const QString& query, qint64 reservedTokens = 0) const;

    // Reads one section from `offset` with at most `budget` characters:
    // "version", "sections", "sourceCautions", "ruleOutline",
    // "continuations", "readOffset", "complete", "sources", "extraction".
    QFuture<OrderedJson> readTopic(qint64 budget, qint64 offset, const QString& sectionId) const;

    // Pages `startPage` to `endPage` (only the start page when absent) of a
    // corpus book, at most 12 pages and 11,000 characters: "version",
    // "sources", "truncated", "nextPage" (when truncated), "message" (when
    // not even the first page fits), "extraction".
    QFuture<OrderedJson> readPages(const QString& bookId, qint64 startPage,
                                   const std::optional<qint64>& endPage = std::nullopt) const;

    // The pages of one chapter (named exactly, or by a part of its name),
    // from `startPage` on, read as `readPages` reads. A part that several
    // chapter names contain gives {"version", "sources": [], "chapters",
    // "message"} instead.
    QFuture<OrderedJson> readSection(const QString& bookId, const QString& chapter,
                                     const std::optional<qint64>& startPage = std::nullopt) const;

    // {"version", "books": [{"bookId", "title", "domain", "locatorType",
    // "pageCount"}]} in corpus order.
    QFuture<OrderedJson> listBooks() const;

    // Whether the request asks a professional question that the corpus
    // answers: edit instructions are set aside, questions about the
    // assistant's own learning are not, and a question is one only when a
    // search finds a source for it.
    QFuture<bool> needsEvidence(const QString& request) const;

    // At most 6 caution entries {"sectionId", "offset", "topic", "text",
    // "excerpt": true} from the sections with these ids, the stronger
    // cautions (exceptions, preconditions) first.
    QFuture<QList<OrderedJson>> reviewCautions(const QStringList& sectionIds) const;

private:
    Catalog m_catalog;
};

}  // namespace qiwu
