// Start-up as main runs it: the diagnostics log up before the window, the
// Chinese locale and Qt's Chinese texts, the delayed full sync and
// subscriptions, and lists that scroll by mouse drag.
#include "app_startup.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include "service/diagnostics/diagnostic_log.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

class AppStartupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsInOrderAndRunsTheDelayedStartsOnce();
    void listsScrollByMouseDrag();

private:
    test::TempAppEnv m_env;
};

void AppStartupTest::startsInOrderAndRunsTheDelayedStartsOnce() {
    int syncs = 0;
    QList<SyncDataType> subscribed;
    StartupOptions options;
    options.syncDelay = 30ms;
    options.fullSync = [&syncs] { ++syncs; };
    options.app.subscribeDelay = 30ms;
    options.app.subscribe = [&subscribed](ProviderContainer&, SyncDataType t) { subscribed << t; };

    auto root = startApplication(*qApp, options);
    QVERIFY(DiagnosticLog::instance()->isEnabled());
    QVERIFY(root->isVisible());
    QCOMPARE(root->windowTitle(), u"栖梧"_s);
    QCOMPARE(QLocale().language(), QLocale::Chinese);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"取消"_s);
    QCOMPARE(syncs, 0);

    QTRY_COMPARE(syncs, 1);
    QTRY_COMPARE(subscribed.size(), 3);
    QTimer later;
    later.setSingleShot(true);
    QSignalSpy done(&later, &QTimer::timeout);
    later.start(120ms);
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(syncs, 1);
    QCOMPARE(subscribed.size(), 3);
}

void AppStartupTest::listsScrollByMouseDrag() {
    QScrollArea area;
    auto* tall = new QWidget;
    tall->setMinimumSize(200, 3000);
    area.setWidget(tall);
    area.resize(240, 300);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QVERIFY(QScroller::hasScroller(area.viewport()));

    QWidget* vp = area.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(100, 250));
    for (int y = 240; y >= 50; y -= 10) QTest::mouseMove(vp, QPoint(100, y));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(100, 50));
    QTRY_VERIFY(area.verticalScrollBar()->value() > 100);

    // Text editors keep the drag for selecting.
    QTextEdit editor;
    editor.show();
    QVERIFY(!QScroller::hasScroller(editor.viewport()));
}

QTEST_MAIN(AppStartupTest)
#include "app_startup_test.moc"
