// The view of one liuyao reading: the date line, the question, the stars and
// the hexagram table (spirits, hidden lines, relatives with branches, line
// bars, 世 and 应, moving marks, the changed hexagram), the notes and tags,
// and the buttons "返回" and "保存". The chart is computed from the lines and
// the moment through the hexagram table and the na jia, spirit and star
// rules. Edits go through an editing session of the case store: a saved
// case's newer stored versions are folded into what is on screen (also a
// reading the assistant saved from the chat, from then on), and a save of
// both sides' edits asks which to keep. Every chart term explains itself on
// a tap.
//
// Thread: UI thread. The container must outlive the panel; a save started
// here ends without writing when the panel goes away first.
#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "components/liuyao_notes.h"
#include "model/liuyao.h"
#include "providers/case_record_provider.h"
#include "service/case_editor_session.h"
#include "service/liuyao_chart.h"

class QLabel;
class QPushButton;

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class CaseOperationRoad;
class CaseTagController;
class ChartMeaningScope;
class FittedLiuyaoChart;
class FlowLayout;
class LiuyaoChartTable;
class LiuyaoStarGrid;
class OutlinedTextArea;
class TagInput;

struct LiuyaoPanelArgs {
    QList<YaoType> yaos = QList<YaoType>(6, YaoType::shaoyin);  // a fresh cast's lines, top line first
    std::optional<QDateTime> date;                                // the casting moment, or
    std::optional<QString> month;                                 // month and day of a reading
    std::optional<QString> day;                                   // without a moment
    // The record shown: a saved case or an unsaved chart; none for a fresh cast.
    std::optional<Liuyao> liuyao;
    // `liuyao` is an unsaved chart: saving it creates a new case.
    bool draft = false;
    // Set when the panel edits a saved case: the key it follows and saves
    // through. `liuyao` is then that case's stored record.
    std::optional<SavedCaseKey> recordKey;
    // "返回", offered only for a fresh cast.
    std::function<void()> onBack;
    // A fresh cast's notes from its panel before "返回"; ignored with `liuyao`.
    std::optional<LiuyaoNotes> notes;
};

class LiuyaoPanel : public QWidget {
    Q_OBJECT
public:
    LiuyaoPanel(ProviderContainer& container, LiuyaoPanelArgs args, QWidget* parent = nullptr);

    // The reading's chart, or none when it cannot be charted (chartError()).
    const std::optional<LiuyaoChart>& chart() const { return m_chart; }
    // Why there is no chart: the record is damaged, or the hexagram table
    // could not be read (then saving is off).
    const QString& chartError() const { return m_chartError; }

    // The record to save or to discuss: the question is checked first (an
    // empty one shows "卦题不能为空" under the field and gives none). A saved
    // case gives its stored record with the question, notes and tags of the
    // fields; a new one its chart's record, none while there is no chart.
    std::optional<Liuyao> draft();
    // When the panel was opened: the creation time of a new case.
    QDateTime openedAt() const { return m_editor.openedAt(); }
    const CaseEditorSession& editor() const { return m_editor; }
    CaseEditorSession& editor() { return m_editor; }
    // The saved record now shown (after every fold of a newer version).
    const std::optional<Liuyao>& current() const { return m_current; }

    // Adds a control to the row of buttons, after "保存" (the assistant's
    // entry for this reading).
    void addAction(QWidget* action);

    // Whether leaving would lose something a save could keep: a fresh cast
    // not saved yet, or a question, notes or tags (text still in the tag
    // field included) other than the stored case's, or than the unsaved
    // chart's as it was opened.
    bool holdsUnsavedWork() const;
    // Saves as "保存" does but leaves the page open; true once saved.
    QFuture<bool> saveBeforeLeaving();
    // The question, notes and tags as they stand (text still in the tag
    // field taken as tags, the field left as it is).
    LiuyaoNotes notes() const;

    OutlinedTextArea* questionField() const { return m_question; }
    OutlinedTextArea* summaryField() const { return m_summary; }
    CaseTagController* tags() const { return m_tags; }
    TagInput* tagInput() const { return m_tagInput; }
    QLabel* dateLine() const { return m_dateLine; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* saveButton() const { return m_save; }
    ChartMeaningScope* scope() const { return m_scope; }
    LiuyaoChartTable* table() const { return m_table; }
    LiuyaoStarGrid* stars() const { return m_stars; }
    bool isSaving() const;

Q_SIGNALS:
    // A save committed (the page closes after it).
    void saved();

private:
    // The reading as shown now: the saved record's once there is one.
    QList<YaoType> lines() const;
    std::optional<QDateTime> moment() const;
    std::optional<QString> month() const;
    std::optional<QString> day() const;
    const std::optional<Liuyao>& record() const;

    void computeChart();
    void showChart();
    QString dateText() const;
    Liuyao existingDraft(const std::optional<QStringList>& tags) const;
    // The record the fields make now, unchecked; none for a new reading
    // without a chart.
    std::optional<Liuyao> assemble(const std::optional<QStringList>& tags) const;
    void receive(const Liuyao& stored);
    // A reading never saved, handed to the assistant: once the assistant
    // has saved its chart, the panel is on that case and follows it.
    void watchForSavedChart();
    void followSavedChart();
    void save();
    QFuture<bool> startSave(bool closePage);

    ProviderContainer& m_container;
    LiuyaoPanelArgs m_args;
    std::optional<Liuyao> m_current;
    CaseEditorSession m_editor;
    std::optional<LiuyaoChart> m_chart;
    QString m_chartError;
    bool m_saveBlocked = false;  // the hexagram table is not there
    std::optional<Liuyao> m_openedChart;  // an unsaved chart as the panel showed it first
    CaseOperationRoad* m_road;
    Watch m_chartWatch;  // the liuyao collection, until the chart is a case

    ChartMeaningScope* m_scope;
    QLabel* m_dateLine;
    OutlinedTextArea* m_question;
    OutlinedTextArea* m_summary = nullptr;
    CaseTagController* m_tags;
    TagInput* m_tagInput;
    QWidget* m_chartArea;
    LiuyaoStarGrid* m_stars = nullptr;
    LiuyaoChartTable* m_table = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_save;
    FlowLayout* m_actions;
};

}  // namespace qiwu::ui
