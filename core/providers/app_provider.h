// Application-wide state of the shell: the colour mode the user chose, kept
// in the case database's setting "theme" (0 follow the system, 1 light,
// 2 dark).
//
// Thread: UI thread, through the state container.
#pragma once

#include "providers/provider_container.h"

namespace qiwu {

// The setting row that holds the colour mode; written only by the settings page.
inline constexpr auto kThemeSettingKey = "theme";

enum class ColorMode { system = 0, light = 1, dark = 2 };

// The stored mode as the program applies it: 1 light, 2 dark, and anything
// else — 0, a missing row or a value no version of the program writes —
// follows the system.
ColorMode colorModeFromSetting(qint64 stored);

QFuture<int> buildTheme(const Ref& ref);

// The colour mode as stored: the integer value of the first "theme" row, or 0
// when there is none (or it has no integer). Waits for the case database and
// is rebuilt when that is replaced; the settings page invalidates it after
// every write. Kept alive for the whole run.
inline const FutureProvider<int> themeProvider(&buildTheme, HolderOptions{.name = "themeProvider"});

}  // namespace qiwu
