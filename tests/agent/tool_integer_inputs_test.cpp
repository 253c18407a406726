// Integer inputs of the assistant's tools: JSON keeps integers up to 2^64 - 1,
// which a plain 64-bit read turns negative. Every integer parameter of every
// tool refuses such values and values outside its bounds, before the handler
// runs and again in the handler's own reading.
#include <QtTest>
#include <functional>
#include <limits>

#include "support/test_registry.h"

#include "agent/domain_tool_table.h"
#include "agent/tool_values.h"
#include "domain_tools_fixture.h"
#include "support/book_shelf.h"
#include "support/knowledge_fixture.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// 2^63, one more than a qint64 can hold. Read as a signed 64-bit number it turns into the smallest
// negative one.
constexpr std::uint64_t kJustAboveInt64 = 9223372036854775808ULL;
// 2^64 - 1, which the same reading turns into -1, a value that could pass for an ordinary small
// number.
constexpr std::uint64_t kLargestUnsigned = 18446744073709551615ULL;

// Where an integer sits in a tool's input: property names from the top,
// with "[]" for the items of an array.
struct IntegerSlot {
    // The path {"ids", "[]"} names an item of the top-level array "ids"; {"ref", "id"} names a
    // property of a nested object.
    std::vector<std::string> path;
    // The schema of the integer itself, from which the test takes its enum and bounds.
    OrderedJson schema;
};

// A union such as ["integer","null"] counts as its first name, so an integer listed second would
// not be collected. A schema without a type gives an empty string.
std::string firstType(const OrderedJson& schema) {
    const OrderedJson& type = json_util::valueAt(schema, "type");
    if (type.is_array() && !type.empty()) return type.front().get<std::string>();
    return type.is_string() ? type.get<std::string>() : std::string();
}

// A value the schema accepts, as small as it allows.
OrderedJson validValueOf(const OrderedJson& schema) {
    // The enum goes before the type, because a value made up from the type alone would usually not
    // be in the list.
    const OrderedJson& allowed = json_util::valueAt(schema, "enum");
    if (allowed.is_array() && !allowed.empty()) return allowed.front();
    const std::string type = firstType(schema);
    if (type == "string") {
        const OrderedJson& minLength = json_util::valueAt(schema, "minLength");
        // At least one character even where the schema would allow none; a minLength of 2 gives
        // "aa".
        return std::string(minLength.is_number() ? std::max(1, minLength.get<int>()) : 1, 'a');
    }
    if (type == "integer" || type == "number") {
        const OrderedJson& minimum = json_util::valueAt(schema, "minimum");
        return minimum.is_number() ? minimum : OrderedJson(1);
    }
    if (type == "boolean") return false;
    if (type == "array") {
        OrderedJson items = OrderedJson::array();
        const OrderedJson& count = json_util::valueAt(schema, "minItems");
        // Without minItems the array stays empty; inputWith adds an item when a slot lies inside
        // it.
        for (int i = 0; i < (count.is_number() ? count.get<int>() : 0); ++i)
            items.push_back(validValueOf(schema.at("items")));
        return items;
    }
    if (type == "object") {
        OrderedJson object = OrderedJson::object();
        // Optional properties are left out, which keeps the input small and leaves the bad value
        // as the one reason for a refusal.
        for (const OrderedJson& name : json_util::valueAt(schema, "required")) {
            const std::string key = name.get<std::string>();
            object[key] = validValueOf(schema.at("properties").at(key));
        }
        return object;
    }
    return nullptr;
}

// Walks the schema depth first and records each integer with the way to it. The path is a by-value
// copy, so steps added for one branch don't leak into its siblings.
void collectIntegers(const OrderedJson& schema, std::vector<std::string> path, std::vector<IntegerSlot>& integerSlots) {
    const std::string type = firstType(schema);
    if (type == "integer") integerSlots.push_back({path, schema});
    if (type == "array" && json_util::valueAt(schema, "items").is_object()) {
        path.push_back("[]");
        collectIntegers(schema.at("items"), path, integerSlots);
    }
    if (type == "object") {
        for (const auto& [name, property] : json_util::valueAt(schema, "properties").items()) {
            std::vector<std::string> next = path;
            next.push_back(name);
            collectIntegers(property, next, integerSlots);
        }
    }
}

// A valid input of the tool with `bad` placed at the slot; the properties
// on the way are made valid first.
OrderedJson inputWith(const OrderedJson& parameters, const IntegerSlot& slot, const OrderedJson& bad) {
    OrderedJson input = validValueOf(parameters);
    // Two pointers move down together, one through the input and one through the schema. A
    // container gets its new entry before the pointer steps into it, so no pointer is left on an
    // element that moved.
    OrderedJson* at = &input;
    const OrderedJson* schema = &parameters;
    for (std::size_t i = 0; i < slot.path.size(); ++i) {
        const bool last = i + 1 == slot.path.size();
        if (slot.path[i] == "[]") {
            // The bad item first, so that it is the first one checked.
            if (at->empty()) at->push_back(nullptr);
            schema = &schema->at("items");
            if (last) (*at)[0] = bad;
            at = &(*at)[0];
            continue;
        }
        schema = &schema->at("properties").at(slot.path[i]);
        if (last) {
            (*at)[slot.path[i]] = bad;
        } else {
            // A required property is already there from validValueOf and is kept; an optional one
            // on the way has to be added before the walk can enter it.
            if (!at->contains(slot.path[i])) (*at)[slot.path[i]] = validValueOf(*schema);
            at = &(*at)[slot.path[i]];
        }
    }
    return input;
}

QString pathTextOf(const IntegerSlot& slot) {
    QString text = u"参数"_s;
    for (const std::string& step : slot.path) {
        // Array steps are dropped because the validator reports an item under the path of its
        // list: {"ids", "[]"} gives 参数.ids.
        if (step != "[]") text += u'.' + QString::fromStdString(step);
    }
    return text;
}

// Turns each outcome into text, so that one comparison covers them all. The bracketed prefixes
// can't equal a refusal sentence, and a failing test then shows whether the call hung, was
// accepted or failed otherwise.
QString refusalOf(QFuture<OrderedJson> future) {
    if (!waitFor(future)) return u"(still running)"_s;
    try {
        // Rethrows an exception stored in the future, which leads to the catch branches below.
        future.waitForFinished();
        return u"(accepted) "_s + QString::fromStdString(future.result().dump());
    } catch (const AiRequestException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return u"(other) "_s + QString::fromUtf8(e.what());
    }
}

}  // namespace

class ToolIntegerInputsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void checkedReader_data();
    void checkedReader();
    void everyIntegerOfEveryToolRefusesHugeAndOutOfBoundValues();
    void memoryListRefusesAnOffsetBeyondInt64();

private:
    std::unique_ptr<DomainToolsFixture> m;
    std::unique_ptr<BookShelf> m_shelf;
};

void ToolIntegerInputsTest::init() {
    m = std::make_unique<DomainToolsFixture>();
    std::shared_ptr<const KnowledgeIndex> index = knowledge::indexOf(knowledge::searchCorpus());
    // The index is built once per test and handed over as a ready future, so the knowledge tools
    // have nothing to load or wait for.
    m->knowledgeTools = std::make_shared<const KnowledgeTools>([index] { return QtFuture::makeReadyFuture(index); });
    // The shelf lies under the fixture's root, so the fixture has to exist first.
    m_shelf = std::make_unique<BookShelf>(m->env.root() + u"/shelf"_s);
    m->bookTools = m_shelf->tools();
}

void ToolIntegerInputsTest::cleanup() {
    // The fixture goes first because it holds the book tools that came from the shelf. Implicit
    // destruction would take the shelf first, as it is declared last.
    m.reset();
    m_shelf.reset();
}

void ToolIntegerInputsTest::checkedReader_data() {
    QTest::addColumn<QString>("input");  // JSON object with "n" (or without)
    QTest::addColumn<qint64>("minimum");
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<QString>("expected");  // the value read, "none", or the refusal
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const QString range = u"参数.n 超出有效范围。"_s;
    QTest::newRow("absent") << u"{}"_s << kMin << kMax << u"none"_s;
    // An explicit null reads the same as a missing key, so neither is refused.
    QTest::newRow("null") << u"{\"n\":null}"_s << kMin << kMax << u"none"_s;
    QTest::newRow("largest qint64") << u"{\"n\":9223372036854775807}"_s << kMin << kMax << u"9223372036854775807"_s;
    QTest::newRow("smallest qint64") << u"{\"n\":-9223372036854775808}"_s << kMin << kMax
                                     << u"-9223372036854775808"_s;
    // The bounds are the widest a qint64 allows, so this row fails on the size of the number
    // alone, not on a tool's limit.
    QTest::newRow("2^63") << u"{\"n\":9223372036854775808}"_s << kMin << kMax << range;
    QTest::newRow("2^64 - 1") << u"{\"n\":18446744073709551615}"_s << qint64(0) << kMax << range;
    QTest::newRow("below the minimum") << u"{\"n\":-1}"_s << qint64(0) << kMax << range;
    QTest::newRow("at the minimum") << u"{\"n\":0}"_s << qint64(0) << kMax << u"0"_s;
    QTest::newRow("at the maximum") << u"{\"n\":30}"_s << qint64(1) << qint64(30) << u"30"_s;
    QTest::newRow("above the maximum") << u"{\"n\":31}"_s << qint64(1) << qint64(30) << range;
    // The parser stores 3.0 as a real, and the reader goes by the stored type, so a whole value is
    // still refused, for its format and not its range.
    QTest::newRow("a whole real") << u"{\"n\":3.0}"_s << kMin << kMax << u"参数.n 的格式不正确。"_s;
    QTest::newRow("a real") << u"{\"n\":2.5}"_s << kMin << kMax << u"参数.n 的格式不正确。"_s;
    QTest::newRow("a text") << u"{\"n\":\"2\"}"_s << kMin << kMax << u"参数.n 的格式不正确。"_s;
}

void ToolIntegerInputsTest::checkedReader() {
    QFETCH(QString, input);
    QFETCH(qint64, minimum);
    QFETCH(qint64, maximum);
    QFETCH(QString, expected);
    QString read;
    try {
        // The input is parsed from text, so the numbers get the stored types that real JSON gives
        // them: signed, unsigned or real.
        const std::optional<qint64> n =
            tool_values::integerInput(OrderedJson::parse(input.toStdString()), "n", {minimum, maximum});
        read = n ? QString::number(*n) : u"none"_s;
    } catch (const AiRequestException& e) {
        read = e.message();
    }
    QCOMPARE(read, expected);
}

// All 39 tools, hidden ones included; each integer parameter, nested ones and
// array items too, gets 2^63, 2^64 - 1, and one past each of its bounds.
void ToolIntegerInputsTest::everyIntegerOfEveryToolRefusesHugeAndOutOfBoundValues() {
    AgentRunState state = m->newState(u"你好"_s);
    OrderedJson all = OrderedJson::array();
    // Tools come in groups named in the task's state; naming them all before the build brings
    // every group's tools into the registry.
    for (const QString& g : domain_tool::groupNames()) all.push_back(g.toStdString());
    state.json()["toolGroups"] = all;
    const auto registry = m->build(state);
    // An exact count: whoever adds or removes a tool has to come by here and look at its integers.
    QCOMPARE(registry->tools().size(), 39);

    // Counted because the loops below would pass without checking anything if collectIntegers
    // found no slots.
    int checkedSlots = 0;
    for (const AgentTool& tool : registry->tools()) {
        std::vector<IntegerSlot> integerSlots;
        collectIntegers(tool.definition.parameters, {}, integerSlots);
        for (const IntegerSlot& slot : integerSlots) {
            ++checkedSlots;
            const bool enumerated = json_util::valueAt(slot.schema, "enum").is_array();
            const QString where = pathTextOf(slot);
            // An enum is reported in its own words, so a huge value for an enumerated integer is
            // refused as not in the list instead of out of range.
            const QString expected = where + (enumerated ? u" 不在支持的范围内。"_s : u" 超出有效范围。"_s);
            // Both huge values go to each slot. With a minimum of 1 and a maximum of 30, 0 and 31
            // join them; a slot without bounds gets just these two.
            std::vector<OrderedJson> bad{OrderedJson(kJustAboveInt64), OrderedJson(kLargestUnsigned)};
            if (const OrderedJson& minimum = json_util::valueAt(slot.schema, "minimum"); minimum.is_number())
                bad.emplace_back(minimum.get<qint64>() - 1);
            if (const OrderedJson& maximum = json_util::valueAt(slot.schema, "maximum"); maximum.is_number())
                bad.emplace_back(maximum.get<qint64>() + 1);
            for (const OrderedJson& value : bad) {
                const OrderedJson input = inputWith(tool.definition.parameters, slot, value);
                // The way through the registry, where the schema check comes before the handler.
                const QString refused = refusalOf(registry->execute(tool.definition.name, input, u"op"_s));
                if (refused != expected) {
                    // The comparison below shows just the two sentences, so the input that caused
                    // the mismatch is logged first.
                    qWarning().noquote() << tool.definition.name << QString::fromStdString(input.dump());
                }
                QCOMPARE(refused, expected);
            }
        }
    }
    // Every tool with a count, an offset, a page, a revision, a case id or
    // a birth date field is among them.
    QCOMPARE(checkedSlots, 30);
}

// The handler itself reads the offset checked, also when no validation ran
// before it, so a value past qint64 never becomes a negative index.
void ToolIntegerInputsTest::memoryListRefusesAnOffsetBeyondInt64() {
    AgentRunState state = m->newState(u"我都有什么喜好"_s);
    for (const std::uint64_t offset : {kJustAboveInt64, kLargestUnsigned}) {
        // Through the fixture's call the refusal arrives as an ordinary answer with "ok" false and
        // the sentence under "error".
        QCOMPARE(m->call(state, "memory_list", {{"offset", offset}}),
                 (OrderedJson{{"ok", false}, {"error", "参数.offset 超出有效范围。"}}));
        // The list is kept in a local because the iterator found below points into it.
        const QList<AgentTool> tools = m->memoryTools->tools();
        const auto list = std::find_if(tools.begin(), tools.end(),
                                       [](const AgentTool& t) { return t.definition.name == u"memory_list"_s; });
        QVERIFY(list != tools.end());
        // Calling the handler directly leaves the schema check out, so the same sentence must come
        // from its own reading.
        QCOMPARE(refusalOf(list->handler(OrderedJson{{"offset", offset}}, u"op"_s)), u"参数.offset 超出有效范围。"_s);
    }
    // The largest qint64 is a legal offset. Adding anything to it would overflow, yet the answer
    // has to be a plain empty page without nextOffset.
    QCOMPARE(m->call(state, "memory_list", {{"offset", std::numeric_limits<qint64>::max()}}),
             (OrderedJson{{"ok", true}, {"revision", 0}, {"total", 0}, {"memories", OrderedJson::array()}}));
}

QIWU_TEST_MAIN(ToolIntegerInputsTest)
#include "tool_integer_inputs_test.moc"
