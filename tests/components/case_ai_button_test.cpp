// "问 AI" on a case: the chat opens bound to the case and the button waits
// under it; a saved case finds its own conversation again; a case whose chart
// cannot be made, or a store that cannot be read, says so and opens nothing.
#include "components/case_ai_button.h"

#include <QLabel>
#include <QPromise>
#include <QtTest>

#include "support/test_registry.h"

#include "components/global_ai_entry.h"
#include "pages/ai_chat_page.h"
#include "pages/ai_chat_texts.h"
#include "pages/page_test_support.h"
#include "providers/agent_case_store_provider.h"
#include "providers/agent_provider.h"
#include "providers/ai_chat_controller.h"
#include "providers/ai_provider.h"
#include "service/ai_case_context.h"
#include "service/ai_image_store.h"
#include "service/ai_repository.h"
#include "service/case_store_fixture.h"
#include "support/future_wait.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Cases {
    CaseDbFixture f;
    bool storeFails = false;
    // While set, the case store is handed out only when the test finishes it.
    std::shared_ptr<QPromise<std::shared_ptr<CaseStore>>> heldStore;
    std::shared_ptr<ObjectDatabase> chats =
        ObjectDatabase::open({&aiConversationSchema()}, AppPaths::applicationSupportDir(), u"ai_assistant"_s);
    std::shared_ptr<AiRepository> repo = std::make_shared<IsarAiRepository>(chats, AiImageStore::instance());
    ProviderContainer container{{
        agentCaseStoreProvider.overrideWith([this](const Ref&) {
            if (storeFails)
                return QtFuture::makeExceptionalFuture<std::shared_ptr<CaseStore>>(
                    std::make_exception_ptr(DbError(DbError::Kind::Io, 0, "the case database did not open")));
            if (heldStore) return heldStore->future();
            return QtFuture::makeReadyFuture(f.store);
        }),
        aiRepositoryProvider.overrideWith([this](const Ref&) { return QtFuture::makeReadyFuture(repo); }),
        aiKeyConfiguredProvider.overrideWith([](const Ref&) { return QtFuture::makeReadyFuture(true); }),
    }};
    std::shared_ptr<AiChatController> controller() { return container.read(agentChatControllerProvider(repo)); }
    // A window whose navigator opens the chat by name, as the app's does.
    void defineChat(PageWindow& window) {
        window.navigator->defineRoute(QString::fromLatin1(kAiAssistantRoute),
                                      [this] { return new AiChatPage(container); });
    }
    CaseAiButton* button(const CaseModel& record, bool compact = false) {
        return new CaseAiButton(container, [record] { return std::optional<CaseModel>(record); }, compact);
    }
};

}  // namespace

class CaseAiButtonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savedCaseOpensItsConversationAndWaitsUnderTheChat();
    void failuresSayWhyAndOpenNothing();
    void chatOpenedOverAPagePushedMeanwhile();
};

void CaseAiButtonTest::savedCaseOpensItsConversationAndWaitsUnderTheChat() {
    Cases c;
    const Liuyao first = c.f.putDirect(sampleLiuyao());
    Liuyao other = sampleLiuyao();
    other.id = kAutoIncrement;
    other.question = u"另一件事"_s;
    other = c.f.putDirect(other);

    // A conversation stored earlier about the first case.
    const AiCaseContext context =
        AiCaseContext::fromModel(first, c.f.store->accountScope(), c.f.store->databaseId(), c.f.db->name());
    AiMessage question;
    question.id = u"q"_s;
    question.role = u"user"_s;
    question.content = u"这卦怎么看？"_s;
    question.agentData = OrderedJson{{"caseConversationKey", context.key().toStdString()}};
    AiConversation stored;
    stored.title = u"旧会话"_s;
    stored.messagesJson << question.toJsonText();
    QVERIFY(waitFor(c.repo->save(stored)));

    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    CaseAiButton* full = c.button(first);
    CaseAiButton* compact = c.button(other, true);
    layout->addWidget(full);
    layout->addWidget(compact);
    PageWindow window(host);
    c.defineChat(window);

    full->click();
    QTRY_COMPARE(window.top()->name(), QString::fromLatin1(kAiAssistantRoute));
    QVERIFY(qobject_cast<AiChatPage*>(window.top()->widget()));
    QCOMPARE(c.controller()->conversationId(), std::optional<qint64>(stored.id));
    QCOMPARE(c.controller()->messages().size(), 1);
    // The button waits under the chat it opened.
    QVERIFY(full->isOpening());
    full->click();
    QCOMPARE(window.navigator->routes().size(), 2);
    window.navigator->pop();
    QTRY_VERIFY(!full->isOpening());

    // Another case starts a new conversation of its own.
    compact->click();
    QTRY_COMPARE(window.top()->name(), QString::fromLatin1(kAiAssistantRoute));
    QVERIFY(c.controller()->messages().isEmpty());
    QVERIFY(c.controller()->caseContext());
    QCOMPARE(ai_chat_texts::caseLabel(*c.controller()->caseContext()), u"另一件事"_s);
    window.navigator->pop();
    QTRY_VERIFY(!compact->isOpening());
    QVERIFY(compact->minimumHeight() >= 44);
}

void CaseAiButtonTest::failuresSayWhyAndOpenNothing() {
    Cases c;
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    Bazi noTime = sampleBazi();
    noTime.date.reset();
    CaseAiButton* bazi = c.button(noTime);
    CaseAiButton* liuyao = c.button(sampleLiuyao());
    layout->addWidget(bazi);
    layout->addWidget(liuyao);
    PageWindow window(host);
    c.defineChat(window);

    // A bazi case without a birth time: the chart engine's sentence.
    bazi->click();
    QTRY_VERIFY(!bazi->isOpening());
    QVERIFY(!window.snack().isEmpty());
    QVERIFY(window.snack() != u"无法打开 AI 助理，请重试。"_s);
    QCOMPARE(window.navigator->routes().size(), 1);

    c.storeFails = true;
    c.container.invalidate(agentCaseStoreProvider);
    liuyao->click();
    QTRY_COMPARE(window.snack(), u"无法读取案例，请重试。"_s);
    QTRY_VERIFY(!liuyao->isOpening());
    QCOMPARE(window.navigator->routes().size(), 1);
}

// A page pushed while the tapped case's context is still being built: the
// chat does not open over it, and the button can be tapped again.
void CaseAiButtonTest::chatOpenedOverAPagePushedMeanwhile() {
    Cases c;
    c.heldStore = std::make_shared<QPromise<std::shared_ptr<CaseStore>>>();
    c.heldStore->start();
    c.container.invalidate(agentCaseStoreProvider);
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    CaseAiButton* button = c.button(c.f.putDirect(sampleLiuyao()));
    layout->addWidget(button);
    PageWindow window(host);
    c.defineChat(window);

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(button->isOpening());
    Route* other = window.navigator->push(new QLabel(u"另一页"_s), u"/other"_s);
    c.heldStore->addResult(c.f.store);
    c.heldStore->finish();
    QTRY_VERIFY(!button->isOpening());
    QCOMPARE(window.top(), other);
    QCOMPARE(window.navigator->routes().size(), 2);

    // Back on its own page the button opens the chat over it.
    window.navigator->pop();
    QTRY_COMPARE(window.navigator->routes().size(), 1);
    c.heldStore.reset();
    c.container.invalidate(agentCaseStoreProvider);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(window.top()->name(), QString::fromLatin1(kAiAssistantRoute));
    window.navigator->pop();
    QTRY_VERIFY(!button->isOpening());
}

QIWU_TEST_MAIN(CaseAiButtonTest)
#include "case_ai_button_test.moc"
