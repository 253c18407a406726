// A saved case opening on its page: the editor built once from the first
// record and kept, with the banner when the case is deleted from elsewhere;
// a case already gone; a store that fails and the retry.
#include "components/saved_case_detail.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "support/test_registry.h"

#include "pages/page_test_support.h"
#include "providers/agent_case_store_provider.h"
#include "service/data_sync.h"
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
    void syncNoteShowsOnce();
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

void SavedCaseDetailTest::syncNoteShowsOnce() {
    Detail d;
    const Liuyao stored = d.f.putDirect(sampleLiuyao());
    const QString note = u"另一台设备对此案例的修改较新，已替换本机的修改；如需找回本机的版本，可以撤销这次同步。"_s;
    d.f.db->writeTxn([&] { data_sync::putNotice(*d.f.db, u"liuyao"_s, stored.id, note); });
    {
        SavedCaseDetail* detail = d.open(stored.id);
        PageWindow window(detail);
        QTRY_VERIFY(detail->editor());
        QTRY_COMPARE(detail->bannerText(), note);
    }
    // Shown once: the note went with its first showing, so nothing is left
    // for the case to show again.
    QVERIFY(!data_sync::takeNotice(*d.f.db, u"liuyao"_s, stored.id));
    SavedCaseDetail* again = d.open(stored.id);
    PageWindow window(again);
    QTRY_VERIFY(again->editor());
    QVERIFY(again->bannerText().isEmpty());
}

QIWU_TEST_MAIN(SavedCaseDetailTest)
#include "saved_case_detail_test.moc"
