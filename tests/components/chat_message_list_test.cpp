// The chat's message list and answer text: rows replaced in place while an
// answer streams, the reader left where they are above the end, citations
// shown as their labels, only web links opened, Markdown images never loaded;
// and the lines the chat writes for artifacts and dialogs.
#include "components/chat_message_list.h"

#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "support/test_registry.h"

#include "components/chat_markdown.h"
#include "pages/ai_chat_texts.h"
#include "support/manual_timer_source.h"
#include "utils/json_util.h"
#include "utils/revised_list.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

ChatListItem item(const QString& id, const QString& author, const QString& text) {
    return {id, author, 0, text, {}};
}

ChatMessageList* makeList(ChatMessageListOptions options = {}) {
    return new ChatMessageList(
        [](const ChatListItem& it, bool) {
            auto* label = new QLabel(it.text);
            label->setMinimumHeight(120);
            return label;
        },
        u"user"_s, std::move(options));
}

// Rows whose text changed are updated where they stand, not made again.
void updateLabelsInPlace(ChatMessageList& list) {
    list.setUpdater([](QWidget* row, const ChatListItem&, const ChatListItem& after) {
        row->findChild<QLabel*>()->setText(after.text);
        return true;
    });
}

QList<ChatListItem> numberedItems(int from, int to) {
    QList<ChatListItem> items;
    for (int i = from; i < to; ++i) items.append(item(QString::number(i), i % 2 ? u"assistant"_s : u"user"_s, u"x"_s));
    return items;
}

int revealsIn(const ChatMessageList& list) {
    return int(list.findChildren<QWidget*>(u"chatRowReveal"_s).size());
}

}  // namespace

class ChatMessageListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void streamingReplacesOnlyTheChangedRow();
    void followsTheEndOnlyWhenNearIt();
    void aGrowingLastRowLaysOutNoOtherRow();
    void addedAndRemovedRowsAnimateUnlessMotionIsReduced_data();
    void addedAndRemovedRowsAnimateUnlessMotionIsReduced();
    void rowsOutOfViewChangeAtOnce();
    void aLongListStacksEveryRowInOrder_data();
    void aLongListStacksEveryRowInOrder();
    void revisedItemsShowEveryChange_data();
    void revisedItemsShowEveryChange();
    void markdownShowsCitationsAsLabelsAndLoadsNoImage();
    void streamedMarkdownReadsAsTheWholeAnswer_data();
    void streamedMarkdownReadsAsTheWholeAnswer();
    void onlyWebLinksOpen_data();
    void onlyWebLinksOpen();
    void artifactAndDialogTexts();
};

void ChatMessageListTest::streamingReplacesOnlyTheChangedRow() {
    std::unique_ptr<ChatMessageList> list(makeList());
    QList<ChatListItem> items{item(u"1"_s, u"user"_s, u"问"_s), item(u"2"_s, u"assistant"_s, u""_s)};
    QCOMPARE(list->setItems(items), ChatMessageList::Change::whole);
    QCOMPARE(list->buildCount(), 2);
    QWidget* question = list->rowWidget(0);
    items[1].text = u"答"_s;
    QCOMPARE(list->setItems(items), ChatMessageList::Change::inPlace);
    QCOMPARE(list->buildCount(), 3);
    QCOMPARE(list->rowWidget(0), question);
    QCOMPARE(list->setItems(items), ChatMessageList::Change::none);
    // Another message set (a switched conversation) replaces every row.
    QCOMPARE(list->setItems({item(u"9"_s, u"user"_s, u"别的"_s)}), ChatMessageList::Change::whole);
    QCOMPARE(list->items().size(), 1);
}

void ChatMessageListTest::followsTheEndOnlyWhenNearIt() {
    std::unique_ptr<ChatMessageList> list(makeList());
    list->resize(400, 300);
    list->show();
    QList<ChatListItem> items;
    for (int i = 0; i < 20; ++i) items.append(item(QString::number(i), i % 2 ? u"assistant"_s : u"user"_s, u"x"_s));
    list->setItems(items);
    QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
    list->jumpToEnd();
    QVERIFY(list->nearEnd());
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() - 99);
    QVERIFY(list->nearEnd());
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() - 100);
    QVERIFY(!list->nearEnd());
}

// Each streamed piece grows the last row and jumps to the end: the other rows
// keep their geometry (their texts are never laid out again) and the end
// reached is the grown row's bottom, at once, before any event is handled.
void ChatMessageListTest::aGrowingLastRowLaysOutNoOtherRow() {
    std::unique_ptr<ChatMessageList> list(makeList());
    updateLabelsInPlace(*list);
    list->resize(400, 300);
    list->show();
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    QList<ChatListItem> items = numberedItems(0, 30);
    list->setItems(items);
    list->jumpToEnd();
    QVERIFY(list->nearEnd());
    QCoreApplication::processEvents();

    struct ResizeCounter : QObject {
        int resizes = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Resize) ++resizes;
            return false;
        }
    } counter;
    QList<QRect> before;
    for (int i = 0; i + 1 < items.size(); ++i) {
        before.append(list->rowWidget(i)->geometry());
        list->rowWidget(i)->installEventFilter(&counter);
        list->rowWidget(i)->findChild<QLabel*>()->installEventFilter(&counter);
    }
    QWidget* last = list->rowWidget(int(items.size()) - 1);
    for (int piece = 1; piece <= 3; ++piece) {
        items.last().text += u"\n一行"_s.repeated(20);
        QCOMPARE(list->setItems(items), ChatMessageList::Change::inPlace);
        list->jumpToEnd();
        QCOMPARE(list->rowWidget(int(items.size()) - 1), last);
        QCOMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
        // The grown row's bottom is the last thing in view.
        const QPoint bottom = last->mapTo(list->viewport(), QPoint(0, last->height()));
        QVERIFY2(bottom.y() <= list->viewport()->height() && bottom.y() > list->viewport()->height() - 60,
                 qPrintable(QString::number(bottom.y())));
        QCoreApplication::processEvents();
    }
    QCOMPARE(counter.resizes, 0);
    for (int i = 0; i + 1 < items.size(); ++i) QCOMPARE(list->rowWidget(i)->geometry(), before.at(i));
}

void ChatMessageListTest::addedAndRemovedRowsAnimateUnlessMotionIsReduced_data() {
    QTest::addColumn<bool>("reduced");
    QTest::newRow("motion") << false;
    QTest::newRow("reduced motion") << true;
}

// A question and its answer arrive at the end the reader is at: they grow in
// and the list glides along in 250 ms, or, when the platform asks for no
// animations, everything is at its end state at once. Either way the rows
// already shown are kept, and the list ends at its end with full rows.
void ChatMessageListTest::addedAndRemovedRowsAnimateUnlessMotionIsReduced() {
    QFETCH(bool, reduced);
    auto timers = std::make_shared<test::ManualTimerSource>();
    std::unique_ptr<ChatMessageList> list(makeList({.timers = timers, .reduceMotion = [reduced] { return reduced; }}));
    list->resize(400, 300);
    list->show();
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    list->setItems(numberedItems(0, 10));
    list->jumpToEnd();
    QVERIFY(list->nearEnd() && list->verticalScrollBar()->maximum() > 0);
    QWidget* first = list->rowWidget(0);
    const int builds = list->buildCount();
    QScrollBar* bar = list->verticalScrollBar();
    const int endBefore = bar->maximum();

    QCOMPARE(list->setItems(numberedItems(0, 12)), ChatMessageList::Change::spliced);
    list->followEnd();
    QCOMPARE(list->buildCount(), builds + 2);
    QCOMPARE(list->rowWidget(0), first);
    if (reduced) {
        QVERIFY(!list->animating());
        QCOMPARE(revealsIn(*list), 0);
    } else {
        QVERIFY(list->animating());
        QCOMPARE(revealsIn(*list), 2);
        timers->advance(128);
        const int halfway = list->rowWidget(11)->parentWidget()->height();
        QVERIFY2(halfway > 0 && halfway < 120, qPrintable(QString::number(halfway)));
        QVERIFY(bar->value() > endBefore);
        timers->advance(112);  // 240 ms: still on its way
        QVERIFY(list->animating());
        timers->advance(16);
        QVERIFY(!list->animating());
    }
    QTRY_COMPARE(revealsIn(*list), 0);  // the spent reveals go at the next turn
    QVERIFY(list->rowWidget(11)->parentWidget()->objectName() != u"chatRowReveal"_s);
    QVERIFY(list->rowWidget(11)->height() >= 120);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(bar->maximum() >= endBefore + 2 * 120);

    // The answer is taken back: it shrinks away the same way.
    QCOMPARE(list->setItems(numberedItems(0, 11)), ChatMessageList::Change::spliced);
    list->followEnd();
    QCOMPARE(list->items().size(), 11);
    QCOMPARE(list->buildCount(), builds + 2);
    if (!reduced) {
        QCOMPARE(revealsIn(*list), 1);
        timers->advance(ChatMessageList::kAnimationMs + 16);
    }
    QVERIFY(!list->animating());
    QTRY_COMPARE(revealsIn(*list), 0);
    QCOMPARE(bar->value(), bar->maximum());
    QTRY_COMPARE(list->findChildren<QLabel*>().size(), 11);
}

// A long conversation is not laid out again and again for rows the reader
// cannot see: a message added far below the place read changes at once and
// leaves the reader where they are.
void ChatMessageListTest::rowsOutOfViewChangeAtOnce() {
    auto timers = std::make_shared<test::ManualTimerSource>();
    std::unique_ptr<ChatMessageList> list(makeList({.timers = timers, .reduceMotion = [] { return false; }}));
    list->resize(400, 300);
    list->show();
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    list->setItems(numberedItems(0, 40));
    list->jumpToEnd();
    list->verticalScrollBar()->setValue(0);
    QCOMPARE(list->setItems(numberedItems(0, 41)), ChatMessageList::Change::spliced);
    QVERIFY(!list->animating());
    QCOMPARE(revealsIn(*list), 0);
    QCOMPARE(list->verticalScrollBar()->value(), 0);
    // Many messages at once (another page of the chat) never animate.
    list->jumpToEnd();
    QCOMPARE(list->setItems(numberedItems(0, 60)), ChatMessageList::Change::spliced);
    QVERIFY(!list->animating());
}

void ChatMessageListTest::aLongListStacksEveryRowInOrder_data() {
    QTest::addColumn<std::function<QList<ChatListItem>(QList<ChatListItem>)>>("change");
    using Items = QList<ChatListItem>;
    QTest::newRow("appended") << std::function([](Items items) { return items + numberedItems(200, 203); });
    QTest::newRow("inserted among the first rows") << std::function([](Items items) {
        items.insert(5, item(u"new"_s, u"user"_s, u"插入"_s));
        return items;
    });
    QTest::newRow("a long run removed") << std::function([](Items items) {
        items.remove(10, 70);
        return items;
    });
    QTest::newRow("all but the ends removed") << std::function([](Items items) {
        return Items{items.first(), items.last()};
    });
}

// However rows come, go and grow in a long conversation, every row stands
// under the one before it in the list's content, one spacing apart, shown;
// the content itself holds far fewer widgets than rows.
void ChatMessageListTest::aLongListStacksEveryRowInOrder() {
    QFETCH(std::function<QList<ChatListItem>(QList<ChatListItem>)>, change);
    std::unique_ptr<ChatMessageList> list(makeList({.reduceMotion = [] { return true; }}));
    updateLabelsInPlace(*list);
    list->resize(400, 300);
    list->show();
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    QWidget* content = list->widget();
    const int spacing = content->layout()->spacing();
    const auto placeOf = [&](int i) {
        QWidget* row = list->rowWidget(i);
        return QRect(row->mapTo(content, QPoint()), row->size());
    };
    QList<ChatListItem> items = numberedItems(0, 100);
    const auto verifyStacked = [&] {
        QCOMPARE(list->items(), items);
        for (int i = 0; i < items.size(); ++i) {
            QVERIFY2(list->rowWidget(i)->isVisible(), qPrintable(items.at(i).id));
            QVERIFY(placeOf(i).height() >= 120);
            if (i > 0) QCOMPARE(placeOf(i).top(), placeOf(i - 1).bottom() + 1 + spacing);
        }
        QCOMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
        QVERIFY(placeOf(int(items.size()) - 1).bottom() < content->height());
        // What holds the rows overlaps nothing, so a click lands on the row
        // under it.
        QList<QRect> held;
        for (const QWidget* w : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible() && !w->geometry().isEmpty()) held.append(w->geometry());
        QVERIFY(held.size() < 10);
        std::sort(held.begin(), held.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
        for (int i = 1; i < held.size(); ++i) QVERIFY(!held.at(i).intersects(held.at(i - 1)));
    };
    list->setItems(items);
    list->jumpToEnd();
    QCoreApplication::processEvents();
    items = change(items);
    list->setItems(items);
    list->jumpToEnd();
    QCoreApplication::processEvents();
    verifyStacked();
    if (QTest::currentTestFailed()) return;

    // The first row grows: every row under it moves down.
    const int lastTop = placeOf(int(items.size()) - 1).top();
    items[0].text = u"长\n"_s.repeated(30);
    list->setItems(items);
    QTRY_VERIFY(placeOf(int(items.size()) - 1).top() > lastTop);
    list->jumpToEnd();
    verifyStacked();
}

namespace {

// Items as a revised list hands them over: a new revision for every item
// added or changed, the others keeping theirs.
struct RevisedItems {
    QList<ChatListItem> items;
    QList<quint64> revisions;

    void set(qsizetype i, const ChatListItem& item) {
        items[i] = item;
        revisions[i] = nextRevision();
    }
    void insert(qsizetype i, const ChatListItem& item) {
        items.insert(i, item);
        revisions.insert(i, nextRevision());
    }
    void removeAt(qsizetype i) {
        items.removeAt(i);
        revisions.removeAt(i);
    }
};
using RevisedChange = std::function<void(RevisedItems&)>;

}  // namespace

void ChatMessageListTest::revisedItemsShowEveryChange_data() {
    QTest::addColumn<RevisedChange>("change");
    const auto edited = [](const ChatListItem& it, const QString& text) {
        ChatListItem copy = it;
        copy.text = text;
        return copy;
    };
    QTest::newRow("text edited") << RevisedChange([=](RevisedItems& s) { s.set(3, edited(s.items.at(3), u"改过"_s)); });
    QTest::newRow("deleted") << RevisedChange([](RevisedItems& s) { s.removeAt(4); });
    QTest::newRow("inserted") << RevisedChange([](RevisedItems& s) { s.insert(2, item(u"new"_s, u"user"_s, u"插入"_s)); });
    QTest::newRow("last edited, two appended") << RevisedChange([=](RevisedItems& s) {
        s.set(7, edited(s.items.at(7), u"答完"_s));
        s.insert(8, item(u"q"_s, u"user"_s, u"再问"_s));
        s.insert(9, item(u"a"_s, u"assistant"_s, u""_s));
    });
    QTest::newRow("one replaced by another") << RevisedChange([](RevisedItems& s) {
        s.removeAt(5);
        s.insert(5, item(u"other"_s, u"assistant"_s, u"别的"_s));
    });
    QTest::newRow("same values, all revisions new") << RevisedChange([=](RevisedItems& s) {
        for (qsizetype i = 0; i < s.items.size(); ++i) s.set(i, s.items.at(i));
        s.set(6, edited(s.items.at(6), u"别的会话"_s));
    });
}

// Items given with revisions are made and compared only where the revision
// is new, and still every change of a message reaches its row.
void ChatMessageListTest::revisedItemsShowEveryChange() {
    QFETCH(RevisedChange, change);
    std::unique_ptr<ChatMessageList> list(makeList());
    RevisedItems source;
    for (const ChatListItem& it : numberedItems(0, 8)) source.insert(source.items.size(), it);
    const auto show = [&] {
        int made = 0;
        const ChatMessageList::Change result = list->setItems(source.revisions, [&](qsizetype i) {
            ++made;
            return source.items.at(i);
        });
        return std::pair(result, made);
    };
    show();
    QCOMPARE(show(), std::pair(ChatMessageList::Change::none, 0));
    change(source);
    show();
    QCOMPARE(list->items(), source.items);
    int place = -1;
    for (int i = 0; i < source.items.size(); ++i) {
        QWidget* row = list->rowWidget(i);
        QCOMPARE(row->property("messageId").toString(), source.items.at(i).id);
        QCOMPARE(row->findChild<QLabel*>()->text(), source.items.at(i).text);
        // ...and stands in its place in the column.
        const int at = list->widget()->layout()->indexOf(row);
        QVERIFY2(at > place, qPrintable(source.items.at(i).id));
        place = at;
    }
}

void ChatMessageListTest::markdownShowsCitationsAsLabelsAndLoadsNoImage() {
    QCOMPARE(chat_markdown::withoutKnowledgeLinks(u"见[《增删卜易》·用神](knowledge://book/3#2)。"_s),
             u"见《增删卜易》·用神。"_s);
    QCOMPARE(chat_markdown::withoutKnowledgeLinks(u"[站点](https://example.com)"_s), u"[站点](https://example.com)"_s);

    // A file the answer points at must never be read for an image.
    QTemporaryDir dir;
    const QString secret = dir.filePath(u"secret.png"_s);
    QImage(4, 4, QImage::Format_RGB32).save(secret);
    ChatMarkdownView view;
    view.setAnswer(u"**粗体**\n\n![盘面](file://%1)\n\n![](https://example.com/a.png)\n\n| a | b |\n|---|---|\n| 1 | 2 |"_s
                       .arg(secret));
    const QString shown = view.document()->toPlainText();
    QVERIFY2(shown.contains(u"盘面"_s), qPrintable(shown));
    QVERIFY2(shown.contains(u"[图片]"_s), qPrintable(shown));
    QVERIFY(shown.contains(u"粗体"_s));
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) QVERIFY(!it.fragment().charFormat().isImageFormat());
    }
    QVERIFY(view.document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(secret)).isNull());
}

void ChatMessageListTest::streamedMarkdownReadsAsTheWholeAnswer_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("settles");  // whether a cut is ever made
    QTest::newRow("paragraphs and headings")
        << u"## 卦象\n\n世爻**旺相**，应爻休囚。\n\n用神临月建。\n\n### 结论\n\nAbc 可成。\n\n末段"_s << true;
    QTest::newRow("lists and quotes")
        << u"用神如下：\n\n- 月建\n- 日辰\n\n动爻：\n\n1. 初爻\n\n2. 三爻\n\n> 古书云\n\n结论。\n\n再言\n\n- 末项\n\n又\n-"_s << true;
    QTest::newRow("fenced code with blank lines")
        << u"示例：\n\n```\n第一行\n\n第二行\n```\n\n之后一段。\n\n又一段\n\n```\n码\n\n码\n```\n\n尾"_s << true;
    QTest::newRow("table and setext heading")
        << u"表：\n\n| 爻 | 神 |\n|---|---|\n| 初 | 青龙 |\n\n标题\n===\n\n正文\n\n---\n\n尾"_s << true;
    QTest::newRow("citation and image")
        << u"见[《增删卜易》](knowledge://book/3#2)。\n\n![](x.png) 与 ![卦图](y.png)\n\n[站点](https://example.com)\n\n完\n\n止\n\n尾"_s
        << true;
    QTest::newRow("link definition below") << u"见[书][1]。\n\n下文\n\n[1]: https://example.com\n\n尾"_s << false;
    QTest::newRow("html block") << u"<div>\n\n内文\n\n再文\n\n</div>\n\n尾"_s << false;
}

// A streamed answer shows, piece after piece, exactly what the whole text
// read at once shows, even when only its tail is read again.
void ChatMessageListTest::streamedMarkdownReadsAsTheWholeAnswer() {
    QFETCH(QString, answer);
    QFETCH(bool, settles);
    ChatMarkdownView streamed;
    streamed.resize(300, 100);
    for (qsizetype end = 1; end <= answer.size(); ++end) {
        const QString shown = answer.first(end);
        streamed.setAnswer(shown);
        ChatMarkdownView whole;
        whole.resize(300, 100);
        whole.setAnswer(shown);
        QCOMPARE(streamed.document()->toHtml(), whole.document()->toHtml());
        QCOMPARE(streamed.height(), whole.height());
    }
    QCOMPARE(chat_markdown::lastSettledBreak(answer, 0) > 0, settles);
}

void ChatMessageListTest::onlyWebLinksOpen_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << u"https://example.com/a"_s << true;
    QTest::newRow("http") << u"http://example.com"_s << true;
    QTest::newRow("file") << u"file:///etc/passwd"_s << false;
    QTest::newRow("knowledge") << u"knowledge://book/1"_s << false;
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << false;
    QTest::newRow("relative") << u"notes.html"_s << false;
    QTest::newRow("no host") << u"https:///x"_s << false;
}

void ChatMessageListTest::onlyWebLinksOpen() {
    QFETCH(QString, target);
    QFETCH(bool, opens);
    QCOMPARE(chat_markdown::isOpenableLink(target), opens);
    ChatMarkdownView view;
    QList<QUrl> opened;
    view.setLinkOpener([&](const QUrl& url) { opened.append(url); });
    Q_EMIT view.anchorClicked(QUrl(target));
    QCOMPARE(opened.size(), opens ? 1 : 0);
}

void ChatMessageListTest::artifactAndDialogTexts() {
    using namespace ai_chat_texts;
    QCOMPARE(modelLabel(std::nullopt, std::nullopt), u"DeepSeek"_s);
    QCOMPARE(modelLabel(u"my-proxy"_s, u"m1"_s), u"my-proxy · m1"_s);

    const Dialog all = clearCasesDialog(u"all"_s, 5, {{"liuyao", 3}, {"bazi", 2}});
    QCOMPARE(all.title, u"清空六爻和八字案例？"_s);
    QCOMPARE(all.text, u"将删除当前案例库中的全部六爻和八字案例，六爻 3 条、八字 2 条。此操作无法撤销。"_s);
    const Dialog liuyao = clearCasesDialog(u"liuyao"_s, 3, {{"liuyao", 3}, {"bazi", 2}});
    QCOMPARE(liuyao.title, u"清空六爻案例？"_s);
    QCOMPARE(liuyao.text, u"将删除当前案例库中的全部六爻案例，共 3 条。此操作无法撤销。"_s);
    QCOMPARE(clearCasesDialog(u"bazi"_s, 2, {}).text, u"将删除当前案例库中的全部八字案例，共 2 条。此操作无法撤销。"_s);

    QCOMPARE(mutationLine({{"cleared", true}, {"deletedCount", 5}}), u"已从本机删除 5 条案例"_s);
    QCOMPARE(mutationLine({{"deleted", true}, {"label", "求职"}}), u"已从本机删除 · 求职"_s);
    QCOMPARE(mutationLine({{"label", nullptr}}), u"已保存到本机 · "_s);

    QCOMPARE(searchedPagesLine({{"searchedFrom", 1}, {"searchedThrough", 40}, {"nextPage", 41}}).value(),
             u"已检索 PDF 第 1–40 页 · 后续页面尚未检索"_s);
    QCOMPARE(searchedPagesLine({{"searchedFrom", 1}, {"searchedThrough", 40}, {"nextPage", nullptr}}).value(),
             u"已检索 PDF 第 1–40 页"_s);
    QVERIFY(!searchedPagesLine({{"searchedFrom", 1}}).has_value());
    QCOMPARE(deleteQuestion(u"甲"_s), u"确定删除“甲”？"_s);
}

QIWU_TEST_MAIN(ChatMessageListTest)
#include "chat_message_list_test.moc"
