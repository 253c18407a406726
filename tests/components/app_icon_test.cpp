// The application icon's small pictures, read at start-up instead of scaling
// the full icon: each must hold exactly what scaling the full icon gives, so
// the window and the navigation headers look as they would without them.
#include <QIcon>
#include <QImageReader>
#include <QtTest>

#include "support/test_registry.h"

#include "components/assets.h"

using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

QImage premultiplied(QImage image) {
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

QImage fullIconScaledTo(int side) {
    const QImage full = premultiplied(QImageReader(assetResourcePath(QString::fromLatin1(kAppIconAsset))).read());
    return full.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

class AppIconTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A redrawn icon whose small pictures were not written again fails here.
    void smallPicturesAreTheFullIconScaled();
    void pixmapAtAnySideIsTheFullIconScaled_data();
    void pixmapAtAnySideIsTheFullIconScaled();
    void windowIconHasEverySmallPicture();
};

void AppIconTest::smallPicturesAreTheFullIconScaled() {
    for (int side : kAppIconSides) {
        const QImage small = QImageReader(assetResourcePath(appIconSizeAsset(side))).read();
        QVERIFY2(!small.isNull(), qPrintable(appIconSizeAsset(side)));
        QVERIFY2(premultiplied(small) == fullIconScaledTo(side), qPrintable(appIconSizeAsset(side)));
    }
}

void AppIconTest::pixmapAtAnySideIsTheFullIconScaled_data() {
    QTest::addColumn<int>("side");
    QTest::newRow("32, a small picture of its own") << 32;
    QTest::newRow("64, a small picture of its own") << 64;
    QTest::newRow("40, scaled from the full icon") << 40;
    QTest::newRow("600, larger than the full icon") << 600;
}

void AppIconTest::pixmapAtAnySideIsTheFullIconScaled() {
    QFETCH(int, side);
    const QPixmap pixmap = appIconPixmap(side);
    QCOMPARE(pixmap.size(), QSize(side, side));
    QVERIFY(premultiplied(pixmap.toImage()) == fullIconScaledTo(side));
}

void AppIconTest::windowIconHasEverySmallPicture() {
    QList<QSize> expected;
    for (int side : kAppIconSides) expected.append(QSize(side, side));
    QCOMPARE(appWindowIcon().availableSizes(), expected);
    QVERIFY(premultiplied(appWindowIcon().pixmap(QSize(48, 48)).toImage()) == fullIconScaledTo(48));
}

QIWU_TEST_MAIN(AppIconTest)
#include "app_icon_test.moc"
