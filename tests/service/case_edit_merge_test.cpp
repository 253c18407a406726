// The three-way merge of case snapshots: field groups, normalisation, the
// merged and rebased results, and the same-record test.
#include "service/case_edit_merge.h"

#include "service/case_store_fixture.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Both samples get id 4, and any type other than "bazi" gives the liuyao one. Rows state only
// their differences from these snapshots.
CaseSnapshot baseOf(const QString& type) {
    Bazi b = sampleBazi();
    b.id = 4;
    Liuyao l = sampleLiuyao();
    l.id = 4;
    // 01:15 UTC is 09:15 at +08:00, which the row comparing one instant in two zones relies on.
    l.date = QDateTime(QDate(2024, 3, 1), QTime(1, 15), Qt::UTC);
    // Starts without a summary, so that the step from none to an empty text can be tested.
    l.summary.reset();
    return type == u"bazi"_s ? CaseStore::snapshotOf(b) : CaseStore::snapshotOf(l);
}

// Works on a copy and replaces whole top-level values: a tags array is exchanged, not extended. A
// null in the changes stores null under the key and does not remove it.
CaseSnapshot with(CaseSnapshot s, const QString& changes) {
    const OrderedJson c = OrderedJson::parse(changes.toStdString());
    for (auto it = c.begin(); it != c.end(); ++it) s[it.key()] = it.value();
    return s;
}

// A group is named by its first key, so a conflict over longitude appears as "date". Groups must
// not be empty, since first() needs an element.
QStringList firstKeys(const QList<CaseFieldGroup>& groups) {
    QStringList keys;
    for (const CaseFieldGroup& g : groups) keys.append(g.first());
    return keys;
}

// Checks only the keys listed, so "{}" expects nothing in particular. A failure leaves this helper
// but not its caller; the test is still marked as failed.
void expectValues(const CaseSnapshot& actual, const QString& expected) {
    const OrderedJson e = OrderedJson::parse(expected.toStdString());
    for (auto it = e.begin(); it != e.end(); ++it) {
        // Must come before the lookup: reading a missing key from a const JSON object is not
        // allowed.
        QVERIFY2(actual.contains(it.key()), it.key().c_str());
        // Comparing dumped text keeps null, 0 and an empty string apart.
        QCOMPARE(QString::fromStdString(actual[it.key()].dump()), QString::fromStdString(it.value().dump()));
    }
}

}  // namespace

class CaseEditMergeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fieldGroups();
    void merge_data();
    void merge();
    void sameRecord_data();
    void sameRecord();
};

void CaseEditMergeTest::fieldGroups() {
    // The order matters as well as the content, because conflicts are reported in group order.
    // Keys in one group are merged together: a change to region alone makes the whole date group
    // count as changed.
    QCOMPARE(CaseEditMerge::fieldGroups(baseOf(u"bazi"_s)),
             (QList<CaseFieldGroup>{{u"label"_s},
                                    {u"summary"_s},
                                    {u"tags"_s},
                                    {u"gender"_s},
                                    {u"date"_s, u"isLunar"_s, u"isSolar"_s, u"region"_s, u"longitude"_s, u"siZhu"_s}}));
    QCOMPARE(CaseEditMerge::fieldGroups(baseOf(u"liuyao"_s)),
             (QList<CaseFieldGroup>{{u"label"_s},
                                    {u"summary"_s},
                                    {u"tags"_s},
                                    {u"date"_s, u"ganZhiDate"_s},
                                    {u"yaoList"_s, u"zhuaGua"_s, u"bianGua"_s}}));
}

void CaseEditMergeTest::merge_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("baseChanges");
    QTest::addColumn<QString>("mineChanges");
    QTest::addColumn<QString>("latestChanges");
    QTest::addColumn<QStringList>("conflicts");  // first key of each group
    QTest::addColumn<QString>("merged");         // values expected in merged
    QTest::addColumn<QString>("rebased");        // values expected in rebased

    // Merged holds both edits. Rebased is the base brought up to date with the other side: tags
    // come from latest, while summary keeps its base value, so my own edit still shows as a
    // difference from it.
    QTest::newRow("disjoint edits merge")
        << u"bazi"_s << u"{}"_s << uR"({"summary":"新断语"})"_s << uR"({"tags":["新"]})"_s << QStringList()
        << uR"({"summary":"新断语","tags":["新"]})"_s << uR"({"summary":"身弱","tags":["新"]})"_s;
    // Equal edits are no conflict, and rebased takes the new label as well, so nothing is left to
    // show as mine.
    QTest::newRow("same change on both sides")
        << u"bazi"_s << u"{}"_s << uR"({"label":"李四"})"_s << uR"({"label":"李四"})"_s << QStringList()
        << uR"({"label":"李四"})"_s << uR"({"label":"李四"})"_s;
    // In a conflict merged keeps my value, 李四, and rebased keeps the base value, 张三. The other
    // side's 王五 appears in neither.
    QTest::newRow("one group changed differently")
        << u"bazi"_s << u"{}"_s << uR"({"label":"李四","summary":"我的"})"_s << uR"({"label":"王五"})"_s
        << QStringList{u"label"_s} << uR"({"label":"李四","summary":"我的"})"_s
        << uR"({"label":"张三","summary":"身弱"})"_s;
    QTest::newRow("two groups conflict in group order")
        << u"liuyao"_s << u"{}"_s << uR"({"summary":"a","label":"b"})"_s << uR"({"summary":"c","label":"d"})"_s
        << QStringList{u"label"_s, u"summary"_s} << uR"({"label":"b","summary":"a"})"_s
        << uR"({"label":"问工作","summary":null})"_s;
    // The 0 is read as no longitude, so my side has not changed the date group. The whole group
    // then comes from latest, including its null.
    QTest::newRow("longitude 0 without true solar time is none")
        << u"bazi"_s << uR"({"isSolar":false,"longitude":null})"_s << uR"({"longitude":0})"_s
        << uR"({"region":"上海"})"_s << QStringList() << uR"({"region":"上海","longitude":null})"_s << u"{}"_s;
    // Here 0 is a real change, and latest changed region in the same group, hence the conflict.
    // Merged takes my group whole: region stays 北京 and is not mixed with 上海.
    QTest::newRow("longitude 0 with true solar time is a value")
        << u"bazi"_s << uR"({"longitude":null})"_s << uR"({"longitude":0})"_s << uR"({"region":"上海"})"_s
        << QStringList{u"date"_s} << uR"({"region":"北京","longitude":0})"_s
        << uR"({"region":"北京","longitude":null})"_s;
    // My date is the base instant written in another zone and counts as unchanged, so the other
    // side's new date is taken without conflict.
    QTest::newRow("one instant at UTC and at +08:00")
        << u"liuyao"_s << u"{}"_s << uR"({"date":"2024-03-01T09:15:00.000+08:00"})"_s
        << uR"({"date":"2024-03-02T00:00:00.000Z"})"_s << QStringList() << uR"({"date":"2024-03-02T00:00:00.000Z"})"_s
        << u"{}"_s;
    // .000999 cut to milliseconds is .000, the same as the base, so my side has not touched the
    // group and the other side's ganZhiDate is accepted.
    QTest::newRow("times differing below the millisecond")
        << u"liuyao"_s << u"{}"_s << uR"({"date":"2024-03-01T01:15:00.000999Z"})"_s << uR"({"ganZhiDate":"寅-甲子"})"_s
        << QStringList() << uR"({"ganZhiDate":"寅-甲子"})"_s << u"{}"_s;
    QTest::newRow("summary from none to empty is no change")
        << u"liuyao"_s << u"{}"_s << uR"({"summary":""})"_s << uR"({"summary":"别人的"})"_s << QStringList()
        << uR"({"summary":"别人的"})"_s << u"{}"_s;
    // Unlike summary, a label has no "none" that equals an empty text. Clearing it is an edit and
    // conflicts with 王五.
    QTest::newRow("label to empty is a change")
        << u"liuyao"_s << u"{}"_s << uR"({"label":""})"_s << uR"({"label":"王五"})"_s << QStringList{u"label"_s}
        << uR"({"label":""})"_s << uR"({"label":"问工作"})"_s;
    QTest::newRow("no tags equals an empty list")
        << u"liuyao"_s << uR"({"tags":null})"_s << uR"({"tags":[]})"_s << uR"({"tags":["x"]})"_s << QStringList()
        << uR"({"tags":["x"]})"_s << u"{}"_s;
    // Only two keys of the group were edited, but all three are taken from my side, so the lines
    // and both hexagram names stay from one source.
    QTest::newRow("lines taken as one group")
        << u"liuyao"_s << u"{}"_s
        << uR"({"yaoList":["laoyang","shaoyang","shaoyang","shaoyang","shaoyang","shaoyang"],"zhuaGua":"乾"})"_s
        << uR"({"summary":"s"})"_s << QStringList()
        << uR"({"yaoList":["laoyang","shaoyang","shaoyang","shaoyang","shaoyang","shaoyang"],"zhuaGua":"乾","bianGua":"乾","summary":"s"})"_s
        << u"{}"_s;
    // My objectId and updatedAt are ignored without a conflict. A merged record carries the
    // identity and timestamps of the latest snapshot.
    QTest::newRow("keys outside the groups come from latest")
        << u"bazi"_s << u"{}"_s << uR"({"objectId":"mine","updatedAt":"2030-01-01T00:00:00.000Z"})"_s
        << uR"({"objectId":"theirs"})"_s << QStringList() << uR"({"objectId":"theirs","updatedAt":null})"_s
        << uR"({"objectId":"theirs"})"_s;
}

void CaseEditMergeTest::merge() {
    QFETCH(QString, type);
    QFETCH(QString, baseChanges);
    QFETCH(QString, mineChanges);
    QFETCH(QString, latestChanges);
    QFETCH(QStringList, conflicts);
    QFETCH(QString, merged);
    QFETCH(QString, rebased);
    const CaseSnapshot base = with(baseOf(type), baseChanges);
    // Mine and latest are both built from the same changed base, so a key a row leaves out is
    // equal on all three sides.
    const CaseEditMerge m(base, with(base, mineChanges), with(base, latestChanges));
    QCOMPARE(firstKeys(m.conflicts()), conflicts);
    expectValues(m.merged(), merged);
    expectValues(m.rebased(), rebased);
}

void CaseEditMergeTest::sameRecord_data() {
    QTest::addColumn<QString>("aChanges");
    QTest::addColumn<QString>("bChanges");
    QTest::addColumn<bool>("same");
    // A different type or id rules out a match, even though the creation times agree.
    QTest::newRow("other type") << u"{}"_s << uR"({"type":"bazi"})"_s << false;
    QTest::newRow("other id") << u"{}"_s << uR"({"id":5})"_s << false;
    QTest::newRow("backend ids differ") << uR"({"objectId":"o1"})"_s << uR"({"objectId":"o2"})"_s << false;
    // When both sides have an objectId, it decides alone, here against differing creation times.
    QTest::newRow("backend ids equal, creation differs")
        << uR"({"objectId":"o1"})"_s << uR"({"objectId":"o1","createdAt":"2000-01-01T00:00:00.000Z"})"_s << true;
    QTest::newRow("no backend ids, same creation, other fields differ")
        << u"{}"_s << uR"({"summary":"x","label":"y"})"_s << true;
    // An objectId on one side only cannot be compared, so the creation time decides.
    QTest::newRow("one backend id, creation differs")
        << uR"({"objectId":"o1"})"_s << uR"({"createdAt":"2000-01-01T00:00:00.000Z"})"_s << false;
    QTest::newRow("neither has a creation time, all else equal")
        << uR"({"createdAt":null})"_s << uR"({"createdAt":null})"_s << true;
    // Without objectId and creation time the whole content is compared, so a single differing
    // summary is enough to make these two records.
    QTest::newRow("neither has a creation time, a field differs")
        << uR"({"createdAt":null})"_s << uR"({"createdAt":null,"summary":"x"})"_s << false;
}

void CaseEditMergeTest::sameRecord() {
    QFETCH(QString, aChanges);
    QFETCH(QString, bChanges);
    QFETCH(bool, same);
    const CaseSnapshot base = baseOf(u"liuyao"_s);
    QCOMPARE(CaseEditMerge::sameRecord(with(base, aChanges), with(base, bChanges)), same);
}

QIWU_TEST_GUILESS_MAIN(CaseEditMergeTest)
#include "case_edit_merge_test.moc"
