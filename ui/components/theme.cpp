/*
 * Holds the one current Theme and turns it into what Qt's widgets use. A Theme is a ColorScheme
 * and a text scale, from which font(), palette() and styleSheet() derive their results. apply()
 * stores a theme, hands style, palette, font and sheet to the application and then announces the
 * change; ScopedTheme swaps only the stored theme. Code that paints from Theme::current() sees a
 * swap at its next paint, while the sheet's colours are fixed text until apply() runs again.
 */
#include "components/theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "components/app_font.h"
#include "components/material_style.h"

namespace qiwu::ui {
namespace {

// Size and weight of a text role before the text scale is applied.
struct TypeSpec {
    int px;
    QFont::Weight weight;
};

TypeSpec typeSpec(TextRole role) {
    switch (role) {
    case TextRole::headlineSmall: return {24, QFont::Normal};
    case TextRole::titleLarge: return {22, QFont::Normal};
    case TextRole::titleMedium: return {16, QFont::Medium};
    case TextRole::titleSmall: return {14, QFont::Medium};
    case TextRole::bodyLarge: return {16, QFont::Normal};
    case TextRole::bodyMedium: return {14, QFont::Normal};
    case TextRole::bodySmall: return {12, QFont::Normal};
    case TextRole::labelLarge: return {14, QFont::Medium};
    case TextRole::labelMedium: return {12, QFont::Medium};
    case TextRole::labelSmall: return {11, QFont::Medium};
    }
    // Reached only by a value that is no enumerator; it gets the same type as bodyMedium.
    return {14, QFont::Normal};
}

// Writes a colour for the style sheet with alpha as an integer from 0 to 255. The light scheme's
// onSurface at 0.38 becomes rgba(29,27,32,97).
QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The single stored theme, created on first use. apply() and ScopedTheme assign to this object
// instead of replacing it, so a reference obtained from Theme::current() shows the new values
// afterwards; copy the Theme to keep the old ones.
Theme& currentTheme() {
    static Theme theme;
    return theme;
}

}  // namespace

ColorScheme ColorScheme::light() {
    // Material 3's tonal-spot scheme of the seed #673AB7 (deep purple): the
    // seed's hue at tone 40 for primary, neutral tones of that hue for the
    // surfaces.
    ColorScheme s;
    s.brightness = Brightness::light;
    // Each on- colour is meant for content over the colour it names: a chosen segment, for
    // example, fills with secondaryContainer and writes in onSecondaryContainer.
    s.primary = QColor(0x68, 0x54, 0x8E);
    s.onPrimary = QColor(0xFF, 0xFF, 0xFF);
    s.primaryContainer = QColor(0xEB, 0xDD, 0xFF);
    s.onPrimaryContainer = QColor(0x23, 0x0F, 0x46);
    s.secondary = QColor(0x63, 0x5B, 0x70);
    s.onSecondary = QColor(0xFF, 0xFF, 0xFF);
    s.secondaryContainer = QColor(0xE9, 0xDE, 0xF8);
    s.onSecondaryContainer = QColor(0x1F, 0x18, 0x2B);
    s.tertiary = QColor(0x7E, 0x52, 0x5D);
    s.onTertiary = QColor(0xFF, 0xFF, 0xFF);
    s.error = QColor(0xBA, 0x1A, 0x1A);
    s.onError = QColor(0xFF, 0xFF, 0xFF);
    s.errorContainer = QColor(0xFF, 0xDA, 0xD6);
    s.onErrorContainer = QColor(0x41, 0x00, 0x02);
    s.surface = QColor(0xFE, 0xF7, 0xFF);
    s.onSurface = QColor(0x1D, 0x1B, 0x20);
    s.onSurfaceVariant = QColor(0x49, 0x45, 0x4E);
    // From lowest to highest the containers grow darker here and lighter in dark(), so a higher
    // container stands out more from the lowest in both modes.
    s.surfaceContainerLowest = QColor(0xFF, 0xFF, 0xFF);
    s.surfaceContainerLow = QColor(0xF8, 0xF1, 0xFA);
    s.surfaceContainer = QColor(0xF2, 0xEC, 0xF4);
    s.surfaceContainerHigh = QColor(0xED, 0xE6, 0xEE);
    s.surfaceContainerHighest = QColor(0xE7, 0xE0, 0xE8);
    s.outline = QColor(0x7A, 0x75, 0x7F);
    s.outlineVariant = QColor(0xCB, 0xC4, 0xCF);
    // The inverse pair is dark with light text here and the other way round in dark(), which sets
    // a snack bar off from the page in either mode.
    s.inverseSurface = QColor(0x32, 0x2F, 0x35);
    s.onInverseSurface = QColor(0xF5, 0xEF, 0xF7);
    s.inversePrimary = QColor(0xD3, 0xBC, 0xFD);
    s.shadow = QColor(0, 0, 0);
    s.scrim = QColor(0, 0, 0);
    return s;
}

// Assigns the same fields as light(); a colour added to one scheme needs its counterpart in the
// other.
ColorScheme ColorScheme::dark() {
    ColorScheme s;
    s.brightness = Brightness::dark;
    s.primary = QColor(0xD0, 0xBC, 0xFF);
    s.onPrimary = QColor(0x38, 0x1E, 0x72);
    s.primaryContainer = QColor(0x4F, 0x37, 0x8B);
    s.onPrimaryContainer = QColor(0xEA, 0xDD, 0xFF);
    s.secondary = QColor(0xCC, 0xC2, 0xDC);
    s.onSecondary = QColor(0x33, 0x2D, 0x41);
    s.secondaryContainer = QColor(0x4A, 0x44, 0x58);
    s.onSecondaryContainer = QColor(0xE8, 0xDE, 0xF8);
    s.tertiary = QColor(0xEF, 0xB8, 0xC8);
    s.onTertiary = QColor(0x49, 0x25, 0x32);
    s.error = QColor(0xF2, 0xB8, 0xB5);
    s.onError = QColor(0x60, 0x14, 0x10);
    s.errorContainer = QColor(0x8C, 0x1D, 0x18);
    s.onErrorContainer = QColor(0xF9, 0xDE, 0xDC);
    s.surface = QColor(0x14, 0x12, 0x18);
    s.onSurface = QColor(0xE6, 0xE0, 0xE9);
    s.onSurfaceVariant = QColor(0xCA, 0xC4, 0xD0);
    s.surfaceContainerLowest = QColor(0x0F, 0x0D, 0x13);
    s.surfaceContainerLow = QColor(0x1D, 0x1B, 0x20);
    s.surfaceContainer = QColor(0x21, 0x1F, 0x26);
    s.surfaceContainerHigh = QColor(0x2B, 0x29, 0x30);
    s.surfaceContainerHighest = QColor(0x36, 0x34, 0x3B);
    s.outline = QColor(0x93, 0x8F, 0x99);
    s.outlineVariant = QColor(0x49, 0x45, 0x4F);
    s.inverseSurface = QColor(0xE6, 0xE0, 0xE9);
    s.onInverseSurface = QColor(0x32, 0x2F, 0x35);
    s.inversePrimary = QColor(0x67, 0x50, 0xA4);
    s.shadow = QColor(0, 0, 0);
    s.scrim = QColor(0, 0, 0);
    return s;
}

// Text may grow by up to 30 percent but never shrinks: 0.8 gives 1.0 and 2.0 gives 1.3. The finite
// check comes first because std::clamp would pass a NaN straight through to the font sizes.
double clampTextScale(double systemScale) {
    if (!std::isfinite(systemScale)) return 1.0;
    return std::clamp(systemScale, 1.0, 1.3);
}

// Derives a scale from the platform font, counting 9 points as 1.0, so 11.25 points give 1.25. The
// result is not clamped here; the Theme constructor does that. Call it before the first apply(),
// which replaces the font it measures.
double platformTextScale() {
    // QGuiApplication::font() is the platform's only until the theme installs
    // the program's font, so the first answer is kept.
    static const double scale = [] {
        const QFont platform = QGuiApplication::font();
        // A font specified in pixels reports a point size of -1; QFontInfo then supplies the size
        // of the font actually used.
        const double pt = platform.pointSizeF() > 0 ? platform.pointSizeF() : QFontInfo(platform).pointSizeF();
        return pt > 0 ? pt / 9.0 : 1.0;
    }();
    return scale;
}

// Clamping here keeps m_textScale between 1.0 and 1.3 for each theme built from a scheme and a
// scale.
Theme::Theme(ColorScheme colors, double textScale)
    : m_colors(std::move(colors)), m_textScale(clampTextScale(textScale)) {}

Theme Theme::light(double textScale) { return Theme(ColorScheme::light(), textScale); }
Theme Theme::dark(double textScale) { return Theme(ColorScheme::dark(), textScale); }

// Rounds to the nearest whole pixel, halves upward for positive sizes: 14 at scale 1.3 is 18.2 and
// becomes 18, 22 at 1.25 is 27.5 and becomes 28.
int Theme::scaled(int px) const { return int(std::lround(px * m_textScale)); }

QFont Theme::font(TextRole role) const {
    const TypeSpec type = typeSpec(role);
    QFont f;
    f.setFamilies({QString::fromLatin1(kChineseFontFamily)});
    f.setStyleStrategy(QFont::PreferAntialias);
    // A pixel size ties the text to the layout's units; the platform's preference comes in only
    // through the scale.
    f.setPixelSize(scaled(type.px));
    f.setWeight(type.weight);
    return f;
}

QColor Theme::surfaceAtElevation(int level) const {
    static constexpr double kTint[] = {0.0, 0.05, 0.08, 0.11, 0.12, 0.14};
    // Levels outside 0 to 5 use the nearest end of the table, so the index is always valid.
    const double t = kTint[std::clamp(level, 0, 5)];
    return blend(m_colors.surface, QColor(Qt::white), t);
}

QPalette Theme::palette() const {
    const ColorScheme& c = m_colors;
    QPalette p;
    // All three groups are filled in, as setColor() with a group changes that group alone.
    // Disabled differs only in its text, button text and highlight colours.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = g == QPalette::Disabled;
        const QColor text = disabled ? withOpacity(c.onSurface, 0.38) : c.onSurface;
        p.setColor(g, QPalette::Window, c.surface);
        p.setColor(g, QPalette::WindowText, text);
        p.setColor(g, QPalette::Base, c.surface);
        p.setColor(g, QPalette::AlternateBase, c.surfaceContainerLow);
        p.setColor(g, QPalette::Text, text);
        // Widgets borrow roles for their theme colour: the second line of StatusView relies on
        // this one, and the snack bar's label on ToolTipText below. Changing either role recolours
        // them too.
        p.setColor(g, QPalette::PlaceholderText, c.onSurfaceVariant);
        p.setColor(g, QPalette::Button, c.surfaceContainerLow);
        p.setColor(g, QPalette::ButtonText, disabled ? text : c.primary);
        p.setColor(g, QPalette::BrightText, c.error);
        p.setColor(g, QPalette::Light, c.surfaceContainerLowest);
        p.setColor(g, QPalette::Midlight, c.surfaceContainerHigh);
        p.setColor(g, QPalette::Mid, c.outlineVariant);
        p.setColor(g, QPalette::Dark, c.outline);
        p.setColor(g, QPalette::Shadow, c.shadow);
        p.setColor(g, QPalette::Highlight, disabled ? withOpacity(c.onSurface, 0.12) : c.primary);
        p.setColor(g, QPalette::HighlightedText, disabled ? text : c.onPrimary);
        p.setColor(g, QPalette::Link, c.primary);
        p.setColor(g, QPalette::LinkVisited, c.tertiary);
        p.setColor(g, QPalette::ToolTipBase, c.inverseSurface);
        p.setColor(g, QPalette::ToolTipText, c.onInverseSurface);
    }
    return p;
}

// Builds the sheet for the whole application. Each block numbers its markers afresh, and each
// arg() call fills the lowest numbers still open, so the order of the arguments must follow the
// numbers. The inserted values contain no percent sign, so a later call cannot mistake them for
// markers.
QString Theme::styleSheet() const {
    const ColorScheme& c = m_colors;
    const int h = metrics::kButtonHeight;
    const QString disabledBg = rgba(withOpacity(c.onSurface, 0.12));
    const QString disabledFg = rgba(withOpacity(c.onSurface, 0.38));
    QString css;
    // Buttons: Material's elevated button by default; the variants of
    // setButtonVariant() through the "variant" property.
    css += QStringLiteral(
               "QPushButton{min-height:%1px;padding:0 24px;border:none;border-radius:%2px;"
               "background:%3;color:%4;font-weight:500;}"
               "QPushButton:hover{background:%5;}"
               "QPushButton:pressed{background:%6;}"
               "QPushButton:disabled{background:%7;color:%8;}")
               .arg(h)
               .arg(h / 2)
               .arg(rgba(c.surfaceContainerLow), rgba(c.primary),
                    rgba(blend(c.surfaceContainerLow, c.primary, 0.08)),
                    rgba(blend(c.surfaceContainerLow, c.primary, 0.12)), disabledBg, disabledFg);
    // These rules override the plain QPushButton ones because an attribute selector is more
    // specific. Among equally specific rules the later wins, so the disabled rules must stay after
    // hover and pressed, and the transparent one for text buttons must come last. The first arg()
    // call fills %1 to %9, the second %10 to %13.
    css += QStringLiteral(
               "QPushButton[variant=\"filled\"]{background:%1;color:%2;}"
               "QPushButton[variant=\"filled\"]:hover{background:%3;}"
               "QPushButton[variant=\"filled\"]:pressed{background:%4;}"
               "QPushButton[variant=\"tonal\"]{background:%5;color:%6;}"
               "QPushButton[variant=\"tonal\"]:hover{background:%7;}"
               "QPushButton[variant=\"outlined\"]{background:transparent;border:1px solid %8;color:%9;}"
               "QPushButton[variant=\"outlined\"]:hover{background:%10;}"
               "QPushButton[variant=\"text\"]{background:transparent;color:%9;padding:0 12px;}"
               "QPushButton[variant=\"text\"]:hover{background:%10;}"
               "QPushButton[variant=\"text\"]:pressed{background:%11;}"
               "QPushButton[variant]:disabled{background:%12;color:%13;border-color:%12;}"
               "QPushButton[variant=\"text\"]:disabled{background:transparent;}")
               .arg(rgba(c.primary), rgba(c.onPrimary), rgba(blend(c.primary, c.onPrimary, 0.08)),
                    rgba(blend(c.primary, c.onPrimary, 0.12)), rgba(c.secondaryContainer),
                    rgba(c.onSecondaryContainer),
                    rgba(blend(c.secondaryContainer, c.onSecondaryContainer, 0.08)), rgba(c.outline),
                    rgba(c.primary))
               .arg(rgba(withOpacity(c.primary, 0.08)), rgba(withOpacity(c.primary, 0.12)), disabledBg,
                    disabledFg);
    // A button with the keyboard focus carries a ring in the primary colour
    // at its edge, which stands out from the page in both colour modes. A
    // filled button's own fill is that colour, so its fill stands back from
    // the edge by 4 px while focused and the ring (drawn by setButtonVariant)
    // goes round the gap left open. The padding gives the ring its room, so
    // the label keeps its place and is not cut.
    css += QStringLiteral(
               "QPushButton:focus{border:2px solid %1;padding:0 22px;}"
               "QPushButton[variant=\"filled\"]:focus{margin:4px;border:none;padding:0 20px;border-radius:%2px;}"
               "QPushButton[variant=\"outlined\"]:focus{border:2px solid %1;padding:0 23px;}"
               "QPushButton[variant=\"text\"]:focus{border:2px solid %1;padding:0 10px;}")
               .arg(rgba(c.primary))
               .arg(h / 2 - 4);
    // Plain text inputs outside the decorated field get Material's outline.
    css += QStringLiteral(
               "QLineEdit,QTextEdit,QPlainTextEdit{border:1px solid %1;border-radius:%2px;"
               "padding:6px 10px;background:transparent;color:%3;selection-background-color:%4;"
               "selection-color:%3;}"
               "QLineEdit:focus,QTextEdit:focus,QPlainTextEdit:focus{border:2px solid %5;padding:5px 9px;}"
               "QLineEdit[decorated=\"true\"]{border:none;padding:0;background:transparent;}")
               .arg(rgba(c.outline))
               .arg(metrics::kRadiusSmall)
               .arg(rgba(c.onSurface), rgba(withOpacity(c.primary, 0.30)), rgba(c.primary));
    // Thin scroll bars without arrows, as on current desktops.
    css += QStringLiteral(
               "QScrollBar:vertical{background:transparent;width:10px;margin:0;}"
               "QScrollBar:horizontal{background:transparent;height:10px;margin:0;}"
               "QScrollBar::handle{background:%1;border-radius:3px;margin:2px;}"
               "QScrollBar::handle:hover{background:%2;}"
               "QScrollBar::handle:vertical{min-height:32px;}"
               "QScrollBar::handle:horizontal{min-width:32px;}"
               "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;border:none;background:none;}"
               "QScrollBar::add-page,QScrollBar::sub-page{background:none;}")
               .arg(rgba(withOpacity(c.onSurface, 0.28)), rgba(withOpacity(c.onSurface, 0.45)));
    // The two tooltip colours fill %1 and %2, the radius shared by tooltips and menus %3, and the
    // menu colours %4 to %7.
    css += QStringLiteral(
               "QScrollArea{border:none;background:transparent;}"
               "QToolTip{color:%1;background:%2;border:none;border-radius:%3px;padding:4px 8px;}"
               "QMenu{background:%4;border:none;border-radius:%3px;padding:8px 0;}"
               "QMenu::item{padding:8px 24px 8px 16px;color:%5;}"
               "QMenu::item:selected{background:%6;}"
               "QMenu::item:disabled{color:%7;}")
               .arg(rgba(c.onInverseSurface), rgba(c.inverseSurface))
               .arg(metrics::kRadiusSmall)
               .arg(rgba(c.surfaceContainer), rgba(c.onSurface), rgba(withOpacity(c.onSurface, 0.08)),
                    disabledFg);
    return css;
}

void Theme::apply(const Theme& theme) {
    // Stored before anything else, so that whatever the calls below trigger already reads the new
    // theme. Without a QApplication this is all that happens, and no signal is sent.
    currentTheme() = theme;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    // With a style sheet in place QApplication::style() answers the sheet's
    // wrapper, so whether ours is installed is remembered here.
    static QPointer<MaterialStyle> installed;
    // The application owns the style and deletes it; the QPointer then turns null, and the next
    // apply() makes a new one. Later calls with the style in place keep it and renew only palette,
    // font and sheet.
    if (!installed) {
        installed = new MaterialStyle;
        QApplication::setStyle(installed);
    }
    QApplication::setPalette(theme.palette());
    QApplication::setFont(theme.font(TextRole::bodyMedium));
    app->setStyleSheet(theme.styleSheet());
    // Last, so that a connected slot finds the palette, the font and the sheet already changed.
    Q_EMIT ThemeNotifier::instance().themeChanged();
}

const Theme& Theme::current() { return currentTheme(); }

// Copies the stored theme before replacing it, and the destructor puts it back. Palette, sheet and
// themeChanged are left alone, so only code that reads Theme::current() notices. Nested scopes
// must end in reverse order, as local variables do, or an outer theme is restored too early.
ScopedTheme::ScopedTheme(const Theme& theme) : m_previous(currentTheme()) { currentTheme() = theme; }

ScopedTheme::~ScopedTheme() { currentTheme() = m_previous; }

// One sender for the whole program, created on first use; apply() emits through it.
ThemeNotifier& ThemeNotifier::instance() {
    static ThemeNotifier notifier;
    return notifier;
}

QColor blend(const QColor& base, const QColor& over, double opacity) {
    const double a = std::clamp(opacity * over.alphaF(), 0.0, 1.0);
    return QColor::fromRgbF(float(base.redF() * (1 - a) + over.redF() * a),
                            float(base.greenF() * (1 - a) + over.greenF() * a),
                            float(base.blueF() * (1 - a) + over.blueF() * a), base.alphaF());
}

// Multiplies the alpha the colour already has and does not replace it: 0.5 at opacity 0.5 becomes
// 0.25. The colour is taken by value, so the caller's stays as it was.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

}  // namespace qiwu::ui
