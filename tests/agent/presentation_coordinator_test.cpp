// The bridge to the chat screen: the last attached page answers; without one,
// page requests are skipped with a note and every other request fails.
#include "agent/presentation_coordinator.h"

#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_request_exception.h"
#include "support/future_wait.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

class PresentationCoordinatorTest : public QObject {
    Q_OBJECT
private slots:
    void withoutAChatPage_data();
    void withoutAChatPage();
    void lastAttachedAnswersUntilDetached();
    void handlerFailurePassesUnchanged();
};

void PresentationCoordinatorTest::withoutAChatPage_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("skipped");
    // These kinds merely show something, so the task can do without them once the page is gone.
    for (const char* kind : {"feature", "chart", "case", "book"}) QTest::newRow(kind) << QString::fromLatin1(kind) << true;
    // These wait for an act or a decision of the user, so a skipped answer would mislead the task.
    // A kind the coordinator does not know is treated the same way and is not silently skipped.
    for (const char* kind : {"exportChart", "shareFile", "confirmDelete", "confirmClearCases", "confirmDeleteBook",
                             "importBook", "unknownKind"}) {
        QTest::newRow(kind) << QString::fromLatin1(kind) << false;
    }
}

void PresentationCoordinatorTest::withoutAChatPage() {
    QFETCH(QString, kind);
    QFETCH(bool, skipped);
    PresentationCoordinator coordinator;
    const QFuture<OrderedJson> answer = coordinator.present(kind, OrderedJson::object());
    if (skipped) {
        // The skip arrives as an ordinary result, not as a failure, so the run can go on; the
        // message tells the model not to try again.
        QCOMPARE(answer.result(),
                 (OrderedJson{{"opened", false},
                              {"skipped", true},
                              {"reason", "page_closed"},
                              {"message", "用户已离开聊天页面，本次未打开页面。继续完成分析，不要重复尝试打开页面。"}}));
    } else {
        const auto error = test::failureOf<AiRequestException>(answer);
        QVERIFY(error);
        QCOMPARE(error->message(), u"请回到 AI 对话页面后继续此操作。"_s);
    }
}

void PresentationCoordinatorTest::lastAttachedAnswersUntilDetached() {
    PresentationCoordinator coordinator;
    QStringList heard;
    // Makes a handler that signs its answers. The inner lambda copies the name, because the
    // parameter refers to a temporary that ends with the call, while the record of calls is shared
    // by reference.
    auto page = [&heard](const QString& name) {
        return [&heard, name](const QString& kind, const OrderedJson& payload) {
            heard << name + u':' + kind;
            return QtFuture::makeReadyFuture(OrderedJson{{"page", name.toStdString()}, {"payload", payload}});
        };
    };
    // attach() hands back a token, and detach() needs it to remove exactly that page.
    const auto first = coordinator.attach(page(u"first"_s));
    const auto second = coordinator.attach(page(u"second"_s));
    QCOMPARE(coordinator.present(u"exportChart"_s, {{"chartData", "{}"}}).result().at("page"), "second");

    coordinator.detach(second);
    coordinator.detach(second);  // a second detach changes nothing
    // With the later page gone the earlier one answers again, so attaching had covered it and not
    // replaced it. The payload comes back as it was sent.
    QCOMPARE(coordinator.present(u"confirmDelete"_s, {{"id", 1}}).result().at("payload"), (OrderedJson{{"id", 1}}));
    // One entry per request: the covered page was not asked as well.
    QCOMPARE(heard, (QStringList{u"second:exportChart"_s, u"first:confirmDelete"_s}));

    coordinator.detach(first);
    QVERIFY(!coordinator.hasHandler());
    // After the last detach both behaviours of a missing page are back, the skip here and the
    // failure below.
    QCOMPARE(coordinator.present(u"book"_s, OrderedJson::object()).result().at("reason"), "page_closed");
    QVERIFY(test::failureOf<AiRequestException>(coordinator.present(u"exportChart"_s, OrderedJson::object())));
}

void PresentationCoordinatorTest::handlerFailurePassesUnchanged() {
    PresentationCoordinator coordinator;
    // Throws directly instead of returning a failed future. present() has to turn that into a
    // failure of its own future; an exception leaving the call would escape before failureOf could
    // receive anything.
    coordinator.attach([](const QString&, const OrderedJson&) -> QFuture<OrderedJson> {
        throw AiRequestException(u"图片文件已清理，请重新生成。"_s);
    });
    const auto error = test::failureOf<AiRequestException>(coordinator.present(u"shareFile"_s, OrderedJson::object()));
    QVERIFY(error);
    QCOMPARE(error->message(), u"图片文件已清理，请重新生成。"_s);
}

QIWU_TEST_GUILESS_MAIN(PresentationCoordinatorTest)
#include "presentation_coordinator_test.moc"
