// Saving edited records through the case store: receipts, outbox rows,
// replay of an operation id, conflict detection, all-or-nothing writes,
// change notification and watching one case.
#include "service/case_store.h"

#include "service/case_edit_merge.h"
#include "service/case_edit_times.h"
#include "service/case_store_fixture.h"
#include "service/case_store_rows.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs saves, and a few updates and deletions, against a real database and then reads the case,
// settings and outbox rows directly to see what was written. A save compares three states: the
// snapshot the editor opened, the edited model and the case as stored now. From these it merges,
// refuses or reports a conflict. A successful operation leaves a receipt under a digest of its
// operation id, and an outbox row under the same digest if the case changed. That shared digest is
// how the tests find both rows again. Refused and failed operations are checked for leaving
// neither.
OrderedJson rowJson(ObjectDatabase& db, const QString& key) {
    const auto row = settings(db).getByKey(key);
    if (!row || !row->stringValue) return nullptr;
    return OrderedJson::parse(row->stringValue->toStdString());
}

// Keeps the map's own order, so the row layouts below are compared key by key in sequence.
QStringList keysOf(const OrderedJson& map) {
    QStringList keys;
    for (auto it = map.begin(); it != map.end(); ++it) keys.append(QString::fromStdString(it.key()));
    return keys;
}

// Used as a lower bound for times stamped during a test. Going back one millisecond keeps the
// bound below a stamp made within the same millisecond.
QDateTime msAgo(qint64 ms) { return QDateTime::currentDateTime().addMSecs(-ms); }

}  // namespace

// The tests build their own CaseDbFixture, so counts start from an empty database. putDirect
// places a case without going through a save, and so leaves no receipt or outbox row to disturb
// those counts.
class CaseStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void saveNewRecord();
    void saveNewRecordWithoutCreationTime();
    void replayReturnsStoredResult();
    void replayWithOtherInputOrAccountFails_data();
    void replayWithOtherInputOrAccountFails();
    void operationIdLength_data();
    void operationIdLength();
    void saveRefusals_data();
    void saveRefusals();
    void saveMergesDisjointEdits();
    void saveOfSameGroupOnBothSidesConflicts();
    void saveWithNothingToChangeWritesReceiptOnly();
    void saveKeepsLabelBlanks();
    void anEditLeavesTheTagsItDidNotTouchAsTheyAre_data();
    void anEditLeavesTheTagsItDidNotTouchAsTheyAre();
    void saveKeepsCaseWithinBackendBounds_data();
    void saveKeepsCaseWithinBackendBounds();
    void failureInsideTransactionLeavesNothing_data();
    void failureInsideTransactionLeavesNothing();
    void onChangedHearsCommitsAndItsFailureIsIgnored();
    void watchModelFollowsOneCase();
};

// Follows one new case through everything a save writes: the case itself, the returned result, the
// receipt and the outbox row.
void CaseStoreTest::saveNewRecord() {
    CaseDbFixture f;
    Bazi b = sampleBazi();
    b.objectId = u"carried"_s;  // a backend id of the model is never taken over
    b.id = 42;                  // nor an id that names no stored case
    const QDateTime before = msAgo(1);
    // With neither a base snapshot nor an expected version, and with an id that matches no stored
    // case, the model is saved as a new case.
    const OrderedJson result = f.store->saveModel(b, std::nullopt, std::nullopt, u"editor:1"_s);

    const qint64 id = result["id"].get<qint64>();
    QVERIFY(id != 42);
    const Bazi stored = *bazis(*f.db).get(id);
    // The creation time given by the model is kept, while updatedAt is stamped by the save.
    QCOMPARE(stored.createdAt, b.createdAt);
    QVERIFY(!stored.objectId);
    QVERIFY(stored.updatedAt && *stored.updatedAt >= before);
    QCOMPARE(str(result["syncStatus"]), u"pending"_s);
    QCOMPARE(result["localCommitted"], OrderedJson(true));
    QCOMPARE(str(result["operationId"]), u"editor:1"_s);
    QStringList viewKeys = keysOf(CaseStore::view(CaseStore::snapshotOf(stored), f.store->databaseId()));
    // The result is the case's view with three keys appended, so a caller can use it wherever a
    // view is expected. The order of keys is part of the check.
    QCOMPARE(keysOf(result), viewKeys << u"operationId"_s << u"localCommitted"_s << u"syncStatus"_s);

    // Receipt and outbox row use the same digest behind different key prefixes, which lets either
    // be found from the operation id alone.
    const QString digest = case_store_rows::operationDigest(u"editor:1"_s);
    const OrderedJson receipt = rowJson(*f.db, kReceipts + digest);
    QCOMPARE(keysOf(receipt), (QStringList{u"operationId"_s, u"inputHash"_s, u"accountScope"_s, u"before"_s,
                                           u"after"_s, u"result"_s}));
    // A null before marks a creation. An edit stores the snapshot it replaced in its place.
    QVERIFY(receipt["before"].is_null());
    QCOMPARE(receipt["after"], CaseStore::snapshotOf(stored));
    // The receipt holds the complete result, because a replay is answered from it and not by
    // saving again.
    QCOMPARE(receipt["result"], result);
    QCOMPARE(str(receipt["accountScope"]), u"local"_s);

    const OrderedJson outbox = rowJson(*f.db, kOutbox + digest);
    QCOMPARE(keysOf(outbox), (QStringList{u"operationId"_s, u"type"_s, u"id"_s, u"before"_s, u"after"_s,
                                          u"status"_s, u"accountScope"_s, u"createdAt"_s}));
    QCOMPARE(str(outbox["type"]), u"bazi"_s);
    QCOMPARE(outbox["id"], OrderedJson(id));
    QVERIFY(outbox["before"].is_null());
    QCOMPARE(str(outbox["status"]), u"pending"_s);
    // The trailing Z shows that the time is written in UTC, so it does not depend on the device's
    // time zone.
    QVERIFY(str(outbox["createdAt"]).endsWith(u'Z'));
    QCOMPARE(f.rowCount(kTombstones), 0);
}

void CaseStoreTest::saveNewRecordWithoutCreationTime() {
    CaseDbFixture f;
    Bazi b = sampleBazi();
    // A default QDateTime is invalid. The save must fill in the current time, as a snapshot
    // without a creation time could not be read back for every type.
    b.createdAt = QDateTime();
    const QDateTime before = msAgo(1);
    const OrderedJson result = f.store->saveModel(b, std::nullopt, std::nullopt, u"editor:2"_s);
    QVERIFY(bazis(*f.db).get(result["id"].get<qint64>())->createdAt >= before);
}

// Repeating an operation with the same id and the same input must return the first result and
// write nothing more, so a caller may retry safely after losing an answer.
void CaseStoreTest::replayReturnsStoredResult() {
    int notified = 0;
    CaseDbFixture f;
    // The callback is handed to this store and not to the fixture's own, so both saves have to go
    // through it for the count to mean anything.
    auto store = f.makeStore(u"local"_s, {}, [&](const OrderedJson&) { ++notified; });
    const OrderedJson first = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op"_s);
    const OrderedJson again = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op"_s);
    QCOMPARE(again, first);
    QCOMPARE(liuyaos(*f.db).count(), 1);
    QCOMPARE(f.rowCount(kOutbox), 1);
    QCOMPARE(notified, 1);  // a retry answered before the transaction tells nobody

    // The push rewrites the stored status; a replay reports what it wrote.
    const QString key = kReceipts + case_store_rows::operationDigest(u"op"_s);
    OrderedJson receipt = rowJson(*f.db, key);
    // Changes just the status inside the stored result and leaves the input hash and account
    // alone, so the next save still counts as a replay.
    receipt["result"]["syncStatus"] = "synced";
    f.db->writeTxn([&] {
        Setting row{.key = key, .stringValue = QString::fromStdString(receipt.dump())};
        settings(*f.db).put(row);
    });
    // Returning synced shows that the answer is read from the receipt row at the time of the call.
    // Neither a remembered result nor a fresh save could produce it.
    QCOMPARE(str(store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op"_s)["syncStatus"]), u"synced"_s);
    QCOMPARE(str((*store->operationResult(u"op"_s))["syncStatus"]), u"synced"_s);
}

// The second row uses the sample's own question, so the input is unchanged and the account alone
// causes the refusal.
void CaseStoreTest::replayWithOtherInputOrAccountFails_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("question");
    QTest::newRow("other input") << u"local"_s << u"问别的"_s;
    QTest::newRow("other account") << u"user-2"_s << u"问工作"_s;
}

void CaseStoreTest::replayWithOtherInputOrAccountFails() {
    QFETCH(QString, account);
    QFETCH(QString, question);
    CaseDbFixture f;
    f.store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op"_s);
    Liuyao other = sampleLiuyao();
    other.question = question;
    // The receipt records both the input hash and the account scope. Reusing the id with a
    // difference in either is an error, not a replay and not a second save.
    QIWU_EXPECT_CASE_ERROR(f.makeStore(account)->saveModel(other, std::nullopt, std::nullopt, u"op"_s),
                           u"operation_conflict"_s, u"同一操作不能更换参数，请重新发起。"_s);
    QCOMPARE(liuyaos(*f.db).count(), 1);
    QCOMPARE(f.rowCount(kReceipts), 1);
    QCOMPARE(f.rowCount(kOutbox), 1);
    // Looking up a result takes no input, so the owning account still finds it. Another account
    // gets nothing, rather than someone else's result.
    QCOMPARE(f.makeStore(account)->operationResult(u"op"_s).has_value(), account == u"local"_s);
}

void CaseStoreTest::operationIdLength_data() {
    QTest::addColumn<QString>("operationId");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("200 characters") << QString(200, u'x') << true;
    QTest::newRow("201 characters") << QString(201, u'x') << false;
    QTest::newRow("empty") << QString() << false;
}

// The same limits of 1 to 200 characters apply when saving and when asking for a stored result.
void CaseStoreTest::operationIdLength() {
    QFETCH(QString, operationId);
    QFETCH(bool, accepted);
    CaseDbFixture f;
    if (accepted) {
        f.store->saveModel(sampleBazi(), std::nullopt, std::nullopt, operationId);
        QCOMPARE(f.caseCount(), 1);
        return;
    }
    QIWU_EXPECT_CASE_ERROR(f.store->saveModel(sampleBazi(), std::nullopt, std::nullopt, operationId),
                           u"invalid_operation"_s, u"操作标识无效。"_s);
    QIWU_EXPECT_CASE_ERROR(f.store->operationResult(operationId), u"invalid_operation"_s, u"操作标识无效。"_s);
    QCOMPARE(f.caseCount(), 0);
    // The id row is there although the calls were refused, so it was made before the operation id
    // was judged. No receipt may stand beside it.
    QCOMPARE(f.rowCount(u"agent."_s), 1);  // only the database instance id
}

// A row names a situation that the test builds by hand from one stored case. The codes tell a
// caller whether to reopen the case, give it up or correct a field.
void CaseStoreTest::saveRefusals_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no base, model names a stored case")
        << u"noBaseExisting"_s << u"conflict"_s << u"保存已有案例需要打开时的版本，请重新打开案例。"_s;
    QTest::newRow("no base, expected version is stale")
        << u"noBaseStale"_s << u"conflict"_s << u"案例已发生修改，请读取最新内容后再保存。"_s;
    QTest::newRow("no base, expected version of a missing case")
        << u"noBaseMissing"_s << u"conflict"_s << u"案例已发生修改，请读取最新内容后再保存。"_s;
    QTest::newRow("base whose case was deleted") << u"baseDeleted"_s << u"not_found"_s << u"这条案例已被删除。"_s;
    QTest::newRow("base of another backend record")
        << u"baseReplaced"_s << u"conflict"_s << u"案例已更换，请重新打开。"_s;
    QTest::newRow("expected version is not the base's")
        << u"baseVersionMismatch"_s << u"conflict"_s << u"案例已更换，请重新打开。"_s;
    QTest::newRow("bazi without a name") << u"noName"_s << u"invalid_patch"_s << u"名称需为 1–200 个字。"_s;
}

void CaseStoreTest::saveRefusals() {
    QFETCH(QString, situation);
    QFETCH(QString, code);
    QFETCH(QString, message);
    CaseDbFixture f;
    Bazi stored = sampleBazi();
    // The stored case has a backend id, so that a base belonging to another backend record can be
    // told apart from it.
    stored.objectId = u"rec-1"_s;
    stored = f.putDirect(stored);
    const CaseSnapshot base = CaseStore::snapshotOf(stored);
    const QString version = CaseStore::versionOf(base);
    Bazi mine = stored;
    mine.summary = u"改了"_s;

    std::optional<CaseSnapshot> editingBase;
    std::optional<QString> expected;
    // Nothing to set up: the model carries the id of a stored case but no version, and saving it
    // would overwrite content the editor may not have seen.
    if (situation == u"noBaseExisting"_s) {
    } else if (situation == u"noBaseStale"_s) {
        // Versions are 64-digit digests, so this short text cannot match one.
        expected = u"0000"_s;
    } else if (situation == u"noBaseMissing"_s) {
        // An unknown id without an expected version is saved as a new case, see saveNewRecord.
        // Stating a version claims that the case exists, so here it is a conflict.
        mine.id = stored.id + 1;
        expected = version;
    } else if (situation == u"baseDeleted"_s) {
        // Removes the case below the store, as if it had vanished while the editor was open.
        f.db->writeTxn([&] { bazis(*f.db).remove(stored.id); });
        editingBase = base;
        expected = version;
    } else if (situation == u"baseReplaced"_s) {
        CaseSnapshot otherRecord = base;
        otherRecord["objectId"] = "rec-0";
        editingBase = otherRecord;
        // Equal to the stored case's version, since objectId does not count towards it. The
        // replacement can be noticed only by comparing the backend ids.
        expected = CaseStore::versionOf(otherRecord);
    } else if (situation == u"baseVersionMismatch"_s) {
        editingBase = base;
        // The base matches the stored case, but the version does not belong to that base, so the
        // two arguments contradict each other.
        expected = u"0000"_s;
    } else if (situation == u"noName"_s) {
        // Base and version are unset, just as in the noBaseExisting situation, yet the label is
        // what gets reported: it is checked before the conflict.
        mine.name.reset();
    }
    const qint64 receiptsBefore = f.rowCount(kReceipts);
    QIWU_EXPECT_CASE_ERROR(f.store->saveModel(mine, editingBase, expected, u"editor:9"_s), code, message);
    QCOMPARE(f.rowCount(kReceipts), receiptsBefore);
    QCOMPARE(f.rowCount(kOutbox), 0);
    // For the deleted case there is no stored row to read, so the comparison is left out.
    if (situation != u"baseDeleted"_s) QCOMPARE(*bazis(*f.db).get(stored.id), stored);
}

// The case changed in storage after the editor opened it, but in another field group. Both edits
// must survive instead of one overwriting the other.
void CaseStoreTest::saveMergesDisjointEdits() {
    CaseDbFixture f;
    const Liuyao opened = f.putDirect(sampleLiuyao());
    const CaseSnapshot base = CaseStore::snapshotOf(opened);
    Liuyao elsewhere = opened;  // another device changed the tags meanwhile
    elsewhere.tags = QStringList{u"远端"_s};
    // The copy has the id of the opened case, so this replaces the stored row and makes it differ
    // from the editor's base.
    f.putDirect(elsewhere);

    Liuyao mine = opened;
    mine.summary = u"应期在秋"_s;
    // The expected version is that of the base the editor opened, not that of the case now stored.
    // The difference between the two is what calls for a merge.
    const OrderedJson result = f.store->saveModel(mine, base, CaseStore::versionOf(base), u"editor:3"_s);
    const Liuyao saved = *liuyaos(*f.db).get(opened.id);
    QCOMPARE(saved.summary, std::optional<QString>(u"应期在秋"_s));
    QCOMPARE(saved.tags, std::optional<QStringList>(QStringList{u"远端"_s}));
    QCOMPARE(saved.createdAt, opened.createdAt);
    QCOMPARE(result["id"], OrderedJson(opened.id));
    // The outbox records the case as it stood just before this write, with the other device's
    // tags, and not the older base of the editor.
    QCOMPARE(rowJson(*f.db, kOutbox + case_store_rows::operationDigest(u"editor:3"_s))["before"],
             CaseStore::snapshotOf(elsewhere));
}

// When both sides changed the same group, the store does not pick a winner. It throws an exception
// that carries the merge, so the caller can offer the choice.
void CaseStoreTest::saveOfSameGroupOnBothSidesConflicts() {
    CaseDbFixture f;
    const Bazi opened = f.putDirect(sampleBazi());
    const CaseSnapshot base = CaseStore::snapshotOf(opened);
    Bazi elsewhere = opened;
    elsewhere.summary = u"远端断语"_s;
    f.putDirect(elsewhere);
    Bazi mine = opened;
    mine.summary = u"我的断语"_s;
    // Only this side changed the tags, so they must not appear in the list of conflicts.
    mine.tags = QStringList{u"新"_s};

    // A plain try block is used because the exception's contents are examined, which the macro for
    // expected errors does not offer.
    try {
        f.store->saveModel(mine, base, CaseStore::versionOf(base), u"editor:4"_s);
        QFAIL("expected CaseEditConflict");
    } catch (const CaseEditConflict& e) {
        QCOMPARE(e.code(), u"conflict"_s);
        QCOMPARE(e.message(), u"同一项内容已被修改，请选择要保存的版本。"_s);
        QCOMPARE(e.merge().conflicts(), QList<CaseFieldGroup>{{u"summary"_s}});
        // merged already holds this side's text for the disputed group, while rebased holds
        // neither of the two competing texts.
        QCOMPARE(str(e.merge().merged()["summary"]), u"我的断语"_s);
        QCOMPARE(str(e.merge().rebased()["summary"]), u"身弱"_s);
    }
    // The other edit is still stored unchanged: a conflict writes nothing, not even the tags that
    // could have been merged.
    QCOMPARE(*bazis(*f.db).get(opened.id), elsewhere);
    QCOMPARE(f.rowCount(kReceipts), 0);
}

// A save that changes nothing still leaves a receipt, so that a retry gets the same answer, but it
// gives the push nothing to send.
void CaseStoreTest::saveWithNothingToChangeWritesReceiptOnly() {
    CaseDbFixture f;
    Liuyao stored = sampleLiuyao();
    // A fixed time in the past makes an unwanted new stamp visible in the comparison below.
    stored.updatedAt = QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC).toLocalTime();
    stored = f.putDirect(stored);
    const CaseSnapshot base = CaseStore::snapshotOf(stored);
    Liuyao mine = stored;
    mine.summary = u""_s;  // none to empty is no change
    const OrderedJson result = f.store->saveModel(mine, base, CaseStore::versionOf(base), u"editor:5"_s);
    QCOMPARE(str(result["syncStatus"]), u"unchanged"_s);
    QCOMPARE(f.rowCount(kReceipts), 1);
    QCOMPARE(f.rowCount(kOutbox), 0);
    QCOMPARE(liuyaos(*f.db).get(stored.id)->updatedAt, stored.updatedAt);
    const OrderedJson receipt = rowJson(*f.db, kReceipts + case_store_rows::operationDigest(u"editor:5"_s));
    QCOMPARE(receipt["before"], base);
    // before and after are the same snapshot, which is how the receipt shows that the case was
    // left as it was.
    QCOMPARE(receipt["after"], base);
}

// Blanks around a label are stored as typed, although validateLabel ignores them when it measures
// the length.
void CaseStoreTest::saveKeepsLabelBlanks() {
    CaseDbFixture f;
    Liuyao l = sampleLiuyao();
    l.question = u"  问财  "_s;
    const OrderedJson result = f.store->saveModel(l, std::nullopt, std::nullopt, u"editor:6"_s);
    QCOMPARE(liuyaos(*f.db).get(result["id"].get<qint64>())->question, u"  问财  "_s);
}

// Tags another client wrote with an empty one among them ("a,,b", which a
// bazi case reads as a, "" and b), or a case stored before tags had their
// one rule: an edit of another part leaves them exactly as they are, and
// unstamped, so that a tag edit made meanwhile on another device is not
// outweighed by a change nobody made. Tags an edit does write follow the rule.
void CaseStoreTest::anEditLeavesTheTagsItDidNotTouchAsTheyAre_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("road");          // "patch": the assistant's update; "editor": a case page's save
    QTest::addColumn<QStringList>("newTags");   // empty: the edit changes only the summary
    QTest::addColumn<QStringList>("expected");
    const QStringList peers{u"a"_s, QString(), u"b"_s};
    QTest::newRow("bazi, summary by patch") << u"bazi"_s << u"patch"_s << QStringList() << peers;
    QTest::newRow("bazi, summary by the editor") << u"bazi"_s << u"editor"_s << QStringList() << peers;
    QTest::newRow("liuyao, summary by patch") << u"liuyao"_s << u"patch"_s << QStringList() << peers;
    QTest::newRow("liuyao, summary by the editor") << u"liuyao"_s << u"editor"_s << QStringList() << peers;
    // The empty tag is dropped and "c " loses its trailing blank, so three entries become two.
    QTest::newRow("bazi, tags by the editor") << u"bazi"_s << u"editor"_s << QStringList{u"a"_s, QString(), u"c "_s}
                                              << QStringList{u"a"_s, u"c"_s};
    // "b c" is split at the blank into two tags and the empty entry is dropped, so three entries
    // become a, b and c.
    QTest::newRow("liuyao, tags by patch") << u"liuyao"_s << u"patch"_s << QStringList{u"a"_s, QString(), u"b c"_s}
                                           << QStringList{u"a"_s, u"b"_s, u"c"_s};
}

void CaseStoreTest::anEditLeavesTheTagsItDidNotTouchAsTheyAre() {
    QFETCH(QString, type);
    QFETCH(QString, road);
    QFETCH(QStringList, newTags);
    QFETCH(QStringList, expected);
    CaseDbFixture f;
    constexpr qint64 kTaggedAt = 1'765'000'000'000;
    // One minute after the tags were stamped, so the two moments cannot be confused when the edit
    // times are compared. Both are constants, which lets the clock lambda use them without a
    // capture.
    constexpr qint64 kEditAt = kTaggedAt + 60'000;
    // Gives the stored case an edit time for tags alone, in the form
    // {"tags":{"at":1765000000000}}.
    const QString times = uR"({"tags":{"at":%1}})"_s.arg(kTaggedAt);
    CaseModel stored;
    if (type == u"bazi"_s) {
        Bazi b = sampleBazi();
        b.tags = QStringList{u"a"_s, QString(), u"b"_s};
        b.editedAt = times;
        stored = f.putDirect(b);
    } else {
        Liuyao l = sampleLiuyao();
        l.tags = QStringList{u"a"_s, QString(), u"b"_s};
        l.editedAt = times;
        stored = f.putDirect(l);
    }
    const qint64 id = CaseStore::caseIdOf(stored);
    // The last argument replaces the clock, so the stamp of the edit is exactly kEditAt and can be
    // compared for equality.
    CaseStore store(f.db, u"local"_s, {}, {}, [] { return kEditAt; });
    const CaseSnapshot base = CaseStore::snapshotOf(stored);
    const OrderedJson ref = f.ref(type, id);
    OrderedJson tagList = OrderedJson::array();
    for (const QString& tag : newTags) tagList.push_back(tag.toStdString());
    if (road == u"patch"_s) {
        // A patch names only the fields to change. With no tags key in it, the stored tags are not
        // part of the edit at all.
        OrderedJson patch = {{"summary", "本机断语"}};
        if (!newTags.isEmpty()) patch["tags"] = tagList;
        store.update(CaseStore::versionOf(base), u"op-edit"_s, patch, ref);
    } else {
        // The editor hands over a whole case, so the tags come along even when untouched. The
        // store has to see that they equal the base and leave the empty one in place.
        CaseSnapshot mine = base;
        mine["summary"] = "本机断语";
        if (!newTags.isEmpty()) mine["tags"] = tagList;
        store.saveModel(CaseStore::modelFromSnapshot(mine), base, CaseStore::versionOf(base), u"op-edit"_s);
    }

    const CaseModel now = *store.load(type, id);
    const CaseSnapshot after = CaseStore::snapshotOf(now);
    QCOMPARE(after["summary"], OrderedJson("本机断语"));
    OrderedJson expectedTags = OrderedJson::array();
    for (const QString& tag : expected) expectedTags.push_back(tag.toStdString());
    QCOMPARE(after["tags"], expectedTags);
    const CaseEditTimes edited = CaseEditTimes::of(now);
    QCOMPARE(edited.group(u"summary"_s).at, kEditAt);
    // If untouched tags were stamped with the time of this edit, they would outrank a real tag
    // edit made on another device between the two moments.
    QCOMPARE(edited.group(u"tags"_s).at, newTags.isEmpty() ? kTaggedAt : kEditAt);
    // What the push sends is the case as stored.
    const OrderedJson outbox = rowJson(*f.db, kOutbox + case_store_rows::operationDigest(u"op-edit"_s));
    QCOMPARE(outbox["before"]["tags"], base["tags"]);
    QCOMPARE(outbox["after"], after);
}

// Whatever the editor hands over, a stored case fits the backend's schema;
// one that would not is refused with the field's sentence and nothing is
// written, rather than stored and then refused by the server at every upload.
void CaseStoreTest::saveKeepsCaseWithinBackendBounds_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("message");  // empty: stored
    const QString label = u"名称需为 1–200 个字。"_s;
    const QString tags = u"标签需为文本列表，最多 50 项，每项不超过 100 字。"_s;
    QTest::newRow("question of 200") << u"question"_s << QVariant(QString(200, u'问')) << QString();
    // These are 202 units. A save keeps the blanks, so they count here, whereas validateLabel
    // alone would accept the same text after trimming.
    QTest::newRow("question of 200 inside blanks")
        << u"question"_s << QVariant(u" "_s + QString(200, u'问') + u" "_s) << label;
    QTest::newRow("name of 201") << u"name"_s << QVariant(QString(201, u'名')) << label;
    QTest::newRow("summary of 50000") << u"summary"_s << QVariant(QString(50000, u'断')) << QString();
    QTest::newRow("summary of 50001") << u"summary"_s << QVariant(QString(50001, u'断'))
                                      << u"断语需为不超过 50000 字的文本。"_s;
    // Distinct tags: a repeat is no second tag.
    QStringList fiftyOf100, fiftyOne;
    for (int i = 0; i < 51; ++i) {
        // The number is padded on the left to exactly 100 characters, so the tags are as long as
        // allowed and still differ from each other.
        fiftyOf100 << QString::number(i).rightJustified(100, u'签');
        fiftyOne << u"签%1"_s.arg(i);
    }
    // The loop makes 51 entries for both lists; dropping one here leaves exactly the permitted 50
    // of full length.
    fiftyOf100.removeLast();
    QTest::newRow("50 tags of 100") << u"tags"_s << QVariant(fiftyOf100) << QString();
    QTest::newRow("51 tags") << u"tags"_s << QVariant(fiftyOne) << tags;
    QTest::newRow("tag of 101") << u"tags"_s << QVariant(QStringList{QString(101, u'签')}) << tags;
    QTest::newRow("region of 200") << u"region"_s << QVariant(QString(200, u'地')) << QString();
    QTest::newRow("region of 201") << u"region"_s << QVariant(QString(201, u'地'))
                                   << u"出生地需为不超过 200 字的文字。"_s;
}

// Sets one field and saves the types that have it: summary and tags go through both a reading and
// a chart, the others through one of them.
void CaseStoreTest::saveKeepsCaseWithinBackendBounds() {
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(QString, message);
    CaseDbFixture f;
    Liuyao l = sampleLiuyao();
    Bazi b = sampleBazi();
    if (field == u"question"_s) l.question = value.toString();
    if (field == u"name"_s) b.name = value.toString();
    if (field == u"summary"_s) l.summary = b.summary = value.toString();
    if (field == u"tags"_s) l.tags = b.tags = value.toStringList();
    if (field == u"region"_s) b.region = value.toString();
    const bool bothTypes = field == u"summary"_s || field == u"tags"_s;
    QList<CaseModel> models;
    if (bothTypes || field == u"question"_s) models << CaseModel(l);
    if (bothTypes || field == u"name"_s || field == u"region"_s) models << CaseModel(b);
    int n = 0;
    for (const CaseModel& model : models) {
        // Every model gets its own operation id; a second model under the same id would be refused
        // as an operation conflict.
        const QString operationId = u"editor:%1"_s.arg(++n);
        if (message.isEmpty()) {
            f.store->saveModel(model, std::nullopt, std::nullopt, operationId);
            continue;
        }
        QIWU_EXPECT_CASE_ERROR(f.store->saveModel(model, std::nullopt, std::nullopt, operationId),
                               u"invalid_patch"_s, message);
    }
    // Either every model was stored, with one outbox row apiece, or none was. A refused case must
    // not leave a row for the push.
    const qint64 stored = message.isEmpty() ? qint64(models.size()) : 0;
    QCOMPARE(f.caseCount(), stored);
    QCOMPARE(f.rowCount(kOutbox), stored);
}

// The store checks that its database and account are current several times
// inside each write transaction; a failure at any of them must leave no
// trace of the operation.
void CaseStoreTest::failureInsideTransactionLeavesNothing_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("failAt");
    // saveModel: 1 database id, 2 before the transaction, 3 inside it,
    // 4 and 5 around the receipt rows.
    for (int n : {3, 4, 5}) QTest::addRow("save, check %d", n) << u"save"_s << n;
    // delete: 1 ref (database id), 2 inside the transaction, 3 and 4 around the rows.
    for (int n : {2, 3, 4}) QTest::addRow("delete, check %d", n) << u"delete"_s << n;
}

// Makes the check throw at a chosen call, confirms that the database looks untouched, and then
// repeats the operation with the check passing.
void CaseStoreTest::failureInsideTransactionLeavesNothing() {
    QFETCH(QString, operation);
    QFETCH(int, failAt);
    CaseDbFixture f;
    Bazi synced = sampleBazi();
    // A backend id makes this a synced case, so that its deletion covers the path on which a
    // tombstone could be left behind.
    synced.objectId = u"rec-7"_s;
    synced = f.putDirect(synced);
    // The instance id is made beforehand through the other store, so its creation is not part of
    // what has to be rolled back.
    const QString dbId = f.store->databaseId();
    int calls = 0;
    bool armed = true;
    auto store = f.makeStore(u"local"_s, [&] {
        // Counts only while armed and throws at exactly one call. The position depends on how
        // often the store runs the check, so adding or removing a check there shifts the rows.
        if (armed && ++calls == failAt) throw std::runtime_error("account switched");
    });
    if (operation == u"save"_s) {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-a"_s));
    } else {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 store->deleteCase(CaseStore::versionOf(CaseStore::snapshotOf(synced)), u"op-a"_s,
                                                   f.ref(u"bazi"_s, synced.id)));
    }
    QCOMPARE(liuyaos(*f.db).count(), 0);
    QCOMPARE(*bazis(*f.db).get(synced.id), synced);
    // A receipt left behind would be the worst trace: a retry would then be answered with a result
    // that never took place.
    QCOMPARE(f.rowCount(kReceipts), 0);
    QCOMPARE(f.rowCount(kOutbox), 0);
    QCOMPARE(f.rowCount(kTombstones), 0);
    QCOMPARE(f.store->databaseId(), dbId);

    // The same operation id runs afresh once the check passes.
    armed = false;
    if (operation == u"save"_s)
        store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-a"_s);
    else
        store->deleteCase(CaseStore::versionOf(CaseStore::snapshotOf(synced)), u"op-a"_s, f.ref(u"bazi"_s, synced.id));
    QCOMPARE(f.rowCount(kOutbox), 1);
}

// The callback runs after the commit, so its failure must neither undo the save nor reach the
// caller as an error.
void CaseStoreTest::onChangedHearsCommitsAndItsFailureIsIgnored() {
    CaseDbFixture f;
    QList<OrderedJson> heard;
    auto store = f.makeStore(u"local"_s, {}, [&](const OrderedJson& r) {
        heard.append(r);
        // Thrown after the result has been recorded, so the test can show both that the callback
        // ran and that its exception was swallowed.
        throw std::runtime_error("push failed");
    });
    const OrderedJson result = store->saveModel(sampleBazi(), std::nullopt, std::nullopt, u"op-n"_s);
    QCOMPARE(heard, QList<OrderedJson>{result});
    QCOMPARE(f.caseCount(), 1);
}

// A watch reports the current state at once and then follows changes. An empty value stands for a
// case that does not exist, whether it was never there or has been deleted.
void CaseStoreTest::watchModelFollowsOneCase() {
    CaseDbFixture f;
    QList<std::optional<CaseModel>> seen;
    // The list is declared before the watch, so it is destroyed after it and the callback's
    // reference stays valid. The same order is used for the second watch.
    Watch missing = f.store->watchModel(u"liuyao"_s, 99, [&](const std::optional<CaseModel>& m) { seen.append(m); });
    QCOMPARE(seen.size(), 1);
    QVERIFY(!seen[0]);

    const Liuyao stored = f.putDirect(sampleLiuyao());
    QList<std::optional<CaseModel>> followed;
    Watch watch = f.store->watchModel(u"liuyao"_s, stored.id,
                                      [&](const std::optional<CaseModel>& m) { followed.append(m); });
    QCOMPARE(followed.size(), 1);
    QVERIFY(followed[0] && std::holds_alternative<Liuyao>(*followed[0]));

    const CaseSnapshot s = CaseStore::snapshotOf(stored);
    f.store->deleteCase(CaseStore::versionOf(s), u"op-w"_s, f.ref(u"liuyao"_s, stored.id));
    // The deletion may be reported later through the event loop, so this waits for it. The first
    // report came within the watchModel call and needed no waiting.
    QTRY_COMPARE(followed.size(), 2);
    QVERIFY(!followed[1]);
}

// The moc include that follows is needed because the Q_OBJECT class is defined in a source file
// and not in a header.
QIWU_TEST_GUILESS_MAIN(CaseStoreTest)
#include "case_store_test.moc"
