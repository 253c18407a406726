#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::json_util;

class JsonUtilTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void canonicalText_data();
    void canonicalText();
    void hashIsSha256OfCanonicalText();
    void insertionOrderKeptInCompactDump();
    void deepNestingIsRefusedWhereParsed_data();
    void deepNestingIsRefusedWhereParsed();
    void readsAsTheStockParserDoes_data();
    void readsAsTheStockParserDoes();
};

void JsonUtilTest::canonicalText_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nested keys sorted") << R"({"b": 1, "a": [{"d": 2, "c": 3}]})"
                                        << R"({"a":[{"c":3,"d":2}],"b":1})";
    QTest::newRow("integral real keeps .0") << "[120.0, 120, -0.5, 1e21]" << "[120.0,120,-0.5,1e+21]";
    // Small and large reals as other runtimes print them: plain decimal down
    // to 1e-7 exclusive, exponents without padding outside.
    QTest::newRow("real forms")
        << "[0.00001, 0.000001, 1e-7, 1.5e-7, 123456789012345678901.0, 1.5e21, -0.0, 116.3683244, 0.1]"
        << "[0.00001,0.000001,1e-7,1.5e-7,123456789012345680000.0,1.5e+21,-0.0,116.3683244,0.1]";
    QTest::newRow("chinese unescaped, controls escaped")
        << QString::fromUtf8(R"({"q":"天风姤\n\"x\"\u0001"})")
        << QString::fromUtf8(R"({"q":"天风姤\n\"x\"\u0001"})");
    QTest::newRow("literals") << "[true,false,null]" << "[true,false,null]";
    // UTF-16 order puts U+FF01 (one unit, 0xFF01) after U+1F600 (0xD83D...),
    // while UTF-8 byte order would put it first.
    QTest::newRow("utf16 key order") << QString::fromUtf8("{\"！\":1,\"😀\":2}")
                                     << QString::fromUtf8("{\"😀\":2,\"！\":1}");
    QTest::newRow("ascii and other keys mixed")
        << QString::fromUtf8("{\"！\":1,\"b\":2,\"😀\":3,\"a\":{\"é\":4,\"z\":5}}")
        << QString::fromUtf8("{\"a\":{\"z\":5,\"é\":4},\"b\":2,\"😀\":3,\"！\":1}");
}

void JsonUtilTest::canonicalText() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const OrderedJson v = parseOrDiscard(input.toStdString());
    QVERIFY(!v.is_discarded());
    QCOMPARE(toQt(canonicalDump(v)), expected);
}

void JsonUtilTest::hashIsSha256OfCanonicalText() {
    const OrderedJson v = parseOrDiscard(std::string(R"({"b":1,"a":2})"));
    QCOMPARE(canonicalHash(v), sha256Hex(QByteArray(R"({"a":2,"b":1})")));
    QCOMPARE(sha256Hex(QByteArray("abc")),
             QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

void JsonUtilTest::insertionOrderKeptInCompactDump() {
    OrderedJson v = {{"z", 1}, {"a", 2}};
    v["z"] = 3;   // replaced key keeps its place
    v["m"] = 4;   // added key goes to the end
    QCOMPARE(toQt(compactDump(v)), QStringLiteral(R"({"z":3,"a":2,"m":4})"));
}

namespace {

std::string nested(int levels, const std::string& inner = "1") {
    return std::string(size_t(levels), '[') + inner + std::string(size_t(levels), ']');
}

}  // namespace

// Outside JSON nested 50,000 deep once parsed fine and then overflowed the
// stack in the first copy or encoder that met it.
void JsonUtilTest::deepNestingIsRefusedWhereParsed_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    const int none = int(ParseError::none);
    const int tooDeep = int(ParseError::tooDeep);
    QTest::newRow("at the limit") << QString::fromStdString(nested(kMaxJsonDepth)) << none;
    QTest::newRow("one level more") << QString::fromStdString(nested(kMaxJsonDepth + 1)) << tooDeep;
    QTest::newRow("50,000 levels in a member")
        << QString::fromStdString(R"({"kind":"bazi","x":)" + nested(50000) + "}") << tooDeep;
    QTest::newRow("100,000 open brackets, never closed") << QString(100000, u'{') << tooDeep;
    QTest::newRow("brackets inside strings do not count")
        << QString::fromStdString(R"({"a":")" + std::string(1000, '[') + R"(\"]"})") << none;
    QTest::newRow("malformed") << QStringLiteral("{\"a\":") << int(ParseError::malformed);
}

void JsonUtilTest::deepNestingIsRefusedWhereParsed() {
    QFETCH(QString, text);
    QFETCH(int, error);
    const ParsedJson parsed = parse(text.toStdString());
    QCOMPARE(int(parsed.error), error);
    QCOMPARE(parsed.value.is_discarded(), error != int(ParseError::none));
    QCOMPARE(parseOrDiscard(text.toStdString()).is_discarded(), error != int(ParseError::none));
    if (parsed.ok()) QVERIFY(!nestsDeeperThan(parsed.value));

    // A value that arrives decoded is measured without recursion.
    OrderedJson deep = 1;
    for (int i = 0; i < 50000; ++i) deep = OrderedJson::array({std::move(deep)});
    QVERIFY(nestsDeeperThan(deep));
    QVERIFY(!nestsDeeperThan(deep, 50000));
}

namespace {

// An object of `count` keys "k0", "k1", … whose values are their numbers;
// then `extra` members as given.
std::string wideObject(int count, const std::string& extra = {}) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return text + extra + "}";
}

}  // namespace

// Reading large objects in linear time must not change what is read: member
// order, a repeated key (first place, last value, in small and large
// objects), number kinds, nesting and refused texts stay as before.
void JsonUtilTest::readsAsTheStockParserDoes_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("scalars") << QByteArray(R"([null, true, false, -3, 18446744073709551615, 2.5, "\u4e2d", ""])");
    QTest::newRow("member order kept") << QByteArray(R"({"b": 1, "a": {"z": [], "y": {}}, "c": [1, {"d": 2}]})");
    QTest::newRow("repeated key in a small object") << QByteArray(R"({"a": 1, "b": 2, "a": {"x": [3]}, "c": 4})");
    QTest::newRow("repeated key in a wide object")
        << QByteArray::fromStdString(wideObject(100, R"(,"k3":"again","k99":[1,2],"new":1,"k0":{"k0":0})"));
    QTest::newRow("repeated key as the object grows wide")
        << QByteArray::fromStdString(wideObject(31, R"(,"k5":"five","k31":31,"k5":"last","k32":32)"));
    QTest::newRow("wide objects nested in arrays")
        << QByteArray::fromStdString("[" + wideObject(40) + "," + wideObject(40, R"(,"k1":null)") + "]");
    QTest::newRow("empty containers") << QByteArray(R"({"a": {}, "b": [], "c": [[]]})");
    QTest::newRow("trailing text") << QByteArray(R"({"a": 1} x)");
    QTest::newRow("cut short") << QByteArray(R"({"a": [1, 2)");
    QTest::newRow("a key without a value") << QByteArray(R"({"a"})");
    QTest::newRow("number overflow") << QByteArray("[1e999]");
}

void JsonUtilTest::readsAsTheStockParserDoes() {
    QFETCH(QByteArray, text);
    const OrderedJson stock = OrderedJson::parse(text.begin(), text.end(), nullptr, false);
    const ParsedJson read = parse(std::string_view(text.constData(), std::size_t(text.size())));
    QCOMPARE(read.ok(), !stock.is_discarded());
    if (stock.is_discarded()) {
        QVERIFY(read.value.is_discarded());
        return;
    }
    QCOMPARE(QString::fromStdString(read.value.dump()), QString::fromStdString(stock.dump()));
    QVERIFY(read.value == stock);
    // The kind of every number too: the dump does not tell them apart.
    std::vector<std::pair<const OrderedJson*, const OrderedJson*>> pending{{&read.value, &stock}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        QCOMPARE(int(a->type()), int(b->type()));
        if (a->is_structured()) {
            for (auto ia = a->begin(), ib = b->begin(); ia != a->end(); ++ia, ++ib) pending.push_back({&*ia, &*ib});
        }
    }
}

QIWU_TEST_GUILESS_MAIN(JsonUtilTest)
#include "json_util_test.moc"
