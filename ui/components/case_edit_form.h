// The save of an edited case with the conflict dialog "选择要保存的内容",
// the texts that dialog shows, and two helpers of the case text fields.
//
// Thread: UI thread.
#pragma once

#include <QFuture>
#include <QHash>
#include <QPoint>
#include <optional>

#include "components/alert_dialog.h"
#include "service/case_edit_merge.h"
#include "service/case_editor_session.h"

class QLineEdit;
class QMenu;
class QTextEdit;

namespace qiwu::ui {

class ListTile;
class OutlinedTextArea;

namespace case_edit_form {

// Saves `record` through the session. When the store meets edits of the
// same field group on both sides, the dialog asks, group by group, whether
// "我的修改" or "最新内容" stays, and the chosen result is saved against the
// stored version the user has just seen (again and again while the store
// keeps changing). True once saved; false when the user gives up or `page`
// goes away. Errors other than CaseEditConflict finish the future unchanged.
QFuture<bool> saveCaseDraft(QWidget* page, CaseEditorSession session, CaseStorePointer store, CaseModel record);

// The heading of one conflicting group: "姓名" or "卦题" (by the type of
// `latest`), "断语", "标签", "性别", "排盘时间", else "卦象".
QString groupName(const CaseFieldGroup& group, const CaseSnapshot& latest);

// One side of a conflict: each value of the group put in words and joined
// with " · ", "（空）" when there is none.
QString describe(const CaseFieldGroup& group, const CaseSnapshot& snapshot);

// Puts `text` (none counts as empty) into a case text field, the cursor at
// its end; a field that already holds it keeps its cursor and selection.
void updateCaseText(QLineEdit* field, const std::optional<QString>& text);
void updateCaseText(QTextEdit* field, const std::optional<QString>& text);
void updateCaseText(OutlinedTextArea* field, const std::optional<QString>& text);

// The standard context menu of a case text field (cut, copy, paste, select
// all), for right-click; the caller owns it.
QMenu* buildCaseTextMenu(QLineEdit* field);
QMenu* buildCaseTextMenu(QTextEdit* field, QPoint position);

}  // namespace case_edit_form

// The dialog "选择要保存的内容": for each conflicting group a choice between
// "我的修改" and "最新内容", none made beforehand; "保存" is enabled once
// every group has one and closes the dialog with true, "继续编辑" closes it
// without a result.
class CaseConflictDialog : public AlertDialog {
    Q_OBJECT
public:
    enum class Choice { mine, latest };
    // By the group's first key.
    using Choices = QHash<QString, Choice>;

    // `choices` is filled as the user chooses (the caller reads it once the
    // dialog has closed with true).
    CaseConflictDialog(const CaseEditMerge& merge, std::shared_ptr<Choices> choices, QWidget* parent = nullptr);

    QPushButton* saveButton() const { return m_save; }
    // The row of one side of group `index`.
    ListTile* row(int index, Choice side) const;

private:
    void choose(int index, Choice side);
    void showChoices();

    QList<CaseFieldGroup> m_groups;
    std::shared_ptr<Choices> m_choices;
    QList<QPair<ListTile*, ListTile*>> m_rows;  // (mine, latest) per group
    QPushButton* m_save;
};

}  // namespace qiwu::ui
