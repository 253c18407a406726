// The main window opens where it was closed: the same size and place, on the
// same screen, maximised if it was. The place is kept in the preference
// store under "window.geometry" when the window closes. A screen that is
// gone, or a place that lies off its screen, leaves the window where the
// platform puts it; a place partly off its screen (a smaller resolution
// since) is moved and shrunk to lie within it.
//
// Thread: UI thread.
#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>
#include <optional>

class QJsonObject;
class QWidget;

namespace qiwu::ui::window_geometry {

inline const QString kPreferenceKey = QStringLiteral("window.geometry");

// Where a window stood when it closed.
struct Saved {
    QString screen;   // the screen's name
    QRect normal;     // the window's inside when not maximised, in the desktop's coordinates
    QMargins frame;   // the frame the platform drew around it (title bar and borders)
    bool maximized = false;

    QJsonObject toJson() const;
    // None when a value is missing or cannot be a window's place.
    static std::optional<Saved> fromJson(const QJsonObject& json);
    friend bool operator==(const Saved&, const Saved&) = default;
};

// A screen as the placement sees it: its name and the part windows may use.
struct ScreenArea {
    QString name;
    QRect available;
};

// The inside of the window for `saved` on the screen of its name: the saved
// rectangle, moved and shrunk as needed so that the window and its frame lie
// within the screen's available area, and never smaller than `minimum`. None
// when that screen is gone, no part of the rectangle lies on it, or it cannot
// hold a window of `minimum` size.
std::optional<QRect> place(const Saved& saved, const QList<ScreenArea>& screens, QSize minimum);

// Puts the window, not yet shown, where it was last closed; false (the window
// left as it is) when there is nothing to restore or it cannot be placed.
bool restore(QWidget& window);
// Stores where the window stands now.
bool save(const QWidget& window);
// Stores the window's place every time it closes.
void saveOnClose(QWidget& window);

}  // namespace qiwu::ui::window_geometry
