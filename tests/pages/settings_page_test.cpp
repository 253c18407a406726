// The settings page: the colour mode with its check mark and its write, the
// way to the AI settings, and the diagnostics export tile.
#include "pages/settings_page.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QLabel>
#include <QtTest>

#include "support/test_registry.h"

#include "support/fault_vfs.h"

#include "components/app_bar.h"
#include "components/circular_progress_indicator.h"
#include "components/diagnostic_export_tile.h"
#include "components/list_tile.h"
#include "components/theme.h"
#include "model/setting.h"
#include "pages/page_test_support.h"
#include "providers/app_provider.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "service/isar_database.h"
#include "support/test_env.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

using DbPtr = std::shared_ptr<ObjectDatabase>;

namespace {

// Which mode tiles show the check mark, as "0", "2" or "" (none).
QString checkedModes(const SettingsPage& page) {
    // Each marked mode adds its digit, so a result of "0" also proves that modes 1 and 2 carry no
    // mark; two marks at once would read "02" and fail the comparison.
    QString marked;
    for (int mode = 0; mode < 3; ++mode)
        if (page.colorModeTile(mode)->trailingIcon() == MaterialIcon::check) marked += QString::number(mode);
    return marked;
}

}  // namespace

// Qt Test runs init and cleanup around each test function, and around each row of the data-driven
// ones, so no test sees the environment, container or dialog record of another. Pages are built
// either on the shared container or on a local one whose theme provider is overridden.
class SettingsPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void texts();
    void noCheckMarkWhileLoadingOrFailed_data();
    void noCheckMarkWhileLoadingOrFailed();
    void checkMarkOnTheModeTheWindowApplies_data();
    void checkMarkOnTheModeTheWindowApplies();
    void choosingAModeWritesItAndMovesTheCheckMark();
    void failedColourModeWriteIsTold();
    void aiTileOpensTheAiSettings();
    void diagnosticsExportGoesThroughTheSaveDialog();
    void failedDiagnosticsExportIsRecordedAndTold();
    void lookInLightAndDark();

private:
    std::unique_ptr<test::TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
    // Pages are built on this object, and the tests change savePath and read calls afterwards, so
    // the page has to work with this very object and not with a copy.
    test::FakeDialogs m_dialogs;
};

// Databases are forgotten before the new environment exists, and the container comes after it, so
// that whatever the container opens belongs to this test's environment.
void SettingsPageTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_container = std::make_unique<ProviderContainer>();
    // Assigning a fresh object drops the savePath and the recorded calls of the previous test.
    m_dialogs = test::FakeDialogs();
}

// Takes things down in the reverse order of init: the container goes first, then the open
// databases, and the environment they lived in last. It also runs when a failed check has ended
// the test early, so a log installed by a test does not stay the current instance.
void SettingsPageTest::cleanup() {
    DiagnosticLog::setInstance(nullptr);
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void SettingsPageTest::texts() {
    test::PageWindow w(new SettingsPage(*m_container, m_dialogs), QSize(1200, 800));
    auto* page = static_cast<SettingsPage*>(w.top()->widget());
    QCOMPARE(page->findChild<AppBar*>()->title(), u"设置"_s);
    QCOMPARE(page->colorModeTile(0)->title(), u"跟随系统"_s);
    QCOMPARE(page->colorModeTile(1)->title(), u"浅色模式"_s);
    QCOMPARE(page->colorModeTile(2)->title(), u"深色模式"_s);
    QCOMPARE(page->findChild<ListTile*>(u"aiSettingsTile"_s)->title(), u"AI助理"_s);
    QCOMPARE(page->diagnosticExportTile()->title(), u"导出诊断日志"_s);
    QCOMPARE(page->diagnosticExportTile()->trailingIcon(), std::optional(MaterialIcon::chevronRight));
    // The content keeps to 840 in a wide window, the app bar with it, so the
    // page title lines up with the section heading.
    QCOMPARE(page->colorModeTile(0)->window()->width(), 1200);
    // The window was just shown to be 1200 wide, which gives the 840 limits their meaning; in a
    // window narrower than 840 they would hold anyway.
    QVERIFY(page->findChild<QWidget*>(u"colorModeCard"_s)->width() <= 840);
    QVERIFY(page->findChild<AppBar*>()->width() <= 840);
    QCOMPARE(page->findChild<AppBar*>()->height(), metrics::kAppBarHeight);  // not squeezed by its column
    // The two labels may sit in different parents, so their left edges are compared in page
    // coordinates. Starting from contentsRect measures where the content begins, not where the
    // label's frame does.
    const auto textLeft = [page](const QLabel* label) {
        return label->mapTo(page, label->contentsRect().topLeft()).x();
    };
    QCOMPARE(textLeft(page->findChild<QLabel*>(u"appBarTitle"_s)),
             textLeft(page->findChild<QLabel*>(u"sectionHeading"_s)));
    // A database without a "theme" row follows the system.
    QTRY_COMPARE(checkedModes(*page), u"0"_s);
}

void SettingsPageTest::noCheckMarkWhileLoadingOrFailed_data() {
    QTest::addColumn<bool>("failed");
    QTest::newRow("loading") << false;
    QTest::newRow("failed") << true;
}

void SettingsPageTest::noCheckMarkWhileLoadingOrFailed() {
    QFETCH(bool, failed);
    // Declared before the container because the override captures it by reference. Its future
    // stays unfinished until finish() below, which holds the "loading" row in that state.
    QPromise<int> pending;
    pending.start();
    ProviderContainer c({themeProvider.overrideWith([&](const Ref&) {
        return failed ? QtFuture::makeExceptionalFuture<int>(std::make_exception_ptr(std::runtime_error("x")))
                      : pending.future();
    })});
    test::PageWindow w(new SettingsPage(c, m_dialogs));
    auto* page = static_cast<SettingsPage*>(w.top()->widget());
    // In the "failed" row this waits for the error to arrive. In the "loading" row it holds at
    // once, so the event pass after it gives the page a chance to show a wrong mark.
    QTRY_COMPARE(c.read(themeProvider).hasError(), failed);
    QCoreApplication::processEvents();
    QCOMPARE(checkedModes(*page), QString());
    // Without this the promise's destructor would cancel the future instead of ending it normally.
    pending.finish();
}

void SettingsPageTest::checkMarkOnTheModeTheWindowApplies_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("marked");
    QTest::newRow("system") << 0 << u"0"_s;
    QTest::newRow("light") << 1 << u"1"_s;
    QTest::newRow("dark") << 2 << u"2"_s;
    // Values no version writes (another device, a damaged row) follow the
    // system, and the page says so.
    QTest::newRow("unknown 3") << 3 << u"0"_s;
    // Together with 3 this covers both sides of the valid range 0 to 2.
    QTest::newRow("negative") << -1 << u"0"_s;
}

void SettingsPageTest::checkMarkOnTheModeTheWindowApplies() {
    QFETCH(int, stored);
    QFETCH(QString, marked);
    // The future is ready from the start, so the stored number reaches the page without a "theme"
    // row having to be written first.
    ProviderContainer c(
        {themeProvider.overrideWith([stored](const Ref&) { return QtFuture::makeReadyFuture(stored); })});
    test::PageWindow w(new SettingsPage(c, m_dialogs));
    auto* page = static_cast<SettingsPage*>(w.top()->widget());
    QTRY_COMPARE(checkedModes(*page), marked);
}

void SettingsPageTest::choosingAModeWritesItAndMovesTheCheckMark() {
    test::PageWindow w(new SettingsPage(*m_container, m_dialogs));
    auto* page = static_cast<SettingsPage*>(w.top()->widget());
    QTRY_COMPARE(checkedModes(*page), u"0"_s);
    // Read only after the wait above, since value() is taken at once and does no waiting of its
    // own.
    const DbPtr db = m_container->read(isarClientProvider).value();
    // Runs the query anew at each call, so the retrying checks below see the current rows and not
    // an old result.
    auto themeRows = [&] { return settings(*db).where(SettingQueryFilter::keyEqualTo(u"theme"_s)).findAll(); };

    QTest::mouseClick(page->colorModeTile(2), Qt::LeftButton);
    QTRY_COMPARE(checkedModes(*page), u"2"_s);
    QCOMPARE(themeRows().size(), 1);
    const qint64 firstId = themeRows().first().id;

    // The same mode again is written again; one row stays.
    QTest::mouseClick(page->colorModeTile(2), Qt::LeftButton);
    // The check mark is already on mode 2 and cannot show that the second write is done, so the
    // growing row id serves as the signal.
    QTRY_VERIFY(themeRows().first().id > firstId);
    QCOMPARE(themeRows().size(), 1);
    QCOMPARE(themeRows().first().intValue, std::optional<qint64>(2));
    QCOMPARE(checkedModes(*page), u"2"_s);

    QTest::mouseClick(page->colorModeTile(1), Qt::LeftButton);
    QTRY_COMPARE(checkedModes(*page), u"1"_s);
    QCOMPARE(themeRows().first().intValue, std::optional<qint64>(1));
}

// The write's failure used to vanish in a discarded result.
void SettingsPageTest::failedColourModeWriteIsTold() {
    test::FaultVfs disk;  // before the case database opens
    test::PageWindow w(new SettingsPage(*m_container, m_dialogs));
    auto* page = static_cast<SettingsPage*>(w.top()->widget());
    QTRY_COMPARE(checkedModes(*page), u"0"_s);

    // Armed only after the first load has put the mark on mode 0, so opening and reading are not
    // disturbed. SQLITE_FULL is SQLite's code for a full disk, hence the message about disk space.
    disk.failWritesAfter(0, SQLITE_FULL);
    QTest::mouseClick(page->colorModeTile(2), Qt::LeftButton);
    QTRY_COMPARE(w.snackBars->currentText(), u"磁盘空间不足，数据未能保存。"_s);
    disk.clear();
    QCOMPARE(checkedModes(*page), u"0"_s);
    // The fallback -1 is no valid mode, so a provider left without a value fails here instead of
    // passing as mode 0.
    QCOMPARE(m_container->read(themeProvider).valueOr(-1), 0);
}

void SettingsPageTest::aiTileOpensTheAiSettings() {
    test::PageWindow w(new SettingsPage(*m_container, m_dialogs));
    QTest::mouseClick(w.top()->widget()->findChild<ListTile*>(u"aiSettingsTile"_s), Qt::LeftButton);
    // The top route is asked for again after the click, and without a retry, so the navigation has
    // to be complete when the click returns.
    QCOMPARE(w.top()->name(), u"/ai-settings"_s);
    QCOMPARE(w.top()->widget()->objectName(), u"aiSettingsPage"_s);
}

void SettingsPageTest::diagnosticsExportGoesThroughTheSaveDialog() {
    DiagnosticWriterConfig config;
    config.folder = AppPaths::applicationSupportDir() + u"/diagnostics"_s;
    const std::shared_ptr<DiagnosticLog> log = DiagnosticLog::open(config);
    // Installed before the page is built, so the tile finds a real log that writes under the
    // temporary environment.
    DiagnosticLog::setInstance(log);
    test::PageWindow w(new SettingsPage(*m_container, m_dialogs));
    DiagnosticExportTile* tile = static_cast<SettingsPage*>(w.top()->widget())->diagnosticExportTile();
    // Set up before the first click so no signal is missed. The count runs on through the test: 1
    // after the saved export, 2 after the cancelled one.
    QSignalSpy finished(tile, &DiagnosticExportTile::exportFinished);

    m_dialogs.savePath = m_env->root() + u"/诊断.txt"_s;
    QTest::mouseClick(tile, Qt::LeftButton);
    // Busy until the writer answers: a progress mark instead of the chevron,
    // and a second tap does nothing.
    QVERIFY(tile->isBusy());
    auto* progress = qobject_cast<CircularProgressIndicator*>(tile->trailingWidget());
    QVERIFY(progress && progress->isVisible());
    QCOMPARE(progress->size(), QSize(20, 20));
    QCOMPARE(progress->strokeWidth(), 2.0);
    // That this click is ignored shows further down, where there is still one finished signal and
    // one dialog call.
    QTest::mouseClick(tile, Qt::LeftButton);

    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!tile->isBusy());
    QCOMPARE(tile->trailingWidget(), nullptr);
    QCOMPARE(m_dialogs.calls.size(), 1);
    QCOMPARE(m_dialogs.calls.first().title, u"导出诊断日志"_s);
    // The anchors make the whole name count: "vek-diagnostics-17.txt" matches, while
    // "vek-diagnostics-.txt" or a name with a folder in front does not.
    const QRegularExpression exportName(u"^vek-diagnostics-\\d+\\.txt$"_s);
    QVERIFY(exportName.match(m_dialogs.calls.first().suggestedName).hasMatch());
    QFile saved(m_dialogs.savePath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().startsWith(R"({"schema":1,"event":"export")"));
    // The export itself stays in the temporary folder.
    QVERIFY(QFile::exists(DiagnosticLog::defaultExportFolder() + u'/' + m_dialogs.calls.first().suggestedName));
    QCOMPARE(w.snack(), QString());

    // Cancelling the dialog writes nothing and says nothing.
    m_dialogs.savePath.clear();
    // The dialog is still asked, so calls grows to 2; only its empty answer makes this a cancel.
    QTest::mouseClick(tile, Qt::LeftButton);
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(m_dialogs.calls.size(), 2);
    QCOMPARE(w.snack(), QString());
    log->dispose();
}

void SettingsPageTest::failedDiagnosticsExportIsRecordedAndTold() {
    // The in-memory writer answers every export as failed.
    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    test::PageWindow w(new SettingsPage(*m_container, m_dialogs));
    DiagnosticExportTile* tile = static_cast<SettingsPage*>(w.top()->widget())->diagnosticExportTile();
    QSignalSpy finished(tile, &DiagnosticExportTile::exportFinished);
    QTest::mouseClick(tile, Qt::LeftButton);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(w.snack(), u"诊断日志导出失败，请重试"_s);
    // The export fails before there is anything to save, so the user is never asked for a place.
    QVERIFY(m_dialogs.calls.isEmpty());
    QVERIFY(!tile->isBusy());
    // Retried because the error record may reach the sink later than the finished signal.
    QTRY_COMPARE(sink.records("error").size(), 1);
    QCOMPARE(sink.records("error").first()["source"], "export");
}

void SettingsPageTest::lookInLightAndDark() {
    for (bool dark : {false, true}) {
        // Applied before the window is built, so each round constructs its page under the theme it
        // is to show.
        Theme::apply(dark ? Theme::dark() : Theme::light());
        test::PageWindow w(new SettingsPage(*m_container, m_dialogs), QSize(1000, 560));
        // Waits for the loaded state, so the picture includes the check mark; exposure and a last
        // event pass then let the window settle before the grab.
        QTRY_COMPARE(checkedModes(*static_cast<SettingsPage*>(w.top()->widget())), u"0"_s);
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QCoreApplication::processEvents();
        const QString path =
            test::screenshotFolder() + (dark ? u"/settings-page-dark.png"_s : u"/settings-page-light.png"_s);
        QVERIFY(w.window.grab().save(path));
        qInfo().noquote() << "screenshot" << path;
    }
    // The theme outlives a test and initTestCase sets it only once, so the light one is put back
    // here.
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(SettingsPageTest)
#include "settings_page_test.moc"
