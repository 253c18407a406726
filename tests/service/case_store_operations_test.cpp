// The case store's operations: reading by ref, creating a case from a chart,
// patches, delete, undo, and the clear with its preview.
#include "service/case_store.h"

#include "service/ai_chart.h"
#include "service/agent_case_sync.h"
#include "service/case_store_fixture.h"
#include "service/case_store_rows.h"
#include "service/data_sync_internal.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Microseconds since the epoch. baziAiChart() and the link key checked in createFromChart() spell
// the same number out as text, so a new value has to go into those places too.
constexpr qint64 kChartRecordId = 1700000000123456;  // 2023-11-14 22:13:20.123456 UTC

// Builds a bazi chart from fixed JSON and then lays the top-level keys of `extra`, itself the text
// of a JSON object, over it. The default "{}" adds nothing; createOfChartNamingCase() passes
// caseId and caseDatabase this way.
AiChart baziAiChart(const QString& extra = u"{}"_s) {
    // The chart carries a name of its own that differs from the labels the tests pass to create(),
    // which is how createFromChart() can tell that the stored name comes from the label and not
    // from the chart.
    OrderedJson chart = OrderedJson::parse(uR"({"kind":"bazi","recordId":1700000000123456,
        "time":"1990-05-17T08:30:00.000","gender":1,"name":"盘上的名字","isLunar":true,"isSolar":false,
        "pillars":["庚午","辛巳","庚辰","庚辰"]})"_s.toStdString());
    const OrderedJson more = OrderedJson::parse(extra.toStdString());
    // A key present in both replaces the whole value of the base chart; nested values are not
    // merged.
    for (auto it = more.begin(); it != more.end(); ++it) chart[it.key()] = it.value();
    return AiChart(chart);
}

// Builds a liuyao chart with a moving laoyin at position 1 and five resting shaoyang above it. The
// single odd line makes the order of the lines visible: a reversed or unreversed list puts laoyin
// at opposite ends.
AiChart liuyaoAiChart() {
    OrderedJson lines = OrderedJson::array();
    for (int position = 1; position <= 6; ++position) {
        lines.push_back({{"position", position},
                         {"type", position == 1 ? "laoyin" : "shaoyang"},
                         {"moving", position == 1}});
    }
    // The record id differs from the bazi chart's, and the long and short hexagram names differ as
    // well, so a test can see which of the two was stored. createFromChart() expects the short
    // one, originalName, in zhuaGua.
    OrderedJson chart = OrderedJson::parse(R"({"kind":"liuyao","recordId":1700000000999000,
        "time":"2024-03-01T09:15:00.000","original":"天风姤","originalName":"姤","changed":"乾为天",
        "changedName":"乾"})");
    chart["linesBottomToTop"] = lines;
    return AiChart(chart);
}

// Malformed text makes parse() throw, so a typing error in a data row ends that row as a failure
// instead of passing as a null value.
OrderedJson json(const QString& text) { return OrderedJson::parse(text.toStdString()); }

// Computes the version a caller must present, from a record the test holds, by the snapshot and
// hash functions of the store itself. For a record changed in the meantime this gives the old
// version, as the refusal tests need.
QString versionOf(const CaseModel& m) { return CaseStore::versionOf(CaseStore::snapshotOf(m)); }

// Reads the case id out of a result of the store. The typed get() throws if the value is no
// number, so a result without a usable id fails the test at that point.
qint64 idOf(const OrderedJson& result) { return result["id"].get<qint64>(); }

}  // namespace

// Every test opens its own CaseDbFixture, so the slots share no rows and do not depend on the
// order they run in. Qt Test pairs a slot with the one of the same name plus _data and runs it
// once per row; renaming one of a pair without the other breaks that link.
class CaseStoreOperationsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void getAndLoadModel();
    void createFromChart();
    void createTwiceReturnsFirstCase();
    void createOfChartNamingCase_data();
    void createOfChartNamingCase();
    void updatePatches_data();
    void updatePatches();
    void updateAndDeleteNeedStoredVersion_data();
    void updateAndDeleteNeedStoredVersion();
    void updateAlwaysWritesOutbox();
    void deleteLeavesTombstoneOnlyForSyncedCase_data();
    void deleteLeavesTombstoneOnlyForSyncedCase();
    void caseMadeAndDeletedSignedOutLeavesNoOutboxRow_data();
    void caseMadeAndDeletedSignedOutLeavesNoOutboxRow();
    void undoDeleteThenUndoTheUndo();
    void undoCreateRemovesCase();
    void damagedLiuyaoSurvivesUpdateDeleteAndUndo();
    void undoRefusals_data();
    void undoRefusals();
    void previewClear();
    void clearRemovesScope();
    void clearOfEmptyScope();
    void clearRefusalsRemoveNothing_data();
    void clearRefusalsRemoveNothing();
    void clearFailingOnLastCaseRemovesNone();
    void repeatedClearAnswersFromReceipt();
    void receiptKeepsHashOfInput_data();
    void receiptKeepsHashOfInput();
};

// Reads one stored case in both forms: get() gives the public view, loadModel() the full record.
// It then checks that a ref is refused when its database, its type or its id does not match.
void CaseStoreOperationsTest::getAndLoadModel() {
    CaseDbFixture f;
    Liuyao stored = sampleLiuyao();
    // A backend id is set so that its absence from the view means it was left out, not that there
    // was none to show.
    stored.objectId = u"rec-1"_s;
    stored = f.putDirect(stored);
    const OrderedJson view = f.store->get(f.ref(u"liuyao"_s, stored.id));
    QCOMPARE(view, CaseStore::view(CaseStore::snapshotOf(stored), f.store->databaseId()));
    QVERIFY(!view.contains("objectId"));
    // Unlike the view, the loaded model must carry everything the snapshot holds, since snapshots
    // of both are compared whole.
    QCOMPARE(CaseStore::snapshotOf(f.store->loadModel(f.ref(u"liuyao"_s, stored.id))), CaseStore::snapshotOf(stored));

    // The id and type stay valid here; the foreign database id alone must be enough for a refusal,
    // because the same number may name a different case in another database.
    OrderedJson elsewhere = f.ref(u"liuyao"_s, stored.id);
    elsewhere["databaseId"] = "0123456789abcdef0123456789abcdef";
    QIWU_EXPECT_CASE_ERROR(f.store->get(elsewhere), u"wrong_database"_s, u"案例属于其它数据库，请重新查找。"_s);
    // The id exists, but among the liuyao cases. Ids are looked up in the collection the type
    // names, and no bazi is stored.
    QIWU_EXPECT_CASE_ERROR(f.store->get(f.ref(u"bazi"_s, stored.id)), u"not_found"_s, u"该案例不存在或已删除。"_s);
    QIWU_EXPECT_CASE_ERROR(f.store->loadModel(f.ref(u"liuyao"_s, stored.id + 1)), u"not_found"_s,
                           u"该案例不存在或已删除。"_s);
}

// Creates a case from a chart of either kind and follows what is written: the record, the link row
// from chart to case, and the outbox row.
void CaseStoreOperationsTest::createFromChart() {
    CaseDbFixture f;
    // One millisecond of slack keeps the lower bound for updatedAt true even if a fraction of a
    // millisecond is lost on the way to the database.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    // The blanks around the label are deliberate: the stored name must be the trimmed text.
    const OrderedJson result = f.store->create(baziAiChart(), u"  李四 "_s, u"chat-save:1"_s);
    const Bazi stored = *bazis(*f.db).get(idOf(result));
    QCOMPARE(stored.name, std::optional<QString>(u"李四"_s));
    QVERIFY(stored.isLunar);
    // createdAt is the chart's record id cut to milliseconds: 1700000000123456 / 1000 =
    // 1700000000123, which the result prints as 22:13:20.123Z. It is the time of the cast, while
    // updatedAt is the time of the save.
    QCOMPARE(stored.createdAt, QDateTime::fromMSecsSinceEpoch(kChartRecordId / 1000));
    QVERIFY(stored.updatedAt && *stored.updatedAt >= before);
    QVERIFY(!stored.objectId);
    QCOMPARE(str(result["syncStatus"]), u"pending"_s);
    QCOMPARE(str(result["createdAt"]), u"2023-11-14T22:13:20.123Z"_s);

    // The link row's key is made of the chart's kind and record id, and its integer is the case
    // id. A later create() of the same chart needs it to find the case already made.
    const auto link = settings(*f.db).getByKey(u"ai.chart.bazi.1700000000123456"_s);
    QVERIFY(link);
    QCOMPARE(link->intValue, std::optional<qint64>(stored.id));
    QCOMPARE(f.rowCount(kOutbox), 1);

    const OrderedJson liuyao = f.store->create(liuyaoAiChart(), u"问工作"_s, u"chat-save:2"_s);
    const Liuyao cast = *liuyaos(*f.db).get(idOf(liuyao));
    QCOMPARE(cast.question, u"问工作"_s);
    QCOMPARE(cast.zhuaGua, u"姤"_s);
    // The chart lists lines from the bottom up, the record the other way round: position 1, the
    // laoyin, ends up last in yaoList.
    QCOMPARE(cast.yaoList.last(), YaoType::laoyin);

    // This chart already has a case by now, yet the blank label is refused and not answered with
    // "unchanged". The label is therefore checked before an existing case is looked for.
    QIWU_EXPECT_CASE_ERROR(f.store->create(baziAiChart(), u" \t"_s, u"chat-save:3"_s), u"invalid_patch"_s,
                           u"名称需为 1–200 个字。"_s);
}

// One chart gives one case however many operations ask for it, until that case is deleted.
// Different operation ids are used throughout, so no answer here can come from a receipt; the link
// row has to do the work.
void CaseStoreOperationsTest::createTwiceReturnsFirstCase() {
    CaseDbFixture f;
    const OrderedJson first = f.store->create(liuyaoAiChart(), u"问工作"_s, u"op-1"_s);
    // The other label makes this a different request, but the chart is the same. The answer is the
    // first case as "unchanged", with no second record and no further outbox row.
    const OrderedJson second = f.store->create(liuyaoAiChart(), u"换个问题"_s, u"op-2"_s);
    QCOMPARE(idOf(second), idOf(first));
    QCOMPARE(str(second["syncStatus"]), u"unchanged"_s);
    QCOMPARE(liuyaos(*f.db).count(), 1);
    QCOMPARE(f.rowCount(kOutbox), 1);

    // The version returned by the first create still fits, because the second one changed nothing.
    // Deleting the case leaves the chart's link without a target.
    f.store->deleteCase(str(first["version"]), u"op-3"_s, first["ref"]);
    const OrderedJson third = f.store->create(liuyaoAiChart(), u"问工作"_s, u"op-4"_s);
    QVERIFY(idOf(third) != idOf(first));
    QCOMPARE(str(third["syncStatus"]), u"pending"_s);
    // The link must move to the new case; if it still named the deleted one, the next create() of
    // this chart would make yet another case.
    QCOMPARE(settings(*f.db).getByKey(u"ai.chart.liuyao.1700000000999000"_s)->intValue,
             std::optional<qint64>(idOf(third)));
}

// Covers charts that themselves name the case they were saved as. What counts is whether the named
// database is this one and whether the case still exists in it.
void CaseStoreOperationsTest::createOfChartNamingCase_data() {
    // The inner quotes in the rows belong to the value, since it is pasted into JSON text as it
    // stands. "default" is the name the fixture opens its database under, not its databaseId.
    QTest::addColumn<QString>("caseDatabase");  // JSON value, or empty for none
    QTest::addColumn<bool>("caseExists");
    QTest::addColumn<QString>("outcome");       // "unchanged", "new" or "wrong_database"
    QTest::newRow("saved here") << u"\"default\""_s << true << u"unchanged"_s;
    QTest::newRow("saved here, case deleted since") << u"\"default\""_s << false << u"new"_s;
    QTest::newRow("saved in another database") << u"\"other\""_s << true << u"wrong_database"_s;
    // A case id without a database is refused, not taken as local: the bare number could match an
    // unrelated case here.
    QTest::newRow("no database named") << QString() << true << u"wrong_database"_s;
}

void CaseStoreOperationsTest::createOfChartNamingCase() {
    QFETCH(QString, caseDatabase);
    QFETCH(bool, caseExists);
    QFETCH(QString, outcome);
    CaseDbFixture f;
    const Bazi saved = f.putDirect(sampleBazi());
    // The offset of 50 gives an id no case holds and which the next insert will not reach by
    // counting on from the one stored case. A new case that did take the named id would then show
    // up in the last check.
    const qint64 caseId = caseExists ? saved.id : saved.id + 50;
    // The object is left open here and closed when the chart is built. For id 7 in this database
    // the finished text is {"caseId":7,"caseDatabase":"default"}; without a database it is
    // {"caseId":7}.
    QString extra = u"{\"caseId\":%1"_s.arg(caseId);
    if (!caseDatabase.isEmpty()) extra += u",\"caseDatabase\":"_s + caseDatabase;
    const AiChart chart = baziAiChart(extra + u"}"_s);
    if (outcome == u"wrong_database"_s) {
        QIWU_EXPECT_CASE_ERROR(f.store->create(chart, u"李四"_s, u"op"_s), u"wrong_database"_s,
                               u"请切回保存此案例时使用的数据库。"_s);
        // A refused create leaves no receipt, so the operation id is not used up by the failure.
        QCOMPARE(f.rowCount(kReceipts), 0);
        return;
    }
    const OrderedJson result = f.store->create(chart, u"李四"_s, u"op"_s);
    QCOMPARE(str(result["syncStatus"]), outcome == u"unchanged"_s ? u"unchanged"_s : u"pending"_s);
    if (outcome == u"unchanged"_s) {
        QCOMPARE(idOf(result), saved.id);
        // The sample's name differs from the label passed to create(), so equality with the saved
        // record proves that the label was not applied to the existing case.
        QCOMPARE(*bazis(*f.db).get(saved.id), saved);
    } else {
        QVERIFY(idOf(result) != caseId);  // a new case never takes the named id
    }
}

// Rows for patches that go through and patches that are refused share one table. An expected value
// beginning with "{" lists snapshot values after the update; anything else is the error message.
void CaseStoreOperationsTest::updatePatches_data() {
    QTest::addColumn<QString>("summaryBefore");  // JSON value
    QTest::addColumn<QString>("patch");
    QTest::addColumn<QString>("expected");  // values of the stored snapshot, or the error message
    // The same message covers a list that is too long, a tag that is too long and a value that is
    // no list, so these rows cannot tell the three reasons apart.
    const QString tooMany = u"标签需为文本列表，最多 50 项，每项不超过 100 字。"_s;
    QStringList fiftyOne;
    // The 51 entries are all different; repeated ones would be dropped and the list would fall
    // back under the limit.
    for (int i = 0; i < 51; ++i) fiftyOne << u"\"t%1\""_s.arg(i);

    // Appending joins old and new text with a newline, giving "A\nB". With no summary before, the
    // next row expects "B" alone, without a leading newline.
    QTest::newRow("append to a summary") << u"\"A\""_s << uR"({"summary":"B","summaryMode":"append"})"_s
                                         << uR"({"summary":"A\nB"})"_s;
    QTest::newRow("append without a summary") << u"null"_s << uR"({"summary":"B","summaryMode":"append"})"_s
                                              << uR"({"summary":"B"})"_s;
    QTest::newRow("clear") << u"\"A\""_s << uR"({"summaryMode":"clear"})"_s << uR"({"summary":null})"_s;
    // Without a summaryMode the given value replaces the old one, so a null summary has the same
    // effect as the mode "clear".
    QTest::newRow("summary null replaces") << u"\"A\""_s << uR"({"summary":null})"_s << uR"({"summary":null})"_s;
    QTest::newRow("append needs a summary") << u"\"A\""_s << uR"({"summaryMode":"append"})"_s
                                            << u"请提供要写入的断语。"_s;
    QTest::newRow("unknown summary mode") << u"\"A\""_s << uR"({"summary":"B","summaryMode":"prepend"})"_s
                                          << u"断语操作应为追加、替换或清空。"_s;
    // A mode that is present but null counts as an unknown mode; only leaving the key out selects
    // replacement.
    QTest::newRow("summary mode null") << u"\"A\""_s << uR"({"summary":"B","summaryMode":null})"_s
                                       << u"断语操作应为追加、替换或清空。"_s;
    // The limit is inclusive: 50000 characters are stored whole, and one more is refused rather
    // than cut.
    QTest::newRow("summary of 50000") << u"null"_s << u"{\"summary\":\"%1\"}"_s.arg(QString(50000, u'断'))
                                      << u"{\"summary\":\"%1\"}"_s.arg(QString(50000, u'断'));
    QTest::newRow("summary of 50001") << u"null"_s << u"{\"summary\":\"%1\"}"_s.arg(QString(50001, u'断'))
                                      << u"断语需为不超过 50000 字的文本。"_s;
    // Appending may not carry the notes past what the backend keeps either.
    const QString append = uR"({"summary":"B","summaryMode":"append"})"_s;
    // The joining newline counts: 49998 + 1 + 1 = 50000 just fits. The next row starts with 49999
    // and reaches 50001.
    QTest::newRow("append up to 50000") << u"\"%1\""_s.arg(QString(49998, u'断')) << append
                                        << u"{\"summary\":\"%1\\nB\"}"_s.arg(QString(49998, u'断'));
    QTest::newRow("append past 50000") << u"\"%1\""_s.arg(QString(49999, u'断')) << append
                                       << u"断语需为不超过 50000 字的文本。"_s;
    QTest::newRow("summary not text") << u"null"_s << uR"({"summary":5})"_s << u"断语需为不超过 50000 字的文本。"_s;
    // Trimming comes before the comparison for repeats, so " a" and "a" become one tag, the empty
    // one goes, and the order of first appearance stays.
    QTest::newRow("tags trimmed, empty and repeated dropped")
        << u"null"_s << uR"({"tags":[" a","a","","b "]})"_s << uR"({"tags":["a","b"]})"_s;
    // A tag never holds a separator: the backend joins a case's tags with
    // "," and the case panels end a tag at each of them.
    QTest::newRow("tags split at separators")
        << u"null"_s << uR"({"tags":["事业,财运","婚姻 子女","健康，学业","出行　求财"," 事业 ,,"]})"_s
        << uR"({"tags":["事业","财运","婚姻","子女","健康","学业","出行","求财"]})"_s;
    QStringList split51;
    // Each entry splits at its blank into two tags, so 25 entries give 50 and the final "v" makes
    // 51. The list has only 26 entries, which shows that the limit applies after splitting.
    for (int i = 0; i < 25; ++i) split51 << u"\"t%1 u%1\""_s.arg(i);
    split51 << u"\"v\""_s;
    QTest::newRow("51 tags once split") << u"null"_s << u"{\"tags\":[%1]}"_s.arg(split51.join(u',')) << tooMany;
    QTest::newRow("tags null removes them") << u"null"_s << uR"({"tags":null})"_s << uR"({"tags":null})"_s;
    QTest::newRow("51 tags") << u"null"_s << u"{\"tags\":[%1]}"_s.arg(fiftyOne.join(u',')) << tooMany;
    QTest::newRow("tag of 101") << u"null"_s << u"{\"tags\":[\"%1\"]}"_s.arg(QString(101, u'x')) << tooMany;
    QTest::newRow("tags not a list") << u"null"_s << uR"({"tags":"a,b"})"_s << tooMany;
    QTest::newRow("label trimmed") << u"null"_s << uR"({"label":"  新名字 "})"_s << uR"({"label":"新名字"})"_s;
    QTest::newRow("label not text") << u"null"_s << uR"({"label":5})"_s << u"名称不能为空。"_s;
    // Text made of blanks fails on its length after trimming, with a different message from a
    // label that is no text at all.
    QTest::newRow("label of blanks") << u"null"_s << uR"({"label":"   "})"_s << u"名称需为 1–200 个字。"_s;
    // An unknown key is refused, not skipped. Otherwise a caller who wrote "name" for "label"
    // would be told of success although nothing had changed.
    QTest::newRow("other key") << u"null"_s << uR"({"name":"x"})"_s << u"仅可修改名称、断语和标签。"_s;
    QTest::newRow("empty patch") << u"null"_s << u"{}"_s << u"仅可修改名称、断语和标签。"_s;
    QTest::newRow("patch not a map") << u"null"_s << u"[\"label\"]"_s << u"仅可修改名称、断语和标签。"_s;
}

// Stores a bazi with the row's summary, applies the patch with the right version and compares the
// outcome. As the version always fits, a refusal can only be due to the patch.
void CaseStoreOperationsTest::updatePatches() {
    QFETCH(QString, summaryBefore);
    QFETCH(QString, patch);
    QFETCH(QString, expected);
    CaseDbFixture f;
    Bazi b = sampleBazi();
    const OrderedJson before = json(summaryBefore);
    // JSON null stands for a summary that is not set, which is different from an empty text.
    b.summary = before.is_null() ? std::nullopt : std::optional<QString>(str(before));
    b = f.putDirect(b);
    const OrderedJson ref = f.ref(u"bazi"_s, b.id);
    // None of the error messages starts with a brace, so the first character is enough to choose
    // between the two kinds of row.
    if (!expected.startsWith(u'{')) {
        QIWU_EXPECT_CASE_ERROR(f.store->update(versionOf(b), u"op"_s, json(patch), ref), u"invalid_patch"_s, expected);
        // The whole record is compared, timestamps included, so a refused patch may not even touch
        // updatedAt.
        QCOMPARE(*bazis(*f.db).get(b.id), b);
        QCOMPARE(f.rowCount(kReceipts), 0);
        return;
    }
    const OrderedJson result = f.store->update(versionOf(b), u"op"_s, json(patch), ref);
    const CaseSnapshot stored = CaseStore::snapshotOf(*bazis(*f.db).get(b.id));
    const OrderedJson want = json(expected);
    // Only the keys named in the row are compared; a change to some other field would go unnoticed
    // here.
    for (auto it = want.begin(); it != want.end(); ++it) QCOMPARE(stored[it.key()], it.value());
    // The returned version is that of the record now stored, so a caller can pass it straight to
    // the next update or delete without reading the case again.
    QCOMPARE(str(result["version"]), CaseStore::versionOf(stored));
}

// Both operations must refuse a caller who has not seen the stored state, with the same codes and
// messages.
void CaseStoreOperationsTest::updateAndDeleteNeedStoredVersion_data() {
    QTest::addColumn<bool>("isDelete");
    // A placeholder is needed because the stored version is only known once the test has put its
    // record into the database.
    QTest::addColumn<QString>("version");  // "$v" stands for the stored version
    QTest::addColumn<bool>("caseExists");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    const QString stale = u"案例已发生修改，请读取最新内容后再操作。"_s;
    const QString missing = u"该案例不存在或已删除。"_s;
    for (bool isDelete : {false, true}) {
        const char* op = isDelete ? "delete" : "update";
        // An empty version is a conflict like an outdated one; it does not mean "skip the check".
        QTest::addRow("%s, empty version", op) << isDelete << QString() << true << u"conflict"_s << stale;
        QTest::addRow("%s, old version", op) << isDelete << u"0ab1"_s << true << u"conflict"_s << stale;
        QTest::addRow("%s, missing case", op) << isDelete << u"$v"_s << false << u"not_found"_s << missing;
    }
}

void CaseStoreOperationsTest::updateAndDeleteNeedStoredVersion() {
    QFETCH(bool, isDelete);
    QFETCH(QString, version);
    QFETCH(bool, caseExists);
    QFETCH(QString, code);
    QFETCH(QString, message);
    CaseDbFixture f;
    const Liuyao stored = f.putDirect(sampleLiuyao());
    const QString expected = version == u"$v"_s ? versionOf(stored) : version;
    // Only one case is stored, so the id after it is free. The version sent along is a real one,
    // which leaves the missing case as the sole reason to refuse.
    const OrderedJson ref = f.ref(u"liuyao"_s, caseExists ? stored.id : stored.id + 1);
    // The macro expands to a single do-while statement, which is why it can stand in an if and
    // else without braces.
    if (isDelete)
        QIWU_EXPECT_CASE_ERROR(f.store->deleteCase(expected, u"op"_s, ref), code, message);
    else
        QIWU_EXPECT_CASE_ERROR(f.store->update(expected, u"op"_s, json(uR"({"label":"x"})"_s), ref), code, message);
    QCOMPARE(liuyaos(*f.db).count(), 1);
    QCOMPARE(f.rowCount(kReceipts), 0);
}

// The label sent is the question the sample already has, so the snapshot and its version stay as
// they were. The update must still be reported as pending and queued: an outbox row depends on the
// operation, not on a difference in content.
void CaseStoreOperationsTest::updateAlwaysWritesOutbox() {
    CaseDbFixture f;
    const Liuyao stored = f.putDirect(sampleLiuyao());
    const OrderedJson result =
        f.store->update(versionOf(stored), u"op"_s, json(uR"({"label":"问工作"})"_s), f.ref(u"liuyao"_s, stored.id));
    QCOMPARE(str(result["syncStatus"]), u"pending"_s);
    QCOMPARE(str(result["version"]), versionOf(stored));
    QCOMPARE(f.rowCount(kOutbox), 1);
}

// The two kinds of row answer to different conditions: a tombstone needs a backend id, an outbox
// row needs either a backend id or a signed-in account.
void CaseStoreOperationsTest::deleteLeavesTombstoneOnlyForSyncedCase_data() {
    QTest::addColumn<QString>("objectId");
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("outbox");
    // Signed out, nothing would ever send or settle its row.
    QTest::newRow("never reached a backend, signed out") << QString() << u"local"_s << 0;
    QTest::newRow("never reached a backend, signed in") << QString() << u"userA"_s << 1;
    // Being signed out does not matter once a backend holds a copy: the deletion still has to
    // reach it, so both rows are written.
    QTest::newRow("synced") << u"rec-9"_s << u"local"_s << 1;
}

void CaseStoreOperationsTest::deleteLeavesTombstoneOnlyForSyncedCase() {
    QFETCH(QString, objectId);
    QFETCH(QString, account);
    QFETCH(int, outbox);
    CaseDbFixture f;
    Liuyao l = sampleLiuyao();
    // The field stays unset for an empty column, as an optional holding an empty string would not
    // be the same as no backend id.
    if (!objectId.isEmpty()) l.objectId = objectId;
    l = f.putDirect(l);
    // The store for the row's account works on the same database, so a ref built from the
    // fixture's own store is valid for it.
    const OrderedJson result = f.makeStore(account)->deleteCase(versionOf(l), u"op"_s, f.ref(u"liuyao"_s, l.id));
    QCOMPARE(result["deleted"], OrderedJson(true));
    // With no row left to send, the deletion already counts as "synced".
    QCOMPARE(str(result["syncStatus"]), outbox ? u"pending"_s : u"synced"_s);
    QVERIFY(!liuyaos(*f.db).get(l.id));
    QCOMPARE(f.rowCount(kReceipts), 1);
    QCOMPARE(f.rowCount(kOutbox), outbox);
    // The tombstone's key is built from type and backend id, not from the local id, and its value
    // is the account that deleted the case.
    QCOMPARE(f.rowCount(kTombstones), objectId.isEmpty() ? 0 : 1);
    if (!objectId.isEmpty())
        QCOMPARE(settings(*f.db).getByKey(kTombstones + u"liuyao.rec-9"_s)->stringValue,
                 std::optional<QString>(u"local"_s));
}

void CaseStoreOperationsTest::caseMadeAndDeletedSignedOutLeavesNoOutboxRow_data() {
    QTest::addColumn<QString>("held");
    // The counts follow from the operations: create, edit and delete make 3, and the edit by userA
    // makes 4. For 0 the deletion must write no row of its own and also remove the two that create
    // and edit had left.
    QTest::addColumn<int>("outbox");
    QTest::newRow("on no account's records") << u"nothing"_s << 0;
    // Its push may have made the record, or be making it: the rows stay.
    QTest::newRow("a backend id chosen by the last account's push") << u"mapped"_s << 3;
    // Its upload may have made the record, the answer lost: the same.
    QTest::newRow("a backend id reserved by the last account's upload") << u"reserved"_s << 3;
    QTest::newRow("a change of an account waits") << u"account"_s << 4;
}

// Made, edited and deleted while signed out: a case that never reached a
// backend leaves no row behind (its receipts say so), and an undo of the
// deletion brings it back as a change to send. One that some account's push
// holds or may have sent keeps its rows for that push.
void CaseStoreOperationsTest::caseMadeAndDeletedSignedOutLeavesNoOutboxRow() {
    QFETCH(QString, held);
    QFETCH(int, outbox);
    CaseDbFixture f;
    const OrderedJson created = f.store->create(liuyaoAiChart(), u"问工作"_s, u"made"_s);
    const OrderedJson ref = f.ref(u"liuyao"_s, idOf(created));
    const OrderedJson edited = f.store->update(str(created["version"]), u"edited"_s, json(uR"({"label":"改过"})"_s), ref);
    if (held == u"mapped"_s || held == u"reserved"_s) {
        // The two keys mark different stages for the same account and case: one the mapping to a
        // backend id, the other the reservation for an upload.
        const QString sentKey = held == u"mapped"_s
                                    ? agent_case_sync::remoteKey(u"userA"_s, u"liuyao", idOf(created))
                                    : data_sync::uploadKey(u"userA"_s, u"liuyao"_s, idOf(created));
        // These rows are written by hand to stand for what a push of userA would have left behind;
        // no backend takes part in the test.
        f.db->writeTxn([&] {
            settings(*f.db).put(Setting{.key = u"sync.owner"_s, .stringValue = u"userA"_s});
            settings(*f.db).put(Setting{.key = sentKey, .stringValue = u"abcdefghijklmno"_s});
        });
    } else if (held == u"account"_s) {
        // The edit starts from the version the local edit returned, and its outbox row belongs to
        // userA, so the signed-out store must not drop it.
        f.makeStore(u"userA"_s)->update(str(edited["version"]), u"edited-a"_s, json(uR"({"label":"再改"})"_s), ref);
    }
    // Read afresh from the database, because in the "account" row the case has moved past the
    // version in `edited`.
    const QString version = CaseStore::versionOf(CaseStore::snapshotOf(*liuyaos(*f.db).get(idOf(created))));
    const OrderedJson deleted = f.store->deleteCase(version, u"deleted"_s, ref);
    QCOMPARE(f.rowCount(kOutbox), outbox);
    // What follows holds only where the outbox was emptied; the other rows end with their count.
    if (outbox) return;
    QCOMPARE(str(deleted["syncStatus"]), u"synced"_s);
    // The create was pending when it ran. Since its outbox row is gone, asking for the stored
    // result of that operation must no longer say that something waits to be sent.
    QCOMPARE(str((*f.store->operationResult(u"made"_s))["syncStatus"]), u"synced"_s);

    const OrderedJson undone = f.store->undo(u"undone"_s, u"deleted"_s);
    QCOMPARE(str(undone["syncStatus"]), u"pending"_s);
    // The undo restores the case as it was when deleted, including the edit, not as it was first
    // created.
    QCOMPARE(liuyaos(*f.db).get(idOf(created))->question, u"改过"_s);
    QCOMPARE(f.rowCount(kOutbox), 1);
}

// An undo is an operation with a receipt of its own and can itself be undone: delete, restore,
// delete again.
void CaseStoreOperationsTest::undoDeleteThenUndoTheUndo() {
    CaseDbFixture f;
    Bazi b = sampleBazi();
    b.objectId = u"rec-3"_s;
    // A date far in the past makes it certain that the later updatedAt comes from the undo and was
    // not restored with the record.
    b.updatedAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).toLocalTime();
    b = f.putDirect(b);
    f.store->deleteCase(versionOf(b), u"del"_s, f.ref(u"bazi"_s, b.id));

    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    const OrderedJson undone = f.store->undo(u"undo-1"_s, u"del"_s);
    const Bazi back = *bazis(*f.db).get(b.id);
    QCOMPARE(back.objectId, b.objectId);
    QVERIFY(*back.updatedAt >= before);
    // The versions match although updatedAt has changed, so the version covers content and not the
    // time of the write. Without that, restoring a case would look like a new edit.
    QCOMPARE(versionOf(back), versionOf(b));
    QCOMPARE(str(undone["syncStatus"]), u"pending"_s);
    QCOMPARE(str(undone["undoneOperationId"]), u"del"_s);
    QVERIFY(!undone.contains("deleted"));

    const OrderedJson again = f.store->undo(u"undo-2"_s, u"undo-1"_s);
    QVERIFY(!bazis(*f.db).get(b.id));
    QCOMPARE(again["deleted"], OrderedJson(true));
    QCOMPARE(f.rowCount(kTombstones), 1);  // the synced case left twice, under one key
    // One row each for the deletion, the undo and the undo of the undo. They are not merged, even
    // though the case ends up as deleted as it was after the first.
    QCOMPARE(f.rowCount(kOutbox), 3);
}

// Undoing a creation is a deletion: the result carries the deleted flag and the id of the case
// that was made.
void CaseStoreOperationsTest::undoCreateRemovesCase() {
    CaseDbFixture f;
    const OrderedJson created = f.store->create(liuyaoAiChart(), u"问工作"_s, u"create"_s);
    const OrderedJson undone = f.store->undo(u"undo"_s, u"create"_s);
    QCOMPARE(liuyaos(*f.db).count(), 0);
    QCOMPARE(undone["deleted"], OrderedJson(true));
    QCOMPARE(idOf(undone), idOf(created));
}

// A stored case with a line name the collection does not know could not be
// edited, and deleting it lost it for good: its snapshot did not read back.
void CaseStoreOperationsTest::damagedLiuyaoSurvivesUpdateDeleteAndUndo() {
    CaseDbFixture f;
    // Only the second name is unknown; the five valid ones around it would reveal a repair that
    // drops, replaces or shifts entries.
    const QStringList stored{u"shaoyang"_s, u"laoyang?"_s, u"shaoyin"_s, u"shaoyin"_s, u"laoyin"_s, u"shaoyang"_s};
    Liuyao damaged = sampleLiuyao();
    damaged.setStoredYaoNames(stored);
    damaged = f.putDirect(damaged);
    // Confirms that the bad name survived the write and the read back. If the collection had
    // corrected it, the rest of the test would prove nothing.
    QVERIFY(damaged.damage());
    const OrderedJson ref = f.ref(u"liuyao"_s, damaged.id);

    const OrderedJson updated = f.store->update(versionOf(damaged), u"edit"_s, json(uR"({"label":"改过"})"_s), ref);
    Liuyao afterUpdate = *liuyaos(*f.db).get(damaged.id);
    QCOMPARE(afterUpdate.question, u"改过"_s);
    // Editing the label must leave the stored names exactly as they were, the unknown one
    // included.
    QCOMPARE(afterUpdate.storedYaoNames(), stored);

    f.store->deleteCase(str(updated["version"]), u"del"_s, ref);
    QVERIFY(!liuyaos(*f.db).get(damaged.id));
    f.store->undo(u"undo-del"_s, u"del"_s);
    const Liuyao restored = *liuyaos(*f.db).get(damaged.id);
    QCOMPARE(restored.storedYaoNames(), stored);
    // The restored case has the version the edit produced, which is what allows the edit itself to
    // be undone next.
    QCOMPARE(versionOf(restored), str(updated["version"]));

    // Two operations have run since the edit, but the case is back at the version the edit left,
    // so this is no conflict. undoRefusals() shows the opposite, where a later edit stays in
    // place.
    f.store->undo(u"undo-edit"_s, u"edit"_s);
    const Liuyao original = *liuyaos(*f.db).get(damaged.id);
    QCOMPARE(versionOf(original), versionOf(damaged));
    QCOMPARE(original.storedYaoNames(), stored);
}

// The targets are ids of operations the test runs beforehand, except "nothing" and the empty one,
// which match none.
void CaseStoreOperationsTest::undoRefusals_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("case edited after the update")
        << u"update"_s << u"local"_s << u"conflict"_s << u"案例已发生后续修改，请先查看最新内容。"_s;
    QTest::newRow("a clear as a whole") << u"clear"_s << u"local"_s << u"invalid_operation"_s << u"该操作不能撤销。"_s;
    QTest::newRow("never ran") << u"nothing"_s << u"local"_s << u"not_found"_s << u"找不到可撤销的操作。"_s;
    // This update has also been edited over since, as in the first row, yet the expected code is
    // wrong_account: the account is checked before the state of the case.
    QTest::newRow("another account's operation")
        << u"update"_s << u"user-2"_s << u"wrong_account"_s << u"此操作属于其它账号，无法撤销。"_s;
    QTest::newRow("empty target id") << QString() << u"local"_s << u"invalid_operation"_s << u"操作标识无效。"_s;
}

void CaseStoreOperationsTest::undoRefusals() {
    QFETCH(QString, target);
    QFETCH(QString, account);
    QFETCH(QString, code);
    QFETCH(QString, message);
    CaseDbFixture f;
    const Liuyao l = f.putDirect(sampleLiuyao());
    const OrderedJson ref = f.ref(u"liuyao"_s, l.id);
    const OrderedJson updated = f.store->update(versionOf(l), u"update"_s, json(uR"({"label":"一"})"_s), ref);
    // The second edit moves the case past the version that "update" left, which is what makes
    // undoing "update" a conflict.
    f.store->update(str(updated["version"]), u"edit-again"_s, json(uR"({"label":"二"})"_s), ref);
    // No bazi is stored, so this clear removes nothing; it is run to leave a receipt that the
    // "clear" row can name.
    f.store->clear(u"clear"_s, f.store->previewClear(u"bazi"_s));
    const qint64 receipts = f.rowCount(kReceipts);

    QIWU_EXPECT_CASE_ERROR(f.makeStore(account)->undo(u"undo"_s, target), code, message);
    QCOMPARE(f.rowCount(kReceipts), receipts);
    QCOMPARE(liuyaos(*f.db).get(l.id)->question, u"二"_s);
}

// A preview gives the counts a user confirms and a version by which clear() can notice that the
// cases have changed since.
void CaseStoreOperationsTest::previewClear() {
    CaseDbFixture f;
    QIWU_EXPECT_CASE_ERROR(f.store->previewClear(u"qimen"_s), u"invalid_type"_s, u"请选择六爻或八字案例。"_s);
    const OrderedJson empty = f.store->previewClear(u"all"_s);
    // Pins the version of an empty scope as a fixed text, so a change to how the list of versions
    // is hashed is noticed even with no case stored.
    QCOMPARE(empty, json(u"{\"databaseId\":\"%1\",\"scope\":\"all\",\"version\":"
                         "\"4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945\","
                         "\"total\":0,\"counts\":{\"liuyao\":0,\"bazi\":0}}"_s.arg(f.store->databaseId())));

    const Liuyao l = f.putDirect(sampleLiuyao());
    const Bazi b = f.putDirect(sampleBazi());
    const OrderedJson bazi = f.store->previewClear(u"bazi"_s);
    // The stored liuyao is counted as 0 because it lies outside the scope; the counts describe
    // what would be removed, not what exists.
    QCOMPARE(bazi["counts"], json(uR"({"liuyao":0,"bazi":1})"_s));
    QCOMPARE(bazi["total"], OrderedJson(1));
    // The version is the hash of the list of case versions, with liuyao before bazi. The order is
    // part of the hash, so swapping the two would make the check fail.
    OrderedJson versions = OrderedJson::array({versionOf(l).toStdString(), versionOf(b).toStdString()});
    QCOMPARE(str(f.store->previewClear(u"all"_s)["version"]), CaseStore::hash(versions));
}

// Clears one type out of two, with one liuyao known to a backend and one that is purely local, and
// checks what remains and what can be restored.
void CaseStoreOperationsTest::clearRemovesScope() {
    CaseDbFixture f;
    Liuyao synced = sampleLiuyao();
    synced.objectId = u"rec-1"_s;
    synced = f.putDirect(synced);
    const Liuyao local = f.putDirect(sampleLiuyao());
    const Bazi kept = f.putDirect(sampleBazi());

    const OrderedJson result = f.store->clear(u"clear-1"_s, f.store->previewClear(u"liuyao"_s));
    QCOMPARE(liuyaos(*f.db).count(), 0);
    QCOMPARE(*bazis(*f.db).get(kept.id), kept);
    QCOMPARE(result["deletedCount"], OrderedJson(2));
    QCOMPARE(str(result["syncStatus"]), u"pending"_s);
    QCOMPARE(result["undoable"], OrderedJson(false));
    QCOMPARE(result["counts"], json(uR"({"liuyao":2,"bazi":0})"_s));
    QCOMPARE(f.rowCount(kOutbox), 2);  // one per removed case, none for the clear itself
    // Of the two removed cases only the one with a backend id leaves a tombstone.
    QCOMPARE(f.rowCount(kTombstones), 1);
    // Two receipts for the removed cases and one for the clear itself: 2 + 1 = 3.
    QCOMPARE(f.rowCount(kReceipts), 3);

    // Each removed case can come back on its own.
    const QString itemId = CaseStore::hash(OrderedJson("clear-1")) + u":liuyao:"_s + QString::number(local.id);
    // The id of a single removal is made of the hash of the clear's operation id, the type and the
    // case id, so a caller can build it without having been told.
    QVERIFY(f.store->operationResult(itemId));
    f.store->undo(u"undo-item"_s, itemId);
    QCOMPARE(liuyaos(*f.db).count(), 1);
    // The case returns under its old id, so refs to it held elsewhere work again.
    QVERIFY(liuyaos(*f.db).get(local.id));
}

// A case outside the scope is present, so "unchanged" cannot come from the database being empty.
// The clear still leaves a receipt, and a repeat can be answered from it.
void CaseStoreOperationsTest::clearOfEmptyScope() {
    CaseDbFixture f;
    f.putDirect(sampleLiuyao());
    const OrderedJson result = f.store->clear(u"clear"_s, f.store->previewClear(u"bazi"_s));
    QCOMPARE(str(result["syncStatus"]), u"unchanged"_s);
    QCOMPARE(result["deletedCount"], OrderedJson(0));
    QCOMPARE(f.rowCount(kReceipts), 1);
    QCOMPARE(f.rowCount(kOutbox), 0);
}

void CaseStoreOperationsTest::clearRefusalsRemoveNothing_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("case added after the preview")
        << u"added"_s << u"conflict"_s << u"案例已发生变化，请重新确认清空范围和数量。"_s;
    QTest::newRow("case edited after the preview")
        << u"edited"_s << u"conflict"_s << u"案例已发生变化，请重新确认清空范围和数量。"_s;
    QTest::newRow("preview of another database")
        << u"otherDatabase"_s << u"wrong_database"_s << u"案例数据库已切换，请重新确认。"_s;
    // A scope that is unknown and one that is missing get the same refusal; neither falls back to
    // "all".
    QTest::newRow("scope that is no case type") << u"qimen"_s << u"invalid_type"_s << u"请选择六爻或八字案例。"_s;
    QTest::newRow("scope missing") << u"noScope"_s << u"invalid_type"_s << u"请选择六爻或八字案例。"_s;
}

void CaseStoreOperationsTest::clearRefusalsRemoveNothing() {
    QFETCH(QString, situation);
    QFETCH(QString, code);
    QFETCH(QString, message);
    CaseDbFixture f;
    Liuyao l = f.putDirect(sampleLiuyao());
    // Taken before the change below, so the preview describes a state that is no longer the stored
    // one.
    OrderedJson preview = f.store->previewClear(u"all"_s);
    if (situation == u"added"_s) {
        f.putDirect(sampleBazi());
    } else if (situation == u"edited"_s) {
        // The number of cases stays the same after an edit; only the version in the preview can
        // reveal this change.
        l.summary = u"改了"_s;
        f.putDirect(l);
    } else if (situation == u"otherDatabase"_s) {
        preview["databaseId"] = "0123456789abcdef0123456789abcdef";
    } else if (situation == u"qimen"_s) {
        preview["scope"] = "qimen";
    } else {
        preview.erase("scope");
    }
    // Counted after the setup, since the "added" row has one more case than the preview knew of.
    const qint64 cases = f.caseCount();
    QIWU_EXPECT_CASE_ERROR(f.store->clear(u"clear"_s, preview), code, message);
    QCOMPARE(f.caseCount(), cases);
    QCOMPARE(f.rowCount(kReceipts), 0);
}

// A failure halfway through must undo the removals already made. The store's check for being
// current is used to throw at a chosen moment.
void CaseStoreOperationsTest::clearFailingOnLastCaseRemovesNone() {
    CaseDbFixture f;
    f.putDirect(sampleLiuyao());
    f.putDirect(sampleBazi());
    // Made with the fixture's own store, so that its checks do not add to the count below.
    const OrderedJson preview = f.store->previewClear(u"all"_s);
    // 1 database id, 2 in the transaction, 3-4 first case, 5-6 second case.
    int calls = 0;
    auto store = f.makeStore(u"local"_s, [&] {
        // The sixth call is the second one for the last case, by which time the first case has
        // been dealt with inside the transaction. The number depends on how often clear() runs the
        // check: with fewer than six calls nothing would be thrown and the test would fail; with
        // more, the failure would strike at an earlier step than intended.
        if (++calls == 6) throw std::runtime_error("database switched");
    });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, store->clear(u"clear"_s, preview));
    QCOMPARE(f.caseCount(), 2);
    // Receipts and outbox rows belong to the same transaction as the removals, so they must be
    // gone as well; a receipt left behind would answer a repeat as if the clear had succeeded.
    QCOMPARE(f.rowCount(kReceipts), 0);
    QCOMPARE(f.rowCount(kOutbox), 0);
}

// A repeat under the same operation id returns the first answer and does no work, even if cases
// have come in since.
void CaseStoreOperationsTest::repeatedClearAnswersFromReceipt() {
    CaseDbFixture f;
    f.putDirect(sampleLiuyao());
    const OrderedJson first = f.store->clear(u"clear"_s, f.store->previewClear(u"all"_s));
    f.putDirect(sampleBazi());
    // This preview has another version than the first, because a bazi was added. It still counts
    // as the same request, since the input kept for a clear holds the action and scope only.
    const OrderedJson again = f.store->clear(u"clear"_s, f.store->previewClear(u"all"_s));
    QCOMPARE(again, first);
    QCOMPARE(bazis(*f.db).count(), 1);
    // Another scope is another input, so the same id is refused here instead of being answered
    // from the receipt.
    QIWU_EXPECT_CASE_ERROR(f.store->clear(u"clear"_s, f.store->previewClear(u"liuyao"_s)), u"operation_conflict"_s,
                           u"同一操作不能更换参数，请重新发起。"_s);
}

// A receipt answers a repeat only for the same input, so the input map of
// each operation must be exactly the one a repeat builds again: its keys, the
// trimmed label, "editingBase" only when given, "expectedVersion" even when null.
void CaseStoreOperationsTest::receiptKeepsHashOfInput_data() {
    QTest::addColumn<QString>("operation");
    // The placeholder $v stands inside quotes because a bare version replaces it; the others are
    // replaced by complete JSON values and stand without quotes.
    QTest::addColumn<QString>("input");  // $ref, $v, $chart, $model, $base as set up below
    QTest::newRow("create") << u"create"_s << uR"({"action":"create","chart":$chart,"label":"问工作"})"_s;
    QTest::newRow("update") << u"update"_s
                            << uR"({"action":"update","ref":$ref,"expectedVersion":"$v","patch":{"label":"一"}})"_s;
    QTest::newRow("delete") << u"delete"_s << uR"({"action":"delete","ref":$ref,"expectedVersion":"$v"})"_s;
    QTest::newRow("undo") << u"undo"_s << uR"({"action":"undo","targetOperationId":"del"})"_s;
    // The preview's version is left out of the input, which is why
    // repeatedClearAnswersFromReceipt() gets its answer despite a new preview.
    QTest::newRow("clear") << u"clear"_s << uR"({"action":"clear","scope":"liuyao"})"_s;
    QTest::newRow("one case of a clear") << u"clearItem"_s
                                         << uR"({"action":"clearItem","parentOperationId":"op"})"_s;
    QTest::newRow("save of a new record") << u"saveNew"_s
                                          << uR"({"action":"saveModel","model":$model,"expectedVersion":null})"_s;
    QTest::newRow("save of an edited record")
        << u"saveEdit"_s << uR"({"action":"saveModel","model":$model,"editingBase":$base,"expectedVersion":"$v"})"_s;
}

// Runs one operation, rebuilds its input map from the row's template and compares the hash of that
// with the one in the receipt. A mismatch says that the maps differ, not in which key.
void CaseStoreOperationsTest::receiptKeepsHashOfInput() {
    QFETCH(QString, operation);
    QFETCH(QString, input);
    CaseDbFixture f;
    const Liuyao l = f.putDirect(sampleLiuyao());
    const OrderedJson ref = f.ref(u"liuyao"_s, l.id);
    const QString v = versionOf(l);
    // For "saveEdit" the model is the stored case with its id; otherwise it starts from a sample
    // that was never stored, so that "saveNew" saves a new record.
    Liuyao mine = operation == u"saveEdit"_s ? l : sampleLiuyao();
    mine.summary = u"新断语"_s;
    QString receiptId = u"op"_s;

    if (operation == u"create"_s) {
        // The label has blanks around it while the template has none: the hash must be taken over
        // the trimmed label, or a repeat with other blanks would be a conflict.
        f.store->create(liuyaoAiChart(), u" 问工作  "_s, u"op"_s);
    } else if (operation == u"update"_s) {
        f.store->update(v, u"op"_s, json(uR"({"label":"一"})"_s), ref);
    } else if (operation == u"delete"_s) {
        f.store->deleteCase(v, u"op"_s, ref);
    } else if (operation == u"undo"_s) {
        // The undo needs a deletion to work on. That one runs under "del", so the receipt examined
        // below is the undo's own.
        f.store->deleteCase(v, u"del"_s, ref);
        f.store->undo(u"op"_s, u"del"_s);
    } else if (operation == u"clear"_s || operation == u"clearItem"_s) {
        f.store->clear(u"op"_s, f.store->previewClear(u"liuyao"_s));
        if (operation == u"clearItem"_s)
            receiptId = CaseStore::hash(OrderedJson("op")) + u":liuyao:"_s + QString::number(l.id);
    } else if (operation == u"saveNew"_s) {
        f.store->saveModel(mine, std::nullopt, std::nullopt, u"op"_s);
    } else {
        f.store->saveModel(mine, CaseStore::snapshotOf(l), v, u"op"_s);
    }

    // Templates without a given placeholder pass through its replacement unchanged, so one chain
    // serves all operations.
    input.replace(u"$ref"_s, QString::fromStdString(ref.dump()))
        .replace(u"$v"_s, v)
        .replace(u"$chart"_s, QString::fromStdString(liuyaoAiChart().chart().dump()))
        .replace(u"$model"_s, QString::fromStdString(CaseStore::snapshotOf(mine).dump()))
        .replace(u"$base"_s, QString::fromStdString(CaseStore::snapshotOf(l).dump()));
    const auto row = settings(*f.db).getByKey(case_store_rows::receiptKey(receiptId));
    QVERIFY(row && row->stringValue);
    // The input passes through the parser first, so the blanks and line layout of the template
    // text do not enter the hash.
    QCOMPARE(str(OrderedJson::parse(row->stringValue->toStdString())["inputHash"]), CaseStore::hash(json(input)));
}

QIWU_TEST_GUILESS_MAIN(CaseStoreOperationsTest)
#include "case_store_operations_test.moc"
