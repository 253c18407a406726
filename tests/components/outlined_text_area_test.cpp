// The case text field: its height follows its text at whatever width it is
// given, and a text given to it replaces the old one as if freshly opened.
#include "components/outlined_text_area.h"

#include <QSignalSpy>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>
#include <cmath>

#include "support/test_registry.h"

#include "components/theme.h"
#include "pages/page_test_support.h"

using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// Paragraphs of Chinese prose, `chars` characters in all.
QString textAreaProse(int chars) {
    const QString sentence = u"官鬼持世，问事多阻，应期在申酉之月。"_s;
    QString text;
    while (text.size() < chars) text += text.size() % 300 > 260 ? u"\n"_s : sentence;
    return text.left(chars);
}

// The height the editor's viewport needs for its text at its present width,
// from a document of its own laid out there: the whole text and no more,
// never less than one line.
int heightNeeded(const QTextEdit* editor) {
    QTextDocument reference;
    reference.setDefaultFont(editor->font());
    reference.setDocumentMargin(editor->document()->documentMargin());
    reference.setPlainText(editor->toPlainText());
    reference.setTextWidth(editor->viewport()->width());
    const int line = QFontMetrics(editor->font()).lineSpacing() + 2 * int(reference.documentMargin());
    return std::max(int(std::ceil(reference.size().height())), line);
}

}  // namespace

class OutlinedTextAreaTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void heightFitsTheTextAtEachWidth_data();
    void heightFitsTheTextAtEachWidth();
};

void OutlinedTextAreaTest::heightFitsTheTextAtEachWidth_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<bool>("givenWhileHidden");
    QTest::newRow("one line, narrowed") << u"身弱，喜木火"_s << QList<int>{400, 120} << false;
    QTest::newRow("paragraphs, narrowed") << textAreaProse(3000) << QList<int>{600, 300} << false;
    QTest::newRow("paragraphs, widened") << textAreaProse(3000) << QList<int>{300, 600} << false;
    QTest::newRow("paragraphs, given before it shows") << textAreaProse(3000) << QList<int>{500, 250} << true;
    QTest::newRow("the longest notes, narrowed and widened")
        << textAreaProse(50000) << QList<int>{900, 700, 900} << false;
}

// Each width the field takes (a window resized, a scroll bar that comes)
// leaves the text whole in view; so does a line typed at the end.
void OutlinedTextAreaTest::heightFitsTheTextAtEachWidth() {
    QFETCH(QString, text);
    QFETCH(QList<int>, widths);
    QFETCH(bool, givenWhileHidden);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new OutlinedTextArea(u"输入背景、断语、反馈等"_s);
    column->addWidget(field);
    column->addStretch();
    QTextEdit* editor = field->editor();
    QSignalSpy changes(field, &OutlinedTextArea::textChanged);
    window.resize(widths.first(), 200);
    if (givenWhileHidden) field->setText(text);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (!givenWhileHidden) field->setText(text);

    // Given, not typed: the caret at the end, nothing to undo, one change told.
    QCOMPARE(field->text(), text);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().toString(), text);
    QCOMPARE(editor->textCursor().position(), editor->document()->characterCount() - 1);
    QVERIFY(!editor->document()->isUndoAvailable());

    for (int width : widths) {
        window.resize(width, window.height());
        QTRY_COMPARE(editor->width(), width - column->contentsMargins().left() - column->contentsMargins().right());
        QTRY_COMPARE(editor->viewport()->height(), heightNeeded(editor));
    }
    const int before = editor->height();
    QTest::keyClick(editor, Qt::Key_Return);
    qiwu::test::typeText(editor, u"应期在秋"_s);
    QTRY_COMPARE(editor->viewport()->height(), heightNeeded(editor));
    QVERIFY(editor->height() > before);
    QCOMPARE(field->text(), text + u"\n应期在秋"_s);
}

QIWU_TEST_MAIN(OutlinedTextAreaTest)
#include "outlined_text_area_test.moc"
