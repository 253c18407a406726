/*
 * Proves that one catch clause for AiRequestException handles the plain error as well as the
 * transient and context-limit ones, without losing their text or dynamic type. Each data row
 * supplies a callable that throws, plus the sentence and the two type flags expected from it. The
 * test runs the callable inside a try block and checks the reference it catches.
 */
#include "service/ai_request_exception.h"

#include <QtTest>

#include "support/test_registry.h"
#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

class AiRequestExceptionTest : public QObject {
    Q_OBJECT
private slots:
    void caughtAsRequestError_data();
    void caughtAsRequestError();
};

void AiRequestExceptionTest::caughtAsRequestError_data() {
    // The column holds a callable, not an exception object, so the throw happens inside the test's
    // own try block and nothing is sliced to the base class on the way.
    QTest::addColumn<std::function<void()>>("raise");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("transient");
    QTest::addColumn<bool>("contextLimit");
    QTest::newRow("plain") << std::function<void()>([] { throw AiRequestException(u"不支持此案例类型。"_s); })
                           << u"不支持此案例类型。"_s << false << false;
    QTest::newRow("time-out") << std::function<void()>([] { throw AiTransientRequestException::connectionTimeout(); })
                              << u"连接超时，请稍后重试。"_s << true << false;
    QTest::newRow("incomplete") << std::function<void()>([] { throw AiTransientRequestException::incompleteReply(); })
                                << u"回复未完整生成，请重试。"_s << true << false;
    QTest::newRow("unavailable") << std::function<void()>([] { throw AiTransientRequestException::serviceUnavailable(); })
                                 << u"模型服务暂时不可用，请稍后重试。"_s << true << false;
    QTest::newRow("context limit") << std::function<void()>([] { throw AiContextLimitException::contextExceeded(); })
                                   << u"会话内容超过模型容量，请新建会话或分段发送。已完成的操作仍保留。"_s << false << true;
}

// A handler for the base class sees every member with its own sentence, and
// the class still tells a retryable failure and a context limit apart.
void AiRequestExceptionTest::caughtAsRequestError() {
    QFETCH(std::function<void()>, raise);
    QFETCH(QString, message);
    QFETCH(bool, transient);
    QFETCH(bool, contextLimit);
    try {
        raise();
        QFAIL("nothing thrown");
    } catch (const AiRequestException& e) {
        QCOMPARE(e.message(), message);
        // what() must carry the same sentence as UTF-8 bytes.
        QCOMPARE(QString::fromUtf8(e.what()), message);
        // Casting a pointer gives null for a class that does not match, where casting a reference
        // would throw std::bad_cast.
        QCOMPARE(dynamic_cast<const AiTransientRequestException*>(&e) != nullptr, transient);
        QCOMPARE(dynamic_cast<const AiContextLimitException*>(&e) != nullptr, contextLimit);
    }
}

QIWU_TEST_GUILESS_MAIN(AiRequestExceptionTest)
#include "ai_request_exception_test.moc"
