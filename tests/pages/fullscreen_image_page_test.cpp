/*
 * Tests a page that shows a bundled image and saves a copy of it on request. The page is given a
 * function that stands in for the file dialog, so each test decides the answer: a writable path,
 * an empty string or a path that cannot be written. The outcome is read from the `saved` signal,
 * the file on disk and the snack bar. Closing by a tap needs a real Navigator, because the route's
 * end is what is checked.
 */
#include "pages/fullscreen_image_page.h"

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "components/navigator.h"
#include "components/snack_bar.h"
#include "components/theme.h"

using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr auto kWechat = "assets/images/wechat.jpg";

// What the page handed to the dialog function, one entry for each time it asked.
struct DialogCall {
    QString title;
    QString suggested;
};

}  // namespace

class FullscreenImagePageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void savesTheAssetWhereTheUserChooses();
    void cancelledDialogWritesNothing();
    void failedWriteSaysSo();
    void tapOnTheImageClosesThePage();
    void missingAssetShowsAnEmptyState();
};

void FullscreenImagePageTest::savesTheAssetWhereTheUserChooses() {
    QTemporaryDir dir;
    const QString target = dir.filePath(u"qr.jpg"_s);
    QList<DialogCall> calls;
    FullscreenImagePage page(QString::fromLatin1(kWechat), [&](QWidget*, const QString& title, const QString& name) {
        calls.append({title, name});
        return target;
    });
    QVERIFY(page.imageLoaded());
    QCOMPARE(page.saveButton()->text(), u"保存二维码"_s);
    QSignalSpy saved(&page, &FullscreenImagePage::saved);
    QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().title, u"保存二维码"_s);
    QCOMPARE(calls.first().suggested, u"wechat.jpg"_s);
    QCOMPARE(saved.count(), 1);
    QFile written(target);
    QFile asset(u":/assets/images/wechat.jpg"_s);
    // Both opens are checked first: two files that failed to open would each read as empty and
    // compare equal.
    QVERIFY(written.open(QIODevice::ReadOnly) && asset.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), asset.readAll());
}

void FullscreenImagePageTest::cancelledDialogWritesNothing() {
    QTemporaryDir dir;
    FullscreenImagePage page(QString::fromLatin1(kWechat), [](QWidget*, const QString&, const QString&) {
        // An empty path is how the dialog function reports a cancel.
        return QString();
    });
    QSignalSpy saved(&page, &FullscreenImagePage::saved);
    QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    QCOMPARE(saved.count(), 0);
    QVERIFY(QDir(dir.path()).isEmpty());
}

void FullscreenImagePageTest::failedWriteSaysSo() {
    QWidget window;
    SnackBarHost host(&window);
    auto* page = new FullscreenImagePage(QString::fromLatin1(kWechat), [](QWidget*, const QString&, const QString&) {
        // The folder does not exist, so opening the target for writing fails.
        return u"/nonexistent-folder/qiwu/wechat.jpg"_s;
    }, &window);
    QSignalSpy saved(page, &FullscreenImagePage::saved);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QCOMPARE(saved.count(), 0);
    QCOMPARE(host.currentText(), u"保存失败，请重试。"_s);
}

void FullscreenImagePageTest::tapOnTheImageClosesThePage() {
    Navigator nav;
    nav.resize(900, 700);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    // A route underneath for the tap to return to: the stack goes from two routes to one.
    nav.push(new QWidget, u"/"_s);
    Route* route = nav.push(new FullscreenImagePage(QString::fromLatin1(kWechat)), u"image"_s);
    QSignalSpy finished(route, &Route::finished);
    QWidget* image = route->widget()->findChild<QWidget*>(u"fullscreenImage"_s);
    QVERIFY(image && image->isVisible());
    QVERIFY(image->width() > 100);
    QTest::mouseClick(image, Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(nav.routes().size(), 1);
}

void FullscreenImagePageTest::missingAssetShowsAnEmptyState() {
    // Set before the page is built, since the warning has to be expected before it is logged; the
    // test also fails if it never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"asset missing"_s));
    FullscreenImagePage page(u"assets/images/not-there.jpg"_s);
    page.resize(600, 600);
    // Without this the `isVisible()` check below would fail, as a child of a hidden window is
    // never visible.
    page.show();
    QVERIFY(!page.imageLoaded());
    QVERIFY(page.findChild<QWidget*>(u"fullscreenImageMissing"_s)->isVisible());
    QVERIFY(!page.saveButton()->isEnabled());
}

QIWU_TEST_MAIN(FullscreenImagePageTest)
#include "fullscreen_image_page_test.moc"
