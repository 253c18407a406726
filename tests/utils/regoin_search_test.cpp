/*
 * Checks the region tree from parsing to lookup. A small JSON fixture is parsed anew in the tests
 * that search it, by a pair of names or by code, and malformed variants must be refused. The last
 * test loads the shipped tree through futures, walks every node and repeats the lookups on real
 * places. The searches over a parsed tree take its root as an argument, while getRegionLongitude
 * needs only the two names.
 */
#include "utils/regoin_search.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

// Two cities of one province share a district name; a third level below a
// district shows the search goes deeper than two levels.
const char* const kFixture = R"({"name":"root","center":{"longitude":110.0,"latitude":30.0},"districts":[
  {"name":"甲省","code":"100000","center":{"longitude":111.0,"latitude":31.0},"districts":[
    {"name":"乙市","code":"100100","center":{"longitude":112.5,"latitude":32.0},"districts":[
      {"name":"鼓楼区","code":"100101","center":{"longitude":113.25,"latitude":33.0},"districts":[]}]},
    {"name":"丙市","code":"100200","center":{"longitude":114.5,"latitude":34.0},"districts":[
      {"name":"鼓楼区","code":"100201","center":{"longitude":-115.75,"latitude":35.0},"districts":[
        {"name":"街道","code":"100201001","center":{"longitude":116.0,"latitude":36.0},"districts":[]}]}]}]}]})";

}  // namespace

class RegoinSearchTest : public QObject {
    Q_OBJECT
private slots:
    void parsesTheTree();
    void refusesMalformedNodes_data();
    void refusesMalformedNodes();
    void findByRegionAndParent_data();
    void findByRegionAndParent();
    void pathOfCode();
    void assetTree();
};

void RegoinSearchTest::parsesTheTree() {
    const District root = regoin_search::parseTree(kFixture);
    QCOMPARE(root.name, u"root"_s);
    // The fixture's root has no code, and a missing code is read as an empty string. Name, center
    // and districts are required, as refusesMalformedNodes shows.
    QVERIFY(root.code.isEmpty());
    QCOMPARE(root.districts.size(), 1);
    // Second child of 甲省. This is a reference into root, which has to outlive it.
    const District& city = root.districts[0].districts[1];
    QCOMPARE(city.name, u"丙市"_s);
    QCOMPARE(city.code, u"100200"_s);
    QCOMPARE(city.center.longitude, 114.5);
    QCOMPARE(city.districts[0].center.longitude, -115.75);
}

void RegoinSearchTest::refusesMalformedNodes_data() {
    QTest::addColumn<QByteArray>("text");
    // The valid remainder of a node, so that the rows built on it can fail only because of their
    // name.
    const QByteArray leaf = R"("center":{"longitude":1.5,"latitude":2.5},"districts":[])";
    QTest::newRow("not JSON") << QByteArray("{\"name\":");
    QTest::newRow("root no object") << QByteArray("[]");
    QTest::newRow("no name") << "{" + leaf + "}";
    QTest::newRow("name not text") << R"({"name":7,)" + leaf + "}";
    QTest::newRow("no center") << QByteArray(R"({"name":"a","districts":[]})");
    QTest::newRow("no districts") << QByteArray(R"({"name":"a","center":{"longitude":1.5,"latitude":2.5}})");
    QTest::newRow("districts not a list") << QByteArray(R"({"name":"a","center":{"longitude":1.5,"latitude":2.5},"districts":{}})");
    // Coordinates must be written with a fraction: 116 is refused here, while the fixture's 116.0
    // parses.
    QTest::newRow("integer longitude") << QByteArray(R"({"name":"a","center":{"longitude":116,"latitude":2.5},"districts":[]})");
    QTest::newRow("integer latitude") << QByteArray(R"({"name":"a","center":{"longitude":1.5,"latitude":40},"districts":[]})");
    QTest::newRow("no latitude") << QByteArray(R"({"name":"a","center":{"longitude":1.5},"districts":[]})");
    // One bad node at any depth rejects the whole tree; the child b has neither center nor
    // districts.
    QTest::newRow("bad child") << QByteArray(R"({"name":"a","center":{"longitude":1.5,"latitude":2.5},"districts":[{"name":"b"}]})");
}

void RegoinSearchTest::refusesMalformedNodes() {
    QFETCH(QByteArray, text);
    QVERIFY_THROWS_EXCEPTION(RegionTreeError, regoin_search::parseTree(text));
}

void RegoinSearchTest::findByRegionAndParent_data() {
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<double>("expected");  // NaN: none
    QTest::newRow("first city") << u"鼓楼区"_s << u"乙市"_s << 113.25;
    QTest::newRow("second city") << u"鼓楼区"_s << u"丙市"_s << -115.75;
    // 甲省 stands two levels above 鼓楼区, and only the direct parent counts.
    QTest::newRow("wrong city") << u"鼓楼区"_s << u"甲省"_s << qQNaN();
    // The first 鼓楼区, under 乙市, has no children. The search must go on past it to the second one,
    // under 丙市, to find 街道.
    QTest::newRow("third level") << u"街道"_s << u"鼓楼区"_s << 116.0;
    QTest::newRow("city under province") << u"丙市"_s << u"甲省"_s << 114.5;
    QTest::newRow("names compare exactly") << u"鼓楼"_s << u"乙市"_s << qQNaN();
}

void RegoinSearchTest::findByRegionAndParent() {
    QFETCH(QString, region);
    QFETCH(QString, parent);
    QFETCH(double, expected);
    const District root = regoin_search::parseTree(kFixture);
    const auto point = regoin_search::findCoordinatesByRegionAndParent(root, region, parent);
    // NaN never equals itself, so it serves only as the mark for "no result" and is tested with
    // qIsNaN, not compared with a longitude.
    QCOMPARE(point.has_value(), !qIsNaN(expected));
    if (point) QCOMPARE(point->longitude, expected);
}

// The picker reopens at a remembered code.
void RegoinSearchTest::pathOfCode() {
    const District root = regoin_search::parseTree(kFixture);
    // The path holds pointers to nodes inside root, so root must stay alive while the names are
    // copied out.
    auto names = [&](QStringView code) {
        QStringList out;
        for (const District* node : regoin_search::pathOfCode(root, code)) out.append(node->name);
        return out;
    };
    QCOMPARE(names(u"100000"), QStringList{u"甲省"_s});
    // The path runs from the outermost place down to the match and leaves out the root. The extra
    // parentheses keep the commas of the list from splitting the macro's arguments.
    QCOMPARE(names(u"100201"), (QStringList{u"甲省"_s, u"丙市"_s, u"鼓楼区"_s}));
    QCOMPARE(names(u"999999"), QStringList{});
    // The root's own code is empty too, yet an empty code must not match it.
    QCOMPARE(names(u""), QStringList{});
}

// The shipped tree: every place with a code and a centre in China, the
// municipalities' districts under a city named like them, and the lookups
// the birth form makes.
void RegoinSearchTest::assetTree() {
    auto future = regoin_search::loadJson();
    // result() blocks until loading has finished.
    const std::shared_ptr<const District> root = future.result();
    QCOMPARE(root.get(), regoin_search::tree().get());  // loaded once, shared
    QCOMPARE(root->districts.size(), 34);

    int nodes = 0;
    // A std::function, because the lambda has to call itself by name. A failed check inside
    // returns from the current call only.
    std::function<void(const District&)> walk = [&](const District& node) {
        for (const District& child : node.districts) {
            ++nodes;
            QVERIFY(!child.code.isEmpty());
            QVERIFY2(child.center.longitude > 73 && child.center.longitude < 136, qPrintable(child.name));
            walk(child);
        }
    };
    walk(*root);
    // Children are counted as they are visited, so the root itself is not in the total.
    QCOMPARE(nodes, 3368);

    QCOMPARE(regoin_search::pathOfCode(*root, u"110000").front()->name, u"北京市"_s);
    QCOMPARE(regoin_search::getRegionLongitude(u"东城区"_s, u"北京市"_s).result(), std::optional<double>(116.41006));
    // The district exists under another city, so a match on its name alone must give no longitude.
    QCOMPARE(regoin_search::getRegionLongitude(u"东城区"_s, u"上海市"_s).result(), std::nullopt);
    // Region and parent may bear the same name; the place is then found beneath its namesake.
    QCOMPARE(regoin_search::getRegionLongitude(u"仙桃市"_s, u"仙桃市"_s).result(), std::optional<double>(113.4));
}

QIWU_TEST_GUILESS_MAIN(RegoinSearchTest)
#include "regoin_search_test.moc"
