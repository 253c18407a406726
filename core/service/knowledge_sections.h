// The corpus cut into the books' own units: titled sections that start at a
// page's explicit headings or at headings found in its lines, each with its
// page excerpts, its reference (the map by which searches, reads and the
// assistant's tools name it) and the outline of its numbered rule items.
//
// Thread: sections are built once and never change; any thread may read them.
#pragma once

#include "model/ai_knowledge.h"
#include "model/knowledge_corpus.h"
#include "utils/json_types.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace qiwu {

class KnowledgeSection {
public:
    // Requires: pages is not empty; every excerpt has a start offset.
    KnowledgeSection(QString sectionId, QString bookId, QString book, QString domain, QString chapter,
                     QString title, QList<KnowledgePage> pages, std::optional<QString> parentSectionId);

    // Book id, "-s", the first excerpt's page number, "-", its start offset.
    const QString& sectionId() const { return m_sectionId; }
    const QString& bookId() const { return m_bookId; }
    const QString& book() const { return m_book; }
    const QString& domain() const { return m_domain; }
    // The chapter of the first page of the section's unit.
    const QString& chapter() const { return m_chapter; }
    // The heading that opens the section; the chapter for a unit's first.
    const QString& title() const { return m_title; }
    // One excerpt per page the section touches, in reading order.
    const QList<KnowledgePage>& pages() const { return m_pages; }
    // Set only for a section opened by a numbered heading found in the text:
    // the section opened by the last unnumbered heading before it.
    const std::optional<QString>& parentSectionId() const { return m_parentSectionId; }

    // The excerpts joined with "\n".
    const QString& text() const { return m_text; }
    // `text` without white space.
    const QString& normalized() const { return m_normalized; }
    // Chapter, " " and title, without white space.
    const QString& normalizedTitle() const { return m_normalizedTitle; }
    // The excerpts' lengths summed (no joining characters); read offsets
    // count in this concatenation.
    qsizetype totalLength() const { return m_totalLength; }

    // {"sectionId", "bookId", "chapter", "title", "parentSectionId" (when
    // set), "startPage", "endPage"} in this order.
    OrderedJson reference() const;
    // The reference followed by "offset" and "remainingCharacters".
    // Requires: 0 <= offset <= totalLength.
    OrderedJson continuation(qsizetype offset) const;
    // One map per numbered item: "text", "leadIn" (when present), "excerpt"
    // (true), "offset" (its read offset), in this order.
    QList<OrderedJson> ruleOutline() const;
    // The read offset of position `a` of `text`; the total length past the
    // last excerpt.
    qsizetype textOffset(qsizetype a) const;

private:
    QString m_sectionId, m_bookId, m_book, m_domain, m_chapter, m_title;
    QList<KnowledgePage> m_pages;
    std::optional<QString> m_parentSectionId;
    QString m_text, m_normalized, m_normalizedTitle;
    qsizetype m_totalLength = 0;
};

class KnowledgeSections {
public:
    // Splits every unit of `pages` (pages of one book with one unit id, or
    // one chapter when they have none) that holds a searchable page, with
    // all its pages. Throws KnowledgeCorpusError when a page key it reads
    // has another type.
    explicit KnowledgeSections(const QList<KnowledgeCorpusPage>& pages);

    // Units in order of their first page, sections in reading order within
    // a unit.
    const QList<KnowledgeSection>& sections() const { return m_sections; }

    // The heading a line of a page without explicit headings opens: a line
    // of a marker (▲●■) and 3 to 24 ideographs, or a title of 4 to 30
    // characters before a colon that ends like a rule's name (…条件, …法,
    // …神, …三种) and is no speech, citation or example; none otherwise.
    static std::optional<QString> detectHeading(QStringView line);

    // The words the corpus names its sections by: `titleWordsOf` of every
    // section's title, in section order, without repeats.
    const QStringList& titleWords() const { return m_titleWords; }

    // The words of one title. Chapters are named like "通神论 二十、通关" or
    // "日辰章第十七", whose real name is two characters, so the numbering
    // (第…章/节/问, 二十、, numerals right after 章, parenthesised parts) is
    // dropped and the rest is cut at every non-ideograph and at the joining
    // characters 章论与和及; every piece of two or more characters is a word.
    static QStringList titleWordsOf(QStringView title);

private:
    void splitUnit(const QList<const KnowledgeCorpusPage*>& unit);

    QList<KnowledgeSection> m_sections;
    QStringList m_titleWords;
};

}  // namespace qiwu
