/*
 * Remembers where a window stood and puts it back at the next start. save() writes the
 * un-maximized rectangle, frame widths, screen name and maximized flag to the preferences, and
 * saveOnClose() has that happen when the window closes. restore() reads them back through
 * Saved::fromJson(), which rejects damaged data, and place(), which fits the rectangle to the
 * screens present now. If either gives nothing, the window is left as it was.
 */
#include "window_geometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "utils/preferences.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui::window_geometry {
namespace {

Q_LOGGING_CATEGORY(lcWindowGeometry, "qiwu.ui.window_geometry")

// Beyond any desktop: a stored value past it is damaged, not a place.
constexpr int kFarthestCoordinate = 1'000'000;
// No platform draws a frame side wider than this.
constexpr int kWidestFrame = 500;

// JSON numbers are doubles, so 300.0 gives 300 while 12.5, a string or a missing key gives
// nothing. The range is checked before the cast, which is undefined for a double that does not fit
// an int.
std::optional<int> wholeNumber(const QJsonValue& value, int low, int high) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number) || number < low || number > high) return std::nullopt;
    return int(number);
}

// Stores the place of the window it watches when that window closes.
class CloseWatcher : public QObject {
public:
    // The window owns the watcher as its child, so both go together.
    explicit CloseWatcher(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Nothing can be done about it at closing; the next start opens at
        // the default place, and the log says why.
        if (event->type() == QEvent::Close && watched == parent() && !save(*static_cast<QWidget*>(watched)))
            qCWarning(lcWindowGeometry) << "the window's place could not be stored";
        // Lets the event continue to the window; true would swallow the close.
        return false;
    }
};

}  // namespace

// The frame sides go left, top, right, bottom, the order fromJson() relies on.
QJsonObject Saved::toJson() const {
    return {{u"screen"_s, screen},
            {u"x"_s, normal.x()},
            {u"y"_s, normal.y()},
            {u"width"_s, normal.width()},
            {u"height"_s, normal.height()},
            {u"frame"_s, QJsonArray{frame.left(), frame.top(), frame.right(), frame.bottom()}},
            {u"maximized"_s, maximized}};
}

// Takes all or nothing: one missing, mistyped or out-of-range entry discards the whole record.
std::optional<Saved> Saved::fromJson(const QJsonObject& json) {
    const QJsonValue screen = json.value(u"screen"_s);
    const auto x = wholeNumber(json.value(u"x"_s), -kFarthestCoordinate, kFarthestCoordinate);
    const auto y = wholeNumber(json.value(u"y"_s), -kFarthestCoordinate, kFarthestCoordinate);
    const auto width = wholeNumber(json.value(u"width"_s), 1, kFarthestCoordinate);
    const auto height = wholeNumber(json.value(u"height"_s), 1, kFarthestCoordinate);
    // toArray() gives an empty array for any other type, which the size test below then rejects.
    const QJsonArray frame = json.value(u"frame"_s).toArray();
    const QJsonValue maximized = json.value(u"maximized"_s);
    if (!screen.isString() || !x || !y || !width || !height || frame.size() != 4 || !maximized.isBool())
        return std::nullopt;
    int sides[4];
    for (int i = 0; i < 4; ++i) {
        const auto side = wholeNumber(frame.at(i), 0, kWidestFrame);
        if (!side) return std::nullopt;
        sides[i] = *side;
    }
    return Saved{screen.toString(), QRect(*x, *y, *width, *height), QMargins(sides[0], sides[1], sides[2], sides[3]),
                 maximized.toBool()};
}

// Example: available area 1920x1040 at 0,0, frame 8,31,8,8, saved 800x600 at 1800,900. The room is
// 1904x1001 at 8,31, so x is held to 8..1112 and y to 31..432, giving 1112,432. With its frame the
// window then ends exactly at 1920 and 1040.
std::optional<QRect> place(const Saved& saved, const QList<ScreenArea>& screens, QSize minimum) {
    for (const ScreenArea& screen : screens) {
        if (screen.name != saved.screen) continue;
        // The window with its frame must lie on the screen, if only in part.
        const QRect outer = saved.normal.marginsAdded(saved.frame);
        if (!outer.intersects(screen.available)) continue;
        // The room for the window's inside once its frame is drawn.
        const QRect room = screen.available.marginsRemoved(saved.frame);
        if (room.width() < minimum.width() || room.height() < minimum.height()) continue;
        // The room is known to hold the minimum, so bounding last cannot undercut it, and the
        // clamp limits below stay in order.
        const QSize size = saved.normal.size().expandedTo(minimum).boundedTo(room.size());
        // Adds left and width because QRect::right() is one less than that sum.
        const int x = std::clamp(saved.normal.x(), room.left(), room.left() + room.width() - size.width());
        const int y = std::clamp(saved.normal.y(), room.top(), room.top() + room.height() - size.height());
        return QRect(QPoint(x, y), size);
    }
    return std::nullopt;
}

// Needs the window's minimum size set beforehand, as place() reads it.
bool restore(QWidget& window) {
    const std::optional<QJsonObject> json = Preferences::instance().getObject(kPreferenceKey);
    const std::optional<Saved> saved = json ? Saved::fromJson(*json) : std::nullopt;
    if (!saved) return false;
    QList<ScreenArea> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.append({screen->name(), screen->availableGeometry()});
    const std::optional<QRect> placed = place(*saved, screens, window.minimumSize());
    if (!placed) return false;
    for (QScreen* screen : QGuiApplication::screens()) {
        // On the screen first, so a screen of another scale sizes it right.
        if (screen->name() == saved->screen && screen->availableGeometry().intersects(*placed)) {
            window.setScreen(screen);
            break;
        }
    }
    window.setGeometry(*placed);
    // Follows setGeometry(), so that leaving the maximized state returns to the placed rectangle.
    if (saved->maximized) window.setWindowState(window.windowState() | Qt::WindowMaximized);
    return true;
}

bool save(const QWidget& window) {
    Saved saved;
    saved.normal = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
    // The centre decides for a window spanning two screens; if it lies on none, the window's own
    // screen is used.
    const QScreen* screen = QGuiApplication::screenAt(saved.normal.center());
    if (!screen) screen = window.screen();
    if (!screen) return false;
    saved.screen = screen->name();
    // Without a native window there are no frame margins to ask for, and the default stays.
    if (const QWindow* handle = window.windowHandle()) saved.frame = handle->frameMargins();
    saved.maximized = window.isMaximized();
    return Preferences::instance().setObject(kPreferenceKey, saved.toJson());
}

// Call once per window; each further call adds another watcher that stores the same place again.
void saveOnClose(QWidget& window) { new CloseWatcher(&window); }

}  // namespace qiwu::ui::window_geometry
