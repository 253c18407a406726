// The chat's card of a quoted book excerpt: its texts, the button with and
// without an action, and the marked query (literal, any letter case, no
// overlaps).
#include "components/ai_book_source_card.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "components/elided_text.h"
#include "components/theme.h"
#include "support/screenshots.h"

using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

using Ranges = QList<std::pair<int, int>>;

class AiBookSourceCardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The theme is global to the process, and the colours checked on the marks are those of the
    // light theme.
    void initTestCase() { Theme::apply(Theme::light()); }
    void occurrences_data();
    void occurrences();
    void textsAndButton();
    void markupTitleIsShownAsTyped_data();
    void markupTitleIsShownAsTyped();
    void marksAreDrawnOnTheExcerpt();
    void lookInLightAndDark();
};

void AiBookSourceCardTest::occurrences_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<Ranges>("ranges");
    // Ranges are pairs of start and length, not start and end: the second "abc" starts at index 8
    // and is 3 long.
    QTest::newRow("other case") << u"ABC and abc"_s << u"abc"_s << Ranges{{0, 3}, {8, 3}};
    QTest::newRow("dot is a dot") << u"abc a.c"_s << u"a.c"_s << Ranges{{4, 3}};
    QTest::newRow("pattern characters") << u"x(a+)*y (a+)*"_s << u"(a+)*"_s << Ranges{{1, 5}, {8, 5}};
    // The search goes on after the end of a match, so the "aa" at index 1 is skipped and four
    // letters give two ranges.
    QTest::newRow("no overlaps") << u"aaaa"_s << u"aa"_s << Ranges{{0, 2}, {2, 2}};
    QTest::newRow("query trimmed") << u"用神旺相"_s << u" 用神 "_s << Ranges{{0, 2}};
    // Trimming leaves nothing to look for, and the answer is no ranges, not an empty match at each
    // position.
    QTest::newRow("blank query") << u"anything"_s << u"  "_s << Ranges{};
    QTest::newRow("not there") << u"用神"_s << u"忌神"_s << Ranges{};
}

void AiBookSourceCardTest::occurrences() {
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(Ranges, ranges);
    QCOMPARE(book_source::occurrences(text, query), ranges);
}

void AiBookSourceCardTest::textsAndButton() {
    int opened = 0;
    // The callback holds a reference to the counter, which is declared before the card and so
    // outlives it.
    AiBookSourceCard card(u"增删卜易"_s, 12, u"用神"_s, QString(), [&opened] { ++opened; });
    QCOMPARE(card.findChild<QLabel*>(u"bookSourceTitle"_s)->text(), u"增删卜易"_s);
    QCOMPARE(card.findChild<QLabel*>(u"bookSourcePage"_s)->text(), u"PDF 第 12 页"_s);
    QPushButton* open = card.openButton();
    QCOMPARE(open->text(), u"翻到该页"_s);
    QCOMPARE(open->accessibleName(), u"打开增删卜易，PDF 第 12 页"_s);
    QVERIFY(open->minimumWidth() >= 48 && open->minimumHeight() >= 48);
    QVERIFY(open->isEnabled());
    open->click();
    QCOMPARE(opened, 1);
    QCOMPARE(card.excerpt()->maxLines(), 5);
    QVERIFY(card.excerpt()->formats().isEmpty());  // nothing asked, nothing marked

    // With the action left out the button is still there but disabled, so a caller need not hide
    // it.
    AiBookSourceCard idle(u"增删卜易"_s, 12, u"用神"_s, QString());
    QVERIFY(!idle.openButton()->isEnabled());
}

void AiBookSourceCardTest::markupTitleIsShownAsTyped_data() {
    QTest::addColumn<QString>("title");
    QTest::newRow("image of a local file") << uR"(<img src="file:///etc/passwd">)"_s;
    QTest::newRow("bold") << u"<b>x</b>"_s;
}

// A title from a file name or from the model that looks like markup is shown
// as written: rendered, the image would load a local file and the bold tag
// would vanish.
void AiBookSourceCardTest::markupTitleIsShownAsTyped() {
    QFETCH(QString, title);
    AiBookSourceCard card(title, 3, u"用神"_s, QString());
    auto* heading = card.findChild<QLabel*>(u"bookSourceTitle"_s);
    // QLabel::text() returns the string as it was set, whatever the format, so comparing it would
    // not reveal rendered markup. The format and the measured width are what show it; wrapping is
    // turned off below because it could make the size hint narrower than the title.
    QCOMPARE(heading->textFormat(), Qt::PlainText);
    QCOMPARE(heading->text(), title);
    // Laid out as plain text, the label is as wide as every character of it.
    heading->setWordWrap(false);
    QVERIFY(heading->sizeHint().width() >= heading->fontMetrics().horizontalAdvance(title));
}

void AiBookSourceCardTest::marksAreDrawnOnTheExcerpt() {
    AiBookSourceCard card(u"T"_s, 1, u"ABC, abc and a.c"_s, u"abc"_s);
    const QList<QTextLayout::FormatRange> formats = card.excerpt()->formats();
    // "abc" is marked at 0 in capitals and at 5 in small letters; "a.c" at the end is left alone.
    QCOMPARE(formats.size(), 2);
    QCOMPARE(formats[0].start, 0);
    QCOMPARE(formats[1].start, 5);
    QCOMPARE(formats[0].format.fontWeight(), 600);
    QCOMPARE(formats[0].format.foreground().color(), QColor(0, 0, 0, 0xDE));
    // Translucent yellow laid on white.
    QCOMPARE(formats[0].format.background().color().rgb(), QColor(0xFF, 0xF5, 0x9D).rgb());
}

void AiBookSourceCardTest::lookInLightAndDark() {
    QTemporaryDir shots;
    // The text is doubled so that it overflows the card's line limit at this width; the elision
    // check below needs that.
    const QString excerpt = u"凡占卦，先看用神。用神旺相，又得日辰动爻生扶，所占之事必成。若用神休囚，又被日辰动爻刑冲克害，"
                            u"所占之事难成。此乃占卜之大要也。又云：用神不可太旺，太旺则宜克泄；用神不可太衰，太衰则宜生扶。"
                            u"学者须细心体会，不可执一而论。"_s.repeated(2);
    for (bool dark : {false, true}) {
        // The theme is applied before the widgets are made, so they are built with its colours
        // from the start.
        Theme::apply(dark ? Theme::dark() : Theme::light());
        QWidget window;
        window.setAutoFillBackground(true);
        auto* card = new AiBookSourceCard(u"增删卜易"_s, 37, excerpt, u"用神"_s, [] {}, &window);
        // A widget without a height for its width reports -1, in which case 320 is used.
        window.resize(420, card->heightForWidth(420) > 0 ? card->heightForWidth(420) : 320);
        card->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(card->excerpt()->isElided());
        const QString path = qiwu::test::screenshotPath(shots, dark ? u"source-card-dark.png"_s : u"source-card-light.png"_s);
        QVERIFY(window.grab().save(path));
        qInfo().noquote() << "screenshot" << path;
    }
    // Puts the global theme back so that a test added after this one doesn't start in the dark.
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(AiBookSourceCardTest)
#include "ai_book_source_card_test.moc"
