// The application's fonts: the Chinese UI font chosen by name, so that another
// CJK font installed later cannot change how the program looks.
//
// Thread: UI thread, after the QApplication exists.
#pragma once

#include <QFont>

namespace qiwu::ui {

// Family used for every text of the program.
inline constexpr const char* kChineseFontFamily = "Noto Sans CJK SC";

// Sets the application font to the Chinese family at the platform's point
// size. Returns false when the family is not installed (the platform's
// fallback then serves).
bool applyChineseFont();

}  // namespace qiwu::ui
