// Material icons, drawn from the Material Icons font compiled into the program
// (assets/fonts/MaterialIcons-Regular.ttf), in any size and colour.
//
// Thread: UI thread. The font is registered with the font database on first use.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <optional>

#include "components/theme.h"

class QPainter;

namespace qiwu::ui {

// The icons the program uses, by their code point in the font. Add a value
// with the code point of the icon's ligature name; the icon test checks that
// each value draws the glyph of its name.
enum class MaterialIcon : char16_t {
    add = 0xe145,
    addComment = 0xe266,
    addPhotoAlternate = 0xe43e,
    arrowBack = 0xe5c4,
    arrowDownward = 0xe5db,
    arrowRightAlt = 0xe941,
    arrowUpward = 0xe5d8,
    attachFile = 0xe226,
    autoAwesome = 0xe65f,
    badge = 0xea67,
    book = 0xe865,
    brokenImage = 0xe3ad,
    calendarToday = 0xe935,
    chatBubbleOutline = 0xe0cb,
    check = 0xe5ca,
    chevronLeft = 0xe5cb,
    chevronRight = 0xe5cc,
    close = 0xe5cd,
    cloudSync = 0xeb5a,
    construction = 0xea3c,
    contentCopy = 0xe14d,
    trash = 0xe872,  // "delete"
    edit = 0xe3c9,
    errorOutline = 0xe001,
    expandMore = 0xe5cf,
    filterList = 0xe152,
    folder = 0xe2c7,
    helpOutline = 0xe8fd,
    history = 0xe889,
    image = 0xe3f4,
    importContacts = 0xe0e0,  // open book, outlined
    info = 0xe88e,
    key = 0xe73c,
    list = 0xe896,
    menu = 0xe5d2,
    menuBook = 0xea19,  // open book, filled
    menuOpen = 0xe9bd,
    moreVert = 0xe5d4,
    openInNew = 0xe89e,
    localOffer = 0xe54e,  // a price tag
    person = 0xe7fd,
    personOutline = 0xe7ff,
    radioButtonChecked = 0xe837,    // a ring around a dot
    radioButtonUnchecked = 0xe836,  // an empty circle
    refresh = 0xe5d5,
    save = 0xe161,
    search = 0xe8b6,
    searchOff = 0xea76,
    settings = 0xe8b8,
    share = 0xe80d,
    stop = 0xe047,
    sync = 0xe627,
    tune = 0xe429,
    visibility = 0xe8f4,
    visibilityOff = 0xe8f5,
};

// Registers the icon font; true once it is available. A missing font is
// logged once, and icons then draw nothing.
bool ensureMaterialIconFont();

// The icon font at a pixel size (the glyph fills a square of that size).
QFont materialIconFont(int pixelSize);

// Draws the icon centred in `box`, as large as the box's shorter side.
void paintMaterialIcon(QPainter& painter, const QRectF& box, MaterialIcon icon, const QColor& color);

// A QIcon for buttons and actions. Without a colour it takes the current
// theme's on-surface-variant colour when painted (so it follows theme
// changes); a disabled icon is drawn at 38 % opacity.
QIcon materialIcon(MaterialIcon icon, std::optional<QColor> color = std::nullopt);
// A QIcon in the theme's colour `role`, read whenever it is painted, so it
// follows a switch of the colour mode as the theme's own icons do.
QIcon materialIcon(MaterialIcon icon, QColor ColorScheme::*role);

}  // namespace qiwu::ui
