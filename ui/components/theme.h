// The look of the program in one place: the Material-3-like colour schemes of
// the light and the dark theme, the type scale, spacing and corner radii, and
// the palette and style sheet that put them on the Fusion style.
//
// Thread: UI thread only. `Theme::current()` is the theme last applied; every
// view reads it while painting, so a re-applied theme shows on the next paint.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>

namespace qiwu::ui {

// Spacing and radii shared by every view, in device-independent pixels.
namespace metrics {
inline constexpr int kSpaceXs = 4;
inline constexpr int kSpaceSm = 8;
inline constexpr int kSpaceMd = 12;
inline constexpr int kSpaceLg = 16;
inline constexpr int kSpaceXl = 24;

inline constexpr int kRadiusSmall = 4;    // text fields, snack bar, tooltips
inline constexpr int kRadiusCard = 8;     // VekCard
inline constexpr int kRadiusMedium = 12;  // navigation indicators, menus
inline constexpr int kRadiusLarge = 16;   // pop-up sheets
inline constexpr int kRadiusDialog = 28;  // dialogs

inline constexpr int kIconSize = 24;
inline constexpr int kAppBarHeight = 64;
inline constexpr int kButtonHeight = 40;
}  // namespace metrics

enum class Brightness { light, dark };

// Colour roles of Material Design 3.
struct ColorScheme {
    Brightness brightness = Brightness::light;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer,
        surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor shadow, scrim;

    // Tones of the deep purple seed #673AB7.
    static ColorScheme light();
    // The standard Material 3 dark scheme.
    static ColorScheme dark();
};

// The Material 3 type scale.
enum class TextRole {
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};

// Keeps a text scale inside 1.0 to 1.3: larger system text grows the program
// only so far that its layouts still hold, smaller system text never shrinks it.
double clampTextScale(double systemScale);

// The platform's own text scale: its default font size against the 9 point
// that Windows and the Qt default use at 100 %. Taken at the first call, which
// must come before the first Theme::apply.
double platformTextScale();

class Theme {
public:
    Theme() = default;
    Theme(ColorScheme colors, double textScale);

    static Theme light(double textScale = 1.0);
    static Theme dark(double textScale = 1.0);

    const ColorScheme& colors() const { return m_colors; }
    bool isDark() const { return m_colors.brightness == Brightness::dark; }
    // Already clamped to 1.0–1.3.
    double textScale() const { return m_textScale; }

    // The Chinese UI font at the role's size (scaled) and weight.
    QFont font(TextRole role) const;
    // Size of an icon that sits in text of the given pixel size, scaled.
    int scaled(int px) const;

    QPalette palette() const;
    QString styleSheet() const;

    // The colour of a card of the given elevation level (0–5): the surface
    // lightened by a white tint, as Material 3 does for raised surfaces.
    QColor surfaceAtElevation(int level) const;

    // Makes `theme` the current one: Fusion style, palette, style sheet and
    // application font; tells `ThemeNotifier` listeners. Requires: a QApplication.
    static void apply(const Theme& theme);
    static const Theme& current();

private:
    ColorScheme m_colors = ColorScheme::light();
    double m_textScale = 1.0;
};

// Makes `theme` the one `Theme::current()` answers for as long as it lives,
// without touching the application's palette, font or style sheet, and puts
// the theme before back at its end. For views built and drawn off screen in
// a theme other than the one on screen; nothing visible may paint meanwhile.
class ScopedTheme {
public:
    explicit ScopedTheme(const Theme& theme);
    ~ScopedTheme();
    ScopedTheme(const ScopedTheme&) = delete;
    ScopedTheme& operator=(const ScopedTheme&) = delete;

private:
    Theme m_previous;
};

// Signals a newly applied theme to views that keep colours outside paintEvent.
class ThemeNotifier : public QObject {
    Q_OBJECT
public:
    static ThemeNotifier& instance();
Q_SIGNALS:
    void themeChanged();
};

// Blends `over` on top of `base` with the given opacity of `over`.
QColor blend(const QColor& base, const QColor& over, double opacity);
// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, double opacity);

}  // namespace qiwu::ui
