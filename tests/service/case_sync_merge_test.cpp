// Settling this device's version of a case against the backend's: the rule
// that picks the newer of two edits of one part, the merge by parts with
// and without a known base, the edits of this device that give way, and the
// times a change stamps.
#include "service/case_sync_merge.h"

#include "case_store_fixture.h"
#include "service/case_edit_times.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

// A side's summary and tags with the times of their last edits.
struct Side {
    QString summary;
    qint64 summaryAt = 0;
    QString tags;
    qint64 tagsAt = 0;
    bool ownSummary = false;
    QList<qint64> summaryReplaced;
};

Liuyao caseOf(const Side& side) {
    Liuyao l = sampleLiuyao();
    l.id = 7;
    l.objectId = u"abcdefghijklmno"_s;
    l.updatedAt = QDateTime::fromMSecsSinceEpoch(50);
    l.summary = side.summary;
    l.tags = side.tags.split(u',', Qt::SkipEmptyParts);
    CaseEditTimes times = CaseEditTimes::of(l);
    times.set(u"summary"_s, GroupEdit{side.summaryAt, side.summaryReplaced, side.ownSummary});
    times.set(u"tags"_s, GroupEdit{side.tagsAt, {}, false});
    return std::get<Liuyao>(withEditTimes(l, times));
}

}  // namespace

Q_DECLARE_METATYPE(Side)

class CaseSyncMergeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void laterEditWinsAndTiesGoTheSameWayEverywhere_data();
    void laterEditWinsAndTiesGoTheSameWayEverywhere();
    void partsAreSettledOneByOne_data();
    void partsAreSettledOneByOne();
    void changeStampsOnlyWhatItChanged();
    void backendTimesFallBackToAndStopAtItsUpdateTime();
    void anOwnEditStampedAfterItsWriteStaysOwn();
};

void CaseSyncMergeTest::laterEditWinsAndTiesGoTheSameWayEverywhere_data() {
    QTest::addColumn<qint64>("mineAt");
    QTest::addColumn<qint64>("theirsAt");
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("standing");
    QTest::newRow("mine later") << qint64(2000) << qint64(1999) << u"甲"_s << u"乙"_s << u"甲"_s;
    QTest::newRow("theirs later") << qint64(1999) << qint64(2000) << u"甲"_s << u"乙"_s << u"乙"_s;
    // The larger text (甲 is U+7532, 乙 U+4E59) whichever side holds it.
    QTest::newRow("same millisecond") << qint64(2000) << qint64(2000) << u"甲"_s << u"乙"_s << u"甲"_s;
    QTest::newRow("same millisecond, sides swapped") << qint64(2000) << qint64(2000) << u"乙"_s << u"甲"_s
                                                     << u"甲"_s;
}

void CaseSyncMergeTest::laterEditWinsAndTiesGoTheSameWayEverywhere() {
    QFETCH(qint64, mineAt);
    QFETCH(qint64, theirsAt);
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    QFETCH(QString, standing);
    const OrderedJson mineValues = OrderedJson::array({mine.toStdString()});
    const OrderedJson theirValues = OrderedJson::array({theirs.toStdString()});
    const EditSide side = newerEdit(mineAt, mineValues, theirsAt, theirValues);
    QCOMPARE(side == EditSide::mine ? mine : theirs, standing);
}

void CaseSyncMergeTest::partsAreSettledOneByOne_data() {
    QTest::addColumn<bool>("withBase");
    QTest::addColumn<Side>("mine");
    QTest::addColumn<Side>("theirs");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<bool>("lost");
    // The base: summary "原", tags "旧", both edited at 100.
    QTest::newRow("each side changed another part")
        << true << Side{u"本机"_s, 300, u"旧"_s, 100, true} << Side{u"原"_s, 100, u"他处"_s, 200}
        << u"本机"_s << u"他处"_s << false;
    QTest::newRow("both changed the summary, mine later")
        << true << Side{u"本机"_s, 300, u"旧"_s, 100, true} << Side{u"他处"_s, 200, u"旧"_s, 100}
        << u"本机"_s << u"旧"_s << false;
    QTest::newRow("both changed the summary, theirs later")
        << true << Side{u"本机"_s, 200, u"旧"_s, 100, true} << Side{u"他处"_s, 300, u"旧"_s, 100}
        << u"他处"_s << u"旧"_s << true;
    QTest::newRow("only theirs changed, mine later by its clock")
        << true << Side{u"原"_s, 900, u"旧"_s, 100} << Side{u"他处"_s, 300, u"旧"_s, 100}
        << u"他处"_s << u"旧"_s << false;
    QTest::newRow("no base: the later edit stands")
        << false << Side{u"本机"_s, 300, u"旧"_s, 100} << Side{u"他处"_s, 200, u"新"_s, 400}
        << u"本机"_s << u"新"_s << false;
    // This device's summary, sent earlier, was replaced by an edit made
    // elsewhere without sight of it.
    QTest::newRow("own edit replaced elsewhere")
        << false << Side{u"本机"_s, 150, u"旧"_s, 100, true} << Side{u"他处"_s, 300, u"旧"_s, 100, false, {150}}
        << u"他处"_s << u"旧"_s << true;
    QTest::newRow("own edit followed by a later one")
        << false << Side{u"本机"_s, 150, u"旧"_s, 100, true} << Side{u"他处"_s, 300, u"旧"_s, 100}
        << u"他处"_s << u"旧"_s << false;
    QTest::newRow("another device's edit replaced")
        << false << Side{u"本机"_s, 150, u"旧"_s, 100, false} << Side{u"他处"_s, 300, u"旧"_s, 100, false, {150}}
        << u"他处"_s << u"旧"_s << false;
}

void CaseSyncMergeTest::partsAreSettledOneByOne() {
    QFETCH(bool, withBase);
    QFETCH(Side, mine);
    QFETCH(Side, theirs);
    QFETCH(QString, summary);
    QFETCH(QString, tags);
    QFETCH(bool, lost);
    const Liuyao mineCase = caseOf(mine);
    const std::optional<CaseSnapshot> base =
        withBase ? std::optional<CaseSnapshot>(CaseStore::snapshotOf(caseOf(Side{u"原"_s, 100, u"旧"_s, 100})))
                 : std::nullopt;
    const SettledCase settled = settleCaseEdits(base, mineCase, caseOf(theirs));

    const Liuyao& result = std::get<Liuyao>(settled.record);
    QCOMPARE(result.summary.value_or(QString()), summary);
    QCOMPARE(result.tags.value_or(QStringList()).join(u','), tags);
    QCOMPARE(result.objectId, std::optional<QString>(u"abcdefghijklmno"_s));
    QCOMPARE(settled.lost.isEmpty(), !lost);
    if (lost) {
        QCOMPARE(settled.lost, QList<QStringList>{{u"summary"_s}});
        // Undoing brings back this device's summary and nothing else.
        QCOMPARE(settled.restorable["summary"], OrderedJson(mine.summary.toStdString()));
        QCOMPARE(settled.restorable["tags"], CaseStore::snapshotOf(result)["tags"]);
    }
    // The result carries the time of the edit that stands in each part, and
    // an edit that won over one made elsewhere names it.
    const GroupEdit summaryEdit = CaseEditTimes::of(settled.record).group(u"summary"_s);
    QCOMPARE(summaryEdit.at, summary == mine.summary ? mine.summaryAt : theirs.summaryAt);
    if (withBase && summary == mine.summary && theirs.summary != u"原"_s)
        QVERIFY(summaryEdit.replaced.contains(theirs.summaryAt));
    QCOMPARE(summaryEdit.own, summary == mine.summary && mine.ownSummary);
}

void CaseSyncMergeTest::changeStampsOnlyWhatItChanged() {
    Liuyao before = caseOf(Side{u"原"_s, 100, u"旧"_s, 120, false, {90}});
    CaseSnapshot after = CaseStore::snapshotOf(before);
    after["summary"] = "改";
    const CaseEditTimes stamped = stampEdit(before, after, 5000);
    QCOMPARE(stamped.group(u"summary"_s), (GroupEdit{5000, {90}, true}));
    QCOMPARE(stamped.group(u"tags"_s), (GroupEdit{120, {}, false}));
    // A part without a time of its own kept the record's update time.
    QCOMPARE(stamped.group(u"label"_s).at, qint64(50));

    // A new case: every part is this device's edit of now.
    const CaseEditTimes made = stampEdit(std::nullopt, after, 6000);
    for (const char* part : {"label", "summary", "tags", "date", "yaoList"})
        QCOMPARE(made.group(QString::fromLatin1(part)), (GroupEdit{6000, {}, true}));
    // "own" stays on this device.
    QVERIFY(!made.toRemote()["summary"].contains("own"));
    QVERIFY(json_util::parseOrDiscard(made.toStored().toUtf8())["summary"]["own"].get<bool>());
}

void CaseSyncMergeTest::backendTimesFallBackToAndStopAtItsUpdateTime() {
    const OrderedJson editedAt = OrderedJson::parse(R"({"summary":{"at":300,"replaced":[150]},"tags":"x"})");
    const CaseEditTimes times = CaseEditTimes::fromRemote(editedAt, u"bazi", 999);
    QCOMPARE(times.group(u"summary"_s), (GroupEdit{300, {150}, false}));
    QCOMPARE(times.group(u"tags"_s).at, qint64(999));    // unreadable
    QCOMPARE(times.group(u"gender"_s).at, qint64(999));  // missing
    QCOMPARE(CaseEditTimes::fromRemote(OrderedJson("text"), u"bazi", 5).group(u"date"_s).at, qint64(5));
    // The write that carried an edit came after it: a later time (year 9999
    // here) counts as the record's update time; what it replaced stays.
    const CaseEditTimes future = CaseEditTimes::fromRemote(
        OrderedJson::parse(R"({"summary":{"at":253402300799000,"replaced":[150]},"tags":{"at":998}})"), u"bazi", 999);
    QCOMPARE(future.group(u"summary"_s), (GroupEdit{999, {150}, false}));
    QCOMPARE(future.group(u"tags"_s).at, qint64(998));
}

// This device's summary, stamped at 1300 and carried by a write at 1000
// whose answer never came back: the backend holds it as of 1000. Found
// there again, it is still this device's own edit, known by the time every
// other device knows it by, so that it is found among the edits a newer one
// replaces.
void CaseSyncMergeTest::anOwnEditStampedAfterItsWriteStaysOwn() {
    const Liuyao mine = caseOf(Side{u"本机"_s, 1300, u"旧"_s, 100, true});
    Liuyao theirs = caseOf(Side{u"本机"_s, 1000, u"旧"_s, 100});
    theirs.updatedAt = QDateTime::fromMSecsSinceEpoch(1000);
    const SettledCase settled = settleCaseEdits(CaseStore::snapshotOf(mine), mine, theirs);
    QVERIFY(settled.lost.isEmpty());
    QCOMPARE(CaseEditTimes::of(settled.record).group(u"summary"_s), (GroupEdit{1000, {}, true}));
    // Kept as of a write, every time is no later than that write.
    const CaseEditTimes kept = CaseEditTimes::of(withEditTimesNoLaterThan(mine, 1000));
    QCOMPARE(kept.group(u"summary"_s), (GroupEdit{1000, {}, true}));
    QCOMPARE(kept.group(u"tags"_s).at, qint64(100));
}

QIWU_TEST_GUILESS_MAIN(CaseSyncMergeTest)
#include "case_sync_merge_test.moc"
