// One page of the built-in knowledge corpus (a page, or one case segment, of
// one book) as the corpus asset writes it, and the errors of a corpus that
// cannot be used.
//
// The corpus is the program's own data: its pages are decoded once and only
// "schemaVersion" is checked when it loads. A key whose value has another
// type than the format gives fails the first reading of that key, not the
// load, so one odd page never keeps the rest of the corpus from answering.
//
// Thread: a plain value; copies share their (immutable) text.
#pragma once

#include "utils/json_types.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qiwu {

// The corpus cannot be used. `incompatible` is a corpus of another format
// version ("知识库版本不兼容"); `malformed` a text that is not a JSON object
// with a "version" string and a "pages" array of objects; `wrongType` a page
// key read with a value of another type. message() is the version sentence
// for `incompatible` and names the key otherwise (never page text).
class KnowledgeCorpusError : public std::runtime_error {
public:
    enum class Kind { incompatible, malformed, wrongType };
    KnowledgeCorpusError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString()), m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
};

// An explicit heading of a page: the title of the section whose first line
// starts at `offset` in the page's text.
struct KnowledgeSectionHeading {
    qint64 offset = 0;
    QString title;
    friend bool operator==(const KnowledgeSectionHeading&, const KnowledgeSectionHeading&) = default;
};

// What indexing derives from a searchable page: its text and chapter without
// white space and its distinct terms. The first index built over a page makes
// it, and every copy of the page shares it, so an index over a part of the
// loaded corpus (one book, one domain) does not cut the text into terms again.
struct KnowledgePageTerms {
    QString normalizedText;
    QString normalizedChapter;
    // The distinct terms: two-character ones (nearly all) as their two code
    // units, high one first, the others as text.
    std::vector<quint32> pairTerms;
    QStringList otherTerms;
};

class KnowledgeCorpusPage {
public:
    // Decodes one page object; never throws for a value of another type (see
    // above). Throws KnowledgeCorpusError(malformed) when `json` is no object.
    static KnowledgeCorpusPage fromJson(const OrderedJson& json);

    // Each of these throws KnowledgeCorpusError(wrongType) when the key is
    // missing or holds another type.
    const QString& id() const;       // book id, "-p", page number
    const QString& bookId() const;   // pages with one book id form one book
    const QString& book() const;     // title
    const QString& domain() const;   // "bazi" or "liuyao"
    const QString& chapter() const;
    qint64 page() const;             // ascending in reading order within a book
    const QString& text() const;     // lines separated by "\n"
    // Explicit headings, when the page has the key; heading detection on
    // this page then uses only these.
    const std::optional<QList<KnowledgeSectionHeading>>& sectionHeadings() const;
    // "pdf_page" when absent or null.
    const QString& locatorType() const;

    // True only when "searchable" is exactly true.
    bool searchable() const { return m_searchable; }
    // The grouping key of section splitting: book id, ":", and the unit id
    // as text (a string as it is, another scalar as JSON), or the chapter
    // when the page has no unit id.
    QString unitKey() const;

private:
    friend class KnowledgeIndex;

    enum Field : unsigned {
        kId = 1u << 0, kBookId = 1u << 1, kBook = 1u << 2, kDomain = 1u << 3, kChapter = 1u << 4,
        kPage = 1u << 5, kText = 1u << 6, kHeadings = 1u << 7, kLocator = 1u << 8,
    };
    void require(Field field, const char* key) const;

    QString m_id, m_bookId, m_book, m_domain, m_chapter, m_text, m_locatorType;
    std::optional<QString> m_unitId;
    qint64 m_page = 0;
    std::optional<QList<KnowledgeSectionHeading>> m_headings;
    bool m_searchable = false;
    unsigned m_bad = 0;  // fields whose value was missing or of another type
    // Set once by the first index over this page (on its own copy); immutable.
    std::shared_ptr<const KnowledgePageTerms> m_indexed;
};

}  // namespace qiwu
