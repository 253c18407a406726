/*
 * Groups corpus pages into units, walks the lines of a unit and closes a section whenever a new
 * heading appears, so a section can run across several pages. The KnowledgeSections constructor
 * drives this through splitUnit and gathers title words only afterwards, because they come from
 * the finished sections. A section joins its excerpts once, at construction. Two ways of counting
 * meet here: positions in the joined text, which has a newline between excerpts, and read offsets,
 * which leave those newlines out; textOffset turns the first into the second.
 */
#include "service/knowledge_sections.h"

#include "utils/js_pattern.h"
#include "utils/json_util.h"
#include "utils/script_space.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

// A line that opens with an item number (1、 三． 2.).
const JsPattern& numberedLine() {
    static const JsPattern pattern(u"^\\s*[0-9一二三四五六七八九十]+[、．.]");
    return pattern;
}

// Used for section ids and for the parent anchors in splitUnit, so a child's parent id can match a
// real section only while both share this format. Book "b", page 12, offset 340 gives "b-s12-340".
QString sectionAnchor(const QString& bookId, qint64 page, qsizetype offset) {
    return bookId + u"-s"_s + QString::number(page) + u'-' + QString::number(offset);
}

}  // namespace

KnowledgeSection::KnowledgeSection(QString sectionId, QString bookId, QString book, QString domain,
                                   QString chapter, QString title, QList<KnowledgePage> pages,
                                   std::optional<QString> parentSectionId)
    : m_sectionId(std::move(sectionId)),
      m_bookId(std::move(bookId)),
      m_book(std::move(book)),
      m_domain(std::move(domain)),
      m_chapter(std::move(chapter)),
      m_title(std::move(title)),
      m_pages(std::move(pages)),
      m_parentSectionId(std::move(parentSectionId)) {
    QStringList texts;
    texts.reserve(m_pages.size());
    for (const KnowledgePage& page : m_pages) {
        texts.append(page.text);
        m_totalLength += page.text.size();
    }
    m_text = texts.join(u'\n');
    m_normalized = script_space::removed(m_text);
    m_normalizedTitle = script_space::removed(QString(m_chapter + u' ' + m_title));
}

OrderedJson KnowledgeSection::reference() const {
    OrderedJson json = OrderedJson::object();
    json["sectionId"] = json_util::toStd(m_sectionId);
    json["bookId"] = json_util::toStd(m_bookId);
    json["chapter"] = json_util::toStd(m_chapter);
    json["title"] = json_util::toStd(m_title);
    if (m_parentSectionId) json["parentSectionId"] = json_util::toStd(*m_parentSectionId);
    // front() and back() need at least one excerpt; splitUnit never builds a section from an empty
    // buffer.
    json["startPage"] = m_pages.front().number;
    json["endPage"] = m_pages.back().number;
    return json;
}

OrderedJson KnowledgeSection::continuation(qsizetype offset) const {
    OrderedJson json = reference();
    json["offset"] = offset;
    json["remainingCharacters"] = m_totalLength - offset;
    return json;
}

// Walks the excerpts with two running starts that drift apart by one for each newline passed. With
// excerpts of 5 and 3 characters, position 6 of the text is the first character of the second
// excerpt: start is 6, read is 5, and the result is 5.
qsizetype KnowledgeSection::textOffset(qsizetype a) const {
    qsizetype start = 0;  // of the excerpt in `text`
    qsizetype read = 0;   // of the excerpt in the concatenation
    for (const KnowledgePage& page : m_pages) {
        if (a < start + page.text.size()) return a - start + read;
        start += page.text.size() + 1;
        read += page.text.size();
    }
    return m_totalLength;
}

QList<OrderedJson> KnowledgeSection::ruleOutline() const {
    // An item opens with a number before Chinese text (1、 2.), 其一， 第二种：
    // (三) or ▲ at the start of a line; "四柱" after a bare number is an item
    // of a chart list, not a number inside a sentence.
    static const JsPattern item(
        u"(^|\\n)(?:[0-9]{1,2}(?:[、．.](?=[\\u4e00-\\u9fff])|(?=四柱))|其[一二三四五六七八九十]+[，、]|"
        u"第[一二三四五六七八九十0-9]+(?:种情况|种模式|种类型|种|类|条|点)[：:、，]|"
        u"[（(][一二三四五六七八九十0-9]+[)）]|▲)",
        u"gm");
    static const JsPattern example(u"例如|比如|又如|如上例|如.{0,16}月.{0,12}日|干支[：:]|原注[：:]");
    static const JsPattern leadInWords(u"传统|更改|修正|修改|规则|分别|如下");
    static const JsPattern startsWithNumber(u"^\\s*[0-9]");

    const QString& text = m_text;
    const QList<JsMatch> matches = item.matchAll(text);
    QList<OrderedJson> outline;
    for (qsizetype i = 0; i < matches.size(); ++i) {
        const qsizetype matchStart = matches[i].start();
        // The match may include the line break before the marker. Stepping over it makes j the
        // marker itself, which the item text, the lead-in and the offset all count from.
        const qsizetype j = matchStart + (text.at(matchStart) == u'\n' ? 1 : 0);
        // The next item is the outer limit; the steps below can only bring the end closer: first
        // an example marker, then the first sentence end, then 100 characters.
        qsizetype end = i + 1 < matches.size() ? matches[i + 1].start() : text.size();

        // An example rarely belongs to the rule it illustrates, unless the
        // item is hardly more than its marker.
        if (const JsMatch marker = example.match(text.sliced(j, end - j));
            marker.hasMatch() && marker.start() > 10)
            end = j + marker.start();
        for (qsizetype k = j; k < end; ++k) {
            const QChar ch = text.at(k);
            if (ch == u'。' || ch == u'！' || ch == u'？') {
                end = k + 1;
                break;
            }
        }
        end = std::min(end, j + 100);

        OrderedJson entry = OrderedJson::object();
        entry["text"] = json_util::toStd(script_space::trimmed(QStringView(text).sliced(j, end - j)));

        // Takes up to 180 characters before the item, fewer near the start of the text, where j -
        // 180 would be negative.
        const qsizetype leadStart = std::max<qsizetype>(j - 180, 0);
        const QString leadIn = script_space::trimmed(QStringView(text).sliced(leadStart, j - leadStart));
        bool startsList = i == 0;
        if (!startsList) {
            const qsizetype previous = matches[i - 1].start();
            const bool digitNow = j < text.size() && text.at(j) >= u'0' && text.at(j) <= u'9';
            // A later item counts as the start of a new list when it lies more than 400 characters
            // after the previous one, or when it opens with a digit and the previous one did not,
            // as with "1、" after "(三)". Other items get no lead-in, since the text before them is
            // mostly the preceding item.
            startsList = j - previous > 400 ||
                         (digitNow && !startsWithNumber.test(text.sliced(previous)));
        }
        if (startsList && leadInWords.test(leadIn)) entry["leadIn"] = json_util::toStd(leadIn);
        entry["excerpt"] = true;
        entry["offset"] = textOffset(j);
        outline.append(std::move(entry));
    }
    return outline;
}

std::optional<QString> KnowledgeSections::detectHeading(QStringView line) {
    static const JsPattern leadingNumber(u"^[0-9一二三四五六七八九十]+[、．.]");
    static const JsPattern marked(u"^[▲●■][\\u4e00-\\u9fff、与及]{3,24}$");
    static const JsPattern beforeColon(u"^([^，。！？；：“”「」()（）]{4,30})[:：]");
    // Speech, citations, chart data and example lines end in a colon too.
    static const JsPattern notATitle(
        u"由此|这样的|想法|道出|反馈|原注|原断|卦断|干支|旬空|宫|我|他说|她说|老人|总结到|问道|答道|告诉|曰|云|"
        u"如下|例如|比如|摘自|^第.+章|^[0-9]+[、．.]|^其[一二三四五六七八九十]+[，、]");
    static const JsPattern numbersAndStems(u"[0-9甲乙丙丁戊己庚辛壬癸]");
    static const JsPattern ruleName(
        u"(条件|定义|模式|种类|类型|分类|特征|特性|原则|规律|方法|作用|含义|关系|应用|判断|定性|理论|法|局|神|"
        u"卦|旺|衰|冲|合|空|破|墓|绝|进|退|[一二三四五六七八九十0-9]+[种类点条])$");

    // White space goes first so that an indented number still sits at the start, where the pattern
    // expects it. "1、用神的定义：" becomes "用神的定义：" and yields the title "用神的定义".
    const QString rest = leadingNumber.replace(script_space::removed(line), u"");
    if (marked.test(rest)) return rest.sliced(1);
    if (const JsMatch match = beforeColon.match(rest); match.hasMatch()) {
        const QString title = match.captured(1);
        if (!notATitle.test(title) && !numbersAndStems.test(title) && ruleName.test(title)) return title;
    }
    return std::nullopt;
}

QStringList KnowledgeSections::titleWordsOf(QStringView title) {
    static const JsPattern numbering(
        u"[（(][^）)]*[）)]|第[0-9零〇一二三四五六七八九十百千又]+[章节问]?|[0-9零〇一二三四五六七八九十百千]+[、．.]|"
        u"(?<=章)[零〇一二三四五六七八九十百千]+$",
        u"g");
    // Numbering becomes a space, not nothing, so the words on either side of it stay apart. "通神论
    // 二十、通关" ends up as "通神" and "通关".
    const QString rest = numbering.replace(title.toString(), u" ");
    QStringList words;
    qsizetype start = 0;
    // Runs one step past the last character so that a word ending the title is also closed.
    for (qsizetype i = 0; i <= rest.size(); ++i) {
        const bool cut = i == rest.size() || rest.at(i).unicode() < 0x4E00 || rest.at(i).unicode() > 0x9FFF ||
                         QStringView(u"章论与和及").contains(rest.at(i));
        if (!cut) continue;
        if (i - start >= 2) {
            QString word = rest.sliced(start, i - start);
            if (!words.contains(word)) words.append(std::move(word));
        }
        start = i + 1;
    }
    return words;
}

KnowledgeSections::KnowledgeSections(const QList<KnowledgeCorpusPage>& pages) {
    // Maps a unit key to its index in units. The hash has no dependable order, so the list keeps
    // the order of first appearance, and pages of one unit are joined even when others lie between
    // them.
    QHash<QString, qsizetype> unitOf;
    // These pointers refer to elements of the caller's list and are used only during construction;
    // sections keep their own copies.
    QList<QList<const KnowledgeCorpusPage*>> units;
    for (const KnowledgeCorpusPage& page : pages) {
        const QString key = page.unitKey();
        auto found = unitOf.constFind(key);
        if (found == unitOf.cend()) {
            found = unitOf.insert(key, units.size());
            units.append(QList<const KnowledgeCorpusPage*>());
        }
        units[*found].append(&page);
    }
    for (const auto& unit : units) {
        if (std::any_of(unit.begin(), unit.end(), [](const KnowledgeCorpusPage* p) { return p->searchable(); }))
            splitUnit(unit);
    }
    QSet<QString> seen;
    for (const KnowledgeSection& section : m_sections) {
        for (QString& word : titleWordsOf(section.title())) {
            if (seen.contains(word)) continue;
            // The word must enter the set before it is moved into the list, which leaves it
            // unspecified.
            seen.insert(word);
            m_titleWords.append(std::move(word));
        }
    }
}

// Carries title, parent and buffer from page to page, so text continues the open section until a
// heading changes it. Book, domain and chapter come from the first page for the whole unit.
void KnowledgeSections::splitUnit(const QList<const KnowledgeCorpusPage*>& unit) {
    const KnowledgeCorpusPage& first = *unit.front();
    const QString& chapter = first.chapter();
    QString title = chapter;
    std::optional<QString> parent;
    // The anchor is the id expected for the section under the latest unnumbered heading, worked
    // out from its starting page and offset before that section is built.
    QString anchor = sectionAnchor(first.bookId(), first.page(), 0);
    QList<KnowledgePage> buffer;

    const auto close = [&] {
        if (buffer.isEmpty()) return;
        // The id reads the buffer's first excerpt, so it has to be made before std::exchange
        // empties the buffer for the next section.
        QString id = sectionAnchor(first.bookId(), buffer.front().number, *buffer.front().startOffset);
        m_sections.append(KnowledgeSection(std::move(id), first.bookId(), first.book(), first.domain(), chapter,
                                           title, std::exchange(buffer, {}), parent));
    };

    for (const KnowledgeCorpusPage* page : unit) {
        const QString& text = page->text();
        const auto& explicitHeadings = page->sectionHeadings();
        qsizetype start = 0;
        qsizetype pos = 0;
        for (QStringView line : QStringView(text).split(u'\n')) {
            std::optional<QString> heading;
            if (explicitHeadings) {
                for (const KnowledgeSectionHeading& entry : *explicitHeadings) {
                    // An explicit heading takes effect only if its offset is exactly the start of
                    // a line. If two share an offset, the later entry wins.
                    if (entry.offset == pos) heading = entry.title;
                }
            } else {
                heading = detectHeading(line);
            }
            // A heading that repeats the current title or the chapter does not split, so a title
            // printed again on a following page leaves the section whole.
            if (heading && *heading != title && *heading != chapter) {
                // Stores the text before the heading, including its final newline. A heading at
                // the very start of the page has nothing before it, and no empty excerpt is added.
                if (start < pos) buffer.append(KnowledgePage{page->page(), text.sliced(start, pos - start), start});
                // Must run before title and parent change, because close() reads them by reference
                // and they still describe the section being ended.
                close();
                title = *heading;
                if (explicitHeadings || !numberedLine().test(line.toString())) {
                    parent.reset();
                    anchor = sectionAnchor(page->bookId(), page->page(), pos);
                } else {
                    // The anchor stays as it is, so successive numbered headings become siblings:
                    // "1、" and "2、" under one unnumbered heading both get that heading's section
                    // as parent.
                    parent = anchor;
                }
                start = pos;
            }
            // Adds the newline that split removed, which keeps pos equal to the line's offset in
            // the page, empty lines included. After the last line pos is one past the text, so the
            // check below uses the text's size.
            pos += line.size() + 1;
        }
        if (start < text.size()) buffer.append(KnowledgePage{page->page(), text.sliced(start), start});
    }
    // No heading follows the last section, so it is closed here. A unit whose pages are all empty
    // adds no section.
    close();
}

}  // namespace qiwu
