// The application's fonts: the Chinese UI font chosen by name, so that another
// CJK font installed later cannot change how the program looks. The theme
// puts it on every text role and on the application.
//
// Thread: any (a constant).
#pragma once

namespace qiwu::ui {

// Family used for every text of the program.
inline constexpr const char* kChineseFontFamily = "Noto Sans CJK SC";

}  // namespace qiwu::ui
