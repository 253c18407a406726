// The main window's place between runs: where a saved place lands on the
// screens there are now (table), and a window closed and opened again through
// the real preference store, including the falls back to the platform's
// placement.
#include "window_geometry.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>
#include <QtTest>

#include "support/test_registry.h"

#include "support/test_env.h"
#include "utils/preferences.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

using window_geometry::Saved;
using window_geometry::ScreenArea;

// Qt Test keeps table columns by metatype, so std::optional<QRect> is declared as one; an empty
// optional in a row means that there is no usable place.
Q_DECLARE_METATYPE(std::optional<QRect>)

class WindowGeometryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placement_data();
    void placement();
    void damagedValuesAreNotPlaces_data();
    void damagedValuesAreNotPlaces();
    void closedWindowReopensWhereItWas();
    void unknownScreenOrDamagedValueKeepsTheDefault();
};

namespace {

// A laptop's panel and, to its right, a larger monitor; both leave a task
// bar at the bottom.
const QList<ScreenArea> kGeometryTwoScreens{{u"DISPLAY1"_s, QRect(0, 0, 1366, 728)},
                                    {u"DISPLAY2"_s, QRect(1366, 0, 2560, 1400)}};
// Left, top, right, bottom: the frame adds 16 to a window's width and 39 to its height, so a
// placed window starts at least 8 right of and 31 below its screen's corner.
const QMargins kGeometryFrame(8, 31, 8, 8);
const QSize kGeometryMinimum(360, 560);

}  // namespace

// The rectangles leave out the frame and are in desktop coordinates, where DISPLAY2 begins at x
// 1366.
void WindowGeometryTest::placement_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<std::optional<QRect>>("placed");
    // With its frame this one spans x 92 to 1008 and y 29 to 668, within 1366 by 728, so nothing
    // moves.
    QTest::newRow("inside its screen: as it was") << u"DISPLAY1"_s << QRect(100, 60, 900, 600)
                                                  << std::optional(QRect(100, 60, 900, 600));
    QTest::newRow("on the second screen") << u"DISPLAY2"_s << QRect(2000, 200, 1100, 760)
                                          << std::optional(QRect(2000, 200, 1100, 760));
    QTest::newRow("the screen is gone") << u"DISPLAY3"_s << QRect(100, 60, 900, 600) << std::optional<QRect>();
    // x 3000 lies past DISPLAY1's 1366 but within DISPLAY2, which reaches to 3926. Only the screen
    // named in the saved place counts, so the window is not handed to the neighbour.
    QTest::newRow("wholly off its screen") << u"DISPLAY1"_s << QRect(3000, 60, 900, 600) << std::optional<QRect>();
    QTest::newRow("on the other screen than its own") << u"DISPLAY1"_s << QRect(2000, 200, 900, 600)
                                                      << std::optional<QRect>();
    // A place partly off the screen, as after a smaller resolution, is moved
    // in, its frame with it.
    QTest::newRow("past the right edge") << u"DISPLAY1"_s << QRect(1000, 60, 900, 600)
                                         << std::optional(QRect(1366 - 8 - 900, 60, 900, 600));
    // Part of it still shows, y 0 to 400, so it is moved rather than dropped: y becomes the
    // screen's top, 0, plus the frame's 31.
    QTest::newRow("title bar above the top") << u"DISPLAY1"_s << QRect(100, -200, 900, 600)
                                             << std::optional(QRect(100, 31, 900, 600));
    // The size is cut to what the frame leaves: 1366 - 16 = 1350 wide and 728 - 39 = 689 high.
    QTest::newRow("larger than the screen") << u"DISPLAY1"_s << QRect(-50, -50, 1920, 1080)
                                            << std::optional(QRect(8, 31, 1366 - 16, 728 - 39));
    // The size grows to the minimum; the bottom then comes to 60 + 560 + 8 = 628, under 728, so
    // the position stays.
    QTest::newRow("smaller than the window may be") << u"DISPLAY1"_s << QRect(100, 60, 200, 200)
                                                    << std::optional(QRect(100, 60, 360, 560));
}

void WindowGeometryTest::placement() {
    QFETCH(QString, screen);
    QFETCH(QRect, saved);
    QFETCH(std::optional<QRect>, placed);
    QCOMPARE(window_geometry::place({screen, saved, kGeometryFrame, false}, kGeometryTwoScreens, kGeometryMinimum), placed);
    // A screen too small for the window's least size cannot hold it.
    QCOMPARE(window_geometry::place({screen, saved, kGeometryFrame, false}, {{screen, QRect(0, 0, 320, 480)}}, kGeometryMinimum),
             std::optional<QRect>());
}

void WindowGeometryTest::damagedValuesAreNotPlaces_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("value");
    // Undefined marks a field that the test leaves out altogether.
    QTest::newRow("no screen") << u"screen"_s << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("width 0") << u"width"_s << QJsonValue(0);
    QTest::newRow("height as text") << u"height"_s << QJsonValue(u"600"_s);
    QTest::newRow("x not whole") << u"x"_s << QJsonValue(10.5);
    // 1e12 is whole, unlike 10.5 above, but too large for the int a QRect holds.
    QTest::newRow("y beyond any desktop") << u"y"_s << QJsonValue(1e12);
    QTest::newRow("frame of three sides") << u"frame"_s << QJsonValue(QJsonArray{8, 31, 8});
    QTest::newRow("maximised as a number") << u"maximized"_s << QJsonValue(1);
}

void WindowGeometryTest::damagedValuesAreNotPlaces() {
    QFETCH(QString, field);
    QFETCH(QJsonValue, value);
    const Saved good{u"DISPLAY1"_s, QRect(-20, 60, 900, 600), kGeometryFrame, true};
    // The undamaged value has to survive the round trip first; otherwise a fromJson() that refused
    // everything would pass all rows. Its x of -20 also shows that a negative position is valid.
    QCOMPARE(Saved::fromJson(good.toJson()), std::optional(good));
    QJsonObject json = good.toJson();
    if (value.isUndefined()) json.remove(field);
    else json.insert(field, value);
    QCOMPARE(Saved::fromJson(json), std::optional<Saved>());
}

void WindowGeometryTest::closedWindowReopensWhereItWas() {
    test::TempAppEnv env;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect where(screen.x() + 40, screen.y() + 50, 420, 580);
    for (bool maximized : {false, true}) {
        {
            QWidget window;
            window.setMinimumSize(kGeometryMinimum);
            // Has to be in place before close(), which is when the geometry is stored.
            window_geometry::saveOnClose(window);
            // Set before showMaximized(), so that the window has a normal place to go back to;
            // that place, not the maximised area, is expected after restore().
            window.setGeometry(where);
            if (maximized) window.showMaximized();
            else window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.close();
        }
        const std::optional<QJsonObject> stored = Preferences::instance().getObject(u"window.geometry"_s);
        QVERIFY(stored);
        QCOMPARE(stored->value(u"screen"_s).toString(), QGuiApplication::primaryScreen()->name());

        // The next run reads the file afresh.
        Preferences::instance().reload();
        QWidget again;
        again.setMinimumSize(kGeometryMinimum);
        // Differs from 420 by 580, so the geometry check below cannot pass unless restore() set
        // the size.
        again.resize(1100, 760);
        QVERIFY(window_geometry::restore(again));
        QCOMPARE(again.geometry(), where);
        QCOMPARE(again.windowState().testFlag(Qt::WindowMaximized), maximized);
    }
}

void WindowGeometryTest::unknownScreenOrDamagedValueKeepsTheDefault() {
    test::TempAppEnv env;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Three values that restore() must refuse: a rectangle on a screen name that is not there, a
    // real screen with a rectangle wholly to its right, and an x that is text.
    const QList<QJsonObject> stored{
        Saved{u"a screen unplugged since"_s, QRect(screen.topLeft() + QPoint(10, 40), QSize(400, 600)), {}, false}
            .toJson(),
        Saved{QGuiApplication::primaryScreen()->name(), QRect(screen.right() + 100, 40, 400, 600), {}, false}.toJson(),
        QJsonObject{{u"screen"_s, QGuiApplication::primaryScreen()->name()}, {u"x"_s, u"left"_s}},
    };
    for (const QJsonObject& json : stored) {
        QVERIFY(Preferences::instance().setObject(u"window.geometry"_s, json));
        QWidget window;
        window.resize(1100, 760);
        // Taken after resize(), so a refused restore() must leave both position and size as they
        // were.
        const QRect before = window.geometry();
        QVERIFY(!window_geometry::restore(window));
        QCOMPARE(window.geometry(), before);
        QVERIFY(!window.isMaximized());
    }
}

QIWU_TEST_MAIN(WindowGeometryTest)
#include "window_geometry_test.moc"
