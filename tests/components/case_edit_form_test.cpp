// Saving an edited case with the conflict dialog, the texts the dialog shows
// for each side, and the case text fields' update.
#include "components/case_edit_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include "support/test_registry.h"

#include "components/list_tile.h"
#include "components/outlined_text_area.h"
#include "pages/page_test_support.h"
#include "service/case_store_fixture.h"
#include "support/screenshots.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

// Two sides that both changed the question and the judgement of one case;
// only "mine" changed the tags.
struct Conflict {
    // Declared first because the case and the session below are made from it; members die in
    // reverse order, so the window and its pages go before the database.
    CaseDbFixture f;
    Liuyao opened = f.putDirect(sampleLiuyao());
    // The session starts from the case as first stored. The constructor writes a newer version
    // afterwards, so this starting point is already out of date when save() runs.
    CaseEditorSession session{CaseModel(opened), ready(f.store)};
    Liuyao mine;
    PageWindow window{new QWidget};
    // A QPointer turns null by itself when the widget is deleted, which is how pageGoneWhileAsking
    // knows that the page is really gone.
    QPointer<QWidget> page = new QWidget;  // the case page, over the home page
    Route* pageRoute = window.navigator->push(page, u"/case"_s);

    // Builds the three versions a merge needs: opened is the common base, newer is what the
    // database holds now, and mine is the draft to save.
    Conflict() {
        Liuyao newer = opened;
        newer.question = u"他们的问题"_s;
        newer.summary = u"他们的断语"_s;
        // The copy keeps the id of opened, so this replaces the stored case and stored() reads the
        // newer text back.
        f.putDirect(newer);
        // Starts from opened, not from newer. The tags therefore differ from the base on one side
        // only and must not become a question in the dialog.
        mine = opened;
        mine.question = u"我的问题"_s;
        mine.summary = u"我的断语"_s;
        mine.tags = QStringList{u"新标签"_s};
    }

    // The future stays unfinished while the dialog waits for an answer, so a test must first wait
    // for dialog() and then act on it.
    QFuture<bool> save() { return case_edit_form::saveCaseDraft(page, session, f.store, mine); }
    // Gives null while no route is on top or the top one shows something else, so it can be polled
    // with QTRY_VERIFY.
    CaseConflictDialog* dialog() const {
        return window.top() ? qobject_cast<CaseConflictDialog*>(window.top()->widget()) : nullptr;
    }
    Liuyao stored() const { return *liuyaos(*f.db).get(opened.id); }
};

OrderedJson json(const char* text) { return OrderedJson::parse(text); }

}  // namespace

class CaseEditFormTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void describe_data();
    void describe();
    void groupNames();
    void conflictDialogChoosesPerGroup();
    void giveUp_data();
    void giveUp();
    void pageGoneWhileAsking();
    void updateCaseText();
};

void CaseEditFormTest::initTestCase() {
    // The snapshots hold UTC times and the expected texts local ones, so the zone is fixed at
    // UTC+8. tzset makes the C library read the changed variable.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
}

void CaseEditFormTest::describe_data() {
    QTest::addColumn<QStringList>("group");
    QTest::addColumn<OrderedJson>("snapshot");
    QTest::addColumn<QString>("text");
    QTest::newRow("male") << QStringList{u"gender"_s} << json(R"({"gender":1})") << u"男"_s;
    QTest::newRow("female") << QStringList{u"gender"_s} << json(R"({"gender":0})") << u"女"_s;
    // 00:30 UTC is 08:30 in Shanghai. The two flags become words, true for isLunar giving 农历 and
    // false for isSolar giving 标准时, and a whole longitude keeps its ".0".
    QTest::newRow("birth data")
        << QStringList{u"date"_s, u"isLunar"_s, u"isSolar"_s, u"region"_s, u"longitude"_s, u"siZhu"_s}
        << json(R"({"date":"2000-05-17T00:30:00.000Z","isLunar":true,"isSolar":false,"region":"北京",
                    "longitude":120.0,"siZhu":"庚辰 辛巳 庚辰 庚辰"})")
        << u"2000-05-17 08:30:00.000 · 农历 · 标准时 · 北京 · 120.0 · 庚辰 辛巳 庚辰 庚辰"_s;
    // 04:05:06 UTC becomes 12:05:06, and all six fraction digits stay, where the row above shows
    // three.
    QTest::newRow("microseconds and a longitude with decimals")
        << QStringList{u"date"_s, u"longitude"_s} << json(R"({"date":"2024-03-01T04:05:06.789123Z","longitude":116.4})")
        << u"2024-03-01 12:05:06.789123 · 116.4"_s;
    // Line names are translated one by one and the unknown "x" passes through as it is. The null
    // bianGua leaves no part and no dangling separator.
    QTest::newRow("lines") << QStringList{u"yaoList"_s, u"zhuaGua"_s, u"bianGua"_s}
                           << json(R"({"yaoList":["shaoyang","laoyin","shaoyin","laoyang","x","shaoyang"],
                                       "zhuaGua":"姤","bianGua":null})")
                           << u"少阳、老阴、少阴、老阳、x、少阳 · 姤"_s;
    QTest::newRow("tags") << QStringList{u"tags"_s} << json(R"({"tags":["用神","世爻"]})") << u"用神、世爻"_s;
    // An empty string and a null both count as nothing; with no part left, the placeholder stands
    // in so the row is not blank.
    QTest::newRow("nothing") << QStringList{u"summary"_s, u"region"_s} << json(R"({"summary":"","region":null})")
                             << u"（空）"_s;
}

void CaseEditFormTest::describe() {
    QFETCH(QStringList, group);
    QFETCH(OrderedJson, snapshot);
    QFETCH(QString, text);
    QCOMPARE(case_edit_form::describe(group, snapshot), text);
}

void CaseEditFormTest::groupNames() {
    const OrderedJson bazi = json(R"({"type":"bazi"})");
    const OrderedJson liuyao = json(R"({"type":"liuyao"})");
    // The same key has two names: the case type in the snapshot decides between 姓名 and 卦题.
    QCOMPARE(case_edit_form::groupName({u"label"_s}, bazi), u"姓名"_s);
    QCOMPARE(case_edit_form::groupName({u"label"_s}, liuyao), u"卦题"_s);
    QCOMPARE(case_edit_form::groupName({u"summary"_s}, liuyao), u"断语"_s);
    QCOMPARE(case_edit_form::groupName({u"tags"_s}, liuyao), u"标签"_s);
    QCOMPARE(case_edit_form::groupName({u"gender"_s}, bazi), u"性别"_s);
    // Fields that are chosen together share one name, so a group of two or three keys still gets a
    // single heading.
    QCOMPARE(case_edit_form::groupName({u"date"_s, u"ganZhiDate"_s}, liuyao), u"排盘时间"_s);
    QCOMPARE(case_edit_form::groupName({u"yaoList"_s, u"zhuaGua"_s, u"bianGua"_s}, liuyao), u"卦象"_s);
}

// Both groups are listed with both sides; "保存" waits for a choice in each;
// the question stays mine, the judgement becomes the stored one, and the
// tags only I changed are kept.
void CaseEditFormTest::conflictDialogChoosesPerGroup() {
    Conflict c;
    const QFuture<bool> saved = c.save();
    QTRY_VERIFY(c.dialog());
    CaseConflictDialog* dialog = c.dialog();
    // The group number in the object name is the same index that row() takes: 0 is the question, 1
    // the judgement.
    QCOMPARE(dialog->findChild<QLabel*>(u"conflictGroup0"_s)->text(), u"卦题"_s);
    QCOMPARE(dialog->findChild<QLabel*>(u"conflictGroup1"_s)->text(), u"断语"_s);
    QCOMPARE(dialog->row(0, CaseConflictDialog::Choice::mine)->subtitle(), u"我的问题"_s);
    QCOMPARE(dialog->row(0, CaseConflictDialog::Choice::latest)->subtitle(), u"他们的问题"_s);
    QCOMPARE(dialog->row(1, CaseConflictDialog::Choice::latest)->subtitle(), u"他们的断语"_s);
    // Neither side is chosen beforehand, so the user cannot save a default without looking.
    QCOMPARE(dialog->row(0, CaseConflictDialog::Choice::mine)->trailingIcon(), MaterialIcon::radioButtonUnchecked);
    QVERIFY(!dialog->saveButton()->isEnabled());
    QTest::mouseClick(dialog->row(0, CaseConflictDialog::Choice::mine), Qt::LeftButton);
    // One of the two groups is answered; the button must still wait for the other.
    QVERIFY(!dialog->saveButton()->isEnabled());
    QTest::mouseClick(dialog->row(1, CaseConflictDialog::Choice::latest), Qt::LeftButton);
    QVERIFY(dialog->saveButton()->isEnabled());
    QCOMPARE(dialog->row(1, CaseConflictDialog::Choice::latest)->trailingIcon(), MaterialIcon::radioButtonChecked);
    // Within a group the two rows exclude each other, so choosing the latest leaves mine
    // unchecked.
    QCOMPARE(dialog->row(1, CaseConflictDialog::Choice::mine)->trailingIcon(), MaterialIcon::radioButtonUnchecked);
    QTemporaryDir shots;
    grabInBothThemes(c.window.window, shots, u"case_conflict_dialog"_s);

    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(saved.isFinished());
    QCOMPARE(saved.result(), true);
    const Liuyao stored = c.stored();
    QCOMPARE(stored.question, u"我的问题"_s);
    QCOMPARE(stored.summary, std::optional(u"他们的断语"_s));
    // No group asked about the tags, yet my change is there: a field changed on one side only is
    // merged without a choice.
    QCOMPARE(stored.tags, std::optional(QStringList{u"新标签"_s}));
}

// Two ways to leave the dialog without saving; both must end the same way in giveUp().
void CaseEditFormTest::giveUp_data() {
    QTest::addColumn<bool>("tapOutside");
    QTest::newRow("继续编辑") << false;
    QTest::newRow("a tap outside") << true;
}

void CaseEditFormTest::giveUp() {
    QFETCH(bool, tapOutside);
    Conflict c;
    const QFuture<bool> saved = c.save();
    QTRY_VERIFY(c.dialog());
    if (tapOutside) {
        c.window.navigator->pop();  // what a tap on the scrim does
    } else {
        // The button is found by its label. If no button carries it, nothing is clicked and the
        // wait below times out.
        for (QPushButton* b : c.dialog()->findChildren<QPushButton*>())
            if (b->text() == u"继续编辑"_s) QTest::mouseClick(b, Qt::LeftButton);
    }
    QTRY_VERIFY(saved.isFinished());
    QCOMPARE(saved.result(), false);
    // The newer version is still stored whole, so giving up wrote nothing.
    QCOMPARE(c.stored().question, u"他们的问题"_s);
}

// The page goes away under the open dialog. Even a complete answer given after that must end in
// false and leave the stored case alone.
void CaseEditFormTest::pageGoneWhileAsking() {
    Conflict c;
    const QFuture<bool> saved = c.save();
    QTRY_VERIFY(c.dialog());
    CaseConflictDialog* dialog = c.dialog();
    // Both groups are answered first, otherwise the save button would be disabled and the later
    // click would prove nothing.
    QTest::mouseClick(dialog->row(0, CaseConflictDialog::Choice::mine), Qt::LeftButton);
    QTest::mouseClick(dialog->row(1, CaseConflictDialog::Choice::mine), Qt::LeftButton);
    // Takes out the route below the top one; pop() would close the dialog instead.
    c.window.navigator->removeRoute(c.pageRoute);
    QTRY_VERIFY(!c.page);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(saved.isFinished());
    QCOMPARE(saved.result(), false);
    QCOMPARE(c.stored().question, u"他们的问题"_s);
}

void CaseEditFormTest::updateCaseText() {
    QLineEdit line;
    line.setText(u"问工作"_s);
    line.setCursorPosition(1);
    case_edit_form::updateCaseText(&line, u"问工作"_s);
    // QLineEdit::setText moves the caret to the end, which would be 3 here, so staying at 1 shows
    // that an equal text is not set again.
    QCOMPARE(line.cursorPosition(), 1);
    case_edit_form::updateCaseText(&line, u"问财运如何"_s);
    // A different text puts the caret behind its last character: 问财运如何 has five.
    QCOMPARE(line.cursorPosition(), 5);
    case_edit_form::updateCaseText(&line, std::nullopt);
    QCOMPARE(line.text(), QString());

    QTextEdit area;
    area.setPlainText(u"断语"_s);
    QTextCursor cursor = area.textCursor();
    cursor.setPosition(1);
    // textCursor() returns a copy, so the moved cursor has to be set back on the editor.
    area.setTextCursor(cursor);
    case_edit_form::updateCaseText(&area, u"断语"_s);
    QCOMPARE(area.textCursor().position(), 1);
    case_edit_form::updateCaseText(&area, u"新的断语"_s);
    // QTextEdit::setPlainText leaves the caret at the start, so 4 means the update moved it to the
    // end itself.
    QCOMPARE(area.textCursor().position(), 4);

    // A stored text the field's editor shows changed (CRLF, a no-break
    // space) is the text the field holds: it comes back whole, and the same
    // text arriving again leaves the caret where the user put it.
    OutlinedTextArea field;
    // QTextEdit gives a line break back as "\n" and a no-break space as a plain space. Comparing
    // the editor's text with the stored one would therefore see a change every time.
    const QString stored = u"旧\r\n断语"_s + QChar(0x00A0) + u"应期"_s;
    case_edit_form::updateCaseText(&field, stored);
    QCOMPARE(field.text(), stored);
    cursor = field.editor()->textCursor();
    cursor.setPosition(1);
    field.editor()->setTextCursor(cursor);
    case_edit_form::updateCaseText(&field, stored);
    QCOMPARE(field.editor()->textCursor().position(), 1);
    QCOMPARE(field.text(), stored);
    field.editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(field.editor(), u"x"_s);
    // After a key press the stored form no longer applies: the CRLF comes back as "\n" and the
    // no-break space as an ordinary one.
    QCOMPARE(field.text(), u"旧\n断语 应期x"_s);  // typed into: as the editor shows it
}

QIWU_TEST_MAIN(CaseEditFormTest)
#include "case_edit_form_test.moc"
