// The sentence a screen shows for each kind of failure: a typed error's own
// sentence, a database error's sentence for its kind (never the detail kept
// for the diagnostics log), and the operation's own wording for the rest.
#include "service/failure_sentence.h"

#include <QtTest>

#include "support/test_registry.h"

#include "calendar/calendar_error.h"
#include "model/ai_config.h"
#include "model/object_db_error.h"
#include "service/ai_request_exception.h"
#include "service/case_store_exception.h"
#include "utils/chart_input_error.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

// Feeds failureSentence a table of stored exceptions and compares the sentence it gives back.
// QtTest runs the test slot once for each row that the _data slot lays down, handing over the
// exception pointer and the expected text. The same fallback, 操作失败, goes into every call, so a row
// expecting that text stands for a failure without a screen sentence of its own.
class FailureSentenceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sentenceOfEachFailure_data();
    void sentenceOfEachFailure();
};

void FailureSentenceTest::sentenceOfEachFailure_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("sentence");
    // make_exception_ptr stores the error under the static type of its argument. The generic
    // parameter keeps that the concrete class, where a base type would slice it.
    const auto raised = [](auto error) { return std::make_exception_ptr(std::move(error)); };
    QTest::newRow("case store") << raised(CaseStoreException::visibleCaseGone())
                                << u"原案例已删除或变更，请重新打开。"_s;
    QTest::newRow("model request") << raised(AiTransientRequestException::connectionTimeout())
                                   << u"连接超时，请稍后重试。"_s;
    QTest::newRow("configuration") << raised(AiConfigFormatError(u"请输入完整的 API Key，不要包含空格。"_s))
                                   << u"请输入完整的 API Key，不要包含空格。"_s;
    QTest::newRow("chart input") << raised(ChartInputError(ChartInputError::Field::BirthDate, u"缺少出生时间"_s))
                                 << u"缺少出生时间"_s;
    QTest::newRow("database, detail withheld")
        << raised(DbError(DbError::Kind::Corrupt, 11, "bazi.label: wrong type"))
        << u"数据库文件已损坏，无法读取其中的数据。"_s;
    QTest::newRow("database busy") << raised(DbError(DbError::Kind::Busy, 5, "liuyao"))
                                   << u"数据库正被其他程序占用，请稍后重试。"_s;
    // CalendarError carries a text, yet it gets the fallback just as a plain std::runtime_error
    // does.
    QTest::newRow("calendar") << raised(calendar::CalendarError("month out of range")) << u"操作失败"_s;
    QTest::newRow("plain exception") << raised(std::runtime_error("socket closed")) << u"操作失败"_s;
    QTest::newRow("not an exception") << std::make_exception_ptr(42) << u"操作失败"_s;
    // Rethrowing a null exception_ptr is undefined, so null has to be answered with the fallback
    // before any rethrow.
    QTest::newRow("no failure") << std::exception_ptr() << u"操作失败"_s;
}

void FailureSentenceTest::sentenceOfEachFailure() {
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, sentence);
    QCOMPARE(failureSentence(error, u"操作失败"_s), sentence);
}

QIWU_TEST_GUILESS_MAIN(FailureSentenceTest)
#include "failure_sentence_test.moc"
