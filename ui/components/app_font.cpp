/*
 * Makes the family in kChineseFontFamily the application's one named font, installed or not, and
 * returns whether the font database lists it.
 */
#include "components/app_font.h"

#include <QApplication>
#include <QFontDatabase>

namespace qiwu::ui {

bool applyChineseFont() {
    const QString family = QString::fromLatin1(kChineseFontFamily);
    const bool installed = QFontDatabase::families().contains(family);
    QFont font = QApplication::font();
    font.setFamilies({family});
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);
    return installed;
}

}  // namespace qiwu::ui
