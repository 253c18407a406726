// Whether the operating system asks for dark colours. The one place that
// knows how each desktop says so.
//
// Thread: UI thread.
#pragma once

#include <optional>

namespace qiwu::platform {

// On Windows the "AppsUseLightTheme" choice, read anew each time; elsewhere a
// GTK_THEME naming a dark variant, else the platform palette as it was at the
// first call (the program replaces the application palette afterwards, so
// start-up calls this once before installing its theme).
bool isSystemDark();

// Replaces the system's answer (tests, benchmarks); none restores it.
void setSystemBrightnessOverride(std::optional<bool> dark);

}  // namespace qiwu::platform
