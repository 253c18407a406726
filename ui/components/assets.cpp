#include "components/assets.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QLoggingCategory>
#include <future>
#include <mutex>

namespace qiwu::ui {
namespace {

Q_LOGGING_CATEGORY(lcAssets, "qiwu.ui.assets")

// Decoding a 512-pixel PNG takes several milliseconds of start-up; QImage
// may be decoded and scaled on any thread, a QPixmap only made on the UI
// thread.
struct AppIconImages {
    QImage full;
    // The sizes a window system shows a window's icon at: handing it only the
    // full picture made the window's creation convert and send all of it.
    QList<QImage> windowSizes;
};

struct AppIconDecoding {
    std::once_flag started;
    std::future<AppIconImages> images;
};

AppIconDecoding& appIconDecoding() {
    static AppIconDecoding decoding;
    return decoding;
}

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

AppIconImages decodeAppIcon() {
    AppIconImages images;
    images.full = readAssetImage(assetResourcePath(QString::fromLatin1(kAppIconAsset)));
    if (images.full.isNull()) return images;
    // The format a raster pixmap keeps, so making the pixmap copies nothing.
    images.full.convertTo(QImage::Format_ARGB32_Premultiplied);
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        if (side < images.full.width())
            images.windowSizes.append(images.full.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return images;
}

const AppIconImages& appIconImages() {
    // Never destroyed, like the pixmaps made from it.
    static const AppIconImages* const images = [] {
        AppIconDecoding& decoding = appIconDecoding();
        std::call_once(decoding.started, [&decoding] {
            std::promise<AppIconImages> now;
            now.set_value(decodeAppIcon());
            decoding.images = now.get_future();
        });
        return new AppIconImages(decoding.images.get());
    }();
    return *images;
}

}  // namespace

void preloadAppIcon() {
    AppIconDecoding& decoding = appIconDecoding();
    std::call_once(decoding.started,
                   [&decoding] { decoding.images = std::async(std::launch::async, decodeAppIcon); });
}

QPixmap appIconPixmap() {
    // Never destroyed: a pixmap must not be freed after the application object.
    static const QPixmap* const pixmap = [] {
        const QImage& image = appIconImages().full;
        if (image.isNull()) {
            qCWarning(lcAssets) << "asset missing or unreadable:" << kAppIconAsset;
            return new QPixmap;
        }
        return new QPixmap(QPixmap::fromImage(image));
    }();
    return *pixmap;
}

QIcon appWindowIcon() {
    static const QIcon* const icon = [] {
        auto* made = new QIcon;
        for (const QImage& image : appIconImages().windowSizes) made->addPixmap(QPixmap::fromImage(image));
        // A picture no larger than the smallest size is the icon as it is.
        if (made->isNull() && !appIconPixmap().isNull()) made->addPixmap(appIconPixmap());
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
