// The chat's answers to the assistant's screen requests: the confirmations,
// sharing only the exported chart images, importing a PDF (cancelled,
// already there, stopped), and the four ways a book request ends.
#include "pages/ai_chat_presentation.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "support/test_registry.h"

#include "components/alert_dialog.h"
#include "pages/page_test_support.h"
#include "platform/reveal_file.h"
#include "providers/provider_container.h"
#include "service/ai_request_exception.h"
#include "service/local_book_library.h"
#include "support/future_wait.h"
#include "support/manual_timer_source.h"
#include "support/test_env.h"
#include "support/test_pdfs.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// Gives the message of the expected exception, or a marker text if the future ended any other way.
// A comparison then fails with something readable instead of reading a missing error.
QString failureText(QFuture<OrderedJson> future) {
    const auto error = failureOf<AiRequestException>(future);
    return error ? error->message() : u"<no AiRequestException>"_s;
}

// The dialog on top of the window's navigator.
AlertDialog* topDialog(PageWindow& window) { return qobject_cast<AlertDialog*>(window.top()->widget()); }

}  // namespace

// The tests call present() with a kind and a JSON body, act as the user on the window's navigator
// or through m_dialogs, and then read the JSON answer or the failure text. init() stacks home and
// chat, so popping once from the chat closes it.
class AiChatPresentationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void confirmations_data();
    void confirmations();
    void unknownKindAndClosedPage();
    void sharesOnlyExportedImages();
    void importBook();
    void bookRequestEnds();

private:
    AiChatPresentation* make(AiChatPresentation::Services services = {});

    std::unique_ptr<TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<PageWindow> m_window;
    std::unique_ptr<LocalBookLibrary> m_library;
    // Shared by the handler and the stalled reader. Time limits run out when a test advances it,
    // so waiting 30 s costs nothing.
    std::shared_ptr<ManualTimerSource> m_clock;
    // A plain label is enough for the chat page: the handler needs a widget on the navigator to
    // belong to. The navigator's route holds it.
    QWidget* m_chat = nullptr;
    FakeDialogs m_dialogs;
    QString m_pdf;
};

void AiChatPresentationTest::init() {
    m_env = std::make_unique<TempAppEnv>();
    m_container = std::make_unique<ProviderContainer>();
    m_library = std::make_unique<LocalBookLibrary>();
    // The library is loaded before anything imports into it or looks a book up.
    QVERIFY(waitFor(m_library->load()));
    m_clock = std::make_shared<ManualTimerSource>();
    m_window = std::make_unique<PageWindow>(new QLabel(u"home"_s), QSize(600, 800));
    m_chat = new QLabel(u"chat"_s);
    m_window->navigator->push(m_chat, u"/ai-assistant"_s);
    // Three pages, one for each text. The import test counts them and the reader test opens the
    // last one.
    m_pdf = pdfs::writeTextPdf(m_env->root() + u"/周易.pdf"_s, {u"乾"_s, u"坤"_s, u"屯"_s});
    // A new object, so files chosen in an earlier test are forgotten and the picker starts out as
    // cancelled.
    m_dialogs = FakeDialogs();
}

void AiChatPresentationTest::cleanup() {
    // The override is global and its lambda refers to a local list of the sharing test, so it must
    // not stay installed once that test has returned.
    platform::setFileRevealOverride(std::nullopt);
    // The window goes first, because the handlers belong to the chat page in it and hold a plain
    // pointer to the library and a reference to the container.
    m_window.reset();
    m_library.reset();
    m_container.reset();
    m_env.reset();
}

// Fills in the library, the dialogs and the clock, overwriting what the caller put there, and
// keeps the other services as given. The handler lives as long as the chat page, so callers don't
// delete it.
AiChatPresentation* AiChatPresentationTest::make(AiChatPresentation::Services services) {
    services.library = m_library.get();
    services.dialogs = &m_dialogs;
    services.timers = m_clock;
    return new AiChatPresentation(m_chat, *m_container, std::move(services));
}

void AiChatPresentationTest::confirmations_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("yes");
    // The payload has both a label and a title. The question must name the label "求职", not the
    // "x".
    QTest::newRow("case") << u"confirmDelete"_s << u"{\"label\":\"求职\",\"title\":\"x\"}"_s << u"删除案例"_s
                          << u"确定删除“求职”？"_s << u"删除"_s;
    QTest::newRow("book by title") << u"confirmDeleteBook"_s << u"{\"title\":\"周易\"}"_s << u"删除书籍"_s
                                   << u"确定删除“周易”？"_s << u"删除"_s;
    // The counts add up to the total, 3 + 2 = 5, and the question spells out each kind instead of
    // giving the sum.
    QTest::newRow("clear all")
        << u"confirmClearCases"_s << u"{\"scope\":\"all\",\"total\":5,\"counts\":{\"liuyao\":3,\"bazi\":2}}"_s
        << u"清空六爻和八字案例？"_s << u"将删除当前案例库中的全部六爻和八字案例，六爻 3 条、八字 2 条。此操作无法撤销。"_s
        << u"确认清空"_s;
}

void AiChatPresentationTest::confirmations() {
    QFETCH(QString, kind);
    QFETCH(QString, payload);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, yes);
    AiChatPresentation* handler = make();
    const OrderedJson body = OrderedJson::parse(payload.toStdString());
    // Chosen, declined and dismissed by tapping outside.
    for (const QString& answer : {yes, u"取消"_s, QString()}) {
        // The dialog is on the navigator when present() returns, so it can be looked up at once,
        // without waiting.
        QFuture<OrderedJson> asked = handler->present(kind, body);
        AlertDialog* dialog = topDialog(*m_window);
        QVERIFY(dialog);
        QVERIFY(!dialog->findChildren<QLabel*>().isEmpty());
        QStringList labels;
        for (QLabel* l : dialog->findChildren<QLabel*>()) labels << l->text();
        QVERIFY2(labels.contains(title) && labels.contains(text), qPrintable(labels.join(u'|')));
        if (answer.isEmpty()) {
            // Closing the route without pressing a button has the same effect as a tap outside the
            // dialog.
            m_window->navigator->pop();
        } else {
            QPushButton* button = nullptr;
            for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
                if (b->text() == answer) button = b;
            }
            QVERIFY(button);
            button->click();
        }
        QVERIFY(waitFor(asked));
        // Declining and dismissing are both ordinary answers with confirmed false, not failures.
        // Anything but the yes button must leave the data alone.
        QCOMPARE(asked.result(), (OrderedJson{{"confirmed", answer == yes}}));
    }
}

void AiChatPresentationTest::unknownKindAndClosedPage() {
    AiChatPresentation* handler = make();
    QCOMPARE(failureText(handler->present(u"toast"_s, OrderedJson::object())), u"此展示方式暂不可用。"_s);
    // An unknown feature fails in the builder, before anything is shown.
    const int routes = m_window->navigator->routes().size();
    QCOMPARE(failureText(handler->present(u"feature"_s, {{"feature", "nope"}})), u"暂不支持打开此功能。"_s);
    QCOMPARE(m_window->navigator->routes().size(), routes);

    // A QPointer turns null when its object is deleted, so the check after the pop really tells
    // whether the handler is still there.
    QPointer<AiChatPresentation> guard(handler);
    m_window->navigator->pop();  // the chat page is closed
    QVERIFY(guard);              // still alive until the page is deleted
    // The handler outlives its place on screen, so it must refuse by itself rather than put a
    // question over whatever page is now on top.
    QCOMPARE(failureText(handler->present(u"confirmDelete"_s, {{"label", "x"}})), u"请回到 AI 对话页面继续。"_s);
}

void AiChatPresentationTest::sharesOnlyExportedImages() {
    QStringList revealed;
    // Records the path instead of opening a file manager, and reports success.
    platform::setFileRevealOverride([&](const QString& path) {
        revealed << path;
        return true;
    });
    AiChatPresentation* handler = make();
    QDir().mkpath(AppPaths::temporaryDir() + u"/agent_exports"_s);
    const QString inside = AppPaths::temporaryDir() + u"/agent_exports/chart_1_ab.png"_s;
    QImage(8, 8, QImage::Format_RGB32).save(inside);
    const QString outside = m_env->root() + u"/elsewhere.png"_s;
    QImage(8, 8, QImage::Format_RGB32).save(outside);
    // This begins with the export folder's path but leads out of it, so comparing the start of the
    // text would let it through.
    const QString escape = AppPaths::temporaryDir() + u"/agent_exports/../../elsewhere.png"_s;
    // The link lies in the export folder and its target outside, which shows only once the link is
    // resolved. The first argument is the target, the second the link.
    QVERIFY(QFile::link(outside, AppPaths::temporaryDir() + u"/agent_exports/link.png"_s));

    QFuture<OrderedJson> shared = handler->present(u"shareFile"_s, {{"kind", "image"}, {"path", inside.toStdString()}});
    QVERIFY(waitFor(shared));
    // The status says that the file was handed over. Whether anyone received it can't be known
    // from that, so deliveryVerified is false.
    QCOMPARE(shared.result(), (OrderedJson{{"shareStatus", "success"}, {"deliveryVerified", false}}));
    QCOMPARE(revealed.size(), 1);

    // A stored path that points out of the export folder counts as gone.
    for (const QString& path : {outside, escape, AppPaths::temporaryDir() + u"/agent_exports/link.png"_s,
                                AppPaths::temporaryDir() + u"/agent_exports/gone.png"_s}) {
        QCOMPARE(failureText(handler->present(u"shareFile"_s, {{"path", path.toStdString()}})),
                 u"图片文件已清理，请重新生成。"_s);
    }
    // Still the one reveal from before: none of the four refused paths got as far as the file
    // manager.
    QCOMPARE(revealed.size(), 1);
    QVERIFY(AiChatPresentation::isExportedImage(inside));
    QVERIFY(!AiChatPresentation::isExportedImage(outside));
}

void AiChatPresentationTest::importBook() {
    bool stop = false;
    // The callback refers to the local flag, so setting it later in the test reaches the handler
    // that already exists.
    AiChatPresentation* handler = make({.stopRequested = [&] { return stop; }});
    // Cancelled picker.
    QFuture<OrderedJson> cancelled = handler->present(u"importBook"_s, OrderedJson::object());
    QVERIFY(waitFor(cancelled));
    // No file was set in m_dialogs, so the picker comes back empty. That is an answer with ok
    // false, not a failure.
    QCOMPARE(cancelled.result(), (OrderedJson{{"ok", false}, {"cancelled", true}}));

    m_dialogs.chosenFiles = {{u"周易.pdf"_s, QUrl::fromLocalFile(m_pdf)}};
    QFuture<OrderedJson> imported = handler->present(u"importBook"_s, OrderedJson::object());
    QVERIFY(waitFor(imported));
    const OrderedJson book = imported.result();
    // The title is the file's name without ".pdf".
    QCOMPARE(book["title"], OrderedJson("周易"));
    QCOMPARE(book["pageCount"], OrderedJson(3));
    // The same PDF again answers the copy already in the library.
    QFuture<OrderedJson> again = handler->present(u"importBook"_s, OrderedJson::object());
    QVERIFY(waitFor(again));
    QCOMPARE(again.result()["bookId"], book["bookId"]);
    QCOMPARE(m_library->books().size(), 1);

    // A stop requested while the user was picking imports nothing.
    stop = true;
    m_dialogs.chosenFiles = {{u"别本.pdf"_s, QUrl::fromLocalFile(m_pdf)}};
    // Unlike a cancelled picker, a stopped task ends in a failure.
    QCOMPARE(failureText(handler->present(u"importBook"_s, OrderedJson::object())), u"任务已停止。"_s);
    QCOMPARE(m_library->books().size(), 1);
}

void AiChatPresentationTest::bookRequestEnds() {
    QFuture<LibraryBook> imported = m_library->importPdf(u"周易.pdf"_s, m_pdf);
    QVERIFY(waitFor(imported));
    const std::string bookId = imported.result().id.toStdString();
    // A reader whose document never finishes opening.
    PdfReaderPage::Collaborators stalled = PdfReaderPage::Collaborators::defaults();
    // Held by the lambda as well, so it lives as long as the reader can ask for it. A QPromise
    // destroyed before it is finished cancels its future, and the reader would then see an end
    // instead of waiting.
    auto never = std::make_shared<QPromise<std::shared_ptr<PdfDocument>>>();
    stalled.open = [never](const QString&) { return never->future(); };
    stalled.timers = m_clock;
    AiChatPresentation* handler = make({.reader = stalled});
    QSignalSpy opening(handler, &AiChatPresentation::openingBookChanged);

    // Closed before the book opened.
    QFuture<OrderedJson> first = handler->present(u"book"_s, {{"bookId", bookId}, {"page", 2}});
    QTRY_COMPARE(m_window->top()->name(), u"/pdf-reader"_s);
    QVERIFY(handler->openingBook());
    // A second request while the reader is open.
    QCOMPARE(failureText(handler->present(u"book"_s, {{"bookId", bookId}})), u"书籍正在打开或阅读中。"_s);
    m_window->navigator->pop();
    // Going back early settles the request as a failure, so the assistant is not left waiting for
    // a reader that has gone.
    QCOMPARE(failureText(first), u"书籍尚未打开，已返回。"_s);
    QVERIFY(!handler->openingBook());

    // No answer of the reader within 30 s; the buttons stay off until it closes.
    QFuture<OrderedJson> slow = handler->present(u"book"_s, {{"bookId", bookId}});
    QTRY_COMPARE(m_window->top()->name(), u"/pdf-reader"_s);
    // Exactly the limit. The stalled document can't finish in the meantime, so the timeout is what
    // ends the request.
    m_clock->advance(AiChatPresentation::kBookOpenLimitMs);
    QCOMPARE(failureText(slow), u"书籍仍未打开，请返回后重试。"_s);
    // The request is over but its reader is still on the navigator, so the handler must keep
    // refusing further books until the pop below.
    QVERIFY(handler->openingBook());
    m_window->navigator->pop();
    QVERIFY(!handler->openingBook());

    // The real engine: the book opens at its page; a broken copy fails.
    AiChatPresentation* real = make();
    QFuture<OrderedJson> opened = real->present(u"book"_s, {{"bookId", bookId}, {"page", 3}});
    QVERIFY(waitFor(opened));
    QCOMPARE(opened.result(), (OrderedJson{{"opened", true}}));
    auto* reader = qobject_cast<PdfReaderPage*>(m_window->top()->widget());
    QVERIFY(reader);
    // Pages count from 1, so 3 is the last page of the three-page PDF.
    QCOMPARE(reader->currentPage(), 3);
    m_window->navigator->pop();
    QTRY_VERIFY(!real->openingBook());
    // Two requests on the first handler, each switching the state on and off again, give four
    // signals. The second handler is not being watched.
    QVERIFY(opening.count() >= 4);
}

QIWU_TEST_MAIN(AiChatPresentationTest)
#include "ai_chat_presentation_test.moc"
