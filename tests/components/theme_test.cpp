// The look in one place: text scale clamp, palettes of the two themes, the
// Chinese font, and the Material icon glyphs.
#include "components/theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

#include "support/test_registry.h"

#include "components/material_icon.h"
#include "components/material_style.h"

using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

// The theme tests that compare `Theme::light()` or `Theme::dark()` work on values and leave the
// application alone. Only applyInstallsPaletteStyleAndFont changes the global look, and it ends on
// the light theme.
class ThemeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textScaleIsClamped_data();
    void textScaleIsClamped();
    void fontsFollowTheScale();
    void applyInstallsPaletteStyleAndFont();
    void lightSchemeIsTheDeepPurpleSeeds_data();
    void lightSchemeIsTheDeepPurpleSeeds();
    void iconCodePointsDrawTheirNamedGlyph_data();
    void iconCodePointsDrawTheirNamedGlyph();
};

// The accepted range is 1.0 to 1.3, both ends included. NaN needs a row of its own because every
// ordering comparison with it is false, so a plain minimum and maximum check would let it through;
// the expected result is 1.0.
void ThemeTest::textScaleIsClamped_data() {
    QTest::addColumn<double>("system");
    QTest::addColumn<double>("applied");
    QTest::newRow("2.0 is held to 1.3") << 2.0 << 1.3;
    QTest::newRow("0.8 is raised to 1.0") << 0.8 << 1.0;
    QTest::newRow("1.15 stays") << 1.15 << 1.15;
    QTest::newRow("exactly 1.3") << 1.3 << 1.3;
    QTest::newRow("not a number") << qQNaN() << 1.0;
}

void ThemeTest::textScaleIsClamped() {
    QFETCH(double, system);
    QFETCH(double, applied);
    QCOMPARE(clampTextScale(system), applied);
    // The theme must apply the same clamp itself, so callers may hand it the system's value as it
    // is.
    QCOMPARE(Theme::light(system).textScale(), applied);
}

void ThemeTest::fontsFollowTheScale() {
    QCOMPARE(Theme::light(1.0).font(TextRole::bodyMedium).pixelSize(), 14);
    // The requested 2.0 is first held to 1.3, and 14 × 1.3 = 18.2 becomes 18 whole pixels. Without
    // the clamp it would be 28.
    QCOMPARE(Theme::light(2.0).font(TextRole::bodyMedium).pixelSize(), 18);  // 14 × 1.3
    QCOMPARE(Theme::dark(1.0).font(TextRole::titleMedium).pixelSize(), 16);
    QCOMPARE(Theme::dark(1.0).font(TextRole::titleMedium).weight(), QFont::Medium);
    // Chinese text is set in the CJK font, never in a fallback.
    QCOMPARE(QFontInfo(Theme::light().font(TextRole::bodyMedium)).family(), u"Noto Sans CJK SC"_s);
}

void ThemeTest::applyInstallsPaletteStyleAndFont() {
    // Dark is applied first and light after it, so the second half also proves that a later apply
    // replaces everything the earlier one installed.
    Theme::apply(Theme::dark());
    QVERIFY(Theme::current().isDark());
    // Once an application style sheet is set, Qt wraps the style in its own QStyleSheetStyle and
    // the cast to MaterialStyle fails, so either form is accepted.
    QVERIFY(QApplication::style()->inherits("QStyleSheetStyle") || qobject_cast<MaterialStyle*>(QApplication::style()));
    QWidget probe;
    // Asking a widget for the metric works through such a wrapper as well, so this shows that the
    // Material style is the one answering.
    QCOMPARE(probe.style()->pixelMetric(QStyle::PM_IndicatorWidth), 18);  // Material's check box
    QCOMPARE(QApplication::palette().color(QPalette::Window), ColorScheme::dark().surface);
    // Lightness runs from 0 to 255. This bound and the one for the light theme catch swapped
    // schemes, which the comparison with the scheme's own surface colour would miss.
    QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 40);
    QCOMPARE(QApplication::palette().color(QPalette::Highlight), ColorScheme::dark().primary);
    QCOMPARE(QApplication::font().pixelSize(), 14);

    Theme::apply(Theme::light());
    QVERIFY(!Theme::current().isDark());
    QCOMPARE(QApplication::palette().color(QPalette::Window), ColorScheme::light().surface);
    QVERIFY(QApplication::palette().color(QPalette::Window).lightness() > 220);
    // The light scheme is the deep purple one.
    const QColor primary = ColorScheme::light().primary;
    // Only the hue is compared, as the generated primary is greyer than the seed. #68548e and
    // #673AB7 both lie close to 261 degrees, well within the tolerance of 15.
    QVERIFY(qAbs(primary.hslHue() - QColor(0x67, 0x3A, 0xB7).hslHue()) < 15);
}

void ThemeTest::lightSchemeIsTheDeepPurpleSeeds_data() {
    // Material 3's tonal-spot roles generated from the seed #673AB7; the
    // baseline scheme of #6750A4 differs in each of them.
    QTest::addColumn<QColor>("role");
    QTest::addColumn<QString>("expected");
    // One copy of the scheme serves all rows; each row stores the colour itself, so the copy may
    // go when this function returns.
    const ColorScheme s = ColorScheme::light();
    QTest::newRow("primary") << s.primary << u"#68548e"_s;
    QTest::newRow("primaryContainer") << s.primaryContainer << u"#ebddff"_s;
    QTest::newRow("onPrimaryContainer") << s.onPrimaryContainer << u"#230f46"_s;
    QTest::newRow("secondary") << s.secondary << u"#635b70"_s;
    QTest::newRow("secondaryContainer") << s.secondaryContainer << u"#e9def8"_s;
    QTest::newRow("tertiary") << s.tertiary << u"#7e525d"_s;
    QTest::newRow("error") << s.error << u"#ba1a1a"_s;
    QTest::newRow("surface") << s.surface << u"#fef7ff"_s;
    QTest::newRow("surfaceContainerLow") << s.surfaceContainerLow << u"#f8f1fa"_s;
    QTest::newRow("surfaceContainer") << s.surfaceContainer << u"#f2ecf4"_s;
    QTest::newRow("surfaceContainerHighest") << s.surfaceContainerHighest << u"#e7e0e8"_s;
    QTest::newRow("outline") << s.outline << u"#7a757f"_s;
    QTest::newRow("outlineVariant") << s.outlineVariant << u"#cbc4cf"_s;
    QTest::newRow("inversePrimary") << s.inversePrimary << u"#d3bcfd"_s;
}

void ThemeTest::lightSchemeIsTheDeepPurpleSeeds() {
    QFETCH(QColor, role);
    QFETCH(QString, expected);
    // QColor::name() gives lower-case #rrggbb without the alpha, so the expected texts must be
    // written in that form.
    QCOMPARE(role.name(), expected);
}

void ThemeTest::iconCodePointsDrawTheirNamedGlyph_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<MaterialIcon>("icon");
    // Each pair joins the name the font knows an icon by to the enumerator used in code. The two
    // mostly differ only in spelling, but "delete" is a C++ keyword and cannot be an enumerator,
    // so it is paired with trash. A new icon is checked only once it has a row here.
    const std::pair<const char*, MaterialIcon> rows[] = {
        {"add", MaterialIcon::add},
        {"add_comment", MaterialIcon::addComment},
        {"add_photo_alternate", MaterialIcon::addPhotoAlternate},
        {"arrow_back", MaterialIcon::arrowBack},
        {"arrow_downward", MaterialIcon::arrowDownward},
        {"arrow_right_alt", MaterialIcon::arrowRightAlt},
        {"arrow_upward", MaterialIcon::arrowUpward},
        {"attach_file", MaterialIcon::attachFile},
        {"auto_awesome", MaterialIcon::autoAwesome},
        {"badge", MaterialIcon::badge},
        {"book", MaterialIcon::book},
        {"broken_image", MaterialIcon::brokenImage},
        {"calendar_today", MaterialIcon::calendarToday},
        {"chat_bubble_outline", MaterialIcon::chatBubbleOutline},
        {"check", MaterialIcon::check},
        {"chevron_left", MaterialIcon::chevronLeft},
        {"chevron_right", MaterialIcon::chevronRight},
        {"close", MaterialIcon::close},
        {"cloud_sync", MaterialIcon::cloudSync},
        {"construction", MaterialIcon::construction},
        {"content_copy", MaterialIcon::contentCopy},
        {"delete", MaterialIcon::trash},
        {"edit", MaterialIcon::edit},
        {"error_outline", MaterialIcon::errorOutline},
        {"filter_list", MaterialIcon::filterList},
        {"folder", MaterialIcon::folder},
        {"help_outline", MaterialIcon::helpOutline},
        {"history", MaterialIcon::history},
        {"import_contacts", MaterialIcon::importContacts},
        {"info", MaterialIcon::info},
        {"key", MaterialIcon::key},
        {"list", MaterialIcon::list},
        {"menu", MaterialIcon::menu},
        {"menu_book", MaterialIcon::menuBook},
        {"menu_open", MaterialIcon::menuOpen},
        {"more_vert", MaterialIcon::moreVert},
        {"open_in_new", MaterialIcon::openInNew},
        {"local_offer", MaterialIcon::localOffer},
        {"person", MaterialIcon::person},
        {"person_outline", MaterialIcon::personOutline},
        {"radio_button_checked", MaterialIcon::radioButtonChecked},
        {"radio_button_unchecked", MaterialIcon::radioButtonUnchecked},
        {"refresh", MaterialIcon::refresh},
        {"save", MaterialIcon::save},
        {"search", MaterialIcon::search},
        {"search_off", MaterialIcon::searchOff},
        {"settings", MaterialIcon::settings},
        {"share", MaterialIcon::share},
        {"stop", MaterialIcon::stop},
        {"sync", MaterialIcon::sync},
        {"tune", MaterialIcon::tune},
        {"visibility", MaterialIcon::visibility},
        {"visibility_off", MaterialIcon::visibilityOff},
    };
    // The icon's name doubles as the row's name, so a failure tells directly which icon is wrong.
    for (const auto& [name, icon] : rows) QTest::newRow(name) << QString::fromLatin1(name) << icon;
}

void ThemeTest::iconCodePointsDrawTheirNamedGlyph() {
    QFETCH(QString, name);
    QFETCH(MaterialIcon, icon);
    // The font has to be loaded before it is asked for; otherwise Qt would quietly choose another
    // one and the glyph numbers would mean nothing.
    QVERIFY(ensureMaterialIconFont());
    const QFont font = materialIconFont(24);
    // The font turns the icon's name into its glyph by a ligature; the code
    // point must map to that same glyph.
    QTextLayout layout(name, font);
    // QTextLayout shapes text only into lines made between beginLayout() and endLayout(); without
    // a line there would be no glyph runs to read.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<quint32> byName;
    for (const QGlyphRun& run : layout.glyphRuns()) byName += run.glyphIndexes();
    // A single glyph proves that the ligature took effect. If the font did not know the name,
    // "add" would come out as three letters.
    QCOMPARE(byName.size(), 1);
    // Glyph numbers have a meaning only within one font, so the raw font is made from the same
    // QFont the layout used.
    const QRawFont raw = QRawFont::fromFont(font);
    // glyphIndexesForString looks characters up without shaping, so it gives the glyph of the code
    // point alone. The cast keeps 16 bits, which requires every icon's value to fit in one UTF-16
    // unit.
    QCOMPARE(raw.glyphIndexesForString(QString(QChar(char16_t(icon)))), byName);
}

QIWU_TEST_MAIN(ThemeTest)
#include "theme_test.moc"
