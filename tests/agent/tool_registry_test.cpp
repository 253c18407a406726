/*
 * Checks what stands between a model's tool call and the code that runs it. A call is looked up by
 * name, its input is tested for shape, size and schema, then a caller-supplied check is awaited,
 * and after that the handler runs. The tests feed in small recording tools and read off which of
 * these stages were reached and which sentence came back. Others cover the list of tools offered
 * to the model, which is worked out anew from a caller's set of active names, and the schema text
 * that toolObject writes.
 */
#include "agent/tool_registry.h"

#include <QPromise>
#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_request_exception.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

class ToolRegistryTest : public QObject {
    Q_OBJECT
private slots:
    void validates_data();
    void validates();
    void executeRefusesMalformedCalls_data();
    void executeRefusesMalformedCalls();
    void executeAwaitsTheCheckThenRunsOnACopy();
    void failuresOfCheckAndHandlerPassUnchanged();
    void offersActiveToolsInRegistrationOrder();
    void toolObjectWritesTheTopLevelSchema();
};

namespace {

// Not a request error: the run loop ends the task on it.
struct BindingChanged : std::runtime_error {
    // Derives from std::runtime_error and not from AiRequestException, so the refusal() helpers
    // let it through and a test can tell the two kinds of failure apart.
    BindingChanged() : std::runtime_error("binding") {}
};

// The sentence of a refused call, or "" when it went through.
template <class T>
QString refusal(QFuture<T> future) {
    try {
        // Waits, and rethrows a stored exception; this is the step that works for a void future
        // too, which has no result() to read.
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>) future.result();
        return {};
    } catch (const AiRequestException& e) {
        return e.message();
    }
}

// The overload for the plain validator, which throws at once instead of returning a future.
QString refusal(const OrderedJson& value, const OrderedJson& schema) {
    try {
        validateToolValue(value, schema);
        return {};
    } catch (const AiRequestException& e) {
        return e.message();
    }
}

OrderedJson parsed(const QString& json) { return OrderedJson::parse(json.toStdString()); }

// A tool that succeeds at once and notes what it was given. The lists are optional and held by
// pointer, so they must outlive the registry that holds the tool.
AgentTool echoTool(const QString& name, OrderedJson parameters, QList<OrderedJson>* calls = nullptr,
                   QStringList* operationIds = nullptr) {
    AgentTool tool;
    tool.definition = {name, u"说明"_s, std::move(parameters)};
    tool.handler = [calls, operationIds](const OrderedJson& input, const QString& operationId) {
        if (calls) calls->append(input);
        if (operationIds) operationIds->append(operationId);
        return QtFuture::makeReadyFuture(OrderedJson{{"ok", true}});
    };
    return tool;
}

}  // namespace

void ToolRegistryTest::validates_data() {
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("sentence");  // empty: accepted

    const QString question = uR"({"type":"object","properties":{"question":{"type":"string"}},"required":["question"],"additionalProperties":false})"_s;
    QTest::newRow("complete") << question << uR"({"question":"伏神"})"_s << QString();
    QTest::newRow("missing") << question << u"{}"_s << u"缺少 参数.question。"_s;
    QTest::newRow("unknown") << question << uR"({"question":"q","extra":1})"_s << u"不支持 参数.extra。"_s;
    // Both faults are present, and the missing property is named first: the required names are
    // gone through before the extra ones.
    QTest::newRow("missing before unknown") << question << uR"({"extra":1})"_s << u"缺少 参数.question。"_s;
    QTest::newRow("unknown let through when open")
        << uR"({"type":"object","properties":{"a":{"type":"string"}}})"_s << uR"({"extra":[1,{}]})"_s << QString();
    // "a" has the wrong type as well, but "b" stands first in the value, so the first refusal is
    // about "b".
    QTest::newRow("keys checked in the value's order")
        << uR"({"type":"object","properties":{"a":{"type":"string"}},"additionalProperties":false})"_s
        << uR"({"b":1,"a":2})"_s << u"不支持 参数.b。"_s;
    QTest::newRow("nested enum")
        << uR"({"type":"object","properties":{"ref":{"type":"object","properties":{"type":{"type":"string","enum":["liuyao","bazi"]}}}}})"_s
        << uR"({"ref":{"type":"qimen"}})"_s << u"参数.ref.type 不在支持的范围内。"_s;
    QTest::newRow("in the enum") << uR"({"type":"string","enum":["liuyao","bazi"]})"_s << uR"("bazi")"_s << QString();
    // A schema without a type is no wildcard: it refuses whatever it is given.
    QTest::newRow("no type accepts nothing") << uR"({"description":"x"})"_s << uR"("x")"_s << u"参数 的格式不正确。"_s;
    QTest::newRow("unknown type name") << uR"({"type":"date"})"_s << uR"("2024-01-01")"_s << u"参数 的格式不正确。"_s;

    const QString text = uR"({"type":"object","properties":{"text":{"type":"string"}}})"_s;
    // The schema sets no maxLength, so this row and the next find the built-in limit for texts:
    // 12000 passes, 12001 does not.
    QTest::newRow("12000 characters") << text << QString(uR"({"text":")"_s + QString(12000, u'字') + u"\"}"_s) << QString();
    QTest::newRow("12001 characters") << text << QString(uR"({"text":")"_s + QString(12001, u'x') + u"\"}"_s)
                                      << u"参数.text 的长度不正确。"_s;
    QString astral;
    // Each of these takes two UTF-16 units. Counted as characters, 6001 would be well within the
    // limit.
    for (int i = 0; i < 6001; ++i) astral += u"😀"_s;  // 12002 UTF-16 units
    QTest::newRow("length in UTF-16 units") << text << QString(uR"({"text":")"_s + astral + u"\"}"_s)
                                            << u"参数.text 的长度不正确。"_s;
    QTest::newRow("below minLength") << uR"({"type":"string","minLength":2})"_s << uR"("a")"_s << u"参数 的长度不正确。"_s;
    QTest::newRow("own maxLength") << uR"({"type":"string","maxLength":3})"_s << uR"("abcd")"_s << u"参数 的长度不正确。"_s;

    const QString list = uR"({"type":"object","properties":{"ids":{"type":"array","items":{"type":"integer"}}}})"_s;
    QString hundred = u"["_s, hundredAndOne;
    for (int i = 0; i < 100; ++i) hundred += (i ? u","_s : QString()) + QString::number(i);
    // Copied while the bracket is still open, so the same hundred numbers can take one more item
    // before each list is closed.
    hundredAndOne = hundred + u",100]"_s;
    hundred += u"]"_s;
    QTest::newRow("100 items") << list << uR"({"ids":)"_s + hundred + u"}"_s << QString();
    QTest::newRow("101 items") << list << uR"({"ids":)"_s + hundredAndOne + u"}"_s << u"参数.ids 的数量不正确。"_s;
    // The fault is in the second item, but the sentence names the list without an index.
    QTest::newRow("items keep the list's path") << list << uR"({"ids":[1,"2"]})"_s << u"参数.ids 的格式不正确。"_s;
    QTest::newRow("below minItems") << uR"({"type":"array","minItems":1})"_s << u"[]"_s << u"参数 的数量不正确。"_s;

    const QString integer = uR"({"type":"integer"})"_s;
    QTest::newRow("integer 3") << integer << u"3"_s << QString();
    QTest::newRow("integer -3") << integer << u"-3"_s << QString();
    // The stored type decides, not the value: JSON with a decimal point is a real, even when it is
    // whole.
    QTest::newRow("3.0 is no integer") << integer << u"3.0"_s << u"参数 的格式不正确。"_s;
    QTest::newRow("2.5 is no integer") << integer << u"2.5"_s << u"参数 的格式不正确。"_s;
    QTest::newRow("\"2\" is no integer") << integer << uR"("2")"_s << u"参数 的格式不正确。"_s;
    QTest::newRow("number 2.5") << uR"({"type":"number"})"_s << u"2.5"_s << QString();
    QTest::newRow("number 3") << uR"({"type":"number"})"_s << u"3"_s << QString();
    QTest::newRow("true is no number") << uR"({"type":"number"})"_s << u"true"_s << u"参数 的格式不正确。"_s;

    const QString nullable = uR"({"type":["string","null"]})"_s;
    // One matching name of the union is enough; a value that fits none of them gets the format
    // sentence.
    QTest::newRow("null in a union") << nullable << u"null"_s << QString();
    QTest::newRow("text in a union") << nullable << uR"("x")"_s << QString();
    QTest::newRow("outside the union") << nullable << u"1"_s << u"参数 的格式不正确。"_s;
    QTest::newRow("null alone") << uR"({"type":"string"})"_s << u"null"_s << u"参数 的格式不正确。"_s;

    const QString range = uR"({"type":"integer","minimum":1,"maximum":100})"_s;
    QTest::newRow("at the minimum") << range << u"1"_s << QString();
    QTest::newRow("below the minimum") << range << u"0"_s << u"参数 超出有效范围。"_s;
    QTest::newRow("above the maximum") << range << u"101"_s << u"参数 超出有效范围。"_s;
    // The bound is an integer and the value a real. Cutting 1.5 down to 1 before comparing would
    // wrongly accept it.
    QTest::newRow("real against integer bounds") << uR"({"type":"number","maximum":1})"_s << u"1.5"_s
                                                 << u"参数 超出有效范围。"_s;
    // Compared exactly: as reals both would be 2^53.
    QTest::newRow("large integers exactly") << uR"({"type":"integer","maximum":9007199254740992})"_s
                                            << u"9007199254740993"_s << u"参数 超出有效范围。"_s;
}

void ToolRegistryTest::validates() {
    QFETCH(QString, schema);
    QFETCH(QString, value);
    QFETCH(QString, sentence);
    // The value comes first and the schema second, as in validateToolValue.
    QCOMPARE(refusal(parsed(value), parsed(schema)), sentence);
}

void ToolRegistryTest::executeRefusesMalformedCalls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<bool>("ran");

    QTest::newRow("unknown tool") << u"cases_explode"_s << uR"({"text":""})"_s
                                  << u"此功能暂不可用，请选择已提供的操作。"_s << false;
    // The object inside the list would be valid by itself; the outer shape is refused before any
    // schema is looked at.
    QTest::newRow("a list") << u"notes_write"_s << uR"([{"text":""}])"_s << u"操作参数必须是对象。"_s << false;
    QTest::newRow("a text") << u"notes_write"_s << uR"("写下来")"_s << u"操作参数必须是对象。"_s << false;
    QTest::newRow("null") << u"notes_write"_s << u"null"_s << u"操作参数必须是对象。"_s << false;
    // {"text":"…"} is 11 characters around the text.
    QTest::newRow("48000 characters") << u"notes_write"_s
                                      << uR"({"text":")"_s + QString(47989, u'字') + u"\"}"_s << QString() << true;
    QTest::newRow("48001 characters") << u"notes_write"_s
                                      << uR"({"text":")"_s + QString(47990, u'字') + u"\"}"_s
                                      << u"操作内容过长，请分批处理。"_s << false;
    // 23995 line breaks take two characters each as \n, so the input measures 47990 + 11 = 48001,
    // although the text itself is about half of that. The limit applies to the JSON as written.
    QTest::newRow("escapes count as written") << u"notes_write"_s
                                              << uR"({"text":")"_s + QString(23995, u'\n').replace(u"\n"_s, u"\\n"_s) + u"\"}"_s
                                              << u"操作内容过长，请分批处理。"_s << false;
    QTest::newRow("schema refusal") << u"notes_write"_s << uR"({"text":1})"_s << u"参数.text 的格式不正确。"_s << false;
    // This tool is not offered to the model, as offersActiveToolsInRegistrationOrder shows, but a
    // call that names it is carried out.
    QTest::newRow("hidden tool runs by name") << u"knowledge_read_pages"_s << uR"({"page":3})"_s << QString() << true;
}

void ToolRegistryTest::executeRefusesMalformedCalls() {
    QFETCH(QString, name);
    QFETCH(QString, input);
    QFETCH(QString, sentence);
    QFETCH(bool, ran);

    QList<OrderedJson> calls;
    int checks = 0;
    // maxLength is raised to 60000 because the built-in 12000 would refuse the long texts first,
    // and the limit on the whole input would not be tested.
    const ToolRegistry registry(
        {echoTool(u"notes_write"_s, toolObject({{"text", {{"type", "string"}, {"maxLength", 60000}}}}, {"text"}), &calls),
         echoTool(u"knowledge_read_pages"_s, toolObject({{"page", {{"type", "integer"}}}}), &calls)},
        AgentTaskPolicy::query, {}, {}, [&] {
            ++checks;
            return QtFuture::makeReadyFuture();
        },
        {});
    QCOMPARE(refusal(registry.execute(name, parsed(input), u"m-1:r"_s)), sentence);
    // Both tools write to the same list, so a call that reached the wrong one would be counted
    // here too.
    QCOMPARE(calls.size(), qsizetype(ran ? 1 : 0));
    // A refused call does not even reach the binding check.
    QCOMPARE(checks, ran ? 1 : 0);
}

void ToolRegistryTest::executeAwaitsTheCheckThenRunsOnACopy() {
    QList<OrderedJson> calls;
    QStringList operationIds;
    // An unfinished promise holds the check open, which lets the test look at the time between the
    // call and the handler.
    QPromise<void> check;
    const ToolRegistry registry({echoTool(u"cases_get"_s, toolObject({{"id", {{"type", "integer"}}}}, {"id"}), &calls,
                                          &operationIds)},
                                AgentTaskPolicy::comparison, {}, {}, [&] { return check.future(); }, {});

    const OrderedJson input = OrderedJson::parse(R"({"id":7})");
    QFuture<OrderedJson> result = registry.execute(u"cases_get"_s, input, u"m-1:turn2_0"_s);
    // Still waiting: the handler must not have started, since the check might yet fail.
    QVERIFY(!result.isFinished());
    QVERIFY(calls.isEmpty());

    check.start();
    // Finishing the promise runs the rest of the call right here, in this thread, so the result
    // can be tested without an event loop.
    check.finish();
    QVERIFY(result.isFinished());
    QCOMPARE(result.result(), (OrderedJson{{"ok", true}}));
    QCOMPARE(calls, QList<OrderedJson>{input});
    // The operation id reaches the handler as it was given to execute().
    QCOMPARE(operationIds, QStringList{u"m-1:turn2_0"_s});
}

void ToolRegistryTest::failuresOfCheckAndHandlerPassUnchanged() {
    bool handlerRan = false;
    // Takes no parameters, so the empty object used below passes the schema and the test gets to
    // the check and the handler.
    AgentTool failing = echoTool(u"cases_delete"_s, toolObject(OrderedJson::object()));
    failing.handler = [&](const OrderedJson&, const QString&) -> QFuture<OrderedJson> {
        // Set before the throw, so that the flag tells whether the handler was entered, not
        // whether it succeeded.
        handlerRan = true;
        throw BindingChanged();
    };
    bool bindingHolds = true;
    const ToolRegistry registry({failing}, AgentTaskPolicy::query, {}, {}, [&]() -> QFuture<void> {
        // Here the failure comes inside a future, while the handler above throws directly; both
        // ways have to end in the future that execute() returns.
        if (!bindingHolds) return QtFuture::makeExceptionalFuture(std::make_exception_ptr(AiRequestException(u"账号已切换。"_s)));
        return QtFuture::makeReadyFuture();
    }, {});

    bindingHolds = false;
    QCOMPARE(refusal(registry.execute(u"cases_delete"_s, OrderedJson::object(), u"op"_s)), u"账号已切换。"_s);
    QVERIFY(!handlerRan);

    bindingHolds = true;
    // The call itself returns normally although the handler throws. The check is ready at once, so
    // the handler has already run by the next line.
    QFuture<OrderedJson> result = registry.execute(u"cases_delete"_s, OrderedJson::object(), u"op"_s);
    QVERIFY(handlerRan);
    // The type must survive as well: wrapped in or turned into a request error, it would look like
    // a refusal the model can answer.
    QVERIFY_THROWS_EXCEPTION(BindingChanged, result.result());
}

void ToolRegistryTest::offersActiveToolsInRegistrationOrder() {
    // knowledge_read_pages is in the set on purpose: being active is not enough for it to be
    // offered.
    QSet<QString> active{u"cases_get"_s, u"knowledge_search"_s, u"knowledge_read_pages"_s, u"charts_show"_s};
    AgentTool replacement = echoTool(u"cases_get"_s, toolObject(OrderedJson::object()));
    replacement.definition.description = u"新的说明"_s;
    // Seven tools with six names: the replacement at the end repeats cases_get.
    const ToolRegistry registry(
        {echoTool(u"knowledge_search"_s, toolObject(OrderedJson::object())), echoTool(u"cases_get"_s, toolObject(OrderedJson::object())),
         echoTool(u"knowledge_read_pages"_s, toolObject(OrderedJson::object())), echoTool(u"knowledge_read_section"_s, toolObject(OrderedJson::object())),
         echoTool(u"cases_search"_s, toolObject(OrderedJson::object())), echoTool(u"charts_show"_s, toolObject(OrderedJson::object())), replacement},
        AgentTaskPolicy::analysis, [&] { return active; }, [] { return u"系统提示"_s; }, {}, {});

    const auto names = [&] {
        QStringList out;
        // Asks the registry each time the lambda is called, so the two comparisons below see the
        // set as it is at that moment.
        for (const AgentToolDefinition& definition : registry.definitions()) out << definition.name;
        return out;
    };
    // The order is that of registration, since a QSet has none to rely on.
    QCOMPARE(names(), (QStringList{u"knowledge_search"_s, u"cases_get"_s, u"charts_show"_s}));
    // The later tool of a name took the earlier one's place.
    QCOMPARE(registry.definitions()[1].description, u"新的说明"_s);
    QCOMPARE(registry.tools().size(), qsizetype(6));
    // Lookup by name ignores the active set, which fits execute() running tools that were not
    // offered.
    QVERIFY(registry[u"knowledge_read_section"_s]);
    QVERIFY(!registry[u"ui_open_case"_s]);

    // Asked anew at every call.
    active.insert(u"cases_search"_s);
    // The new name appears between the others, at its place of registration, not at the end where
    // it was added to the set.
    QCOMPARE(names(), (QStringList{u"knowledge_search"_s, u"cases_get"_s, u"cases_search"_s, u"charts_show"_s}));
    QCOMPARE(registry.systemPrompt(), u"系统提示"_s);
    QCOMPARE(registry.policy(), AgentTaskPolicy(AgentTaskPolicy::analysis));
    // No follow-up function was given, so the registry answers with a ready future that holds no
    // value.
    QVERIFY(!registry.followUp().result().has_value());
}

void ToolRegistryTest::toolObjectWritesTheTopLevelSchema() {
    // Compared as text because the order of the keys is part of what is promised. Properties not
    // listed are ruled out without the caller asking for it.
    QCOMPARE(QString::fromStdString(json_util::compactDump(toolObject({{"question", {{"type", "string"}}}}, {"question"}))),
             uR"({"type":"object","properties":{"question":{"type":"string"}},"required":["question"],"additionalProperties":false})"_s);
    // Without required names the key is still written, as an empty list.
    QCOMPARE(QString::fromStdString(json_util::compactDump(toolObject(OrderedJson::object()))),
             uR"({"type":"object","properties":{},"required":[],"additionalProperties":false})"_s);
}

QIWU_TEST_GUILESS_MAIN(ToolRegistryTest)
#include "tool_registry_test.moc"
