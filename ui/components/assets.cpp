#include "components/assets.h"

#include <QFile>
#include <QLoggingCategory>

namespace qiwu::ui {
namespace {

Q_LOGGING_CATEGORY(lcAssets, "qiwu.ui.assets")

}  // namespace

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
