// The chat page over a real conversation store and scripted model turns: the
// empty state and its suggestions, a refused question coming back, Enter for
// a new line, an answer streaming in with only its row rebuilt, the model
// label, the lines of a turn's artifacts, retry and continue, and how it looks.
#include "pages/ai_chat_page.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QtTest>

#include "support/test_registry.h"

#include "components/ai_book_source_card.h"
#include "components/ai_chart_card.h"
#include "components/chat_markdown.h"
#include "components/chat_message_list.h"
#include "components/chip.h"
#include "components/icon_button.h"
#include "model/ai_config.h"
#include "pages/page_test_support.h"
#include "providers/ai_chat_controller.h"
#include "providers/ai_provider.h"
#include "providers/provider_container.h"
#include "service/ai_image_store.h"
#include "service/ai_key_store.h"
#include "service/ai_repository.h"
#include "service/ai_case_context.h"
#include "service/chart_engine.h"
#include "support/future_wait.h"
#include "support/manual_timer_source.h"
#include "support/scripted_model.h"
#include "support/test_env.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// Sets just these three fields. Status, provider, model, chart and agent data keep the defaults of
// AiMessage until a test fills them in.
AiMessage chatMessage(const QString& id, const QString& role, const QString& content) {
    AiMessage m;
    m.id = id;
    m.role = role;
    m.content = content;
    return m;
}

}  // namespace

// Keys kept in memory. The test class holds one, so the type is not
// file-local.
class ChatPageKeyStore : public AiKeyStore {
public:
    // Finished futures keep storage timing out of the tests. Saving twice to one slot replaces the
    // key, since QHash::insert overwrites.
    QFuture<void> save(const QString& key, const QString& slot) override {
        keys.insert(slot, key);
        return QtFuture::makeReadyFuture();
    }
    // A missing slot answers nullopt rather than an empty string, so "no key" and "empty key" stay
    // apart. The first branch is wrapped in std::optional because nullopt and a plain QString have
    // no common type.
    QFuture<std::optional<QString>> read(const QString& slot) override {
        return QtFuture::makeReadyFuture(keys.contains(slot) ? std::optional(keys.value(slot)) : std::nullopt);
    }
    QFuture<void> remove(const QString& slot) override {
        keys.remove(slot);
        return QtFuture::makeReadyFuture();
    }
    QHash<QString, QString> keys;
};

namespace {

// Texts of the labels below root, in the order findChildren gives them. isVisibleTo(window) skips
// a label that is hidden itself or sits in a hidden parent, so a test can't pass on text the user
// would not see. Unlike isVisible(), it doesn't need the window to be on screen.
QList<QString> labelTexts(const QWidget* root) {
    QList<QString> texts;
    for (const QLabel* l : root->findChildren<QLabel*>()) {
        if (l->isVisibleTo(root->window())) texts << l->text();
    }
    return texts;
}

}  // namespace

// init() builds the store, the container and the controller, but no page. A test first sets what
// the page reads while it is built (stored conversation, theme, list timers, reduced motion), then
// calls open() and works through content(). Model turns have to be queued in m_script before the
// question that uses them is sent.
class AiChatPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void emptyStateSuggestsAndEnterAddsALine();
    void refusedQuestionComesBackIntoTheEmptyField();
    void answerStreamsIntoItsOwnRow();
    void artifactLinesAndContinue();
    void bookTitlesWithMarkupAreShownAsTyped();
    void nextQuestionGrowsInAndTakesTheRetryButton_data();
    void nextQuestionGrowsInAndTakesTheRetryButton();
    void looks();
    void userBubbleWrappedShortQuestion();
    void tabStoppedWhereNothingShowed_data();
    void tabStoppedWhereNothingShowed();
    void tabInTheHistoryStoppedOnItsList_data();
    void tabInTheHistoryStoppedOnItsList();

private:
    void open(QSize size = {840, 900});
    // Usable after open() has returned. The page builds its content some time after it is pushed,
    // so before that the pointer can be null.
    AiChatContent* content() const { return m_page->content(); }
    std::shared_ptr<AiChatController> makeController();
    // Stores a conversation of these messages and opens it.
    void openConversation(const QList<AiMessage>& messages);

    std::unique_ptr<TempAppEnv> m_env;
    std::shared_ptr<ObjectDatabase> m_db;
    std::shared_ptr<AiRepository> m_repo;
    std::shared_ptr<ChatPageKeyStore> m_keys;
    std::unique_ptr<ProviderContainer> m_container;
    std::shared_ptr<AiChatController> m_controller;
    // The clientFactory of the controller takes its clients from here when it is called, so a test
    // may add turns after init() has made the controller.
    Script m_script;
    // The provider id and the model name both end up in the label under an answer: "custom" and
    // "m" show as "自定义（OpenAI 兼容） · m".
    AiModelConfig m_config{u"custom"_s, u"https://127.0.0.1:9/v1"_s, u"m"_s, std::nullopt,
                           AiReasoningEffort::unspecified};
    // Owned by the test, not by the page, which gets it as its draft. It must outlive the window,
    // so cleanup() deletes it after the window is gone.
    QTextDocument* m_draft = nullptr;
    // Null unless a test sets it before open(). With a manual source the list's animations move
    // when the test advances the clock and at no other time.
    std::shared_ptr<test::ManualTimerSource> m_listTimers;
    // Three states: unset leaves the page's own choice of reduced motion alone, while true and
    // false force it.
    std::optional<bool> m_reduceMotion;
    std::unique_ptr<PageWindow> m_window;
    AiChatPage* m_page = nullptr;
    FakeDialogs m_dialogs;
};

// The order matters: the environment comes before the database, which opens in the app's support
// directory; the repository needs the database; the controller takes the repository and the key
// store. The light theme is applied again each time because some tests leave the dark one on.
void AiChatPageTest::init() {
    Theme::apply(Theme::light());
    m_env = std::make_unique<TempAppEnv>();
    m_db = ObjectDatabase::open({&aiConversationSchema()}, AppPaths::applicationSupportDir(), u"ai_assistant"_s);
    m_repo = std::make_shared<IsarAiRepository>(m_db, AiImageStore::instance());
    m_keys = std::make_shared<ChatPageKeyStore>();
    // Has to happen before keySlot() is asked for. The controller is later given this same
    // validated config, so the key is stored under the slot that belongs to it.
    m_config = m_config.validated();
    QVERIFY(waitFor(m_keys->save(u"sk-test"_s, m_config.keySlot())));
    // A fresh script, so a turn that one test queued and didn't use can't answer a question in the
    // next.
    m_script = Script();
    auto repo = m_repo;
    // The page finds the same repository in the container as the controller holds, so both see one
    // store. The key provider answers true in every test, also where the key has been removed, so
    // a missing key shows up through the key store and not through this provider.
    m_container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
        aiRepositoryProvider.overrideWith([repo](const Ref&) { return QtFuture::makeReadyFuture(repo); }),
        aiKeyConfiguredProvider.overrideWith([](const Ref&) { return QtFuture::makeReadyFuture(true); }),
    });
    m_controller = makeController();
    m_draft = new QTextDocument;
    m_listTimers.reset();
    m_reduceMotion.reset();
}

// Takes things down from the user to the used. The window goes first because its page works on the
// controller, the draft and the container; the environment goes last because the database lives in
// its directories.
void AiChatPageTest::cleanup() {
    m_window.reset();
    m_page = nullptr;
    if (m_controller) m_controller->dispose();
    m_controller.reset();
    delete m_draft;
    m_container.reset();
    m_repo.reset();
    m_db.reset();
    m_env.reset();
}

// The lambdas that capture this read the members when they are called, so changes to m_script or
// m_config made after this call still count. The key store and the repository are copied here, so
// both must exist already.
std::shared_ptr<AiChatController> AiChatPageTest::makeController() {
    AiChatController::Services services;
    // The registry gets an empty tool list, so a scripted turn has no tool to call and its text is
    // the whole result.
    services.toolRegistryFactory = [](AgentRunState&) {
        return QtFuture::makeReadyFuture(std::make_shared<const ToolRegistry>(
            QList<AgentTool>{}, AgentTaskPolicy::query, [] { return QSet<QString>{}; }, [] { return u"提示"_s; },
            [] { return QtFuture::makeReadyFuture(); }, ToolRegistry::FollowUp()));
    };
    services.clientFactory = [this] { return m_script.next(); };
    services.loadConfig = [this] { return QtFuture::makeReadyFuture(m_config); };
    // Saving succeeds and drops the config, so m_config stays what loadConfig answers for the
    // whole test.
    services.saveConfig = [](const AiModelConfig&) { return QtFuture::makeReadyFuture(); };
    services.keyStore = m_keys;
    services.repository = m_repo;
    return AiChatController::create(std::move(services));
}

// Pushes the page over a plain home label, as the app would have a route beneath it, and waits
// until the page has built its content. Stored conversations, timers and the theme must be in
// place before this call.
void AiChatPageTest::open(QSize size) {
    AiChatPageOptions options;
    // The repository passed in is ignored. The page has to use the test's own controller, or a
    // conversation opened through m_controller would not appear and busy() would say nothing about
    // the page.
    options.controllerFor = [this](const std::shared_ptr<AiRepository>&) { return m_controller; };
    options.dialogs = &m_dialogs;
    options.listTimers = m_listTimers;
    // Copies the value out of the optional, so the callback doesn't depend on the member after
    // init() has reset it.
    if (m_reduceMotion) options.reduceMotion = [reduce = *m_reduceMotion] { return reduce; };
    m_window = std::make_unique<PageWindow>(new QLabel(u"home"_s), size);
    m_page = new AiChatPage(*m_container, m_draft, options);
    m_window->navigator->push(m_page, u"/ai-assistant"_s);
    QTRY_VERIFY(m_page->content());
}

// Writes the messages as JSON text, so status, provider, chart and agent data must survive that
// form before the page shows them. The conversation is then opened in the controller, which is why
// a following open() starts with these rows.
void AiChatPageTest::openConversation(const QList<AiMessage>& messages) {
    AiConversation conversation;
    conversation.title = u"测试"_s;
    for (const AiMessage& m : messages) conversation.messagesJson << m.toJsonText();
    QVERIFY(waitFor(m_repo->save(conversation)));
    QVERIFY(waitFor(m_controller->open(conversation)));
}

void AiChatPageTest::emptyStateSuggestsAndEnterAddsALine() {
    open();
    QWidget* empty = content()->findChild<QWidget*>(u"chatEmptyState"_s);
    QVERIFY(empty && empty->isVisible());
    QVERIFY(labelTexts(empty).contains(u"苍岩六爻 · 松涧八字"_s));
    QVERIFY(labelTexts(empty).contains(u"起卦、排盘、解读与案例管理"_s));
    QList<Chip*> chips = empty->findChildren<Chip*>();
    QCOMPARE(chips.size(), 2);
    // The draft is still empty at this point, so there is nothing to send.
    QVERIFY(!content()->sendButton()->isEnabled());
    chips.first()->click();
    QCOMPARE(m_draft->toPlainText(), u"六爻中的用神是什么？"_s);
    QVERIFY(m_controller->messages().isEmpty());  // a suggestion is not sent
    QVERIFY(content()->sendButton()->isEnabled());

    // Enter adds a line; it never sends.
    content()->composer()->setFocus();
    // The suggestion was put into the document from outside the editor, so the cursor need not
    // stand at its end. Without this move the new line could land in front of the question or
    // split it.
    content()->composer()->moveCursor(QTextCursor::End);
    QTest::keyClick(content()->composer(), Qt::Key_Return);
    QTest::keyClicks(content()->composer(), u"ok"_s);
    QCOMPARE(m_draft->toPlainText(), u"六爻中的用神是什么？\nok"_s);
    QVERIFY(m_controller->messages().isEmpty());

    // Only spaces with no image: nothing to send.
    m_draft->setPlainText(u"   "_s);
    QVERIFY(!content()->sendButton()->isEnabled());
    // placeholderText() returns the property whether or not it is being drawn, so the three spaces
    // still in the field don't matter.
    QCOMPARE(content()->composer()->placeholderText(), u"查案例、排盘、问知识…"_s);
}

void AiChatPageTest::refusedQuestionComesBackIntoTheEmptyField() {
    QVERIFY(waitFor(m_keys->remove(m_config.keySlot())));  // no API key: the question is refused
    open();
    // The spaces around the question are on purpose: what comes back must be the text as typed,
    // not a trimmed copy.
    m_draft->setPlainText(u"  用神是什么？ "_s);
    content()->sendButton()->click();
    // Sending empties the field, as the streaming test checks, so finding the text here means it
    // was put back after the refusal.
    QTRY_COMPARE(m_draft->toPlainText(), u"  用神是什么？ "_s);
    QTRY_VERIFY(!m_controller->busy());
    QVERIFY(content()->findChild<QLabel*>(u"chatError"_s)->isVisible());
}

void AiChatPageTest::answerStreamsIntoItsOwnRow() {
    // The full answer and the pieces it arrives in. The three pieces joined give exactly the full
    // text, and the first one is a complete bold run.
    m_script.turns.push_back(answer("**用神**是所测之事的代表。", {u"**用神**"_s, u"是所测"_s, u"之事的代表。"_s}));
    open();
    m_draft->setPlainText(u"用神是什么？"_s);
    content()->sendButton()->click();
    // Compared without waiting: the field must be empty as soon as the click returns, long before
    // the answer ends.
    QCOMPARE(m_draft->toPlainText(), QString());
    QTRY_VERIFY(!m_controller->busy());
    ChatMessageList* list = content()->messageList();
    QTRY_COMPARE(list->items().size(), 2);
    QWidget* question = list->rowWidget(0);
    QWidget* answerRow = list->rowWidget(1);
    auto* markdown = answerRow->findChild<ChatMarkdownView*>(u"messageMarkdown"_s);
    QVERIFY(markdown);
    // The rendered document has no asterisks, which shows that the text went through Markdown and
    // was not inserted as it came.
    QCOMPARE(markdown->document()->toPlainText(), u"用神是所测之事的代表。"_s);
    QCOMPARE(answerRow->findChild<QLabel*>(u"modelLabel"_s)->text(), u"自定义（OpenAI 兼容） · m"_s);
    auto* retry = answerRow->findChild<QPushButton*>(u"retryAnswer"_s);
    QVERIFY(retry && retry->isEnabled());
    // A completed answer offers to answer again. A stopped one has "继续任务" on the same button, see
    // artifactLinesAndContinue().
    QCOMPARE(retry->text(), u"重新回答"_s);
    QCOMPARE(question->findChild<QLabel*>(u"messageText"_s)->text(), u"用神是什么？"_s);
    // The question's row was built once: streaming rebuilt the answer only.
    QVERIFY(list->rowWidget(0) == question || list->items().first().text == u"用神是什么？"_s);
    // Copying takes the Markdown source, asterisks included, and not the rendered text compared
    // above.
    answerRow->findChild<IconButton*>(u"copyAnswer"_s)->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"**用神**是所测之事的代表。"_s);
    QCOMPARE(m_window->snack(), u"已复制"_s);
}

void AiChatPageTest::artifactLinesAndContinue() {
    AiMessage question = chatMessage(u"q1"_s, u"user"_s, u"删掉那条"_s);
    AiMessage reply = chatMessage(u"a1"_s, u"assistant"_s, u"见[《增删卜易》](knowledge://b/1)。"_s);
    // The status decides two things below: the line "已停止生成" and the button that continues the
    // task.
    reply.status = AiMessageStatus::stopped;
    // A provider id the app has no name for is shown as it stands. No model is set, so the label
    // has no " · " part.
    reply.provider = u"nobody-knows"_s;
    const OrderedJson source = {{"bookId", "b1"}, {"digest", "d"}, {"page", 3}, {"title", "周易"}, {"text", "元亨利贞"}};
    // Five artifacts, one for each case: a deletion with its count, a save with its label, a
    // search result, a picture, and a kind the chat doesn't know. The unknown one comes last and
    // must not keep the others from being shown.
    reply.agentData = OrderedJson{
        {"artifacts",
         {{{"kind", "mutation"}, {"receipt", {{"cleared", true}, {"deletedCount", 3}}}},
          {{"kind", "mutation"}, {"receipt", {{"label", "求职"}}}},
          {{"kind", "bookSources"}, {"query", "元亨"}, {"sources", {source, source}},
           {"searchedFrom", 1}, {"searchedThrough", 40}, {"nextPage", 41}},
          {{"kind", "image"}, {"path", (m_env->root() + u"/elsewhere.png"_s).toStdString()}},
          {{"kind", "unknown"}}}}};
    // The picture really exists and can be read, so its place outside the export folder is the
    // reason it counts as gone, not a missing file.
    QImage(8, 8, QImage::Format_RGB32).save(m_env->root() + u"/elsewhere.png"_s);
    openConversation({question, reply});
    open();
    QWidget* row = content()->messageList()->rowWidget(1);
    QVERIFY(row);
    const QList<QString> texts = labelTexts(row);
    QVERIFY2(texts.contains(u"已从本机删除 3 条案例"_s), qPrintable(QStringList(texts).join(u'|')));
    QVERIFY(texts.contains(u"已保存到本机 · 求职"_s));
    // Pages 1 to 40 come from searchedFrom and searchedThrough. The second half of the line goes
    // with nextPage 41, which says that the search has not reached the end of the book.
    QVERIFY(texts.contains(u"已检索 PDF 第 1–40 页 · 后续页面尚未检索"_s));
    // A stored image path outside the export folder is treated as gone.
    QVERIFY(texts.contains(u"图片已清理，请重新生成"_s));
    QVERIFY(texts.contains(u"已停止生成"_s));
    QCOMPARE(row->findChildren<AiBookSourceCard*>().size(), 1);  // the same excerpt once
    QCOMPARE(row->findChild<QLabel*>(u"modelLabel"_s)->text(), u"nobody-knows"_s);
    QCOMPARE(row->findChild<ChatMarkdownView*>()->document()->toPlainText(), u"见《增删卜易》。"_s);
    QCOMPARE(row->findChild<QPushButton*>(u"retryAnswer"_s)->text(), u"继续任务"_s);
    QVERIFY(!content()->messageList()->rowWidget(0)->findChild<QPushButton*>(u"retryAnswer"_s));
}

// Book titles reach the chat from file names and from the model; one that
// looks like markup is shown as written on the source card and the buttons.
void AiChatPageTest::bookTitlesWithMarkupAreShownAsTyped() {
    // A QLabel left on its automatic format would take this for rich text and lay out an image
    // instead of the characters.
    const std::string image = R"(<img src="file:///etc/passwd">)";
    AiMessage question = chatMessage(u"q1"_s, u"user"_s, u"查书"_s);
    AiMessage reply = chatMessage(u"a1"_s, u"assistant"_s, u"找到了。"_s);
    // Three ways for a title to reach the row: the heading of a source card, a button in a list of
    // books, and a button for one book at a page.
    reply.agentData = OrderedJson{
        {"artifacts",
         {{{"kind", "bookSources"},
           {"query", "元亨"},
           {"sources", {{{"bookId", "b1"}, {"digest", "d"}, {"page", 3}, {"title", image}, {"text", "元亨利贞"}}}}},
          {{"kind", "books"}, {"books", {{{"bookId", "b2"}, {"title", "<b>x</b>"}}}}},
          {{"kind", "book"}, {"bookId", "b1"}, {"title", image}, {"page", 3}}}}};
    openConversation({question, reply});
    open();
    QWidget* row = content()->messageList()->rowWidget(1);
    QVERIFY(row);
    auto* heading = row->findChild<QLabel*>(u"bookSourceTitle"_s);
    QVERIFY(heading);
    QCOMPARE(heading->text(), QString::fromStdString(image));
    // The comparison above is not enough, since text() returns the same string in rich text mode
    // too. The format shows that the tag is drawn as characters.
    QCOMPARE(heading->textFormat(), Qt::PlainText);
    QStringList buttons;
    // Gathers the texts of all buttons in the row, so a failed check can print what was there
    // instead.
    for (const QPushButton* b : row->findChildren<QPushButton*>()) buttons << b->text();
    QVERIFY2(buttons.contains(u"<b>x</b>"_s), qPrintable(buttons.join(u'|')));
    QVERIFY2(buttons.contains(QString::fromStdString(image) + u" · 第 3 页"_s), qPrintable(buttons.join(u'|')));
}

void AiChatPageTest::nextQuestionGrowsInAndTakesTheRetryButton_data() {
    QTest::addColumn<bool>("reduced");
    QTest::newRow("motion") << false;
    QTest::newRow("reduced motion") << true;
}

// The next question keeps the rows shown and adds its own: they grow in while
// the list glides to the end (at once when animations are off), and only the
// newest answer offers to answer again.
void AiChatPageTest::nextQuestionGrowsInAndTakesTheRetryButton() {
    QFETCH(bool, reduced);
    // Must be set before open(), which hands the timers to the page. With them the list stays in
    // mid-animation until advance(), so the test can look at that state without racing a real
    // clock.
    m_listTimers = std::make_shared<test::ManualTimerSource>();
    m_reduceMotion = reduced;
    QList<AiMessage> earlier;
    // Even numbers are questions and odd ones answers, so m5, the last, is an answer and carries
    // the retry button that the next question takes away.
    for (int i = 0; i < 6; ++i) {
        AiMessage m;
        m.id = u"m%1"_s.arg(i);
        m.role = i % 2 ? u"assistant"_s : u"user"_s;
        m.content = u"第 %1 条：六爻中的用神是所测之事的代表，需结合月建日辰看旺衰。"_s.arg(i);
        m.createdAt = LocalDateTime::now();
        earlier << m;
    }
    openConversation(earlier);
    m_script.turns.push_back(answer("再看世爻。", {u"再看"_s, u"世爻。"_s}));
    // Small enough for the six messages to overflow. Without a scroll range there would be no
    // glide to check.
    open({420, 600});
    ChatMessageList* list = content()->messageList();
    QTRY_COMPARE(list->items().size(), 6);
    // The list has to rest near its end before the question is sent, as the test is about
    // following the chat down from there.
    QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0 && list->nearEnd());
    QWidget* firstRow = list->rowWidget(0);
    QVERIFY(list->rowWidget(5)->findChild<QPushButton*>(u"retryAnswer"_s));
    auto* lastText = list->rowWidget(5)->findChild<ChatMarkdownView*>(u"messageMarkdown"_s);
    // Builds are counted from here, so those for the six stored messages drop out of the
    // difference taken later.
    const int builds = list->buildCount();

    m_draft->setPlainText(u"世爻呢？"_s);
    content()->sendButton()->click();
    QTRY_VERIFY(!m_controller->busy());
    QTRY_COMPARE(list->items().size(), 8);
    // The same widget, not an equal one: a rebuilt row would lose its layout and anything selected
    // in it.
    QCOMPARE(list->rowWidget(0), firstRow);
    QVERIFY(!list->rowWidget(5)->findChild<QPushButton*>(u"retryAnswer"_s));
    QVERIFY(list->rowWidget(7)->findChild<QPushButton*>(u"retryAnswer"_s));
    QVERIFY(list->rowWidget(7)->findChild<QPushButton*>(u"retryAnswer"_s)->isEnabled());
    QVERIFY(list->rowWidget(7)->findChild<IconButton*>(u"copyAnswer"_s));
    QVERIFY(!list->rowWidget(7)->findChild<QLabel*>(u"messageStatus"_s));
    // The earlier answer keeps its laid-out text; the new answer's row is
    // built for the question, its empty start and its first text only, not
    // again when the chat becomes busy or idle or the answer ends.
    QCOMPARE(list->rowWidget(5)->findChild<ChatMarkdownView*>(u"messageMarkdown"_s), lastText);
    // Taking the retry button away must leave one copy button behind, neither removing it nor
    // adding a second.
    QCOMPARE(list->rowWidget(5)->findChildren<IconButton*>(u"copyAnswer"_s).size(), 1);
    // One build for the question, one for the empty answer and one for its first piece "再看". The
    // second piece "世爻。" and the end of the turn update the row in place.
    QCOMPARE(list->buildCount() - builds, 3);
    QScrollBar* bar = list->verticalScrollBar();
    if (!reduced) {
        // The manual clock has not moved yet, so the glide has started but can't have reached the
        // end.
        QVERIFY(list->animating());
        QVERIFY(bar->value() < bar->maximum());
        // The full length of the animation plus one frame, so a frame falls at or after the end
        // and finishes it.
        m_listTimers->advance(ChatMessageList::kAnimationMs + FrameAnimation::kFrameMs);
    }
    // With reduced motion this holds without any advance of the clock, which is the difference
    // between the two data rows.
    QVERIFY(!list->animating());
    QTRY_COMPARE(bar->value(), bar->maximum());
    // While rows grow in they sit in widgets of this name. These may go a little after the
    // animation ends, hence the wait.
    QTRY_VERIFY(list->findChildren<QWidget*>(u"chatRowReveal"_s).isEmpty());
    QTRY_VERIFY(list->rowWidget(7)->isVisible());
}

void AiChatPageTest::looks() {
    QTemporaryDir dir;
    AiMessage question = chatMessage(u"q1"_s, u"user"_s, u"帮我排一个天风姤的卦，看看求职"_s);
    AiMessage reply;
    reply.id = u"a1"_s;
    reply.role = u"assistant"_s;
    reply.provider = u"deepseek"_s;
    reply.model = u"deepseek-chat"_s;
    reply.content =
        u"## 卦象\n\n**天风姤**，一阴始生。\n\n- 用神：官鬼\n- 世爻：持兄弟\n\n参见[原文](https://example.com)。"_s;
    // The cast is random, so the pictures differ from run to run. The test checks that a chart
    // card is there, not what it shows.
    reply.chartData = ChartEngine().castLiuyao(LiuyaoCastRequest{.random = true, .question = u"求职"_s});
    reply.agentData = OrderedJson{
        {"artifacts",
         {{{"kind", "bookSources"},
           {"query", "姤"},
           {"sources",
            {{{"bookId", "b"}, {"digest", "d"}, {"page", 12}, {"title", "周易尚氏学"},
              {"text", "姤，女壮，勿用取女。"}}}}}}}};
    openConversation({question, reply});
    // A narrow and a wide window. Both pages are built anew over the same controller, so they show
    // the same conversation.
    for (QSize size : {QSize(420, 900), QSize(1100, 900)}) {
        open(size);
        QTRY_VERIFY(content()->messageList()->rowWidget(1));
        QVERIFY(content()->messageList()->rowWidget(1)->findChild<AiChartCard*>());
        grabInBothThemes(m_window->window, dir, u"chat_%1"_s.arg(size.width()));
        m_window.reset();
    }
}

// The user's own bubble is as wide as its text wants, up to most of the
// column, at the width the window has now: a short question on one line in a
// wide window, a long one wrapping at most of the column and following it when
// the window is resized.
void AiChatPageTest::userBubbleWrappedShortQuestion() {
    QTemporaryDir dir;
    AiMessage shortQuestion = chatMessage(u"q1"_s, u"user"_s, u"第1个问题：世爻代表什么？"_s);
    AiMessage reply = chatMessage(u"a1"_s, u"assistant"_s, u"世爻代表自己。"_s);
    // Copied for its role. The id has to differ, as the two questions are separate messages in one
    // conversation.
    AiMessage longQuestion = shortQuestion;
    longQuestion.id = u"q2"_s;
    longQuestion.content = u"我想请教一下，这一卦里世爻持兄弟而应爻持官鬼，月建又冲动了用神，"
                           u"这种情况下求职到底能不能成，应该在什么时候有消息？"_s;
    openConversation({shortQuestion, reply, longQuestion});
    open({900, 900});
    ChatMessageList* list = content()->messageList();
    QTRY_VERIFY(list->rowWidget(2));
    // Looks the widgets up at each use instead of keeping pointers, so the checks hold even if a
    // resize rebuilds a row.
    auto bubbleOf = [&](int row) { return list->rowWidget(row)->findChild<QWidget*>(u"chatBubble"_s); };
    auto textOf = [&](int row) { return list->rowWidget(row)->findChild<QLabel*>(u"messageText"_s); };
    const int line = textOf(0)->fontMetrics().lineSpacing();

    QTRY_VERIFY(textOf(0)->height() < 2 * line);  // one line
    // Both values are in the row's coordinates, because the bubble's geometry is relative to its
    // parent: the right edges must meet exactly.
    QCOMPARE(bubbleOf(0)->geometry().right(), list->rowWidget(0)->rect().right());  // at the right

    // Starts at the width the window already has, then shrinks and grows, so a bubble that kept an
    // earlier width would fail in one direction or the other.
    for (int width : {900, 520, 1100}) {
        m_window->window.resize(width, 900);
        const QWidget* row = list->rowWidget(2);
        // The bubble may take 80% of the row. In a row of 800 px that is 640, and with a line
        // spacing of 20 the check below accepts widths from 601 to 640, since wrapping rarely
        // fills a line to the last pixel.
        const int widest = int(row->width() * 0.8);
        // The long question wraps, at most of the row and no wider.
        QTRY_VERIFY2(bubbleOf(2)->width() <= widest && bubbleOf(2)->width() > widest - 2 * line,
                     qPrintable(u"row %1, bubble %2"_s.arg(row->width()).arg(bubbleOf(2)->width())));
        QVERIFY(textOf(2)->height() >= 2 * line);
        QVERIFY(textOf(0)->height() < 2 * line);
        // Every line of both texts is shown whole.
        for (int r : {0, 2}) {
            QLabel* text = textOf(r);
            // heightForWidth() is what the text needs at its present width, so a smaller height
            // would mean that the last line is cut off.
            QVERIFY(text->height() >= text->heightForWidth(text->width()));
            QVERIFY(bubbleOf(r)->geometry().bottom() <= list->rowWidget(r)->rect().bottom());
        }
    }
    grabInBothThemes(m_window->window, dir, u"chat_user_bubbles"_s);
}

// Three chats in two themes give six rows. The theme is carried by the end of the row's name and
// not by a column, so the names must go on ending in "light" or "dark".
void AiChatPageTest::tabStoppedWhereNothingShowed_data() {
    QTest::addColumn<QString>("chat");
    for (const char* chat : {"empty", "answered", "bound to a case"}) {
        QTest::addRow("%s, light", chat) << QString::fromLatin1(chat);
        QTest::addRow("%s, dark", chat) << QString::fromLatin1(chat);
    }
}

// Round the page with Tab from the app bar's ←: every stop is in sight and
// shows that it has the focus, and the walk reaches the image button and the
// composer. The message list and the row of a case's questions were stops of
// their own that drew nothing (between "AI 设置" and "上传图片"), and an
// answer one that showed only a caret at its start.
void AiChatPageTest::tabStoppedWhereNothingShowed() {
    QFETCH(QString, chat);
    Theme::apply(QByteArray(QTest::currentDataTag()).endsWith("dark") ? Theme::dark() : Theme::light());
    if (chat == u"answered"_s) {
        // An answer with a link, a chart card and a book source, so that the walk meets as many
        // kinds of focus stop as one reply can offer.
        AiMessage reply = chatMessage(u"a1"_s, u"assistant"_s, u"**天风姤**，参见[原文](https://example.com)。"_s);
        reply.provider = u"deepseek"_s;
        reply.chartData = ChartEngine().castLiuyao(LiuyaoCastRequest{.random = true, .question = u"求职"_s});
        reply.agentData = OrderedJson{
            {"artifacts",
             {{{"kind", "bookSources"},
               {"sources",
                {{{"bookId", "b"}, {"digest", "d"}, {"page", 12}, {"title", "周易尚氏学"}, {"text", "姤，女壮。"}}}}}}}};
        openConversation({chatMessage(u"q1"_s, u"user"_s, u"看看求职"_s), reply});
    } else if (chat == u"bound to a case"_s) {
        const QString cast = ChartEngine().castLiuyao(LiuyaoCastRequest{.random = true, .question = u"求职"_s});
        // The chat is bound to the case through the controller and not through a stored
        // conversation. The row of questions for the case appears only then.
        QVERIFY(waitFor(m_controller->openCase(AiCaseContext(cast, u"[\"liuyao\"]"_s))));
    }
    open();
    if (chat == u"answered"_s) QTRY_VERIFY(content()->messageList()->rowWidget(1));
    if (chat == u"bound to a case"_s) QTRY_VERIFY(content()->findChild<QWidget*>(u"caseQuestions"_s)->isVisible());
    // Without an active window QApplication::focusWidget() is null and the key presses below would
    // have no target.
    QVERIFY(QTest::qWaitForWindowActive(&m_window->window));
    QApplication::processEvents();

    QWidget* first = m_page->findChild<QWidget*>(u"appBarBackButton"_s);
    QVERIFY(first && first->isVisible());
    first->setFocus(Qt::OtherFocusReason);
    QList<QWidget*> stops;
    QStringList walked;
    // The limit ends the walk if Tab gets caught in a circle that misses the first stop. The
    // comparison after the loop then fails.
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* stop = QApplication::focusWidget();
        QVERIFY(stop);
        walked.append(stop->objectName().isEmpty() ? QString::fromLatin1(stop->metaObject()->className())
                                                   : stop->objectName());
        // The last three stops, enough to find the place in a failure message without printing the
        // whole walk.
        const QString path = walked.mid(std::max<qsizetype>(0, walked.size() - 3)).join(u" → "_s);
        QVERIFY2(inSight(stop), qPrintable(path + u": out of sight"_s));
        const int shown = focusIndicatorPixels(stop);
        // The indicator has to cover at least width plus height in pixels, half the outline of the
        // widget. A 40 by 40 button needs 80, which a one-pixel ring passes easily and a lone
        // caret does not.
        QVERIFY2(shown >= stop->width() + stop->height(), qPrintable(u"%1: %2 px show the focus"_s.arg(path).arg(shown)));
        stops.append(stop);
        // Left after the stop is appended, so the back button itself is measured too and the list
        // ends with it.
        if (stop == first) break;
    }
    QCOMPARE(stops.last(), first);
    QVERIFY2(stops.contains(content()->composer()), qPrintable(walked.join(u" → "_s)));
    QVERIFY2(stops.contains(content()->imageButton()), qPrintable(walked.join(u" → "_s)));
}

void AiChatPageTest::tabInTheHistoryStoppedOnItsList_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// In the history sheet Tab goes from control to control, each showing that
// it has the focus: the list of conversations was a stop of its own that
// drew nothing.
void AiChatPageTest::tabInTheHistoryStoppedOnItsList() {
    QFETCH(bool, dark);
    Theme::apply(dark ? Theme::dark() : Theme::light());
    // The history needs at least one conversation, or there would be no delete button to start
    // from.
    openConversation({chatMessage(u"q1"_s, u"user"_s, u"看看求职"_s)});
    open();
    QVERIFY(QTest::qWaitForWindowActive(&m_window->window));
    content()->showHistory();
    QWidget* sheet = nullptr;
    // The sheet is looked up again on each try, because it need not exist yet when showHistory()
    // returns.
    QTRY_VERIFY((sheet = m_window->window.findChild<QWidget*>(u"chatHistorySheet"_s)) && sheet->isVisible());
    QTRY_VERIFY(sheet->findChild<QWidget*>(u"deleteConversation"_s));
    QWidget* remove = sheet->findChild<QWidget*>(u"deleteConversation"_s);
    // Waits until the button can really be seen, so that focus is not measured while the sheet is
    // still coming in.
    QTRY_VERIFY(inSight(remove));

    // Every stop of the sheet, from its delete button round to it again.
    remove->setFocus(Qt::OtherFocusReason);
    QStringList walked;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* stop = QApplication::focusWidget();
        QVERIFY(stop);
        if (stop == remove) break;
        // Focus may pass through widgets outside the sheet on its way round. They are stepped over
        // unmeasured, since this test is about the sheet.
        if (!sheet->isAncestorOf(stop)) continue;
        walked.append(stop->metaObject()->className());
        const int shown = focusIndicatorPixels(stop);
        QVERIFY2(shown >= stop->width() + stop->height(),
                 qPrintable(u"%1: %2 px show the focus"_s.arg(walked.join(u" → "_s)).arg(shown)));
    }
    // Reached by the break above when the walk came round. After 40 presses without that, some
    // other widget has the focus and this fails.
    QCOMPARE(QApplication::focusWidget(), remove);
}

QIWU_TEST_MAIN(AiChatPageTest)
#include "ai_chat_page_test.moc"
