#include "components/assets.h"

#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <future>
#include <mutex>

namespace qiwu::ui {
namespace {

Q_LOGGING_CATEGORY(lcAssets, "qiwu.ui.assets")

// Decoding a 512-pixel PNG takes several milliseconds of start-up; QImage
// may be decoded on any thread, a QPixmap only made on the UI thread.
struct AppIconDecoding {
    std::once_flag started;
    std::future<QImage> image;
};

AppIconDecoding& appIconDecoding() {
    static AppIconDecoding decoding;
    return decoding;
}

QImage decodeAppIcon() {
    QImage image(assetResourcePath(QString::fromLatin1(kAppIconAsset)));
    // The format a raster pixmap keeps, so making the pixmap copies nothing.
    if (!image.isNull()) image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

}  // namespace

void preloadAppIcon() {
    AppIconDecoding& decoding = appIconDecoding();
    std::call_once(decoding.started, [&decoding] { decoding.image = std::async(std::launch::async, decodeAppIcon); });
}

QPixmap appIconPixmap() {
    // Never destroyed: a pixmap must not be freed after the application object.
    static const QPixmap* const pixmap = [] {
        AppIconDecoding& decoding = appIconDecoding();
        std::call_once(decoding.started, [&decoding] {
            std::promise<QImage> now;
            now.set_value(decodeAppIcon());
            decoding.image = now.get_future();
        });
        QImage image = decoding.image.get();
        if (image.isNull()) {
            qCWarning(lcAssets) << "asset missing or unreadable:" << kAppIconAsset;
            return new QPixmap;
        }
        return new QPixmap(QPixmap::fromImage(std::move(image)));
    }();
    return *pixmap;
}

QString assetResourcePath(const QString& asset) {
    if (asset.startsWith(u':')) return asset;
    return QStringLiteral(":/") + asset;
}

QPixmap loadAssetPixmap(const QString& asset) {
    QPixmap pixmap;
    if (!pixmap.load(assetResourcePath(asset))) {
        qCWarning(lcAssets) << "asset missing or unreadable:" << asset;
        return QPixmap();
    }
    return pixmap;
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
