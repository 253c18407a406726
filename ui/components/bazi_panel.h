// The chart panel of a bazi case: the birthday line (a tap opens the date
// picker, a double tap puts back the birth moment the panel opened with),
// the four pillars with their gods (the gender cell changes the gender),
// life palace, fetal origin, void branches, element count, na yin and life
// stages, hidden stems and their gods, the stars and the luck card; under it
// the summary and the tags; then "返回" (for a chart just started), "保存" and
// the assistant's entry. It shows the case held by baziCreateProvider of its
// container and computes the chart anew when the birth moment, gender or
// true solar time change. A save goes through the case's editing session;
// for a saved case (also a birth the assistant saved from the chat, from
// then on) a newer stored version is merged into the edit.
//
// Thread: UI thread. The container must outlive the panel; a save started
// here ends without touching the screen when the panel goes first.
#pragma once

#include <QDateTime>
#include <QFuture>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "model/bazi.h"
#include "providers/case_record_provider.h"
#include "service/bazi_panel_chart.h"
#include "service/case_editor_session.h"
#include "utils/timer_source.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class BaziLuckCard;
class BaziPillars;
class CaseOperationRoad;
class CaseTagController;
class ChartMeaningScope;
class FlowLayout;
class OutlinedTextArea;
class TagInput;

struct BaziPanelArgs {
    std::function<void()> onDateTap;  // opens the birth-date picker
    std::function<void()> onBack;     // back to the birth form
    // The record the panel was opened with; none for a chart just started
    // from the form ("返回" shows only then).
    std::optional<Bazi> bazi;
    // `bazi` is an unsaved chart (from the assistant): saving creates a case.
    bool draft = false;
    // The saved case the panel follows and saves against.
    std::optional<SavedCaseKey> recordKey;
    // The local time now (the system clock when empty): a record without a
    // birth moment is charted for it, and the luck marks follow it.
    std::function<QDateTime()> clock;
    // The birthday line's wait for a second tap.
    std::shared_ptr<TimerSource> timers = TimerSource::system();
    // A new case's tags from its panel before "返回" (they reach the record
    // only when it is saved); ignored with `bazi`.
    std::optional<QStringList> tags;
};

class BaziPanel : public QWidget {
    Q_OBJECT
public:
    BaziPanel(ProviderContainer& container, BaziPanelArgs args, QWidget* parent = nullptr);
    ~BaziPanel() override;

    // The chart shown, or none when the record cannot be charted.
    const std::optional<BaziPanelChart>& chart() const { return m_chart; }
    // Why there is no chart (the calculator's sentence), else empty.
    QString chartError() const { return m_chartError; }

    // The record to save or to discuss: the current one with the tags of
    // the tag input.
    Bazi currentEdit() const;
    CaseEditorSession& editor() { return *m_editor; }
    QDateTime initDate() const { return m_initDate; }
    bool isSaving() const;

    // Starts a save as "保存" does.
    void save();
    // Whether leaving would lose something a save could keep: a chart just
    // started and not saved yet, or a record (tags still typed in the tag
    // field included) other than the stored case's, or than the unsaved
    // chart's as it was opened.
    bool holdsUnsavedWork() const;
    // Saves as "保存" does but leaves the page open; true once saved.
    QFuture<bool> saveBeforeLeaving();
    // Asks for the gender as the gender cell does.
    void selectGender();
    // Adds a control after "保存" (the assistant's entry for this case).
    void addAction(QWidget* action);

    QLabel* birthdayLine() const { return m_birthday; }
    QLabel* errorText() const { return m_error; }
    BaziPillars* pillars() const { return m_pillars; }
    BaziLuckCard* luckCard() const { return m_luck; }
    ChartMeaningScope* scope() const { return m_scope; }
    QWidget* chartCard() const { return m_chartCard; }
    OutlinedTextArea* summaryField() const { return m_summary; }
    TagInput* tagInput() const { return m_tagInput; }
    CaseTagController* tagController() const { return m_tags; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* saveButton() const { return m_save; }
    // The cell of the tables under the pillars by object name
    // ("baziMingGong", "baziNaYin-2", "baziStar-13", …).
    QWidget* cell(const QString& name) const;

Q_SIGNALS:
    // A save committed.
    void saved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(const Bazi& record);
    void rebuildChart(const Bazi& record);
    void receive(const std::optional<CaseModel>& stored);
    // A birth never saved, handed to the assistant: once the assistant has
    // saved its chart, the panel is on that case and follows it.
    void watchForSavedChart();
    void followSavedChart();
    QFuture<bool> startSave(bool closePage);
    QDateTime now() const;

    ProviderContainer& m_container;
    BaziPanelArgs m_args;
    std::unique_ptr<CaseEditorSession> m_editor;
    std::optional<Bazi> m_openedChart;  // an unsaved chart as the panel showed it first
    QDateTime m_initDate;
    std::optional<BaziPanelChart> m_chart;
    QString m_chartError;
    CaseOperationRoad* m_road;
    Watch m_chartWatch;           // the bazi collection, until the chart is a case
    bool m_followsChart = false;  // the assistant saved the chart: the panel follows that case
    // What the chart was last computed from: date, true solar time, gender.
    std::optional<std::tuple<std::optional<QDateTime>, bool, std::optional<double>, int>> m_chartedFrom;
    std::unique_ptr<TimerHandle> m_tapTimer;
    bool m_afterDoubleTap = false;

    ChartMeaningScope* m_scope;
    QWidget* m_chartCard;
    QVBoxLayout* m_chartColumn;
    QWidget* m_table = nullptr;
    QLabel* m_birthday = nullptr;
    QLabel* m_error = nullptr;
    BaziPillars* m_pillars = nullptr;
    BaziLuckCard* m_luck = nullptr;
    OutlinedTextArea* m_summary = nullptr;
    CaseTagController* m_tags;
    TagInput* m_tagInput;
    QPushButton* m_back = nullptr;
    QPushButton* m_save;
    FlowLayout* m_actions;
};

}  // namespace qiwu::ui
