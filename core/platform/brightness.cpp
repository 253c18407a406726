/*
 * Answers from the first source that has something to say: the override, the Windows registry,
 * GTK_THEME, then the palette. Only the palette answer is cached.
 */
#include "platform/brightness.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSettings>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::platform {
namespace {

std::optional<bool>& brightnessOverride() {
    static std::optional<bool> value;
    return value;
}

}  // namespace

bool isSystemDark() {
    if (brightnessOverride()) return *brightnessOverride();
#ifdef Q_OS_WIN
    const QSettings personalize(
        u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"_s,
        QSettings::NativeFormat);
    const QVariant light = personalize.value(u"AppsUseLightTheme"_s);
    // A stored 0 means dark; a missing value falls through to the checks below.
    if (light.isValid()) return light.toInt() == 0;
#endif
    const QString gtkTheme = qEnvironmentVariable("GTK_THEME");
    // Any non-empty name decides here, so one without "dark" means light whatever the palette
    // says.
    if (!gtkTheme.isEmpty()) return gtkTheme.contains(u"dark"_s, Qt::CaseInsensitive);
    static const bool paletteIsDark = [] {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
        const QPalette palette = QGuiApplication::palette();
        // Dark means the window background is darker than its text.
        return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
    }();
    return paletteIsDark;
}

void setSystemBrightnessOverride(std::optional<bool> dark) { brightnessOverride() = dark; }

}  // namespace qiwu::platform
