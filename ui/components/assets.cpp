#include "components/assets.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QLoggingCategory>
#include <algorithm>
#include <iterator>

namespace qiwu::ui {
namespace {

Q_LOGGING_CATEGORY(lcAssets, "qiwu.ui.assets")

// The sizes a window system shows a window's icon at: handing it only the
// full picture made the window's creation convert and send all of it. Each is
// read from its own small picture, scaled from the full one when the assets
// were drawn: decoding the 512-pixel picture and scaling it seven times took
// some 25 ms of processor time.
struct AppIconImages {
    QList<QImage> windowSizes;
};

// An asset read by the format its name ends in. Left to find the format
// itself, the reader loads every image format plugin of the system (nine,
// with their libraries) to ask each whether it knows the file, and that at
// start-up, where the first assets are read.
QImage readAssetImage(const QString& path) {
    const int dot = path.lastIndexOf(u'.');
    QImageReader reader(path, dot < 0 ? QByteArray() : path.mid(dot + 1).toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// The full picture in the format a raster pixmap keeps, so making the pixmap
// copies nothing and scaling it gives what the small pictures hold.
QImage decodeFullAppIcon() {
    QImage full = readAssetImage(assetResourcePath(QString::fromLatin1(kAppIconAsset)));
    if (!full.isNull()) full.convertTo(QImage::Format_ARGB32_Premultiplied);
    return full;
}

// The icon at a side of its own, from the full picture as the small ones were made.
QImage scaledAppIcon(const QImage& full, int side) {
    return full.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The small picture at `side` (one of kAppIconSides), or a null image
// (logged) when it is missing or broken.
QImage readAppIconSize(int side) {
    QImage image = readAssetImage(assetResourcePath(appIconSizeAsset(side)));
    if (image.size() != QSize(side, side)) {
        qCWarning(lcAssets) << "asset missing or unreadable:" << appIconSizeAsset(side);
        return {};
    }
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

AppIconImages decodeAppIcon() {
    AppIconImages images;
    QImage full;  // read only when a small picture is missing or broken
    for (int side : kAppIconSides) {
        QImage image = readAppIconSize(side);
        if (image.isNull()) {
            if (full.isNull()) full = decodeFullAppIcon();
            // A picture no larger than the size is left out, as before.
            if (full.isNull() || side >= full.width()) continue;
            image = scaledAppIcon(full, side);
        }
        images.windowSizes.append(image);
    }
    return images;
}

// The full picture, decoded on first use (a null image, logged, when the
// asset is missing or broken).
const QImage& fullAppIcon() {
    static const QImage* const full = [] {
        auto* image = new QImage(decodeFullAppIcon());
        if (image->isNull()) qCWarning(lcAssets) << "asset missing or unreadable:" << kAppIconAsset;
        return image;
    }();
    return *full;
}

}  // namespace

QString appIconSizeAsset(int side) { return QStringLiteral("assets/app-icon-sizes/%1.png").arg(side); }

QPixmap appIconPixmap(int side) {
    if (side <= 0) return {};
    // One small picture is read in a fraction of a millisecond: the window's
    // first frame does not wait for all seven.
    if (std::find(std::begin(kAppIconSides), std::end(kAppIconSides), side) != std::end(kAppIconSides)) {
        if (const QImage image = readAppIconSize(side); !image.isNull()) return QPixmap::fromImage(image);
    }
    const QImage& full = fullAppIcon();
    return full.isNull() ? QPixmap() : QPixmap::fromImage(scaledAppIcon(full, side));
}

QIcon appWindowIcon() {
    static const QIcon* const icon = [] {
        auto* made = new QIcon;
        for (const QImage& image : decodeAppIcon().windowSizes) made->addPixmap(QPixmap::fromImage(image));
        // A picture no larger than the smallest size is the icon as it is.
        if (made->isNull() && !fullAppIcon().isNull()) made->addPixmap(QPixmap::fromImage(fullAppIcon()));
        return made;
    }();
    return *icon;
}

QString assetResourcePath(const QString& asset) {
    if (asset.startsWith(u':')) return asset;
    return QStringLiteral(":/") + asset;
}

QPixmap loadAssetPixmap(const QString& asset) {
    const QImage image = readAssetImage(assetResourcePath(asset));
    if (image.isNull()) {
        qCWarning(lcAssets) << "asset missing or unreadable:" << asset;
        return QPixmap();
    }
    return QPixmap::fromImage(image);
}

std::optional<QByteArray> loadAssetBytes(const QString& asset) {
    QFile file(assetResourcePath(asset));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAssets) << "asset missing:" << asset;
        return std::nullopt;
    }
    return file.readAll();
}

}  // namespace qiwu::ui
