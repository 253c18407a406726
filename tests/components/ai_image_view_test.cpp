// Chat image thumbnails and their full-window preview: the dismiss drag's
// rules, the thumbnail's states, opening and closing the preview with and
// without animations, zoom, and the look in both themes.
#include "components/ai_image_view.h"

#include <QBuffer>
#include <QFile>
#include <QtTest>

#include "support/test_registry.h"

#include "components/icon_button.h"
#include "components/navigator.h"
#include "components/theme.h"
#include "pages/page_test_support.h"
#include "providers/ai_provider.h"
#include "service/ai_image_store.h"
#include "support/manual_timer_source.h"
#include "support/screenshots.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Upper limit for every asynchronous wait here. The waits return as soon as their condition holds,
// so a passing run never spends this long.
constexpr int kWaitMs = 60000;

// A gesture that notes what it asked for.
struct Recorded {
    ImageDismissGesture gesture;
    int returns = 0;
    int closes = 0;
    // Both callbacks capture this, so a Recorded has to stay where it was built: the callbacks in
    // a copy would still count in the original.
    Recorded() {
        gesture.onReturnHome = [this] { ++returns; };
        gesture.onClose = [this] { ++closes; };
    }
};

// One finger from (200, 100) down by `dy` in a few moves.
void dragDown(ImageDismissGesture& g, double dy, double zoom = 1.0) {
    // The finger is announced before the drag starts, because the gesture keeps its own record of
    // which fingers are down. No release is sent; the caller calls end() with the velocity it
    // wants to try.
    g.pointerDown(1);
    g.start({200, 100}, 1, zoom);
    // Each position is measured from the start point and not from the previous move. With dy = 120
    // the y values are 130, 160, 190 and 220, so the last move lands exactly on the full distance.
    for (int i = 1; i <= 4; ++i) g.update({200, 100 + dy * i / 4}, 1.0, 1, zoom);
}

// sendEvent delivers synchronously, so the widget has handled the event when this returns and the
// caller can check its state at once. The explicit timestamp gives a drag a chosen speed,
// independent of how fast the test runs.
void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, qint64 timeMs) {
    // Qt reports the buttons still held after the event, so a release of the left button carries
    // none while a press or move carries the left one.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, held, Qt::NoModifier);
    e.setTimestamp(quint64(timeMs));
    QCoreApplication::sendEvent(w, &e);
}

// Two opposite corners fix both place and size. Half a pixel of slack at each absorbs rounding
// from mapping and interpolation.
bool nearlySame(const QRectF& a, const QRectF& b) {
    return QLineF(a.topLeft(), b.topLeft()).length() < 0.5 && QLineF(a.bottomRight(), b.bottomRight()).length() < 0.5;
}

// A vertical mouse drag over `ms` milliseconds, released at its end.
void mouseDrag(QWidget* w, QPointF from, double dy, qint64 ms) {
    // Distance and duration together choose between a slow drag and a fling: 120 pixels in 2000 ms
    // is 60 pixels a second, 300 in 100 ms is 3000. The release repeats the place and time of the
    // last move, so it adds no motion of its own.
    sendMouse(w, QEvent::MouseButtonPress, from, 1000);
    for (int i = 1; i <= 10; ++i) sendMouse(w, QEvent::MouseMove, from + QPointF(0, dy * i / 10), 1000 + ms * i / 10);
    sendMouse(w, QEvent::MouseButtonRelease, from + QPointF(0, dy), 1000 + ms);
}

}  // namespace

// QtTest runs init() and cleanup() around every test function and every data row, so no stored
// image or provider state carries over. The theme is the exception: it is set once for the whole
// class, and a test that changes it has to put it back.
class AiImageViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void thresholds_data();
    void thresholds();
    void backdropFadesToAFifthAndNoFurther();
    void releasedSlowlyReturnsFlungCloses();
    void sidewaysFirstIsNoDismiss();
    void twoFingersNeverDismiss();
    void zoomedImagePans();
    void thumbnailStates();
    void previewWithoutAnimations();
    void previewAnimatesInAndBack();
    void aDraggedImageFliesHomeFromWhereItWasLetGo();
    void lookInBothThemes();

private:
    AiImage storedImage(QSize size);
    AiImagePreviewPage* openPreview(PageWindow& w, AiImageView* view);

    std::unique_ptr<TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
};

void AiImageViewTest::init() {
    // The environment comes first and the container second; cleanup() lets go of them in the
    // opposite order, so the container lives entirely within the environment's lifetime.
    m_env = std::make_unique<TempAppEnv>();
    m_container = std::make_unique<ProviderContainer>();
}

void AiImageViewTest::cleanup() {
    m_container.reset();
    m_env.reset();
}

// Returns a picture that is really in the image store, by encoding a generated one as PNG and
// importing the bytes. The size matters to callers, since the preview tests compute the fitted
// rectangle from its proportions.
AiImage AiImageViewTest::storedImage(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(0x67, 0x3a, 0xb7));
    // White lines on every twentieth row break up the flat colour; a picture 200 high gets ten of
    // them, at rows 0 to 180.
    for (int y = 0; y < size.height(); y += 20)
        for (int x = 0; x < size.width(); ++x) picture.setPixelColor(x, y, Qt::white);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QFuture<AiImage> f = AiImageStore::instance().importBytes(png);
    // The wait keeps the event loop running while the import works. QVERIFY and its relatives
    // leave with a plain return, which a function returning a value cannot use, hence qFatal.
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, kWaitMs)) qFatal("import did not finish");
    return f.result();
}

// Clicks the thumbnail once its loading has ended, whether it ended with a picture or with the
// unreadable notice. The route is checked right after the click, so the preview must be pushed
// during it. Null means no preview opened, and callers verify the result before using it.
AiImagePreviewPage* AiImageViewTest::openPreview(PageWindow& w, AiImageView* view) {
    if (!QTest::qWaitFor([&] { return !view->isLoading(); }, kWaitMs)) qFatal("thumbnail did not load");
    click(view);
    if (!w.top() || w.top()->name() != QLatin1String(AiImageView::kPreviewRoute)) return nullptr;
    return qobject_cast<AiImagePreviewPage*>(w.top()->widget());
}

void AiImageViewTest::thresholds_data() {
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("threshold");
    // The threshold is no fixed share of the height: 100 of 400 is 25%, 144 of 800 is 18% and 180
    // of 1200 is 15%. At 18% throughout, the outer rows would give 72 and 216.
    QTest::newRow("400 high") << 400.0 << 100.0;
    QTest::newRow("800 high") << 800.0 << 144.0;
    QTest::newRow("1200 high") << 1200.0 << 180.0;
}

void AiImageViewTest::thresholds() {
    QFETCH(double, height);
    QFETCH(double, threshold);
    QCOMPARE(ImageDismissGesture::threshold(height), threshold);
}

void AiImageViewTest::backdropFadesToAFifthAndNoFurther() {
    // The opacity falls by the dragged share of the height: 200 of 800 is a quarter, which leaves
    // 0.75. The sign of the offset does not count, and a drag far beyond the page stops at 0.2.
    QCOMPARE(ImageDismissGesture::backdropOpacity(200, 800), 0.75);
    QCOMPARE(ImageDismissGesture::backdropOpacity(-200, 800), 0.75);
    QCOMPARE(ImageDismissGesture::backdropOpacity(5000, 800), 0.2);
    QCOMPARE(ImageDismissGesture::backdropOpacity(0, 800), 1.0);
}

void AiImageViewTest::releasedSlowlyReturnsFlungCloses() {
    Recorded slow;
    dragDown(slow.gesture, 120);
    QCOMPARE(slow.gesture.dragOffset, 120.0);
    slow.gesture.end({0, 200}, 800);  // below the 144 threshold, no fling
    QCOMPARE(slow.closes, 0);
    QCOMPARE(slow.returns, 1);
    QVERIFY(!slow.gesture.dragging);

    Recorded flung;
    dragDown(flung.gesture, 120);
    // The same 120 pixels as before, still short of 144, so the speed of 1000 alone decides that
    // it closes.
    flung.gesture.end({0, 1000}, 800);
    QCOMPARE(flung.closes, 1);
    QVERIFY(flung.gesture.closing);

    Recorded far;
    dragDown(far.gesture, -150);  // up counts as well
    // With no speed at all the distance decides: 150 is past 144, whichever way it went.
    far.gesture.end({0, 0}, 800);
    QCOMPARE(far.closes, 1);

    // A fling against the drag's direction does not close.
    Recorded back;
    dragDown(back.gesture, 120);
    // The speed is as high as in the closing fling but has the opposite sign to the offset, and
    // 120 is too short to close by distance.
    back.gesture.end({0, -1000}, 800);
    QCOMPARE(back.closes, 0);
}

void AiImageViewTest::sidewaysFirstIsNoDismiss() {
    Recorded r;
    r.gesture.pointerDown(1);
    r.gesture.start({200, 100}, 1, 1.0);
    r.gesture.update({209, 101}, 1.0, 1, 1.0);
    QVERIFY(r.gesture.dragging);  // 9 pixels: not decided yet
    // Now 11 pixels sideways against 2 down: far enough to decide, and the larger part is
    // sideways, so the drag is given up.
    r.gesture.update({211, 102}, 1.0, 1, 1.0);
    QVERIFY(!r.gesture.dragging);
    // Once refused, the drag stays refused: this point is 200 below the start, yet the offset
    // remains 0.
    r.gesture.update({211, 300}, 1.0, 1, 1.0);
    QCOMPARE(r.gesture.dragOffset, 0.0);
}

void AiImageViewTest::twoFingersNeverDismiss() {
    Recorded r;
    r.gesture.pointerDown(1);
    r.gesture.pointerDown(2);
    // The flag is set by the second finger going down, before any drag starts, and it outlives
    // that finger. Only when the last finger lifts can a new drag begin.
    QVERIFY(r.gesture.multiTouch);
    r.gesture.start({200, 100}, 2, 1.0);
    QVERIFY(!r.gesture.dragging);
    r.gesture.pointerUp(2);  // one finger left: still the same touch sequence
    r.gesture.start({200, 100}, 1, 1.0);
    QVERIFY(!r.gesture.dragging);
    r.gesture.pointerUp(1);
    dragDown(r.gesture, 60);  // a fresh sequence
    QVERIFY(r.gesture.dragging);
    QCOMPARE(r.gesture.dragOffset, 60.0);
}

void AiImageViewTest::zoomedImagePans() {
    Recorded r;
    // Unzoomed, 200 pixels would be past the 144 for a height of 800. At zoom 2 the drag never
    // starts, so the fast release that follows has nothing to close.
    dragDown(r.gesture, 200, 2.0);
    QVERIFY(!r.gesture.dragging);
    QCOMPARE(r.gesture.dragOffset, 0.0);
    r.gesture.end({0, 2000}, 800);
    QCOMPARE(r.closes, 0);
}

void AiImageViewTest::thumbnailStates() {
    PageWindow w(new QWidget);
    auto* valid = new AiImageView(*m_container, storedImage({300, 200}), {}, w.top()->widget());
    QTRY_VERIFY_WITH_TIMEOUT(!valid->isLoading(), kWaitMs);
    QVERIFY(!valid->showsUnreadable());
    QCOMPARE(valid->accessibleName(), u"查看图片"_s);

    // The store refuses the id: nothing to open.
    auto* refused = new AiImageView(*m_container, AiImage(u"NOT-AN-ID"_s), {}, w.top()->widget());
    // Checked without waiting: a refused id must show the notice as soon as the thumbnail is
    // built.
    QVERIFY(refused->showsUnreadable());
    click(refused);
    QCOMPARE(w.navigator->routes().size(), 1);

    // A file that is gone: the notice, but the preview still opens and says so.
    auto* gone = new AiImageView(*m_container, AiImage(QString(32, u'e')), {{}, [] { return true; }},
                                 w.top()->widget());
    // This id has an acceptable form, so the missing file shows only after an attempt to load it,
    // and the check has to wait.
    QTRY_VERIFY_WITH_TIMEOUT(gone->showsUnreadable(), kWaitMs);
    AiImagePreviewPage* preview = openPreview(w, gone);
    QVERIFY(preview);
    QTRY_VERIFY_WITH_TIMEOUT(preview->showsUnreadable(), kWaitMs);
    preview->closeButton()->click();
    // Animations are switched off by the predicate returning true, so the page is gone by the time
    // the click returns.
    QCOMPARE(w.navigator->routes().size(), 1);

    // Another id reloads; the same id keeps what was loaded.
    const AiImage other = storedImage({40, 40});
    valid->setImage(other);
    QVERIFY(valid->isLoading());
    QTRY_VERIFY_WITH_TIMEOUT(!valid->isLoading(), kWaitMs);
    valid->setImage(other);
    QVERIFY(!valid->isLoading());
}

void AiImageViewTest::previewWithoutAnimations() {
    PageWindow w(new QWidget, QSize(600, 800));
    auto* view = new AiImageView(*m_container, storedImage({400, 300}), {{}, [] { return true; }}, w.top()->widget());
    AiImagePreviewPage* preview = openPreview(w, view);
    QVERIFY(preview);
    QCOMPARE(preview->geometry(), w.navigator->rect());  // the whole window
    QCOMPARE(preview->objectName(), u"ai-image-preview"_s);
    QTRY_VERIFY_WITH_TIMEOUT(preview->imageLoaded(), kWaitMs);

    // A slow drag short of the threshold (144 on 800) snaps back at once.
    mouseDrag(preview, {300, 400}, 120, 2000);
    // Read directly after the release with no timer advanced, which is what proves there is no
    // rebound animation.
    QCOMPARE(preview->dragOffset(), 0.0);
    QCOMPARE(preview->imageLayer()->y(), 0);
    QCOMPARE(w.top()->name(), QLatin1String(AiImageView::kPreviewRoute));

    // Past it, the page goes without a transition.
    mouseDrag(preview, {300, 400}, 150, 2000);
    QCOMPARE(w.navigator->routes().size(), 1);
}

void AiImageViewTest::previewAnimatesInAndBack() {
    // Animation time moves only through advance(), so each check below sees an exact moment.
    // Loading still runs in real time and is waited for separately.
    auto timers = std::make_shared<ManualTimerSource>();
    PageWindow w(new QWidget, QSize(600, 800));
    auto* view =
        new AiImageView(*m_container, storedImage({400, 300}), {timers, [] { return false; }}, w.top()->widget());
    // 160 by 120 has the same 4:3 shape as the 400 by 300 picture. The fitted picture therefore
    // fills the box exactly, and the first preview rectangle can be compared with the box itself.
    view->setGeometry(40, 60, 160, 120);
    view->show();
    AiImagePreviewPage* preview = openPreview(w, view);
    QVERIFY(preview);
    QTRY_VERIFY_WITH_TIMEOUT(preview->imageLoaded(), kWaitMs);

    // The image flies out of the thumbnail's box (fitted inside it) to its
    // place fitted in the page; the thumbnail stays empty meanwhile.
    const QRectF box(QPointF(preview->mapFromGlobal(view->mapToGlobal(QPoint(0, 0)))), QSizeF(160, 120));
    QVERIFY(nearlySame(preview->imageRect(), box));
    QCOMPARE(view->preview(), preview);
    timers->advance(AiImagePreviewPage::kEnterMs / 2);
    QVERIFY(preview->imageRect().width() > 160 && preview->imageRect().width() < 600);
    timers->advance(AiImagePreviewPage::kEnterMs);
    // 400 by 300 fitted to a width of 600 becomes 450 high, and (800 - 450) / 2 leaves 175 above
    // it.
    QVERIFY(nearlySame(preview->imageRect(), QRectF(0, 175, 600, 450)));

    // The backdrop follows the drag; released slowly, the image slides back
    // over 200 ms.
    sendMouse(preview, QEvent::MouseButtonPress, {300, 400}, 1000);
    sendMouse(preview, QEvent::MouseMove, {300, 500}, 1500);
    sendMouse(preview, QEvent::MouseMove, {300, 600}, 2000);
    QCOMPARE(preview->dragOffset(), 200.0);
    QCOMPARE(preview->imageLayer()->y(), 200);
    // 200 of 800 is a quarter, so 0.75 remains.
    QCOMPARE(preview->backdropOpacity(), 0.75);
    sendMouse(preview, QEvent::MouseMove, {300, 520}, 2500);  // back below the 144 threshold
    sendMouse(preview, QEvent::MouseButtonRelease, {300, 520}, 2500);
    QCOMPARE(w.top()->name(), QLatin1String(AiImageView::kPreviewRoute));
    timers->advance(100);
    // Halfway through the rebound the offset lies strictly between the 120 at release and 0.
    QVERIFY(preview->dragOffset() > 0 && preview->dragOffset() < 120);
    timers->advance(AiImagePreviewPage::kReboundMs);
    QCOMPARE(preview->dragOffset(), 0.0);

    // The wheel zooms, never beyond five times; a zoomed image does not
    // dismiss.
    QWheelEvent wheel({300, 400}, preview->mapToGlobal(QPointF(300, 400)), {}, {0, 120 * 20}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(preview, &wheel);
    QCOMPARE(preview->zoom(), AiImagePreviewPage::kMaxZoom);
    // 300 pixels in 100 ms is both past the threshold and a fast fling, so only the zoom keeps the
    // page open.
    mouseDrag(preview, {300, 400}, 300, 100);
    QCOMPARE(preview->dragOffset(), 0.0);
    QCOMPARE(w.top()->name(), QLatin1String(AiImageView::kPreviewRoute));

    // Closing flies the image home over 240 ms, then the route goes.
    preview->closeButton()->click();
    // Both routes are still there: the click only starts the flight, and the preview is removed
    // when that ends.
    QCOMPARE(w.navigator->routes().size(), 2);
    timers->advance(AiImagePreviewPage::kLeaveMs);
    QCOMPARE(w.navigator->routes().size(), 1);
    // The route goes at once but the page object may outlive it a little, so the thumbnail's
    // pointer is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!view->preview(), kWaitMs);
}

void AiImageViewTest::aDraggedImageFliesHomeFromWhereItWasLetGo() {
    auto timers = std::make_shared<ManualTimerSource>();
    PageWindow w(new QWidget, QSize(600, 800));
    auto* view =
        new AiImageView(*m_container, storedImage({400, 300}), {timers, [] { return false; }}, w.top()->widget());
    view->setGeometry(40, 60, 160, 120);
    view->show();
    AiImagePreviewPage* preview = openPreview(w, view);
    QVERIFY(preview);
    QTRY_VERIFY_WITH_TIMEOUT(preview->imageLoaded(), kWaitMs);
    // Finishes the entry first, so the drag starts from the fitted place with its top at 175.
    timers->advance(AiImagePreviewPage::kEnterMs);

    // Dragged down 200 and let go: the way home starts at the dragged place
    // and the image is painted there, not cut off by the moved layer.
    mouseDrag(preview, {300, 400}, 200, 2000);
    // 175 plus the dragged 200 gives 375. The drag was slow, so it closes by distance, and no time
    // has been advanced since the release.
    QVERIFY(nearlySame(preview->imageRect(), QRectF(0, 375, 600, 450)));
    // The drag had moved the layer; for the flight it covers the whole page again and the offset
    // is carried by the image rectangle instead.
    QCOMPARE(preview->imageLayer()->geometry(), preview->rect());
    timers->advance(AiImagePreviewPage::kLeaveMs / 2);
    const QRectF halfway = preview->imageRect();
    QVERIFY(halfway.width() > 160 && halfway.width() < 600);
    // The thumbnail lies near the top of the page, so the way home leads upwards from 375.
    QVERIFY(halfway.top() < 375);
    timers->advance(AiImagePreviewPage::kLeaveMs / 2);
    QCOMPARE(w.navigator->routes().size(), 1);
}

void AiImageViewTest::lookInBothThemes() {
    QTemporaryDir shots;
    const AiImage image = storedImage({640, 400});
    for (const bool dark : {false, true}) {
        // The theme is applied before the widgets of this round are built, and each round gets its
        // own window.
        Theme::apply(dark ? Theme::dark() : Theme::light());
        auto* host = new QWidget;
        PageWindow w(host, QSize(480, 640));
        auto* view = new AiImageView(*m_container, image, {{}, [] { return true; }}, host);
        view->setGeometry(24, 24, 160, 120);
        auto* unreadable = new AiImageView(*m_container, AiImage(u"x"_s), {}, host);
        unreadable->setGeometry(200, 24, 120, 120);
        view->show();
        unreadable->show();
        QTRY_VERIFY_WITH_TIMEOUT(!view->isLoading(), kWaitMs);
        // The window must be exposed before grabbing it, so that it has been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QString theme = dark ? u"dark"_s : u"light"_s;
        QVERIFY(w.window.grab().save(screenshotPath(shots, u"ai-image-thumbnail-%1.png"_s.arg(theme))));
        AiImagePreviewPage* preview = openPreview(w, view);
        QVERIFY(preview);
        QTRY_VERIFY_WITH_TIMEOUT(preview->imageLoaded(), kWaitMs);
        // There is no release, so the grab catches the image in mid-drag: 80 pixels down on a page
        // 640 high, short of closing and with the backdrop at 0.875.
        sendMouse(preview, QEvent::MouseButtonPress, {240, 300}, 1000);
        sendMouse(preview, QEvent::MouseMove, {240, 340}, 1200);
        sendMouse(preview, QEvent::MouseMove, {240, 380}, 1400);
        QCoreApplication::processEvents();
        const QString path = screenshotPath(shots, u"ai-image-preview-%1.png"_s.arg(theme));
        QVERIFY(w.window.grab().save(path));
        qInfo().noquote() << "screenshot" << path;
    }
    // Later tests rely on the light theme, which initTestCase() applies only once.
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(AiImageViewTest)
#include "ai_image_view_test.moc"
