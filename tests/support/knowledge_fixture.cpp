/*
 * Builds page objects, wraps them into a corpus text and has KnowledgeIndex parse that text, so an
 * index made here goes through the JSON form and not around it. searchCorpus fills its two books
 * through one small lambda per book, which replaces the made-up title that page() gives.
 */
#include "support/knowledge_fixture.h"

#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::test::knowledge {

// Book b1 and number 3 give the id b1-p3.
OrderedJson page(const QString& bookId, qint64 number, const QString& chapter, const QString& text,
                 const QString& domain) {
    OrderedJson json = OrderedJson::object();
    json["id"] = json_util::toStd(bookId + u"-p"_s + QString::number(number));
    json["bookId"] = json_util::toStd(bookId);
    json["book"] = json_util::toStd(u"书"_s + bookId);
    json["domain"] = json_util::toStd(domain);
    json["chapter"] = json_util::toStd(chapter);
    json["page"] = number;
    json["text"] = json_util::toStd(text);
    json["searchable"] = true;
    return json;
}

QByteArray corpusText(const QList<OrderedJson>& pages, int schemaVersion, const QString& version) {
    OrderedJson corpus = OrderedJson::object();
    corpus["schemaVersion"] = schemaVersion;
    corpus["version"] = json_util::toStd(version);
    corpus["pages"] = OrderedJson::array();
    for (const OrderedJson& p : pages) corpus["pages"].push_back(p);
    return QByteArray::fromStdString(corpus.dump());
}

std::shared_ptr<const KnowledgeIndex> indexOf(const QList<OrderedJson>& pages) {
    return KnowledgeIndex::parse(corpusText(pages));
}

// Adds whole sentences, so the result can run past the length: a sentence of 21 characters and a
// length of 1500 give 72 copies, 1512 characters. The sentence must not be empty, as only its
// growth ends the loop.
QString repeated(const QString& sentence, qsizetype length) {
    QString text;
    while (text.size() < length) text += sentence;
    return text;
}

QList<OrderedJson> searchCorpus() {
    QList<OrderedJson> pages;
    const auto b1 = [&](qint64 number, const QString& chapter, const QString& text,
                        const QString& heading = QString()) {
        OrderedJson p = page(u"b1"_s, number, chapter, text);
        p["book"] = "澹园卜要";
        if (!heading.isEmpty())
            p["sectionHeadings"] = OrderedJson::array({{{"offset", 0}, {"title", json_util::toStd(heading)}}});
        pages.append(p);
    };
    b1(1, u"第一章 用神的确定与选择"_s,
       u"第一章 用神的确定与选择\n所谓用神，即占问之事所主之爻。\n"
       u"用神：占问何事，即以何爻为用神。占父母以父母爻为用神，占求财以妻财爻为用神。\n"
       u"元神：生用神之爻为元神，元神旺动则用神有根。"_s);
    b1(2, u"第二章 旬空与月破"_s,
       u"第二章 旬空与月破\n旬空：用神逢旬空，出空之日应事。\n月破：用神被月建所冲为月破，出月之后逢合则应。"_s);
    const QString chapter = u"第三章 用神的旺衰与强弱"_s;
    const QString body = repeated(u"用神旺衰须看月令日辰，旺相者吉，休囚者凶。"_s, 1500);
    const QStringList headings = {chapter, u"用神休囚"_s, u"用神得生"_s, u"用神受克"_s};
    // Section s takes pages 3 + 2s and 4 + 2s, so the four sections fill pages 3 to 10. The first
    // passes no heading: its text opens with the chapter title, but it gets no sectionHeadings
    // entry.
    for (qsizetype s = 0; s < headings.size(); ++s) {
        b1(3 + 2 * s, chapter, headings[s] + u'\n' + body, s == 0 ? QString() : headings[s]);
        b1(4 + 2 * s, chapter, body);
    }

    const auto b2 = [&](qint64 number, const QString& chapter, const QString& text) {
        OrderedJson p = page(u"b2"_s, number, chapter, text, u"bazi"_s);
        p["book"] = "松涧命理";
        p["locatorType"] = "case_unit";
        pages.append(p);
        // Points into the list, so it holds only until the next append; the last call below uses
        // it at once.
        return &pages.last();
    };
    b2(1, u"十神总论"_s,
       u"十神总论\n正官：克日主而阴阳相异者为正官。\n七杀：克日主而阴阳相同者为七杀，七杀有制化为权。\n"
       u"日主衰弱，以印为用神。"_s);
    b2(2, u"十神总论"_s, u"伤官：日主所生而阴阳相异者为伤官。伤官见官，为祸百端。"_s);
    (*b2(3, u"附录"_s, u"附录\n目录与索引"_s))["searchable"] = false;
    return pages;
}

}  // namespace qiwu::test::knowledge
