// The root view: colour mode from the "theme" setting (and the platform),
// the navigator with its home and observers, the focus-clearing press, the
// delayed real-time subscriptions and push of what waits in the outbox (over
// a real PocketBase, across a restart), how the window looks in both themes,
// and closing the window over unsaved work, one question at a time.
#include "my_app.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include "support/test_registry.h"

#include "support/screenshots.h"

#include "components/alert_dialog.h"
#include "components/global_ai_entry.h"
#include "components/icon_button.h"
#include "components/liuyao_list_item.h"
#include "components/liuyao_panel.h"
#include "components/outlined_text_area.h"
#include "components/navigator.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "main_navi.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "pages/case_browser_page.h"
#include "pages/liuyao_page.h"
#include "pages/page_test_support.h"
#include "providers/agent_case_store_provider.h"
#include "providers/auth_provider.h"
#include "providers/isar_provider.h"
#include "providers/pocketbase_provider.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/isar_database.h"
#include "service/sync_device.h"
#include "support/manual_scheduler.h"
#include "support/manual_timer_source.h"
#include "support/pocketbase_server.h"
#include "support/test_env.h"
#include "utils/preferences.h"
#include "platform/brightness.h"
#include "utils/common.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Stores a "theme" row in the case database of the current test folder;
// none writes no row.
void storeTheme(std::optional<qint64> mode) {
    if (!mode) return;
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    db->writeTxn([&] {
        Setting row;
        row.key = u"theme"_s;
        row.intValue = *mode;
        settings(*db).put(row);
    });
}

const QDateTime kClosingCastNow(QDate(2024, 5, 1), QTime(14, 30), Qt::LocalTime);

// A liuyao cast with its notes "旧断语".
Liuyao savedCast(const QString& question = u"问出行"_s) {
    Liuyao record;
    record.question = question;
    record.zhuaGua = u"乾"_s;
    record.yaoList = QList<YaoType>(6, YaoType::shaoyang);
    record.ganZhiDate = u"丙寅-甲子"_s;
    record.summary = u"旧断语"_s;
    record.createdAt = kClosingCastNow;
    return record;
}

// A saved liuyao case with its notes "旧断语"; returns its id.
qint64 storeClosingCase(const std::shared_ptr<ObjectDatabase>& db, const QString& question) {
    Liuyao record = savedCast(question);
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] { liuyaos(*db).put(record); });
    return record.id;
}

// The notes a user adds to a saved case.
void typeClosingNotes(LiuyaoPanel* panel) {
    panel->summaryField()->editor()->moveCursor(QTextCursor::End);
    test::typeText(panel->summaryField()->editor(), u"，应期在秋"_s);
}

const QString kClosingNotes = u"旧断语，应期在秋"_s;

// The question about unsaved work on top of the window, or none.
AlertDialog* leaveQuestionOn(const MyApp& app) {
    Route* top = app.navigator()->topRoute();
    return top && top->isPopup() && top->widget()->objectName() == u"unsavedCaseDialog"_s
               ? qobject_cast<AlertDialog*>(top->widget())
               : nullptr;
}

// The questions (pop-ups) open over the window's pages.
qsizetype questionsOn(const MyApp& app) {
    const QList<Route*>& routes = app.navigator()->routes();
    return std::count_if(routes.cbegin(), routes.cend(), [](const Route* r) { return r->isPopup(); });
}

// One run of the program over a folder that outlives it, as the next start
// finds it: the case database, the preferences and the credential storage
// (shared from run to run, as the keyring is), with a real PocketBase.
struct ProgramRun {
    ProgramRun(const QString& folder, const QUrl& endpoint, const std::shared_ptr<MemorySecureStore>& secrets)
        : prefs(folder + u"/prefs.json"_s), db(ObjectDatabase::open(caseCollectionSchemas(), folder, u"default"_s)) {
        const PbEnvironment env{.endpoint = endpoint, .secrets = secrets, .preferences = &prefs};
        container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
            pbEnvironmentProvider.overrideWith([env](const Ref&) { return env; }),
            isarClientProvider.overrideWith(
                [database = db](const Ref&) { return QtFuture::makeReadyFuture(database); })});
    }
    bool signIn(const test::PbTestUser& user) {
        container->read(authProvider);
        return test::awaitResult(container->notifier(authProvider)->login(user.username, user.password)).success;
    }
    std::shared_ptr<CaseStore> store() { return test::awaitResult(container->readFuture(agentCaseStoreProvider)); }
    // No sync run is going on: one still waiting for the backend as the run
    // ends would hold the client and the database past it.
    bool syncIdle() { return test::syncIdle(*container); }

    Preferences prefs;
    std::shared_ptr<ObjectDatabase> db;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<MyApp> window;  // goes first
};

}  // namespace

class MyAppTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void colourModeFollowsTheSetting_data();
    void colourModeFollowsTheSetting();
    void followingTheSystemTracksItsChanges();
    void aWrittenModeAppliesOnInvalidation();
    void unreadableDatabaseFollowsTheSystem();
    void modeFromTheDatabaseOpenedAheadFadesOnlyWhenSeen();
    void homeRouteAndObservers();
    void hiddenTabsAndIconComeAfterTheFirstFrame();
    void windowStartedMinimizedHasItsIcon();
    void pressOnEmptySpaceEndsEditing();
    void escapeAltLeftAndBackButtonGoBack();
    void narrowestWindowHasNoOverlaps();
    void subscriptionsStartOnceAfterTheirDelay();
    void noSubscriptionWhenClosedEarly();
    void lookInBothThemes();
    void closingTheWindowDroppedUnsavedWork_data();
    void closingTheWindowDroppedUnsavedWork();
    void closingUnderAnOpenQuestionAskedItAgain_data();
    void closingUnderAnOpenQuestionAskedItAgain();
    void changeLeftInTheOutboxGoesOutWithoutAPage_data();
    void changeLeftInTheOutboxGoesOutWithoutAPage();

private:
    std::unique_ptr<MyApp> makeApp(MyAppOptions options = {});
    // Pushes a liuyao page of `kind` on the window: "saved" (a stored case,
    // notes typed), "untouched" (a stored case as stored), "fresh" (a cast
    // with its question, never saved), "unasked" (a cast without one); the
    // stored case's id goes to `id`. Returns the page's panel.
    LiuyaoPanel* pushCasePage(MyApp& app, const QString& kind, std::optional<qint64>& id);

    std::unique_ptr<test::TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
};

void MyAppTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_container = std::make_unique<ProviderContainer>();
    platform::setSystemBrightnessOverride(false);
}

void MyAppTest::cleanup() {
    m_container.reset();
    m_env.reset();
    platform::setSystemBrightnessOverride(std::nullopt);
}

std::unique_ptr<MyApp> MyAppTest::makeApp(MyAppOptions options) {
    if (!options.subscribe) options.subscribe = [](ProviderContainer&, SyncDataType) {};
    if (!options.pushOutbox) options.pushOutbox = [](ProviderContainer&, QObject*) {};
    auto app = std::make_unique<MyApp>(*m_container, std::move(options));
    app->resize(1100, 760);
    return app;
}

LiuyaoPanel* MyAppTest::pushCasePage(MyApp& app, const QString& kind, std::optional<qint64>& id) {
    auto timers = std::make_shared<test::ManualTimerSource>();
    LiuyaoInputWidget::Options input;
    input.timers = timers;
    input.clock = [] { return kClosingCastNow; };
    LiuyaoPageArgs args;
    if (kind == u"saved"_s || kind == u"untouched"_s) {
        id = storeClosingCase(isarClient(), u"问出行"_s);
        args.caseId = id;
    }
    auto* page = new LiuyaoPage(*m_container, args, input);
    app.navigator()->push(page, u"/liuyao"_s);
    if (!args.caseId) {
        page->form()->input()->startButton()->click();
        timers->advance(300);
    }
    if (!QTest::qWaitFor([page] { return page->form() && page->form()->panel(); }, 10000)) return nullptr;
    LiuyaoPanel* panel = page->form()->panel();
    if (kind == u"saved"_s) typeClosingNotes(panel);
    if (kind == u"fresh"_s) panel->questionField()->setText(u"问归期"_s);
    return panel;
}

void MyAppTest::colourModeFollowsTheSetting_data() {
    QTest::addColumn<std::optional<qint64>>("stored");
    QTest::addColumn<bool>("systemDark");
    QTest::addColumn<bool>("dark");
    QTest::newRow("no row, light system") << std::optional<qint64>() << false << false;
    QTest::newRow("no row, dark system") << std::optional<qint64>() << true << true;
    QTest::newRow("0 follows a dark system") << std::optional<qint64>(0) << true << true;
    QTest::newRow("1 is light on a dark system") << std::optional<qint64>(1) << true << false;
    QTest::newRow("2 is dark on a light system") << std::optional<qint64>(2) << false << true;
    QTest::newRow("unknown 7 follows the system") << std::optional<qint64>(7) << true << true;
    QTest::newRow("2 past int does not wrap to dark") << std::optional<qint64>((qint64(1) << 32) + 2) << false << false;
}

void MyAppTest::colourModeFollowsTheSetting() {
    QFETCH(std::optional<qint64>, stored);
    QFETCH(bool, systemDark);
    QFETCH(bool, dark);
    storeTheme(stored);
    platform::setSystemBrightnessOverride(systemDark);
    auto app = makeApp();
    QTRY_VERIFY(m_container->read(themeProvider).hasValue());
    QCOMPARE(app->isDarkThemeApplied(), dark);
    QCOMPARE(Theme::current().isDark(), dark);
    QCOMPARE(QApplication::palette().color(QPalette::Window),
             dark ? ColorScheme::dark().surface : ColorScheme::light().surface);
    QCOMPARE(isDarkMode(*m_container), dark);
}

void MyAppTest::followingTheSystemTracksItsChanges() {
    auto app = makeApp();
    app->show();
    QTRY_VERIFY(m_container->read(themeProvider).hasValue());
    QVERIFY(!app->isDarkThemeApplied());
    platform::setSystemBrightnessOverride(true);
    QEvent change(QEvent::ThemeChange);
    QApplication::sendEvent(app.get(), &change);
    QVERIFY(app->isDarkThemeApplied());
    QVERIFY(isDarkMode(*m_container));
    // The old look fades out over the new one and is then gone.
    QVERIFY(app->findChild<QWidget*>(u"themeFade"_s));
    QTRY_VERIFY(!app->findChild<QWidget*>(u"themeFade"_s));
}

void MyAppTest::aWrittenModeAppliesOnInvalidation() {
    auto app = makeApp();
    QTRY_VERIFY(m_container->read(themeProvider).hasValue());
    QVERIFY(!app->isDarkThemeApplied());
    QSignalSpy applied(app.get(), &MyApp::themeApplied);
    storeTheme(2);  // what the settings page writes
    m_container->invalidate(themeProvider);
    QTRY_VERIFY(app->isDarkThemeApplied());
    QCOMPARE(applied.count(), 1);
    QCOMPARE(app->colorMode(), std::optional<ColorMode>(ColorMode::dark));
}

void MyAppTest::unreadableDatabaseFollowsTheSystem() {
    // A file in place of the documents folder: the case database cannot open.
    const QString documents = m_env->root() + u"/documents"_s;
    QDir(documents).removeRecursively();
    QFile blocker(documents);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    platform::setSystemBrightnessOverride(true);
    auto app = makeApp();
    QTRY_VERIFY(m_container->read(themeProvider).hasError() || !m_container->read(themeProvider).isLoading());
    QCOMPARE(app->colorMode(), std::nullopt);
    QVERIFY(app->isDarkThemeApplied());
}

void MyAppTest::modeFromTheDatabaseOpenedAheadFadesOnlyWhenSeen() {
    storeTheme(2);
    isar_database::forgetOpenDatabasesForTesting();
    openCaseDatabaseAhead(*m_container);
    auto app = makeApp();
    QSignalSpy firstFrame(app.get(), &MyApp::firstFrameShown);
    bool framedBefore = false;
    bool faded = false;
    connect(app.get(), &MyApp::themeApplied, app.get(), [&] {
        framedBefore = !firstFrame.isEmpty();
        faded = app->findChild<QWidget*>(u"themeFade"_s) != nullptr;
    });
    app->show();
    QTRY_VERIFY(app->isDarkThemeApplied());
    QCOMPARE(app->colorMode(), std::optional<ColorMode>(ColorMode::dark));
    // Light colours that were never on screen do not fade out.
    QCOMPARE(faded, framedBefore);
}

void MyAppTest::homeRouteAndObservers() {
    auto app = makeApp();
    QCOMPARE(app->windowTitle(), u"栖梧"_s);
    Navigator* nav = app->navigator();
    QCOMPARE(nav->routes().size(), 1);
    QCOMPARE(nav->topRoute()->name(), u"/"_s);
    QCOMPARE(nav->topRoute()->widget(), app->mainNavigation());
    QCOMPARE(app->aiEntry()->navigator(), nav);
    // The AI entry's observer follows the root navigator.
    QTRY_VERIFY(app->aiEntryObserver()->visible());
    nav->pushPopup(new QWidget, u"dialog"_s);
    QVERIFY(!app->aiEntryObserver()->visible());
    // Pages reach the window's snack bar host.
    QCOMPARE(SnackBarHost::of(app->mainNavigation()), app->snackBarHost());
}

void MyAppTest::hiddenTabsAndIconComeAfterTheFirstFrame() {
    auto app = makeApp();
    MainNavigation* nav = app->mainNavigation();
    QVERIFY(nav->isBuilt(MainNavigation::liuyaoTab));
    QVERIFY(!nav->isBuilt(MainNavigation::baziTab));
    QVERIFY(app->windowIcon().isNull());
    QSignalSpy firstFrame(app.get(), &MyApp::firstFrameShown);
    app->show();
    QTRY_COMPARE(firstFrame.size(), 1);
    for (int i = 0; i < nav->tabCount(); ++i) QTRY_VERIFY2(nav->isBuilt(i), qPrintable(QString::number(i)));
    // The window system gets the icon once the frame is up, at the sizes it
    // shows, never the 512-pixel picture (converted and sent whole).
    QTRY_VERIFY(!app->windowIcon().isNull());
    const QList<QSize> iconSizes = app->windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(32, 32)) && iconSizes.contains(QSize(256, 256)));
    for (const QSize& size : iconSizes) QVERIFY2(size.width() <= 256, qPrintable(QString::number(size.width())));
    // Built out of sight, they stay out of sight: the first tab is the one shown.
    QCoreApplication::processEvents();
    QCOMPARE(nav->selectedIndex(), int(MainNavigation::liuyaoTab));
    QVERIFY(nav->screen(MainNavigation::liuyaoTab)->isVisible());
    for (int i = 1; i < nav->tabCount(); ++i) QVERIFY2(!nav->screen(i)->isVisible(), qPrintable(QString::number(i)));
}

// Minimized, the window paints no frame until restored, while the taskbar
// shows its icon.
void MyAppTest::windowStartedMinimizedHasItsIcon() {
    auto app = makeApp();
    app->showMinimized();
    QVERIFY(!app->windowIcon().isNull());
    QVERIFY(app->windowIcon().availableSizes().contains(QSize(32, 32)));
}

void MyAppTest::pressOnEmptySpaceEndsEditing() {
    auto app = makeApp();
    app->show();
    QApplication::setActiveWindow(app.get());
    QVERIFY(QTest::qWaitForWindowActive(app.get()));
    QWidget* mine = app->mainNavigation()->screen(MainNavigation::liuyaoTab);
    auto* edit = new QLineEdit(mine);
    edit->setGeometry(20, 80, 200, 30);
    edit->show();
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    // A press on a control keeps the focus where the control wants it...
    QTest::mouseClick(edit, Qt::LeftButton);
    QVERIFY(edit->hasFocus());
    // ...a press that nothing claims ends the editing.
    QTest::mouseClick(mine, Qt::LeftButton, {}, QPoint(mine->width() / 2, mine->height() - 20));
    QVERIFY(!edit->hasFocus());
}

void MyAppTest::escapeAltLeftAndBackButtonGoBack() {
    auto app = makeApp();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    Navigator* nav = app->navigator();
    const auto pushPage = [nav] {
        auto* page = new QLineEdit;
        nav->push(page, u"/page"_s);
        return page;
    };

    QLineEdit* page = pushPage();
    QTest::keyClick(app.get(), Qt::Key_Escape);
    QTRY_COMPARE(nav->routes().size(), 1);

    pushPage();
    QTest::keyClick(app.get(), Qt::Key_Left, Qt::AltModifier);
    QTRY_COMPARE(nav->routes().size(), 1);

    page = pushPage();
    QTest::mousePress(page, Qt::BackButton, {}, QPoint(5, 5));
    QTRY_COMPARE(nav->routes().size(), 1);

    // The first route stays.
    QTest::keyClick(app.get(), Qt::Key_Escape);
    QTest::keyClick(app.get(), Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(nav->routes().size(), 1);
}

void MyAppTest::narrowestWindowHasNoOverlaps() {
    auto app = makeApp();
    app->resize(200, 200);
    QCOMPARE(app->size(), MyApp::kMinimumSize);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    // The tabs' content and the navigation bar share the window without overlapping.
    auto* stack = app->findChild<QWidget*>(u"tabStack"_s);
    QVERIFY(stack && stack->isVisible());
    const QRect content(stack->mapTo(app.get(), QPoint(0, 0)), stack->size());
    QVERIFY(app->rect().contains(content));
    auto* bar = app->findChild<QWidget*>(u"navigationBar"_s);
    QVERIFY(bar && bar->isVisible());
    const QRect barRect(bar->mapTo(app.get(), QPoint(0, 0)), bar->size());
    QVERIFY(!barRect.intersects(content));
    QVERIFY(app->rect().contains(barRect));
    QVERIFY(app->grab().save(test::screenshotFolder() + u"/root-narrowest.png"_s));
}

void MyAppTest::subscriptionsStartOnceAfterTheirDelay() {
    test::ManualScheduler clock;
    QList<SyncDataType> subscribed;
    int pushes = 0;
    MyAppOptions options;
    options.subscribeDelay = 3s;
    options.scheduler = &clock;
    options.subscribe = [&subscribed](ProviderContainer&, SyncDataType t) { subscribed << t; };
    options.pushOutbox = [&pushes](ProviderContainer&, QObject*) { ++pushes; };
    auto app = makeApp(options);
    clock.advance(2999ms);
    QVERIFY(subscribed.isEmpty());
    QCOMPARE(pushes, 0);
    clock.advance(1ms);
    QCOMPARE(subscribed, (QList<SyncDataType>{SyncDataType::liuyao, SyncDataType::bazi, SyncDataType::qimen}));
    QCOMPARE(pushes, 1);
    // Long after the delay nothing more has started.
    clock.advance(1h);
    QCOMPARE(subscribed.size(), 3);
    QCOMPARE(pushes, 1);
}

void MyAppTest::noSubscriptionWhenClosedEarly() {
    test::ManualScheduler clock;
    int subscribed = 0;
    MyAppOptions options;
    options.subscribeDelay = 3s;
    options.scheduler = &clock;
    options.subscribe = [&subscribed](ProviderContainer&, SyncDataType) { ++subscribed; };
    makeApp(options).reset();
    QCOMPARE(clock.pending(), 0);
    clock.advance(1h);
    QCOMPARE(subscribed, 0);
}

void MyAppTest::lookInBothThemes() {
    const QString dir = test::screenshotFolder();
    for (bool dark : {false, true}) {
        platform::setSystemBrightnessOverride(dark);
        auto app = makeApp();
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QTRY_VERIFY(m_container->read(themeProvider).hasValue());
        QCOMPARE(app->isDarkThemeApplied(), dark);
        app->snackBarHost()->showSnackBar(u"导入成功"_s, 10s);
        const QImage shot = app->grab().toImage();
        const QString path = u"%1/root-%2.png"_s.arg(dir, dark ? u"dark"_s : u"light"_s);
        QVERIFY(shot.save(path));
        // The window's background is the theme's surface.
        const QColor corner = shot.pixelColor(shot.width() - 5, 5);
        QVERIFY2(dark ? corner.lightness() < 60 : corner.lightness() > 200, qPrintable(corner.name()));
        qInfo().noquote() << "screenshot" << path;
    }
}

void MyAppTest::closingTheWindowDroppedUnsavedWork_data() {
    QTest::addColumn<QStringList>("pages");  // "saved" (notes typed), "untouched" (a saved case as stored),
                                             // "fresh" (a cast with its question, never saved), "unasked" (one without)
    QTest::addColumn<bool>("quit");          // the application's quit instead of the window's close
    QTest::addColumn<QString>("choice");     // the answer; empty when no question may come
    QTest::addColumn<bool>("closes");
    const QStringList saved{u"saved"_s};
    const QStringList fresh{u"fresh"_s};
    QTest::newRow("saved case, notes, 取消") << saved << false << u"取消"_s << false;
    QTest::newRow("saved case, notes, 放弃") << saved << false << u"放弃"_s << true;
    QTest::newRow("saved case, notes, 保存") << saved << false << u"保存"_s << true;
    QTest::newRow("fresh cast, 取消") << fresh << false << u"取消"_s << false;
    QTest::newRow("fresh cast, 放弃") << fresh << false << u"放弃"_s << true;
    QTest::newRow("fresh cast, 保存") << fresh << false << u"保存"_s << true;
    // The save fails: the window stays with the page's message.
    QTest::newRow("fresh cast without a question, 保存") << QStringList{u"unasked"_s} << false << u"保存"_s << false;
    // One question for both pages; "保存" saves each.
    QTest::newRow("saved case under a fresh cast, 保存") << QStringList{u"saved"_s, u"fresh"_s} << false << u"保存"_s
                                                         << true;
    QTest::newRow("saved case under a cast that cannot save, 保存")
        << QStringList{u"saved"_s, u"unasked"_s} << false << u"保存"_s << false;
    QTest::newRow("nothing unsaved") << QStringList{u"untouched"_s} << false << QString() << true;
    // A quit the user did not choose in the window waits on no question.
    QTest::newRow("saved case, notes, the application quits") << saved << true << QString() << true;
}

// Closing the window (its × or the window manager's close) with unsaved work
// on a page asks as going back does: "保存" saves each such page and closes
// once all are saved, "放弃" closes, "取消" keeps the window and the work.
void MyAppTest::closingTheWindowDroppedUnsavedWork() {
    QFETCH(QStringList, pages);
    QFETCH(bool, quit);
    QFETCH(QString, choice);
    QFETCH(bool, closes);
    auto app = makeApp();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    std::optional<qint64> id;
    QList<LiuyaoPanel*> panels;
    for (const QString& kind : pages) {
        LiuyaoPanel* panel = pushCasePage(*app, kind, id);
        QVERIFY(panel);
        panels.append(panel);
    }
    const auto question = [&app]() -> AlertDialog* {
        Route* top = app->navigator()->topRoute();
        return top && top->isPopup() ? qobject_cast<AlertDialog*>(top->widget()) : nullptr;
    };
    const auto storedSummary = [&] { return liuyaos(*db).get(*id)->summary.value_or(QString()); };
    const qsizetype before = liuyaos(*db).count();

    if (quit) {
        // Watched for the fault only: a quit refused leaves the loop running.
        QTimer refused;
        refused.setSingleShot(true);
        connect(&refused, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        refused.start(10000);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        QCOMPARE(QCoreApplication::exec(), 0);
    } else {
        app->close();
    }
    if (choice.isEmpty()) {
        // Gone at once, without a word, and nothing written.
        QVERIFY(!app->isVisible());
        QVERIFY(!question());
        QCOMPARE(liuyaos(*db).count(), before);
        QCOMPARE(storedSummary(), u"旧断语"_s);
        return;
    }
    QVERIFY(app->isVisible());
    QVERIFY(question());
    QCOMPARE(question()->objectName(), u"unsavedCaseDialog"_s);
    QCOMPARE(question()->findChild<QLabel*>(u"alertDialogTitle"_s)->text(), u"离开此页？"_s);
    // A second close while it is open asks nothing more.
    Route* asked = app->navigator()->topRoute();
    app->close();
    QCOMPARE(app->navigator()->topRoute(), asked);
    QVERIFY(test::buttonNamed(question(), choice));
    test::click(test::buttonNamed(question(), choice));
    if (!closes) {
        QTRY_VERIFY(!question());
        for (LiuyaoPanel* panel : panels) QTRY_VERIFY(!panel->isSaving());
        QVERIFY(app->isVisible());
        if (id) QCOMPARE(panels.first()->summaryField()->text(), u"旧断语，应期在秋"_s);
        if (pages.contains(u"unasked"_s)) QCOMPARE(panels.last()->questionField()->errorText(), u"卦题不能为空"_s);
        // The top page's save failing ends the saves there.
        if (id) QCOMPARE(storedSummary(), u"旧断语"_s);
        QCOMPARE(liuyaos(*db).count(), before);
        // Asked again at the next close, and "放弃" closes.
        app->close();
        QVERIFY(question());
        test::click(question()->findChild<QPushButton*>(u"unsavedCaseDiscard"_s));
        QTRY_VERIFY(!app->isVisible());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!app->isVisible(), 10000);
    const bool saves = choice == u"保存"_s;
    if (id) QCOMPARE(storedSummary(), saves ? u"旧断语，应期在秋"_s : u"旧断语"_s);
    const qsizetype casts = pages.count(u"fresh"_s);
    QCOMPARE(liuyaos(*db).count(), before + (saves ? casts : 0));
    if (saves && casts) {
        const QList<Liuyao> found = liuyaos(*db).query().findAll();
        QVERIFY(std::any_of(found.cbegin(), found.cend(), [](const Liuyao& l) { return l.question == u"问归期"_s; }));
    }
}

void MyAppTest::closingUnderAnOpenQuestionAskedItAgain_data() {
    // "escape": going back from a saved case with notes typed; "delete": a
    // case browser's delete, asking about its other case's notes.
    QTest::addColumn<QString>("asker");
    QTest::addColumn<bool>("castUnder");       // a fresh cast, never saved, on a page under it
    QTest::addColumn<QStringList>("answers");  // one question at a time, in order
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("notesStored");
    QTest::addColumn<bool>("castStored");
    const QString stay = u"取消"_s;
    const QString discard = u"放弃"_s;
    const QString keep = u"保存"_s;
    QTest::newRow("Escape's question, 取消") << u"escape"_s << false << QStringList{stay} << false << false << false;
    QTest::newRow("Escape's question, 放弃") << u"escape"_s << false << QStringList{discard} << true << false << false;
    QTest::newRow("Escape's question, 保存") << u"escape"_s << false << QStringList{keep} << true << true << false;
    // The answer was about one page: the close then asks about the other.
    QTest::newRow("Escape's question over a cast, 放弃, then 保存 for the cast")
        << u"escape"_s << true << QStringList{discard, keep} << true << false << true;
    QTest::newRow("Escape's question over a cast, 保存, then 取消 for the cast")
        << u"escape"_s << true << QStringList{keep, stay} << false << true << false;
    QTest::newRow("browser's delete, 取消") << u"delete"_s << false << QStringList{stay} << false << false << false;
    QTest::newRow("browser's delete, 放弃") << u"delete"_s << false << QStringList{discard} << true << false << false;
    QTest::newRow("browser's delete, 保存") << u"delete"_s << false << QStringList{keep} << true << true << false;
}

// The window closed while "离开此页？" was open (from Escape, or from a case
// browser closing after a delete) opened the same question again over it:
// two scrims, and "取消" had to be pressed twice. The open question is the
// one answered, and its answer decides the close too: "取消" keeps the
// window, the page's going lets the close go on, which asks (once more, on
// its own) only when another page still holds unsaved work.
void MyAppTest::closingUnderAnOpenQuestionAskedItAgain() {
    QFETCH(QString, asker);
    QFETCH(bool, castUnder);
    QFETCH(QStringList, answers);
    QFETCH(bool, closes);
    QFETCH(bool, notesStored);
    QFETCH(bool, castStored);
    auto app = makeApp();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    std::optional<qint64> unused;
    LiuyaoPanel* cast = castUnder ? pushCasePage(*app, u"fresh"_s, unused) : nullptr;
    QVERIFY(!castUnder || cast);

    qint64 noted = 0;            // the case whose notes were typed
    std::optional<qint64> gone;  // the case the browser deleted
    if (asker == u"escape"_s) {
        std::optional<qint64> id;
        QVERIFY(pushCasePage(*app, u"saved"_s, id));
        noted = *id;
        QTest::keyClick(app.get(), Qt::Key_Escape);
    } else {
        noted = storeClosingCase(db, u"问一"_s);
        gone = storeClosingCase(db, u"问二"_s);
        // Opened from the list, at the case to delete.
        QWidget* list = app->mainNavigation()->screen(MainNavigation::liuyaoTab);
        const auto itemOf = [list](qint64 id) -> LiuyaoListItem* {
            for (LiuyaoListItem* item : list->findChildren<LiuyaoListItem*>())
                if (item->record().id == id) return item;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(itemOf(noted) && itemOf(*gone), 10000);
        test::click(itemOf(*gone)->findChild<QLabel*>(u"liuyaoItemQuestion"_s));
        QTRY_VERIFY(qobject_cast<LiuyaoCaseBrowser*>(app->navigator()->topRoute()->widget()));
        auto* browser = qobject_cast<LiuyaoCaseBrowser*>(app->navigator()->topRoute()->widget());
        const int noteIndex = int(browser->ids().indexOf(noted));
        const int goneIndex = int(browser->ids().indexOf(*gone));
        const auto panelAt = [browser](int index) -> LiuyaoPanel* {
            auto* page = qobject_cast<LiuyaoPage*>(browser->pager()->page(index));
            return page && page->form() ? page->form()->panel() : nullptr;
        };
        browser->pager()->jumpToPage(noteIndex);
        QTRY_VERIFY_WITH_TIMEOUT(panelAt(noteIndex), 10000);
        typeClosingNotes(panelAt(noteIndex));
        browser->pager()->jumpToPage(goneIndex);
        QTRY_VERIFY_WITH_TIMEOUT(panelAt(goneIndex), 10000);
        test::click(browser->findChild<IconButton*>(u"caseBrowserDelete"_s));
        QTRY_VERIFY(questionsOn(*app) == 1 && test::buttonNamed(app->navigator()->topRoute()->widget(), u"确定"_s));
        test::click(test::buttonNamed(app->navigator()->topRoute()->widget(), u"确定"_s));
    }
    QTRY_VERIFY_WITH_TIMEOUT(leaveQuestionOn(*app), 10000);

    app->close();
    QVERIFY(app->isVisible());
    QCOMPARE(questionsOn(*app), 1);
    app->close();  // pressed again, still one
    QCOMPARE(questionsOn(*app), 1);

    QPointer<AlertDialog> answered;
    for (const QString& answer : answers) {
        QTRY_VERIFY_WITH_TIMEOUT(!answered && leaveQuestionOn(*app), 10000);
        QCOMPARE(questionsOn(*app), 1);
        answered = leaveQuestionOn(*app);
        test::click(test::buttonNamed(answered, answer));
    }
    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(!app->isVisible(), 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!answered && !app->navigator()->isAskingBeforeLeaving(), 10000);
        QCOMPARE(questionsOn(*app), 0);
        QVERIFY(app->isVisible());
        // What was kept is still on screen.
        if (cast) QCOMPARE(cast->questionField()->text(), u"问归期"_s);
    }
    QCOMPARE(liuyaos(*db).get(noted)->summary, std::optional<QString>(notesStored ? kClosingNotes : u"旧断语"_s));
    if (gone) QVERIFY(!liuyaos(*db).get(*gone));
    const QList<Liuyao> found = liuyaos(*db).query().findAll();
    QCOMPARE(std::count_if(found.cbegin(), found.cend(), [](const Liuyao& l) { return l.question == u"问归期"_s; }),
             castStored ? 1 : 0);
}

void MyAppTest::changeLeftInTheOutboxGoesOutWithoutAPage_data() {
    QTest::addColumn<QString>("left");  // how the change stayed in the outbox when the program ended
    QTest::newRow("a save whose push the quit cut off") << u"quit"_s;
    QTest::newRow("the window's close, 保存, no backend to push to") << u"close"_s;
    QTest::newRow("then signed out: it goes at the next sign-in") << u"signed out"_s;
}

// A change still in the outbox when the program ended reaches the backend
// soon after the next start (or the next sign-in), while the user only looks
// at the lists: no page, no assistant, no other change asks for the case
// store meanwhile.
void MyAppTest::changeLeftInTheOutboxGoesOutWithoutAPage() {
    QFETCH(QString, left);
    QString why;
    std::unique_ptr<test::PocketBaseServer> server = test::PocketBaseServer::obtain(true, &why);
    if (!server) QSKIP(qPrintable(why));
    const test::PbTestUser user = server->createUser(u"left"_s);
    QTemporaryDir folder;
    auto secrets = std::make_shared<MemorySecureStore>();
    auto held = [&](const char* key) {
        const OrderedJson page = server->call("GET", u"/api/collections/liuyao/records?perPage=10"_s, nullptr, user.token);
        QStringList values;
        for (const OrderedJson& r : page.value("items", OrderedJson::array())) values << json_util::textAt(r, key);
        return values;
    };
    QString expected;
    test::ManualScheduler clock;  // outlives each run's window
    {
        ProgramRun run(folder.path(), server->url(), secrets);
        QVERIFY(run.signIn(user));
        QVERIFY(waitUntil([&] { return run.syncIdle(); }));
        const std::shared_ptr<CaseStore> store = run.store();
        if (left == u"close"_s) {
            // A case on the backend, open on its page with notes typed.
            const OrderedJson made = store->saveModel(savedCast(), std::nullopt, std::nullopt, u"made"_s);
            const qint64 id = made["id"].get<qint64>();
            QVERIFY(waitUntil([&] { return liuyaos(*run.db).get(id)->objectId.has_value(); }));
            run.window = std::make_unique<MyApp>(*run.container, MyAppOptions{.scheduler = &clock});
            run.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(run.window.get()));
            LiuyaoPageArgs args;
            args.caseId = id;
            auto* page = new LiuyaoPage(*run.container, args);
            run.window->navigator()->push(page, u"/liuyao"_s);
            QTRY_VERIFY(page->form() && page->form()->panel());
            QTextEdit* notes = page->form()->panel()->summaryField()->editor();
            notes->moveCursor(QTextCursor::End);
            test::typeText(notes, u"，应期在秋"_s);
            server->kill();
            run.window->close();
            QTRY_VERIFY(run.window->navigator()->topRoute()->isPopup());
            test::click(test::buttonNamed(run.window->navigator()->topRoute()->widget(), u"保存"_s));
            QTRY_VERIFY_WITH_TIMEOUT(!run.window->isVisible(), 10000);
            QCOMPARE(liuyaos(*run.db).get(id)->summary, std::optional<QString>(u"旧断语，应期在秋"_s));
            expected = u"旧断语，应期在秋"_s;
        } else {
            // The program ends right after the save: its push never leaves.
            store->saveModel(savedCast(), std::nullopt, std::nullopt, u"made"_s);
            expected = u"旧断语"_s;
        }
        QCOMPARE(settings(*run.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count(), 1);
    }
    if (left == u"close"_s) QVERIFY(server->start());
    if (left == u"signed out"_s) secrets->values.remove(QString::fromLatin1(kPbAuthKey));
    QCOMPARE(held("summary"), QStringList(left == u"close"_s ? QStringList{u"旧断语"_s} : QStringList()));

    // The next start shows the lists only; its full sync leaves a case with
    // outbox work alone.
    ProgramRun run(folder.path(), server->url(), secrets);
    run.window = std::make_unique<MyApp>(*run.container, MyAppOptions{.scheduler = &clock});
    run.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(run.window.get()));
    clock.advance(3s);
    data_sync::syncData(*run.container);
    QElapsedTimer since;
    since.start();
    if (left == u"signed out"_s) {
        QVERIFY(waitUntil([&] { return run.container->read(agentCaseStoreProvider).hasValue(); }));
        QCOMPARE(held("summary"), QStringList());
        since.restart();
        QVERIFY(run.signIn(user));
    }
    QTRY_COMPARE_WITH_TIMEOUT(held("summary"), QStringList{expected}, 15000);
    qInfo("on the backend %lld ms after the %s", since.elapsed(), left == u"signed out"_s ? "sign-in" : "start");
    QTRY_COMPARE(settings(*run.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count(), 0);
    QCOMPARE(run.window->navigator()->topRoute()->widget(), run.window->mainNavigation());
    QVERIFY(waitUntil([&] { return run.syncIdle(); }));
}

QIWU_TEST_MAIN(MyAppTest)
#include "my_app_test.moc"
