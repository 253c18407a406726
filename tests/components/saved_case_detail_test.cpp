// A saved case opening on its page: the editor built once from the first
// record and kept, with the banner when the case is deleted from elsewhere;
// a case already gone; a store that fails and the retry; the sync's note,
// which stays until closed, and its undo.
#include "components/saved_case_detail.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "support/test_registry.h"

#include "pages/page_test_support.h"
#include "providers/agent_case_store_provider.h"
#include "service/sync_notice.h"
#include "service/case_store_fixture.h"
#include "support/screenshots.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

struct Detail {
    CaseDbFixture f;
    int storeBuilds = 0;
    bool storeFails = false;
    ProviderContainer container{{agentCaseStoreProvider.overrideWith([this](const Ref&) {
        ++storeBuilds;
        if (storeFails)
            return QtFuture::makeExceptionalFuture<CaseStorePointer>(
                std::make_exception_ptr(DbError(DbError::Kind::Io, 0, "the case database did not open")));
        return QtFuture::makeReadyFuture(f.store);
    })}};
    int editorBuilds = 0;

    // A case whose summary "本机的断语" gave way to another device's, as the
    // sync leaves it: the other device's summary stored, this device's kept.
    Liuyao lostSummary(const QString& backendUpdated) {
        Liuyao mine = sampleLiuyao();
        mine.summary = u"本机的断语"_s;
        mine = f.putDirect(mine);
        Liuyao settled = mine;
        settled.summary = u"另一台设备的断语"_s;
        settled = f.putDirect(settled);
        f.db->writeTxn([&] {
            sync_notice::keepLostVersion(*f.db, u"local"_s, u"liuyao"_s, mine.id, CaseStore::snapshotOf(mine),
                                         CaseStore::snapshotOf(settled), backendUpdated);
        });
        return settled;
    }

    SavedCaseDetail* open(qint64 id) {
        return makeSavedCaseDetail<Liuyao>(
            container, id, u"liuyao"_s, [this](const Liuyao& record, const SavedCaseKey&) -> QWidget* {
                ++editorBuilds;
                auto* editor = new QLineEdit(record.question);
                editor->setObjectName(u"editor"_s);
                return editor;
            });
    }
};

}  // namespace

class SavedCaseDetailTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void editorKeptWhenTheCaseGoes();
    void caseAlreadyGone();
    void failedStoreIsRetried();
    void syncNoteStaysUntilClosed();
    void undoSyncBringsThisDevicesVersionBack();
    void undoSyncOfACaseChangedSinceSaysWhy();
};

void SavedCaseDetailTest::editorKeptWhenTheCaseGoes() {
    Detail d;
    Liuyao stored = d.f.putDirect(sampleLiuyao());
    SavedCaseDetail* detail = d.open(stored.id);
    PageWindow window(detail);
    QTRY_VERIFY(detail->editor());
    auto* editor = qobject_cast<QLineEdit*>(detail->editor());
    QCOMPARE(editor->text(), stored.question);
    editor->setText(u"还没保存的输入"_s);

    stored.summary = u"别处改了断语"_s;
    d.f.putDirect(stored);
    QTRY_VERIFY(d.container.read(caseRecordProvider(detail->key())).value());
    QCOMPARE(detail->editor(), editor);
    QVERIFY(detail->bannerText().isEmpty());

    d.f.store->deleteCase(CaseStore::versionOf(CaseStore::snapshotOf(stored)), u"elsewhere"_s,
                          d.f.ref(u"liuyao"_s, stored.id));
    QTRY_COMPARE(detail->bannerText(), u"原案例已删除或变更，当前输入已保留。"_s);
    QCOMPARE(detail->editor(), editor);
    QCOMPARE(editor->text(), u"还没保存的输入"_s);
    QCOMPARE(d.editorBuilds, 1);
    QTemporaryDir shots;
    grabInBothThemes(window.window, shots, u"saved_case_banner"_s);
}

void SavedCaseDetailTest::caseAlreadyGone() {
    Detail d;
    SavedCaseDetail* detail = d.open(404);
    PageWindow window(detail);
    QTRY_VERIFY(detail->findChild<QLabel*>(u"savedCaseDeleted"_s));
    QCOMPARE(detail->findChild<QLabel*>(u"savedCaseDeleted"_s)->text(), u"这条案例已被删除。"_s);
    QVERIFY(!detail->editor());
    QVERIFY(detail->bannerText().isEmpty());
}

// The store did not open: "重新读取案例" makes a new store and reads again.
void SavedCaseDetailTest::failedStoreIsRetried() {
    Detail d;
    const Liuyao stored = d.f.putDirect(sampleLiuyao());
    d.storeFails = true;
    SavedCaseDetail* detail = d.open(stored.id);
    PageWindow window(detail);
    QTRY_VERIFY(detail->findChild<QPushButton*>(u"savedCaseRetry"_s));
    QCOMPARE(detail->findChild<QPushButton*>(u"savedCaseRetry"_s)->text(), u"重新读取案例"_s);
    d.storeFails = false;
    QTest::mouseClick(detail->findChild<QPushButton*>(u"savedCaseRetry"_s), Qt::LeftButton);
    QTRY_VERIFY(detail->editor());
    QCOMPARE(d.storeBuilds, 2);
    QVERIFY(detail->bannerText().isEmpty());
}

// A note without a version to bring back (a deletion that gave way) stays
// until the user closes it.
void SavedCaseDetailTest::syncNoteStaysUntilClosed() {
    Detail d;
    const Liuyao stored = d.f.putDirect(sampleLiuyao());
    d.f.db->writeTxn([&] {
        sync_notice::put(*d.f.db, u"liuyao"_s, stored.id, {sync_notice::restoredText(), std::nullopt});
    });
    {
        SavedCaseDetail* detail = d.open(stored.id);
        PageWindow window(detail);
        QTRY_COMPARE(detail->bannerText(), sync_notice::restoredText());
        QVERIFY(detail->findChild<QPushButton*>(u"savedCaseUndoSync"_s)->isHidden());
    }
    SavedCaseDetail* again = d.open(stored.id);
    PageWindow window(again);
    QTRY_COMPARE(again->bannerText(), sync_notice::restoredText());
    QTest::mouseClick(again->findChild<QAbstractButton*>(u"savedCaseBannerClose"_s), Qt::LeftButton);
    QVERIFY(again->bannerText().isEmpty());
    QVERIFY(!sync_notice::read(*d.f.db, u"liuyao"_s, stored.id));
}

// The sync kept this device's summary when another device's newer one
// replaced it: "撤销这次同步" puts it back through the store, as an edit
// the push sends like any other.
void SavedCaseDetailTest::undoSyncBringsThisDevicesVersionBack() {
    Detail d;
    const Liuyao mine = d.lostSummary(u"2024-05-06 07:08:09.123Z"_s);
    SavedCaseDetail* detail = d.open(mine.id);
    PageWindow window(detail);
    QTRY_COMPARE(detail->bannerText(), sync_notice::lostEditText());
    auto* undo = detail->findChild<QPushButton*>(u"savedCaseUndoSync"_s);
    QVERIFY(undo->isVisible());
    QCOMPARE(undo->text(), u"撤销这次同步"_s);
    QTemporaryDir shots;
    grabInBothThemes(window.window, shots, u"saved_case_sync_notice"_s);

    QTest::mouseClick(undo, Qt::LeftButton);
    QCOMPARE(liuyaos(*d.f.db).get(mine.id)->summary, std::optional<QString>(u"本机的断语"_s));
    QVERIFY(detail->bannerText().isEmpty());
    QVERIFY(!sync_notice::read(*d.f.db, u"liuyao"_s, mine.id));
    // The undo waits in the outbox like any edit, from the settled case to this device's.
    const std::optional<Setting> row = settings(*d.f.db).getByKey(
        case_store_rows::outboxKey(u"sync-undo:sync:liuyao:%1:2024-05-06 07:08:09.123Z"_s.arg(mine.id)));
    QVERIFY(row);
    const OrderedJson outbox = json_util::parseOrDiscard(row->stringValue->toUtf8());
    QCOMPARE(outbox["before"]["summary"], OrderedJson("另一台设备的断语"));
    QCOMPARE(outbox["after"]["summary"], OrderedJson("本机的断语"));
}

// A case changed again since the sync cannot go back to the kept version:
// the banner says why, and the case is left as it is.
void SavedCaseDetailTest::undoSyncOfACaseChangedSinceSaysWhy() {
    Detail d;
    const Liuyao mine = d.lostSummary(u"t"_s);
    Liuyao later = mine;
    later.summary = u"之后又改"_s;
    d.f.putDirect(later);
    SavedCaseDetail* detail = d.open(mine.id);
    PageWindow window(detail);
    QTRY_COMPARE(detail->bannerText(), sync_notice::lostEditText());
    QTest::mouseClick(detail->findChild<QPushButton*>(u"savedCaseUndoSync"_s), Qt::LeftButton);
    QCOMPARE(detail->bannerText(), u"案例已发生后续修改，请先查看最新内容。"_s);
    // A second tap would say the same: only closing the note is left.
    QVERIFY(detail->findChild<QPushButton*>(u"savedCaseUndoSync"_s)->isHidden());
    QCOMPARE(liuyaos(*d.f.db).get(mine.id)->summary, std::optional<QString>(u"之后又改"_s));
}

QIWU_TEST_MAIN(SavedCaseDetailTest)
#include "saved_case_detail_test.moc"
