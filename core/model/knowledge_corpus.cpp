/*
 * Decodes one corpus page tolerantly and defers the errors to the reader. fromJson copies each
 * value of the expected type into its member and records each other one as a bit in m_bad, so it
 * throws only when the page itself is no object. An accessor passes its bit to require before it
 * hands out the member, and that is where a bad value becomes an exception. The unit id and the
 * searchable flag have no bit: odd values there are turned into text or read as false.
 */
#include "model/knowledge_corpus.h"

#include <limits>

#include "utils/json_util.h"

namespace qiwu {
namespace {

std::optional<QString> optionalTextOf(const OrderedJson& value) {
    if (!value.is_string()) return std::nullopt;
    return json_util::toQt(value.get<std::string>());
}

// The unsigned case comes first because is_number_integer is true for unsigned numbers too, and
// get<qint64> would wrap a value above the signed maximum: 9223372036854775808 gives none here
// instead of a negative number. A number with a fraction part, even 3.0, gives none.
std::optional<qint64> integerOf(const OrderedJson& value) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer()) return std::nullopt;
    return value.get<qint64>();
}

// All or nothing: one entry without an integer offset and a text title discards the whole list. An
// empty array is a valid, empty list, not none.
std::optional<QList<KnowledgeSectionHeading>> headingsOf(const OrderedJson& value) {
    if (!value.is_array()) return std::nullopt;
    QList<KnowledgeSectionHeading> headings;
    headings.reserve(qsizetype(value.size()));
    for (const OrderedJson& entry : value) {
        const std::optional<qint64> offset = integerOf(json_util::valueAt(entry, "offset"));
        std::optional<QString> title = optionalTextOf(json_util::valueAt(entry, "title"));
        if (!entry.is_object() || !offset || !title) return std::nullopt;
        headings.append({*offset, std::move(*title)});
    }
    return headings;
}

}  // namespace

KnowledgeCorpusPage KnowledgeCorpusPage::fromJson(const OrderedJson& json) {
    if (!json.is_object())
        throw KnowledgeCorpusError(KnowledgeCorpusError::Kind::malformed,
                                   QStringLiteral("knowledge corpus: a page is not an object"));
    KnowledgeCorpusPage page;
    // A failed key leaves its member empty and sets only its bit, which is how a missing text
    // stays distinct from a stored empty one.
    const auto take = [&](const char* key, Field field, QString& into) {
        if (std::optional<QString> text = optionalTextOf(json_util::valueAt(json, key)))
            into = std::move(*text);
        else
            page.m_bad |= field;
    };
    take("id", kId, page.m_id);
    take("bookId", kBookId, page.m_bookId);
    take("book", kBook, page.m_book);
    take("domain", kDomain, page.m_domain);
    take("chapter", kChapter, page.m_chapter);
    take("text", kText, page.m_text);
    if (const std::optional<qint64> number = integerOf(json_util::valueAt(json, "page")))
        page.m_page = *number;
    else
        page.m_bad |= kPage;

    // An absent key is fine and leaves the headings at none; a key that is present but null is no
    // array and marks the field bad.
    if (json.contains("sectionHeadings")) {
        page.m_headings = headingsOf(json["sectionHeadings"]);
        if (!page.m_headings) page.m_bad |= kHeadings;
    }
    const OrderedJson& locator = json_util::valueAt(json, "locatorType");
    if (locator.is_null())
        page.m_locatorType = QStringLiteral("pdf_page");
    else if (locator.is_string())
        page.m_locatorType = json_util::toQt(locator.get<std::string>());
    else
        page.m_bad |= kLocator;

    // Never marked bad: the number 12 becomes the text "12", the same unit as the string "12".
    const OrderedJson& unit = json_util::valueAt(json, "unitId");
    if (unit.is_string())
        page.m_unitId = json_util::toQt(unit.get<std::string>());
    else if (!unit.is_null())
        page.m_unitId = json_util::toQt(json_util::compactDump(unit));

    const OrderedJson& searchable = json_util::valueAt(json, "searchable");
    page.m_searchable = searchable.is_boolean() && searchable.get<bool>();
    return page;
}

// Throws again on each reading of a bad key, since the bit is never cleared.
void KnowledgeCorpusPage::require(Field field, const char* key) const {
    if (m_bad & field)
        throw KnowledgeCorpusError(KnowledgeCorpusError::Kind::wrongType,
                                   QStringLiteral("knowledge corpus: page key \"%1\" is missing or of another type")
                                       .arg(QLatin1String(key)));
}

// The comma operator runs the check first and then yields the member itself, so the returned
// reference lives as long as the page.
const QString& KnowledgeCorpusPage::id() const { return require(kId, "id"), m_id; }
const QString& KnowledgeCorpusPage::bookId() const { return require(kBookId, "bookId"), m_bookId; }
const QString& KnowledgeCorpusPage::book() const { return require(kBook, "book"), m_book; }
const QString& KnowledgeCorpusPage::domain() const { return require(kDomain, "domain"), m_domain; }
const QString& KnowledgeCorpusPage::chapter() const { return require(kChapter, "chapter"), m_chapter; }
qint64 KnowledgeCorpusPage::page() const { return require(kPage, "page"), m_page; }
const QString& KnowledgeCorpusPage::text() const { return require(kText, "text"), m_text; }
const std::optional<QList<KnowledgeSectionHeading>>& KnowledgeCorpusPage::sectionHeadings() const {
    return require(kHeadings, "sectionHeadings"), m_headings;
}
const QString& KnowledgeCorpusPage::locatorType() const { return require(kLocator, "locatorType"), m_locatorType; }

// The chapter is checked only when it is needed: a page with unit id 7 in book "b1" gives "b1:7"
// even if its chapter is bad.
QString KnowledgeCorpusPage::unitKey() const {
    return bookId() + u':' + (m_unitId ? *m_unitId : chapter());
}

}  // namespace qiwu
