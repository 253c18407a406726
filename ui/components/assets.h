// Images compiled into the program, named as the asset files are
// ("assets/images/wechat.jpg"). A missing or broken asset is logged with its
// name and yields a null result; callers show an empty state instead.
//
// Thread: UI thread (QPixmap).
#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <optional>

class QIcon;

namespace qiwu::ui {

// The resource path of an asset: "assets/x.png" → ":/assets/x.png".
QString assetResourcePath(const QString& asset);

// The decoded image, or a null pixmap (logged) when it is missing or broken.
QPixmap loadAssetPixmap(const QString& asset);

// The asset's bytes, or none (logged) when it is missing.
std::optional<QByteArray> loadAssetBytes(const QString& asset);

inline constexpr auto kAppIconAsset = "assets/app-icon.png";

// The sides, in pixels, the icon has a picture of its own at
// ("assets/app-icon-sizes/<side>.png"): each is the full icon smoothly
// scaled, written by tools/draw_assets.cpp.
inline constexpr int kAppIconSides[] = {16, 24, 32, 48, 64, 128, 256};
QString appIconSizeAsset(int side);

// The application icon `side` pixels square: its own picture at one of
// kAppIconSides (read alone), else the full icon smoothly scaled (decoded
// once, on first need). A null pixmap (logged) when the assets are missing or
// broken.
QPixmap appIconPixmap(int side);

// The application icon for a window: the picture at the sizes a window system
// shows (16 to 256 pixels), so making the window does not convert and send
// the full picture. Made once. Thread: UI thread.
QIcon appWindowIcon();

}  // namespace qiwu::ui
