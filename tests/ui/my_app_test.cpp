// The root view: colour mode from the "theme" setting (and the platform),
// the navigator with its home and observers, the focus-clearing press, the
// delayed real-time subscriptions, and how the window looks in both themes.
#include "my_app.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include "support/test_registry.h"

#include "support/screenshots.h"

#include "components/global_ai_entry.h"
#include "components/navigator.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "main_navi.h"
#include "model/setting.h"
#include "providers/isar_provider.h"
#include "service/isar_database.h"
#include "support/manual_scheduler.h"
#include "support/test_env.h"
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

private:
    std::unique_ptr<MyApp> makeApp(MyAppOptions options = {});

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
    auto app = std::make_unique<MyApp>(*m_container, std::move(options));
    app->resize(1100, 760);
    return app;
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
    MyAppOptions options;
    options.subscribeDelay = 3s;
    options.scheduler = &clock;
    options.subscribe = [&subscribed](ProviderContainer&, SyncDataType t) { subscribed << t; };
    auto app = makeApp(options);
    clock.advance(2999ms);
    QVERIFY(subscribed.isEmpty());
    clock.advance(1ms);
    QCOMPARE(subscribed, (QList<SyncDataType>{SyncDataType::liuyao, SyncDataType::bazi, SyncDataType::qimen}));
    // Long after the delay nothing more has started.
    clock.advance(1h);
    QCOMPARE(subscribed.size(), 3);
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

QIWU_TEST_MAIN(MyAppTest)
#include "my_app_test.moc"
