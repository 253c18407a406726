// The evidence that knowledge retrieval produces: page excerpts, the excerpt
// of one book with its pages (stored with an assistant message as its
// "sources"), and the result of one search or one section read.
//
// Thread: plain values; copies share nothing.
#pragma once

#include "utils/json_util.h"

#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

namespace qiwu {

// A stored source or page object lacks a required key or holds a value of
// another type. `what()` names the key; it never carries the stored text.
class KnowledgeRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One excerpt of one corpus page.
struct KnowledgePage {
    qint64 number = 0;  // the corpus "page" value the excerpt comes from
    QString text;
    // Offset of the excerpt's first character in the corpus page's text
    // (UTF-16 code units); none for an excerpt that is the whole page.
    std::optional<qint64> startOffset;

    friend bool operator==(const KnowledgePage&, const KnowledgePage&) = default;

    // {"number", "text"} and "startOffset" only when set.
    OrderedJson toJson() const;
    // "number" an integer, "text" a string, "startOffset" an integer, null or
    // absent. Throws KnowledgeRecordError.
    static KnowledgePage fromJson(const OrderedJson& json);
};

inline const QString kPdfPageLocator = QStringLiteral("pdf_page");

// The evidence of one book excerpt.
struct KnowledgeSource {
    QString id;  // book id, "-p", the number of the first page: the corpus id of that page
    QString book;
    QString chapter;
    QString version;  // corpus version text
    QList<KnowledgePage> pages;
    QString locatorType = kPdfPageLocator;

    friend bool operator==(const KnowledgeSource&, const KnowledgeSource&) = default;

    // "id", "book", "chapter", "version", "locatorType", "pages" in this order.
    OrderedJson toJson() const;
    // "id", "book", "chapter", "version" strings, "pages" an array of page
    // objects, "locatorType" a string, null or absent ("pdf_page"). Other
    // keys are ignored. Throws KnowledgeRecordError.
    static KnowledgeSource fromJson(const OrderedJson& json);
};

// The result of one search or one section read.
struct KnowledgeAnswerContext {
    QList<OrderedJson> sections;       // section references, in the order chosen
    QList<OrderedJson> continuations;  // one per section not read to its end
    QList<KnowledgeSource> sources;    // the text read, in reading order
    // Set only when a search found nothing to read; the lists are then empty.
    std::optional<QString> message;
};

}  // namespace qiwu
