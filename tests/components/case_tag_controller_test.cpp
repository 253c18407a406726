// The case panels' tag input and its controller.
#include "components/case_tag_controller.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QtTest>

#include "support/test_registry.h"

#include "components/icon_button.h"
#include "pages/page_test_support.h"

using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// Types text as an input method commits it, one character after another
// (QTest::keyClicks knows only ASCII).
void type(QLineEdit* field, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, c == u' ' ? Qt::Key_Space : Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
    }
}

}  // namespace

class CaseTagControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void receiveReplacesOnlyWhatDiffers();
    void typingMakesTags();
    void chipCloseRemovesItsTag();
    void chineseCommaAndBlankEndATag_data();
    void chineseCommaAndBlankEndATag();
};

void CaseTagControllerTest::receiveReplacesOnlyWhatDiffers() {
    CaseTagController controller;
    QVERIFY(!controller.tags());  // no input attached yet
    TagInput input(&controller, QStringList{u"用神"_s, u"世爻"_s});
    QSignalSpy changed(&controller, &TagInputController::changed);
    controller.receive(QStringList{u"用神"_s, u"世爻"_s});
    QCOMPARE(changed.count(), 0);
    controller.receive(QStringList{u"世爻"_s, u"用神"_s});  // order counts
    QCOMPARE(changed.count(), 1);
    QCOMPARE(*controller.tags(), (QStringList{u"世爻"_s, u"用神"_s}));
    controller.receive(std::nullopt);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(*controller.tags(), QStringList());
    controller.receive(QStringList());
    QCOMPARE(changed.count(), 2);
}

// A blank or a comma ends a tag, Enter takes the rest; the hint shows only
// while there are no tags.
void CaseTagControllerTest::typingMakesTags() {
    CaseTagController controller;
    TagInput input(&controller, std::nullopt);
    QCOMPARE(input.lineEdit()->placeholderText(), u"输入标签，支持多个，用空格或逗号隔开"_s);
    type(input.lineEdit(), u"财运 用"_s);
    QCOMPARE(*controller.tags(), QStringList{u"财运"_s});
    QCOMPARE(input.lineEdit()->text(), u"用"_s);
    QVERIFY(input.lineEdit()->placeholderText().isEmpty());
    type(input.lineEdit(), u"神,财运,"_s);  // a tag that is there already stays once
    QCOMPARE(*controller.tags(), (QStringList{u"财运"_s, u"用神"_s}));
    type(input.lineEdit(), u"应期"_s);
    QTest::keyClick(input.lineEdit(), Qt::Key_Return);
    QCOMPARE(*controller.tags(), (QStringList{u"财运"_s, u"用神"_s, u"应期"_s}));
    QVERIFY(input.lineEdit()->text().isEmpty());
    QVERIFY(input.chip(u"应期"_s));
}

void CaseTagControllerTest::chipCloseRemovesItsTag() {
    CaseTagController controller;
    auto* input = new TagInput(&controller, QStringList{u"用神"_s, u"世爻"_s});
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->addWidget(input);
    column->addStretch(1);
    qiwu::test::PageWindow window(box, QSize(480, 120));
    QTemporaryDir shots;
    qiwu::test::grabInBothThemes(window.window, shots, u"tag_input"_s);
    QWidget* chip = input->chip(u"用神"_s);
    QVERIFY(chip);
    QTest::mouseClick(chip->findChild<IconButton*>(u"tagChipClose"_s), Qt::LeftButton);
    QCOMPARE(*controller.tags(), QStringList{u"世爻"_s});
    QVERIFY(!input->chip(u"用神"_s));
}

void CaseTagControllerTest::chineseCommaAndBlankEndATag_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tags");
    QTest::newRow("，") << u"事业，财运"_s << QStringList{u"事业"_s, u"财运"_s};
    QTest::newRow("full-width blank") << u"事业　财运"_s << QStringList{u"事业"_s, u"财运"_s};
    QTest::newRow("mixed") << u"事业，财运 婚姻,健康　学业"_s
                           << QStringList{u"事业"_s, u"财运"_s, u"婚姻"_s, u"健康"_s, u"学业"_s};
    QTest::newRow("empty pieces") << u"，，事业，　, 财运　"_s << QStringList{u"事业"_s, u"财运"_s};
    QTest::newRow("a repeat") << u"事业，财运，事业"_s << QStringList{u"事业"_s, u"财运"_s};
    QTest::newRow("separators only") << u"，　, "_s << QStringList();
}

// What a Chinese input method types, "，" and "　", ends a tag as ' ' and ','
// do: while typing, and in text still in the field when the case is saved.
void CaseTagControllerTest::chineseCommaAndBlankEndATag() {
    QFETCH(QString, text);
    QFETCH(QStringList, tags);
    CaseTagController typedController;
    TagInput typedInput(&typedController, std::nullopt);
    type(typedInput.lineEdit(), text);
    QTest::keyClick(typedInput.lineEdit(), Qt::Key_Return);
    QCOMPARE(*typedController.tags(), tags);

    CaseTagController leftController;
    TagInput leftInput(&leftController, std::nullopt);
    leftInput.lineEdit()->setText(text);  // left as it stands until the case is saved
    QCOMPARE(leftInput.tagsWithTyped(), tags);
    leftInput.finishTyping();
    QCOMPARE(*leftController.tags(), tags);
    QVERIFY(leftInput.lineEdit()->text().isEmpty());
}

QIWU_TEST_MAIN(CaseTagControllerTest)
#include "case_tag_controller_test.moc"
