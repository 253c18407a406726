// The corpus cut into titled sections, their references and rule outlines.
#include "service/knowledge_sections.h"
#include "utils/json_util.h"

#include "support/knowledge_fixture.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Page order is kept, which matters because a section may run on from one page into the next.
QList<KnowledgeCorpusPage> corpusPages(const QList<OrderedJson>& pages) {
    QList<KnowledgeCorpusPage> out;
    for (const OrderedJson& p : pages) out.append(KnowledgeCorpusPage::fromJson(p));
    return out;
}

// "id | title | parent" of every section, parent "-" when none.
QStringList outline(const QList<OrderedJson>& pages) {
    // Parent ids are printed beside the titles, so one list comparison checks ids, titles,
    // nesting, count and order together.
    QStringList lines;
    const KnowledgeSections split(corpusPages(pages));
    for (const KnowledgeSection& s : split.sections())
        lines << s.sectionId() + u" | "_s + s.title() + u" | "_s + s.parentSectionId().value_or(u"-"_s);
    return lines;
}

// The page is taken by value, so the caller's fixture keeps its own headings. Offsets count
// characters of the page text: in "导言\n1、用神" offset 3 is the "1" that starts the second line.
OrderedJson withHeadings(OrderedJson page, std::initializer_list<std::pair<int, const char*>> headings) {
    page["sectionHeadings"] = OrderedJson::array();
    for (const auto& [offset, title] : headings) page["sectionHeadings"].push_back({{"offset", offset}, {"title", title}});
    return page;
}

}  // namespace

// Each `_data` slot fills the table for the slot of the same name, which QtTest then runs once per
// row.
class KnowledgeSectionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitting_data();
    void splitting();
    void sectionMidPageKeepsItsOffset();
    void headingDetection_data();
    void headingDetection();
    void ruleOutline();
    void outlineOffsetsCountAcrossPages();
    void titleWords_data();
    void titleWords();
    void titleWordsOfTheCorpus();
};

// A section id reads book, "s" and page number, then the offset in that page where the section
// starts, so "b1-s4-0" begins at the top of page 4.
void KnowledgeSectionsTest::splitting_data() {
    QTest::addColumn<QList<OrderedJson>>("pages");
    QTest::addColumn<QStringList>("sections");

    const QString chapter = u"第一章 用神"_s;
    QTest::newRow("no heading: one section over the unit")
        << QList<OrderedJson>{knowledge::page(u"b1"_s, 4, chapter, u"用神者，所占之主。\n元神生之。"_s),
                              knowledge::page(u"b1"_s, 5, chapter, u"忌神克之。"_s)}
        << QStringList{u"b1-s4-0 | 第一章 用神 | -"_s};

    // The chapter's own name and the current title open nothing new.
    QTest::newRow("heading equal to the chapter or the title")
        << QList<OrderedJson>{knowledge::page(u"b1"_s, 1, u"用神分类"_s,
                                              u"▲用神分类\n甲\n▲元神忌神\n乙\n▲元神忌神\n丙"_s)}
        << QStringList{u"b1-s1-0 | 用神分类 | -"_s, u"b1-s1-8 | 元神忌神 | -"_s};

    // Both numbered headings hang under the last unnumbered one, not under each other. The offsets
    // count line breaks: "导言\n" puts ▲ at 3, and the two numbered lines start at 13 and 27.
    QTest::newRow("numbered heading under an unnumbered one")
        << QList<OrderedJson>{knowledge::page(u"b1"_s, 1, chapter,
                                              u"导言\n▲用神的判断\n说明\n1、用神的条件：旺相有气。\n2、用神的种类：六亲。"_s)}
        << QStringList{u"b1-s1-0 | 第一章 用神 | -"_s, u"b1-s1-3 | 用神的判断 | -"_s,
                       u"b1-s1-13 | 用神的条件 | b1-s1-3"_s, u"b1-s1-27 | 用神的种类 | b1-s1-3"_s};

    // With no unnumbered heading yet, the parent falls back to the section that opens the unit,
    // here "b1-s7-0".
    QTest::newRow("numbered heading before any unnumbered one")
        << QList<OrderedJson>{knowledge::page(u"b1"_s, 7, chapter, u"导言\n1、用神的条件：旺相。"_s)}
        << QStringList{u"b1-s7-0 | 第一章 用神 | -"_s, u"b1-s7-3 | 用神的条件 | b1-s7-0"_s};

    // Explicit headings replace detection and never give a parent; one off a
    // line start is not used.
    QTest::newRow("explicit headings")
        << QList<OrderedJson>{withHeadings(knowledge::page(u"b1"_s, 1, chapter,
                                                           u"导言\n1、用神的条件：旺相。\n▲元神的判断\n甲"_s),
                                           {{3, "用神的条件"}, {6, "不在行首"}})}
        << QStringList{u"b1-s1-0 | 第一章 用神 | -"_s, u"b1-s1-3 | 用神的条件 | -"_s};

    // This page shares its chapter with a searchable page, so it belongs to that unit and opens no
    // section of its own.
    OrderedJson hidden = knowledge::page(u"b1"_s, 2, chapter, u"二"_s);
    hidden["searchable"] = false;
    OrderedJson alone = knowledge::page(u"b1"_s, 3, u"附录"_s, u"三"_s);
    // A page without the flag counts as unsearchable too. It is alone in the chapter 附录, so that
    // unit yields no section.
    alone.erase("searchable");
    QTest::newRow("unsearchable pages: split with their unit, never alone")
        << QList<OrderedJson>{knowledge::page(u"b1"_s, 1, chapter, u"一"_s), hidden, alone}
        << QStringList{u"b1-s1-0 | 第一章 用神 | -"_s};

    // Three different chapter names leave the unit id as the one thing that can join these pages.
    // The joined section takes the title of its first page, 甲章.
    OrderedJson first = knowledge::page(u"b1"_s, 1, u"甲章"_s, u"一"_s);
    OrderedJson second = knowledge::page(u"b1"_s, 2, u"乙章"_s, u"二"_s);
    OrderedJson third = knowledge::page(u"b1"_s, 3, u"丙章"_s, u"三"_s);
    first["unitId"] = 7;
    second["unitId"] = 7;
    third["unitId"] = "7";  // the same unit written as text
    QTest::newRow("unit id groups across chapters")
        << QList<OrderedJson>{first, second, third} << QStringList{u"b1-s1-0 | 甲章 | -"_s};
}

void KnowledgeSectionsTest::splitting() {
    // QFETCH finds a column by the variable's name and type, so both must match the addColumn
    // calls.
    QFETCH(QList<OrderedJson>, pages);
    QFETCH(QStringList, sections);
    QCOMPARE(outline(pages), sections);
}

// Follows a section that starts inside one page and runs through the whole of the next.
void KnowledgeSectionsTest::sectionMidPageKeepsItsOffset() {
    // The second argument is a length, not a repeat count: 339 characters are 113 copies of the
    // three-character text.
    const QString head = knowledge::repeated(u"旺相。"_s, 339) + u'\n';  // the heading's line starts at 340
    // Checks the fixture itself, since the expected id and start offset below both rest on 340.
    QCOMPARE(head.size(), 340);
    const QList<OrderedJson> pages = {
        knowledge::page(u"b1"_s, 12, u"章"_s, head + u"▲用神的判断\n世爻旺相。"_s),
        knowledge::page(u"b1"_s, 13, u"章"_s, u"应爻休囚。"_s),
    };
    // Kept in a named object because the section taken from it below is held by reference.
    const KnowledgeSections split(corpusPages(pages));
    QCOMPARE(split.sections().size(), 2);
    const KnowledgeSection& section = split.sections()[1];
    QCOMPARE(section.sectionId(), u"b1-s12-340"_s);
    // The end page is 13 although the heading stands on 12, because no new heading or unit begins
    // on the second page.
    QCOMPARE(section.reference(),
             OrderedJson::parse(R"({"sectionId":"b1-s12-340","bookId":"b1","chapter":"章","title":"用神的判断",)"
                                R"("startPage":12,"endPage":13})"));
    QCOMPARE(section.pages().size(), 2);
    QCOMPARE(section.pages()[0].startOffset, 340);
    // The start offset belongs to each page: the cut at 340 applies to page 12 alone, and page 13
    // is read from its beginning.
    QCOMPARE(section.pages()[1].startOffset, 0);
    QCOMPARE(section.text(), u"▲用神的判断\n世爻旺相。\n应爻休囚。"_s);
    // The length is 12 characters from page 12 plus 5 from page 13. The line break that text()
    // puts between them makes that string 18 long, but it is not counted here.
    QCOMPARE(section.totalLength(), 17);
    // Line breaks go, while punctuation and the ▲ marker stay.
    QCOMPARE(section.normalized(), u"▲用神的判断世爻旺相。应爻休囚。"_s);
    // The first section ends with the line break before the heading.
    QVERIFY(split.sections()[0].text().endsWith(u'\n'));
}

// A line becomes a heading in two ways: by a marker in front, or by a rule-like name before a
// colon. The later rows each break one condition of the second way.
void KnowledgeSectionsTest::headingDetection_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("heading");  // empty: no heading
    // Spaces inside the title are removed as well as those around it.
    QTest::newRow("marker") << u" ▲ 用神 的 判断 "_s << u"用神的判断"_s;
    // The item number before the marker does not become part of the title.
    QTest::newRow("marker with a number in front") << u"3、●元神与忌神"_s << u"元神与忌神"_s;
    QTest::newRow("marker too short") << u"▲用神"_s << QString();
    QTest::newRow("rule name before a colon") << u"1、用神的条件：旺相有气"_s << u"用神的条件"_s;
    // A counted ending such as 的三种 is enough without an item number in front.
    QTest::newRow("counted kinds") << u"用神的三种：旺相休囚"_s << u"用神的三种"_s;
    // Has the same shape as the row above, so it is the wording before 的三种 that rules it out.
    QTest::newRow("excluded word") << u"旬空的三种：真空假空"_s << QString();
    QTest::newRow("speech") << u"野鹤老人曰：此卦"_s << QString();
    QTest::newRow("stem in the title") << u"甲木的作用：生火"_s << QString();
    QTest::newRow("no rule ending") << u"占父母病：父爻"_s << QString();
    // The name ends in 的条件 like an accepted one, but the comma makes it a clause.
    QTest::newRow("comma before the colon") << u"用神，旺相的条件：有气"_s << QString();
    QTest::newRow("chapter number") << u"第三章用神的作用：略"_s << QString();
}

void KnowledgeSectionsTest::headingDetection() {
    QFETCH(QString, line);
    QFETCH(QString, heading);
    // A missing heading is turned into an empty string, so an empty title would compare equal to
    // no heading.
    QCOMPARE(KnowledgeSections::detectHeading(line).value_or(QString()), heading);
}

// One text holds three ways to number an item, "1、", "其一" and "（三）", and each starts an item at
// the beginning of a line.
void KnowledgeSectionsTest::ruleOutline() {
    const QString text =
        u"传统规则如下：\n1、用神旺相，例如春木。其余从略。\n2、用神休囚者，此条所论甚长，例如秋木逢金。\n"_s
        u"其一，元神发动。\n（三）忌神安静"_s;
    const KnowledgeSections split(corpusPages({knowledge::page(u"b1"_s, 1, u"章"_s, text)}));
    const QList<OrderedJson> items = split.sections()[0].ruleOutline();
    QCOMPARE(items.size(), 4);
    // An example marker within the first ten characters stays in the item;
    // further in it ends the item.
    QCOMPARE(items[0]["text"], "1、用神旺相，例如春木。");
    // 例如 stands at index 15 here, so the item is cut just before it and keeps its comma. In the
    // first item it stands at index 7 and the text runs on to the full stop.
    QCOMPARE(items[1]["text"], "2、用神休囚者，此条所论甚长，");
    QCOMPARE(items[2]["text"], "其一，元神发动。");
    // The last item has no full stop and ends with the text.
    QCOMPARE(items[3]["text"], "（三）忌神安静");
    // Only the item that opens the list after 规则/如下 gets its lead-in.
    QCOMPARE(items[0]["leadIn"], "传统规则如下：");
    for (qsizetype i = 1; i < items.size(); ++i) QVERIFY(!items[i].contains("leadIn"));
    // The lead-in takes seven characters and a line break, so the first item starts at 8.
    QCOMPARE(items[0]["offset"], 8);
    // Comparing the dumped string also fixes the key order. The offset is 8 plus the first item's
    // line of 18 and the second's of 23, line breaks and cut-off words included.
    QCOMPARE(QString::fromStdString(json_util::compactDump(items[2])),
             uR"({"text":"其一，元神发动。","excerpt":true,"offset":49})"_s);
}

void KnowledgeSectionsTest::outlineOffsetsCountAcrossPages() {
    // The joining line break between excerpts is not a read offset.
    const QList<OrderedJson> pages = {knowledge::page(u"b1"_s, 1, u"章"_s, u"甲乙"_s),
                                      knowledge::page(u"b1"_s, 2, u"章"_s, u"1、用神旺相。"_s)};
    // Copied by value because the KnowledgeSections temporary is gone after this statement.
    const KnowledgeSection section = KnowledgeSections(corpusPages(pages)).sections()[0];
    QCOMPARE(section.text(), u"甲乙\n1、用神旺相。"_s);
    QCOMPARE(section.ruleOutline()[0]["offset"], 2);
    QCOMPARE(section.textOffset(0), 0);
    // Index 3 of the joined text is the "1" after the joining break. Taking that break away gives
    // read offset 2, the same offset the outline reports.
    QCOMPARE(section.textOffset(3), 2);
    // An index past the end is held at the total length, here 2 + 7 = 9.
    QCOMPARE(section.textOffset(100), section.totalLength());
}

// Numbering and words like 论 and 章 are dropped from a title, the rest is cut at joiners, and
// pieces of two or more characters remain.
void KnowledgeSectionsTest::titleWords_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("part and item number") << u"通神论 二十、通关"_s << QStringList{u"通神"_s, u"通关"_s};
    QTest::newRow("第…章 after the name") << u"日辰章第十七"_s << QStringList{u"日辰"_s};
    QTest::newRow("又 inside the number") << u"四时旺相章第又十五"_s << QStringList{u"四时旺相"_s};
    QTest::newRow("numerals after 章 without 第") << u"鬼神章一百二"_s << QStringList{u"鬼神"_s};
    // 与 cuts the title but 的 does not, so 用神的确定 stays one word.
    QTest::newRow("第…章 in front") << u"第一章 用神的确定与选择"_s << QStringList{u"用神的确定"_s, u"选择"_s};
    QTest::newRow("number alone") << u"第十三问"_s << QStringList{};
    QTest::newRow("parenthesised parts")
        << u"增删《黄金策千金赋》第三十四（二）"_s << QStringList{u"增删"_s, u"黄金策千金赋"_s};
    // The bracket parts the title as well as being dropped: 职 does not join the name in front of
    // it.
    QTest::newRow("half-width parentheses") << u"僧官道纪医官(杂)职章"_s << QStringList{u"僧官道纪医官"_s};
    // 用神元神 has no joiner inside, so it is kept as one word and not split into two known terms.
    QTest::newRow("list and joiners")
        << u"用神元神、忌神、仇神章第九"_s << QStringList{u"用神元神"_s, u"忌神"_s, u"仇神"_s};
    QTest::newRow("及 and 和 cut") << u"开行开店及各色铺面和投行"_s
                                   << QStringList{u"开行开店"_s, u"各色铺面"_s, u"投行"_s};
    QTest::newRow("single characters are no words") << u"论木"_s << QStringList{};
    // These numerals have neither 第 in front nor 、 behind, so they are not taken for an item
    // number.
    QTest::newRow("numerals that are part of the name") << u"十一月丙火"_s << QStringList{u"十一月丙火"_s};
    QTest::newRow("repeats once") << u"六亲论 六亲"_s << QStringList{u"六亲"_s};
}

void KnowledgeSectionsTest::titleWords() {
    QFETCH(QString, title);
    QFETCH(QStringList, words);
    QCOMPARE(KnowledgeSections::titleWordsOf(title), words);
}

// Every section's title contributes its words once, in section order.
void KnowledgeSectionsTest::titleWordsOfTheCorpus() {
    // The third page's explicit title differs from its chapter just by （二）. Once the numbering is
    // dropped it repeats 六亲 and 夫妻, so it adds nothing to the list.
    const KnowledgeSections split(corpusPages({
        knowledge::page(u"b1"_s, 1, u"通神论 二十、通关"_s, u"通神论 二十、通关\n通关者，"_s),
        knowledge::page(u"b1"_s, 2, u"六亲论 一、夫妻"_s, u"六亲论 一、夫妻\n夫妻之理"_s),
        withHeadings(knowledge::page(u"b1"_s, 3, u"六亲论 一、夫妻"_s, u"夫星得用"_s), {{0, "六亲论 一、夫妻（二）"}}),
    }));
    // The extra parentheses keep the commas of the list from being read as separators of macro
    // arguments.
    QCOMPARE(split.titleWords(), (QStringList{u"通神"_s, u"通关"_s, u"六亲"_s, u"夫妻"_s}));
}

// The class with Q_OBJECT is declared in a source file, so its generated moc code has to be
// included after it, below.
QIWU_TEST_GUILESS_MAIN(KnowledgeSectionsTest)
#include "knowledge_sections_test.moc"
