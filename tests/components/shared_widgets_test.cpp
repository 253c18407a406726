// The shared views of the pages: card, width limiter, empty-list notice, list tile,
// even row, labelled check box, search field and password field.
#include <QCheckBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QtTest>

#include "support/test_registry.h"

#include "support/screenshots.h"

#include "components/button_variant.h"
#include "components/checkbox_label.h"
#include "components/children_evenly_row.h"
#include "components/clearable_text_field.h"
#include "components/icon_button.h"
#include "components/list_empty_widget.h"
#include "components/list_tile.h"
#include "components/outlined_text_field.h"
#include "components/page_content_width.h"
#include "components/password_text_form.h"
#include "components/theme.h"
#include "components/vek_card.h"

using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

// Qt Test runs these slots in the order they are declared and calls each `_data` slot before the
// slot of the same name, once for its whole table. The theme set in initTestCase is
// application-wide, so a test that changes it has to put the light one back, as lookInBothThemes
// does.
class SharedWidgetsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void vekCardSpacing_data();
    void vekCardSpacing();
    void vekCardTapsOnlyOnTheCard();
    void stateLayerShowsHoverAndKeyboardFocusOnly();
    void pageContentWidth_data();
    void pageContentWidth();
    void listEmptyWidgetTextsAndTap();
    void listTileTrailingWidgetStandsInForTheIcon();
    void childrenEvenlyRowSharesTheWidth();
    void checkboxLabelReportsEachChange();
    void clearableTextField();
    void passwordFormField();
    void hoveredEdgeRowKeepsTheCardsRoundedCorners();
    void lookInBothThemes();
};

void SharedWidgetsTest::vekCardSpacing_data() {
    QTest::addColumn<QMargins>("padding");
    QTest::addColumn<QMargins>("margin");
    QTest::newRow("defaults") << VekCard::kDefaultSpacing << VekCard::kDefaultSpacing;
    // QMargins() is zero on all four sides, so in this row the child must fill the card's
    // rectangle edge to edge.
    QTest::newRow("no inner spacing (mine page)") << QMargins() << VekCard::kDefaultSpacing;
    QTest::newRow("account pages") << QMargins(16, 8, 16, 8) << QMargins(16, 8, 16, 8);
}

// Checks both rectangles against the widget's own size. For the "account pages" row, a 400 × 120
// widget gives a card of 368 × 104 at (16, 8), and the child, inset by both spacings together,
// gets 336 × 88 at (32, 16).
void SharedWidgetsTest::vekCardSpacing() {
    QFETCH(QMargins, padding);
    QFETCH(QMargins, margin);
    auto* child = new QLabel(u"内容"_s);
    VekCard card(child, padding, margin);
    card.resize(400, 120);
    // Qt holds back the resize event of a hidden widget until it is shown, so the geometry is read
    // only after this call.
    card.show();
    QCOMPARE(card.cardRect(), card.rect().marginsRemoved(margin));
    QCOMPARE(child->geometry(), card.rect().marginsRemoved(margin + padding));
    // The default padding is compared with plain numbers here, so a change of the constant shows
    // up as a failure.
    QCOMPARE(VekCard(new QLabel).padding(), QMargins(8, 8, 8, 8));
}

// Both clicks are sent to the same widget, so the card itself has to tell by position whether the
// point is on its visible part. The middle of the 300 × 80 area counts, while the point in the
// margin leaves the counter at 1.
void SharedWidgetsTest::vekCardTapsOnlyOnTheCard() {
    int taps = 0;
    VekCard card(new QLabel(u"行"_s), VekCard::kDefaultSpacing, VekCard::kDefaultSpacing, [&taps] { ++taps; });
    card.resize(300, 80);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(150, 40));
    QCOMPARE(taps, 1);
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(2, 2));  // in the outer spacing
    QCOMPARE(taps, 1);

    // Without a tap handler the card must not act like a button: it takes no focus, and no cursor
    // of its own has been set, which is what WA_SetCursor records.
    VekCard plain(new QLabel(u"行"_s));
    QCOMPARE(plain.focusPolicy(), Qt::NoFocus);
    QVERIFY(!plain.testAttribute(Qt::WA_SetCursor));
}

// Hover and focus reached with the keyboard tint a control; focus given by a
// click does not, and the tint goes when the pointer or the focus leaves.
void SharedWidgetsTest::stateLayerShowsHoverAndKeyboardFocusOnly() {
    IconButton button(MaterialIcon::settings, u"设置"_s);
    // The margin is empty so that the pointer position (5, 5) used below falls on the card and not
    // in its outer spacing. The empty handler makes the card tappable; a card without one takes no
    // focus.
    VekCard card(new QLabel(u"内容"_s), QMargins(8, 8, 8, 8), QMargins(), [] {});
    card.resize(120, 60);
    // The casts are needed because a braced list in a range-for must have a single element type.
    for (QWidget* w : {static_cast<QWidget*>(&button), static_cast<QWidget*>(&card)}) {
        const QImage rest = w->grab().toImage();
        // Sends the event straight to the widget and draws it at once. sendEvent returns only
        // after the event has been handled, so the image already shows the result, and neither
        // real focus nor a real pointer is involved.
        const auto after = [&](QEvent&& event) {
            QCoreApplication::sendEvent(w, &event);
            return w->grab().toImage();
        };
        QCOMPARE(after(QFocusEvent(QEvent::FocusIn, Qt::MouseFocusReason)), rest);
        // No focus-out comes between the two focus-in events, so the tint has to follow the reason
        // carried by the latest one.
        QVERIFY(after(QFocusEvent(QEvent::FocusIn, Qt::TabFocusReason)) != rest);
        // Focus is taken away again before the hover step, so that the next difference can come
        // from the pointer alone.
        QCOMPARE(after(QFocusEvent(QEvent::FocusOut, Qt::TabFocusReason)), rest);
        QVERIFY(after(QEnterEvent(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5))) != rest);
        QCOMPARE(after(QEvent(QEvent::Leave)), rest);
    }
}

// The layer of a hovered or pressed first or last row painted square corners
// over the card's rounded ones.
void SharedWidgetsTest::hoveredEdgeRowKeepsTheCardsRoundedCorners() {
    auto* first = new ListTile(u"第一行"_s, {});
    auto* last = new ListTile(u"最后一行"_s, {});
    std::unique_ptr<VekCard> card(tileCard(u"card"_s, {first, last}));
    // Keeps the area outside the rounded shape from being filled with an opaque window colour, so
    // a layer painted into a corner changes that pixel.
    card->setAttribute(Qt::WA_TranslucentBackground);
    card->resize(300, 140);
    card->show();
    QVERIFY(QTest::qWaitForWindowExposed(card.get()));
    const QRect r = card->cardRect();
    // QRect's right and bottom are the last pixels inside the rectangle, so each point lies one
    // pixel in from its corner, where a square layer would paint and the rounded card does not.
    const QList<QPoint> corners{r.topLeft() + QPoint(1, 1), r.topRight() + QPoint(-1, 1),
                                r.bottomLeft() + QPoint(1, -1), r.bottomRight() + QPoint(-1, -1)};
    const QImage rest = card->grab().toImage();
    // Each row is compared with the same resting image, so it must be released and left before the
    // other one has its turn.
    for (ListTile* row : {first, last}) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(row, &enter);
        // The picture is taken between press and release, so it holds the pressed look on top of
        // the hovered one.
        QTest::mousePress(row, Qt::LeftButton, {}, QPoint(5, 5));
        const QImage hovered = card->grab().toImage();
        // Letting go far outside the row ends the press without completing a click on it.
        QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(-50, -50));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(row, &leave);
        QVERIFY(hovered != rest);  // the layer shows
        for (const QPoint& p : corners)
            QVERIFY2(hovered.pixelColor(p) == rest.pixelColor(p),
                     qPrintable(u"%1,%2: %3 instead of %4"_s.arg(p.x()).arg(p.y())
                                    .arg(hovered.pixelColor(p).name(QColor::HexArgb),
                                         rest.pixelColor(p).name(QColor::HexArgb))));
    }
}

// The child gets the smaller of the available and the maximum width, centred: (1200 - 840) / 2 =
// 180 and (1100 - 1040) / 2 = 30. At 500 the limit of 840 has no effect and the left edge is 0.
void SharedWidgetsTest::pageContentWidth_data() {
    QTest::addColumn<int>("available");
    QTest::addColumn<double>("maxWidth");
    QTest::addColumn<int>("fixedHeight");  // 0: the child may grow
    QTest::addColumn<QRect>("childRect");
    QTest::newRow("wide window") << 1200 << 840.0 << 0 << QRect(180, 0, 840, 500);
    QTest::newRow("narrow window") << 500 << 840.0 << 0 << QRect(0, 0, 500, 500);
    QTest::newRow("case list") << 1100 << 1040.0 << 0 << QRect(30, 0, 1040, 500);
    QTest::newRow("fixed-height child stays at the top") << 1200 << 840.0 << 120 << QRect(180, 0, 840, 120);
}

void SharedWidgetsTest::pageContentWidth() {
    QFETCH(int, available);
    QFETCH(double, maxWidth);
    QFETCH(int, fixedHeight);
    QFETCH(QRect, childRect);
    auto* child = new QWidget;
    if (fixedHeight > 0) child->setFixedHeight(fixedHeight);
    PageContentWidth limiter(child, maxWidth);
    // The height of 500 is the one the expected rectangles assume; a child free to grow takes all
    // of it, and one fixed at 120 stays at y = 0.
    limiter.resize(available, 500);
    limiter.show();
    QCOMPARE(child->geometry(), childRect);
}

void SharedWidgetsTest::listEmptyWidgetTextsAndTap() {
    int taps = 0;
    ListEmptyWidget empty(u"暂无案例"_s, u"点击添加"_s, [&taps] { ++taps; });
    empty.resize(600, 400);
    empty.show();
    QVERIFY(QTest::qWaitForWindowExposed(&empty));
    QCOMPARE(empty.titleLabel()->text(), u"暂无案例"_s);
    // The sizes are compared with the current theme's fonts instead of fixed numbers, so the check
    // holds at whatever text scale is applied.
    QCOMPARE(empty.titleLabel()->font().pixelSize(), Theme::current().font(TextRole::titleMedium).pixelSize());
    QCOMPARE(empty.subtitleLabel()->font().pixelSize(), Theme::current().font(TextRole::titleSmall).pixelSize());
    // The texts form one centred column, 8 apart.
    QCOMPARE(empty.subtitleLabel()->y() - empty.titleLabel()->geometry().bottom() - 1, 8);
    // 200 is the middle of the 400 high area. The title sits somewhat above it because title and
    // subtitle are centred together, hence the tolerance of 40.
    QVERIFY(qAbs(empty.titleLabel()->geometry().center().y() - 200) < 40);
    QTest::mouseClick(&empty, Qt::LeftButton, {}, QPoint(5, 5));  // anywhere on the area
    // This click goes to the label, not to the area behind it, and must still count, so a tap on
    // the text has to reach the widget.
    QTest::mouseClick(empty.titleLabel(), Qt::LeftButton);
    QCOMPARE(taps, 2);
}

void SharedWidgetsTest::listTileTrailingWidgetStandsInForTheIcon() {
    ListTile tile(u"导出诊断日志"_s);
    tile.setTrailingIcon(MaterialIcon::chevronRight);
    tile.resize(400, 48);
    tile.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tile));
    QWidget* icon = tile.findChild<QWidget*>(u"listTileTrailing"_s);
    QVERIFY(icon->isVisible());

    // QPointer turns null when the widget is deleted, which lets the test follow its life after
    // the tile has taken it over.
    QPointer<QWidget> progress = new QWidget;
    tile.setTrailingWidget(progress);
    // Qt leaves a child hidden when it is added to a parent that is already on screen, so the tile
    // has to show the widget itself.
    QVERIFY(progress->isVisible());
    QVERIFY(!icon->isVisible());

    // The icon comes back in the same turn of the event loop, and the widget
    // it replaces is off the screen at once, not only once it is deleted.
    tile.setTrailingWidget(nullptr);
    QVERIFY(icon->isVisible());
    QVERIFY(progress && !progress->isVisible());
    // Deletion is put off to the event loop, which QTRY_VERIFY keeps running until the pointer is
    // null or its time is up.
    QTRY_VERIFY(!progress);
    QCOMPARE(tile.trailingWidget(), nullptr);
}

// The texts differ greatly in length so that a split by preferred width would fail. 600 / 3 = 200
// also means that no spacing is left between the children.
void SharedWidgetsTest::childrenEvenlyRowSharesTheWidth() {
    auto* a = new QLabel(u"甲"_s);
    auto* b = new QLabel(u"一段长得多的文字，比别的宽"_s);
    auto* c = new QLabel(u"丙"_s);
    ChildrenEvenlyRow row({a, b, c});
    row.resize(600, 40);
    row.show();
    QCOMPARE(a->width(), 200);
    QCOMPARE(b->width(), 200);
    QCOMPARE(c->width(), 200);
}

void SharedWidgetsTest::checkboxLabelReportsEachChange() {
    QList<bool> reported;
    CheckboxLabel box(u"同时清除本地数据"_s, [&reported](bool v) { reported << v; });
    box.show();
    QVERIFY(!box.isChecked());
    // Stops the test here if there is no label, since the next line uses the pointer.
    QVERIFY(box.findChild<QLabel*>());
    QCOMPARE(box.findChild<QLabel*>()->text(), u"同时清除本地数据"_s);
    QTest::mouseClick(box.checkBox(), Qt::LeftButton);
    QTest::mouseClick(box.checkBox(), Qt::LeftButton);
    // The list holds just the two clicks, so building and showing the box reported nothing. The
    // outer parentheses keep the comma in the braces from splitting the macro's arguments.
    QCOMPARE(reported, (QList<bool>{true, false}));
}

void SharedWidgetsTest::clearableTextField() {
    QStringList changes;
    // The starting text differs from an empty one, so a handler that never ran can be told from
    // one that ran too late.
    QString textWhenCleared = u"<not called>"_s;
    // The clear handler needs the field that is still being constructed. It captures this pointer
    // by reference, and the pointer is filled in before the first click.
    ClearableTextField* fieldPtr = nullptr;
    ClearableTextField field(
        u"搜索"_s, u"输入卦题或备注"_s, [&changes](const QString& t) { changes << t; },
        [&] { textWhenCleared = fieldPtr->text(); });
    fieldPtr = &field;
    field.resize(400, 56);
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    QVERIFY(field.clearButton()->isHidden());

    QTest::keyClicks(field.lineEdit(), u"qi"_s);
    // Every key press gives one report with the whole text so far, not just the new character.
    QCOMPARE(changes, (QStringList{u"q"_s, u"qi"_s}));
    QVERIFY(field.clearButton()->isVisible());

    QTest::mouseClick(field.clearButton(), Qt::LeftButton);
    QCOMPARE(textWhenCleared, u"qi"_s);  // the handler ran before the text went
    QCOMPARE(field.text(), QString());
    QVERIFY(field.clearButton()->isHidden());
    QCOMPARE(changes.size(), 2);  // clearing is not an edit

    // Text the owner puts in also brings the button, without an edit report.
    field.lineEdit()->setText(u"姤"_s);
    QVERIFY(field.clearButton()->isVisible());
    QCOMPARE(changes.size(), 2);
}

void SharedWidgetsTest::passwordFormField() {
    // The validator returns the message to show, or nullopt when the text is acceptable.
    PasswordFormField field(u"密码"_s, u"长度不少于8位"_s, [](const QString& t) -> std::optional<QString> {
        if (t.size() < 8) return u"密码长度不少于8位"_s;
        return std::nullopt;
    });
    field.resize(400, 80);
    field.show();
    QCOMPARE(field.field()->labelText(), u"密码"_s);
    QCOMPARE(field.field()->hintText(), u"长度不少于8位"_s);
    QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(field.visibilityButton()->materialIcon(), MaterialIcon::visibility);

    QTest::mouseClick(field.visibilityButton(), Qt::LeftButton);
    QVERIFY(field.isPasswordShown());
    QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Normal);
    QCOMPARE(field.visibilityButton()->materialIcon(), MaterialIcon::visibilityOff);
    QTest::mouseClick(field.visibilityButton(), Qt::LeftButton);
    QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);

    QTest::keyClicks(field.lineEdit(), u"short"_s);
    QVERIFY(!field.validate());
    QCOMPARE(field.field()->errorText(), u"密码长度不少于8位"_s);
    // The keys are added to what is already there: "short" has 5 characters and fails,
    // "shortenough" has 11 and passes, and the second validate() must also take the old message
    // away.
    QTest::keyClicks(field.lineEdit(), u"enough"_s);
    QVERIFY(field.validate());
    QCOMPARE(field.field()->errorText(), QString());
}

void SharedWidgetsTest::lookInBothThemes() {
    const QString dir = qiwu::test::screenshotFolder();
    for (bool dark : {false, true}) {
        // The theme is applied before the page is built, so the widgets are created under the look
        // they are pictured in.
        Theme::apply(dark ? Theme::dark() : Theme::light());
        QWidget page;
        // Has the page paint the theme's window colour behind its children, so the picture shows
        // them on their proper background.
        page.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&page);
        auto* search = new ClearableTextField(u"搜索"_s, u"输入卦题"_s, {}, {});
        // Text set by the owner also brings up the clear button, so the picture includes it.
        search->lineEdit()->setText(u"天风姤"_s);
        layout->addWidget(search);
        auto* password = new PasswordFormField(u"密码"_s, u"长度不少于8位"_s, [](const QString&) {
            return std::optional<QString>(u"密码长度不少于8位"_s);
        });
        // This validator rejects any text, which puts the field into its error state for the
        // picture.
        password->validate();
        layout->addWidget(password);
        auto* tile = new QWidget;
        auto* tileLayout = new QHBoxLayout(tile);
        tileLayout->addWidget(new QLabel(u"数据备份"_s));
        tileLayout->addStretch(1);
        tileLayout->addWidget(new CheckboxLabel(u"同时清除本地数据"_s, {}));
        layout->addWidget(new VekCard(tile, QMargins(), VekCard::kDefaultSpacing, [] {}));
        auto* buttons = new QHBoxLayout;
        for (auto variant : {ButtonVariant::elevated, ButtonVariant::filled, ButtonVariant::tonal,
                             ButtonVariant::outlined, ButtonVariant::text}) {
            buttons->addWidget(makeButton(u"保存二维码"_s, variant));
        }
        layout->addLayout(buttons);
        layout->addWidget(new ListEmptyWidget(u"暂无案例"_s, u"点击此处添加"_s, {}));
        page.resize(720, 520);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QString path = u"%1/shared-widgets-%2.png"_s.arg(dir, dark ? u"dark"_s : u"light"_s);
        // save() returns false when the file cannot be written, for example because the folder is
        // missing, and that fails the test.
        QVERIFY(page.grab().save(path));
        qInfo().noquote() << "screenshot" << path;
    }
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(SharedWidgetsTest)
#include "shared_widgets_test.moc"
