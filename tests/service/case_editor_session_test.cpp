// The editing session against a real case store: the binding to account and
// database, stable operation ids, the delete, folding a newer stored version
// into the editor, and a case never saved whose chart the assistant saved.
#include "service/case_editor_session.h"

#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_case_context.h"
#include "service/ai_chart.h"
#include "service/case_edit_merge.h"
#include "service/case_store_fixture.h"
#include "service/case_store_rows.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The outcome of a session future that finished at once.
template <class T>
T resultOf(QFuture<T> future) {
    if (!future.isFinished()) throw std::logic_error("the session did not finish at once");
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

const QString kWrongContext = u"账号或案例数据库已变化，请重新打开案例后操作。"_s;

}  // namespace

class CaseEditorSessionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newCaseIsCreated();
    void unchangedRepeatKeepsOperationId();
    void wrongContext_data();
    void wrongContext();
    void newCastSavedAfterAnotherSignIn_data();
    void newCastSavedAfterAnotherSignIn();
    void ensureCurrentErrorPassesUnchanged();
    void deleteOnceWithOneId();
    void deleteOfUnsavedCase();
    void receiveMergesTheSameRecord();
    void receiveKeepsInputForAnotherRecord();
    void conflictingGroupStaysForTheNextSave();
    void holdsEditsUntilTheyAreSaved();
    void chartTheAssistantSavedIsThatCase_data();
    void chartTheAssistantSavedIsThatCase();
};

void CaseEditorSessionTest::newCaseIsCreated() {
    CaseDbFixture f;
    CaseEditorSession session(std::nullopt, ready(f.store));
    QVERIFY(!session.base());
    QVERIFY(!session.expectedVersion());
    QVERIFY(qAbs(session.openedAt().secsTo(QDateTime::currentDateTime())) < 60);
    const OrderedJson result = resultOf(session.save(f.store, sampleLiuyao()));
    QCOMPARE(result["syncStatus"], "pending");
    QCOMPARE(liuyaos(*f.db).count(), 1);
    QVERIFY(session.saveOperationId()->startsWith(u"editor:"_s));
}

// The same base and record keep the operation id, so the second save is the
// stored receipt's answer; any change, or another base, makes a new id.
void CaseEditorSessionTest::unchangedRepeatKeepsOperationId() {
    CaseDbFixture f;
    const Liuyao stored = f.putDirect(sampleLiuyao());
    CaseEditorSession session(CaseModel(stored), ready(f.store));
    QCOMPARE(session.expectedVersion(), CaseStore::versionOf(CaseStore::snapshotOf(stored)));

    Liuyao edited = stored;
    edited.summary = u"可成"_s;
    const OrderedJson first = resultOf(session.save(f.store, edited));
    const QString id = *session.saveOperationId();
    const OrderedJson second = resultOf(session.save(f.store, edited));
    QCOMPARE(*session.saveOperationId(), id);
    QCOMPARE(second, first);
    QCOMPARE(f.rowCount(case_store_rows::kOutboxPrefix.toString()), 1);

    edited.summary = u"不成"_s;
    QIWU_EXPECT_CASE_ERROR(resultOf(session.save(f.store, edited)), u"conflict"_s,
                           u"同一项内容已被修改，请选择要保存的版本。"_s);
    QVERIFY(*session.saveOperationId() != id);
    const QString conflictId = *session.saveOperationId();
    // The retry against the stored version the user has seen: another base.
    resultOf(session.save(f.store, edited, CaseStore::snapshotOf(*liuyaos(*f.db).get(stored.id))));
    QVERIFY(*session.saveOperationId() != conflictId);
    QCOMPARE(liuyaos(*f.db).get(stored.id)->summary, std::optional(u"不成"_s));
}

void CaseEditorSessionTest::wrongContext_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("another account") << u"account"_s;
    QTest::newRow("another case database") << u"database"_s;
    QTest::newRow("the store never opened") << u"failed"_s;
}

// A session bound to one account and database refuses every store of
// another, and writes nothing.
void CaseEditorSessionTest::wrongContext() {
    QFETCH(QString, change);
    CaseDbFixture f;
    const Liuyao stored = f.putDirect(sampleLiuyao());
    CaseStoreFuture opened = ready(f.store);
    CaseStorePointer later = f.store;
    std::unique_ptr<CaseDbFixture> other;
    if (change == u"account"_s) {
        later = f.makeStore(u"user123"_s);
    } else if (change == u"database"_s) {
        other = std::make_unique<CaseDbFixture>();
        later = other->store;
    } else {
        opened = QtFuture::makeExceptionalFuture<CaseStorePointer>(std::make_exception_ptr(std::runtime_error("no")));
    }
    CaseEditorSession session(CaseModel(stored), opened);
    Liuyao edited = stored;
    edited.question = u"新问题"_s;
    QIWU_EXPECT_CASE_ERROR(resultOf(session.save(later, edited)), u"wrong_context"_s, kWrongContext);
    QIWU_EXPECT_CASE_ERROR(resultOf(session.deleteCase(later)), u"wrong_context"_s, kWrongContext);
    QIWU_EXPECT_CASE_ERROR(resultOf(session.checkContext(later)), u"wrong_context"_s, kWrongContext);
    QCOMPARE(liuyaos(*f.db).get(stored.id)->question, stored.question);
    QCOMPARE(f.rowCount(case_store_rows::kReceiptPrefix.toString()), 0);
}

void CaseEditorSessionTest::newCastSavedAfterAnotherSignIn_data() {
    QTest::addColumn<bool>("bazi");
    QTest::newRow("liuyao") << false;
    QTest::newRow("bazi") << true;
}

// A cast begun signed out while a sign-in was in flight belongs to no stored
// case: saved once the sign-in has landed, it is stored once, as a change of
// the account signed in now, and a repeat stores nothing more. Its session
// still refuses another case database.
void CaseEditorSessionTest::newCastSavedAfterAnotherSignIn() {
    QFETCH(bool, bazi);
    CaseDbFixture f;
    CaseEditorSession session(std::nullopt, ready(f.store));  // opened signed out
    const CaseStorePointer signedIn = f.makeStore(u"userB"_s);
    const CaseModel cast = bazi ? CaseModel(sampleBazi()) : CaseModel(sampleLiuyao());
    resultOf(session.checkContext(signedIn));
    const OrderedJson first = resultOf(session.save(signedIn, cast));
    QCOMPARE(first["syncStatus"], "pending");
    QCOMPARE(resultOf(session.save(signedIn, cast)), first);
    QCOMPARE(liuyaos(*f.db).count() + bazis(*f.db).count(), 1);
    const QList<Setting> outbox =
        settings(*f.db).where(SettingQueryFilter::keyStartsWith(case_store_rows::kOutboxPrefix.toString())).findAll();
    QCOMPARE(outbox.size(), 1);
    QCOMPARE(json_util::textAt(json_util::parseOrDiscard(outbox[0].stringValue->toUtf8()), "accountScope"), u"userB"_s);

    CaseDbFixture other;
    QIWU_EXPECT_CASE_ERROR(resultOf(session.save(other.store, cast)), u"wrong_context"_s, kWrongContext);

    // Saved, the cast is B's case, and the session is on it: a save after
    // another account's sign-in is refused and stores nothing for that
    // account; B's own save of an edit goes into that case.
    const CaseStorePointer ofA = f.makeStore(u"userA"_s);
    CaseSnapshot edited = CaseStore::snapshotOf(cast);
    edited["summary"] = "改过的断语";
    QIWU_EXPECT_CASE_ERROR(resultOf(session.save(ofA, CaseStore::modelFromSnapshot(edited))), u"wrong_context"_s,
                           kWrongContext);
    const OrderedJson ofB = f.ref(bazi ? u"bazi"_s : u"liuyao"_s, first["id"]);
    QCOMPARE(signedIn->get(ofB)["version"], first["version"]);
    QCOMPARE(f.rowCount(case_store_rows::kOutboxPrefix.toString()), 1);
    const OrderedJson changed = resultOf(session.save(signedIn, CaseStore::modelFromSnapshot(edited)));
    QCOMPARE(changed["id"], first["id"]);
    QCOMPARE(liuyaos(*f.db).count() + bazis(*f.db).count(), 1);
    QCOMPARE(signedIn->get(ofB)["summary"], "改过的断语");

    // A cast the assistant saved for an account is that account's case: the
    // store of the account signed in after it refuses the session.
    CaseEditorSession handed(std::nullopt, ready(ofA));
    const AiCaseContext context =
        AiCaseContext::fromModel(cast, ofA->accountScope(), ofA->databaseId(), f.db->name(),
                                 handed.openedAt().toString(Qt::ISODateWithMs), handed.chartRecordId());
    handed.handOver(cast, ofA);
    const OrderedJson made = ofA->create(context.chart(), u"甲的案例"_s, u"run:a"_s);
    QVERIFY(handed.savedChartCase());
    QIWU_EXPECT_CASE_ERROR(resultOf(handed.save(signedIn, cast)), u"wrong_context"_s, kWrongContext);
    QCOMPARE(ofA->get(f.ref(bazi ? u"bazi"_s : u"liuyao"_s, made["id"]))["label"], "甲的案例");
}

void CaseEditorSessionTest::ensureCurrentErrorPassesUnchanged() {
    CaseDbFixture f;
    bool current = true;
    auto store = f.makeStore(u"local"_s, [&] {
        if (!current) throw std::runtime_error("switched");
    });
    CaseEditorSession session(std::nullopt, ready(store));
    resultOf(session.checkContext(store));
    current = false;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, resultOf(session.checkContext(store)));
}

void CaseEditorSessionTest::deleteOnceWithOneId() {
    CaseDbFixture f;
    const Liuyao stored = f.putDirect(sampleLiuyao());
    CaseEditorSession session(CaseModel(stored), ready(f.store));
    const OrderedJson first = resultOf(session.deleteCase(f.store));
    QCOMPARE(first["deleted"], true);
    QVERIFY(session.deleteOperationId()->startsWith(u"editor:delete:"_s));
    // A second press answers from the receipt, although the case is gone.
    QCOMPARE(resultOf(session.deleteCase(f.store)), first);
    QCOMPARE(liuyaos(*f.db).count(), 0);
}

void CaseEditorSessionTest::deleteOfUnsavedCase() {
    CaseDbFixture f;
    CaseEditorSession session(std::nullopt, ready(f.store));
    QIWU_EXPECT_CASE_ERROR(resultOf(session.deleteCase(f.store)), u"not_found"_s, u"案例尚未保存。"_s);
}

// The store changed the summary, the editor the tags: the editor gets both,
// and its base moves to the stored version.
void CaseEditorSessionTest::receiveMergesTheSameRecord() {
    CaseDbFixture f;
    const Liuyao opened = f.putDirect(sampleLiuyao());
    CaseEditorSession session(CaseModel(opened), ready(f.store));
    Liuyao newer = opened;
    newer.summary = u"来自另一台设备"_s;
    newer = f.putDirect(newer);
    Liuyao mine = opened;
    mine.tags = QStringList{u"用神"_s};

    const Liuyao shown = std::get<Liuyao>(session.receive(mine, newer));
    QCOMPARE(shown.summary, newer.summary);
    QCOMPARE(shown.tags, mine.tags);
    QCOMPARE(*session.base(), CaseStore::snapshotOf(newer));
    // Saved now, it goes through without a conflict.
    resultOf(session.save(f.store, shown));
    QCOMPARE(liuyaos(*f.db).get(opened.id)->tags, mine.tags);
}

// Same id, but another backend record: the editor keeps what it shows.
void CaseEditorSessionTest::receiveKeepsInputForAnotherRecord() {
    CaseDbFixture f;
    Liuyao opened = sampleLiuyao();
    opened.objectId = u"a1"_s;
    opened = f.putDirect(opened);
    CaseEditorSession session(CaseModel(opened), ready(f.store));
    Liuyao replaced = opened;
    replaced.objectId = u"b2"_s;
    replaced.question = u"别的案例"_s;
    Liuyao mine = opened;
    mine.summary = u"我的断语"_s;
    QCOMPARE(std::get<Liuyao>(session.receive(mine, replaced)).question, opened.question);
    QCOMPARE(std::get<Liuyao>(session.receive(mine, replaced)).summary, mine.summary);
    QCOMPARE(*session.base(), CaseStore::snapshotOf(opened));
}

// Both sides changed the question: the editor keeps its own, and the base
// keeps the old question for that group, so the next save asks the user.
void CaseEditorSessionTest::conflictingGroupStaysForTheNextSave() {
    CaseDbFixture f;
    const Liuyao opened = f.putDirect(sampleLiuyao());
    CaseEditorSession session(CaseModel(opened), ready(f.store));
    Liuyao newer = opened;
    newer.question = u"他们的问题"_s;
    newer = f.putDirect(newer);
    Liuyao mine = opened;
    mine.question = u"我的问题"_s;
    const Liuyao shown = std::get<Liuyao>(session.receive(mine, newer));
    QCOMPARE(shown.question, mine.question);
    try {
        resultOf(session.save(f.store, shown));
        QFAIL("saved without asking");
    } catch (const CaseEditConflict& e) {
        QCOMPARE(e.merge().conflicts().size(), 1);
        QCOMPARE(e.merge().conflicts().front(), QStringList{u"label"_s});
    }
}

// What leaving a page would lose: anything other than the stored record as
// the session knows it (empty texts and no tags as none), a case never saved
// until it is, an unsaved chart only once it was changed.
void CaseEditorSessionTest::holdsEditsUntilTheyAreSaved() {
    CaseDbFixture f;
    Liuyao stored = sampleLiuyao();
    stored.summary.reset();
    stored.tags.reset();
    stored = f.putDirect(stored);
    CaseEditorSession opened(CaseModel(stored), ready(f.store));
    Liuyao shown = stored;
    shown.summary = QString();
    shown.tags = QStringList();
    QVERIFY(!opened.holdsEdits(CaseModel(shown)));
    shown.summary = u"可成"_s;
    QVERIFY(opened.holdsEdits(CaseModel(shown)));
    resultOf(opened.save(f.store, shown));
    QVERIFY(!opened.holdsEdits(CaseModel(shown)));

    CaseEditorSession fresh(std::nullopt, ready(f.store));
    const Liuyao cast = sampleLiuyao();
    QVERIFY(fresh.holdsEdits(CaseModel(cast)));
    QVERIFY(!fresh.holdsEdits(CaseModel(cast), CaseModel(cast)));
    Liuyao noted = cast;
    noted.summary = u"应期在秋"_s;
    QVERIFY(fresh.holdsEdits(CaseModel(noted), CaseModel(cast)));
    resultOf(fresh.save(f.store, noted));
    QVERIFY(!fresh.holdsEdits(CaseModel(noted)));
    noted.tags = QStringList{u"应期"_s};
    QVERIFY(fresh.holdsEdits(CaseModel(noted)));
}

void CaseEditorSessionTest::chartTheAssistantSavedIsThatCase_data() {
    QTest::addColumn<bool>("bazi");
    QTest::addColumn<bool>("switched");  // the account changed from A to B after the page opened
    QTest::newRow("liuyao") << false << false;
    QTest::newRow("bazi") << true << false;
    QTest::newRow("liuyao, B signed in after the page opened under A") << false << true;
    QTest::newRow("bazi, B signed in after the page opened under A") << true << true;
}

// A case never saved goes to the assistant with its session's chart; the
// assistant saves that chart, for the account signed in then. The session
// is then one on that case: nothing unsaved while the editor holds what it
// handed over, and a save of what was typed since goes into that case, for
// that account, keeping the assistant's label.
void CaseEditorSessionTest::chartTheAssistantSavedIsThatCase() {
    QFETCH(bool, bazi);
    QFETCH(bool, switched);
    CaseDbFixture f;
    const CaseStorePointer opening = switched ? f.makeStore(u"userA"_s) : f.store;
    const CaseStorePointer store = switched ? f.makeStore(u"userB"_s) : f.store;
    CaseModel record = bazi ? CaseModel(sampleBazi()) : CaseModel(sampleLiuyao());
    CaseEditorSession session(std::nullopt, ready(opening));
    QVERIFY(session.chartRecordId());
    const QString opened = session.openedAt().toString(Qt::ISODateWithMs);
    const AiCaseContext context = AiCaseContext::fromModel(record, store->accountScope(), store->databaseId(),
                                                           f.db->name(), opened, session.chartRecordId());
    QCOMPARE(context.chart().recordId(), *session.chartRecordId());
    session.handOver(record, store);
    QVERIFY(session.holdsEdits(record));

    const OrderedJson made = store->create(context.chart(), u"甲"_s, u"run:c1"_s);
    QVERIFY(!session.holdsEdits(record));
    QVERIFY(session.savedChartCase());
    CaseSnapshot edited = CaseStore::snapshotOf(record);
    edited["summary"] = "新断语";
    record = CaseStore::modelFromSnapshot(edited);
    QVERIFY(session.holdsEdits(record));
    const OrderedJson saved = resultOf(session.save(store, record));
    QCOMPARE(saved["id"], made["id"]);
    QCOMPARE(f.caseCount(), 1);
    const OrderedJson stored = store->get(f.ref(bazi ? u"bazi"_s : u"liuyao"_s, made["id"]));
    QCOMPARE(stored["summary"], "新断语");
    QCOMPARE(stored["label"], "甲");
    QVERIFY(!session.holdsEdits(record));
    // Every change of the case waits for the account it was saved for.
    for (const Setting& row :
         settings(*f.db).where(SettingQueryFilter::keyStartsWith(case_store_rows::kOutboxPrefix.toString())).findAll())
        QCOMPARE(json_util::textAt(json_util::parseOrDiscard(row.stringValue->toUtf8()), "accountScope"),
                 store->accountScope());
}

QIWU_TEST_GUILESS_MAIN(CaseEditorSessionTest)
#include "case_editor_session_test.moc"
