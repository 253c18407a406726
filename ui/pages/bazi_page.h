// The page of one bazi case. A new case shows the birth form until
// "开始排盘", then the chart panel, whose "返回" leads back with everything
// kept (the values live in baziCreateProvider, the tags in the form until a
// save). A saved case opens through the saved-case detail with a child
// container whose baziCreateProvider holds the stored record, and shows its
// chart at once; an unsaved chart from the assistant shows its panel in the
// container its opener gives (which overrides baziCreateProvider itself).
// Both the form and the panel open the birth-date picker; the app bar's
// delete icon (or a case browser's delete button) deletes a saved case after
// asking. Going back from a case with unsaved work asks first whether to
// save it.
//
// Thread: UI thread. The container must outlive the page.
#pragma once

#include <QDateTime>
#include <QFuture>
#include <QPointer>
#include <QRandomGenerator>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "model/bazi.h"
#include "providers/provider_container.h"
#include "providers/case_record_provider.h"
#include "utils/timer_source.h"

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class AnimatedStack;
class AppBar;
class BaziInputWidget;
class BaziPanel;
class CaseOperationRoad;
class CasePageActions;
class IconButton;
class SavedCaseDetail;

struct BaziPageArgs {
    std::optional<Bazi> bazi;      // a record to show
    std::optional<qint64> caseId;  // a saved case to open
    bool draft = false;            // `bazi` is an unsaved chart
    bool embedded = false;         // inside a case browser: no app bar of its own
    std::shared_ptr<CasePageActions> actions;  // the browser's handle on this page's delete, shared with it
};

struct BaziPageOptions {
    std::shared_ptr<TimerSource> timers = TimerSource::system();  // transitions, dice, wheels, taps
    QRandomGenerator* random = QRandomGenerator::global();        // the dice
    std::function<QDateTime()> clock;  // the local time now; the system clock when empty
};

// The form or the chart of one record, switching between them.
class BaziForm : public QWidget {
    Q_OBJECT
public:
    BaziForm(ProviderContainer& container, std::optional<Bazi> bazi, bool draft, std::optional<SavedCaseKey> recordKey,
             BaziPageOptions options, QWidget* parent = nullptr);
    // A form over a container of its own (a saved case's, overriding
    // baziCreateProvider), which it keeps until its views are gone.
    BaziForm(std::unique_ptr<ProviderContainer> owned, std::optional<Bazi> bazi, std::optional<SavedCaseKey> recordKey,
             BaziPageOptions options, QWidget* parent = nullptr);
    ~BaziForm() override;

    bool showsResult() const { return m_showResult; }
    // The form or the panel now shown (null for the one that is not).
    BaziInputWidget* input() const { return m_input; }
    BaziPanel* panel() const { return m_panel; }
    ProviderContainer& container() const { return m_container; }
    const std::optional<SavedCaseKey>& recordKey() const { return m_recordKey; }

    // Opens the birth-date picker on the record's moment.
    void selectDateTime();

    // Whether the page may go as the user goes back: at once when nothing
    // is unsaved, else after asking whether to save first. A new case's form
    // holds something once it differs from the record it opened with or the
    // panel before "返回" had tags; its "保存" starts the chart as
    // "开始排盘" does and saves it.
    QFuture<bool> mayLeave();
    // Whether the form or the panel holds unsaved work, and the save that
    // leaves the page open (the form's starts the chart first).
    bool holdsUnsavedWork() const;
    QFuture<bool> saveUnsavedWork();

protected:
    bool event(QEvent* event) override;

private:
    void buildView();
    void showInput();
    void showPanel();

    std::unique_ptr<ProviderContainer> m_owned;
    ProviderContainer& m_container;
    QWidget* m_scroll;
    std::optional<Bazi> m_bazi;
    Bazi m_opened;  // the record as the page opened, for the form of a new case
    QStringList m_tags;  // a new case's tags from the panel before "返回"
    bool m_draft;
    std::optional<SavedCaseKey> m_recordKey;
    BaziPageOptions m_options;
    bool m_showResult;
    bool m_built = false;
    AnimatedStack* m_stack;
    BaziInputWidget* m_input = nullptr;
    BaziPanel* m_panel = nullptr;
};

class BaziPage : public QWidget {
    Q_OBJECT
public:
    BaziPage(ProviderContainer& container, BaziPageArgs args, BaziPageOptions options, QWidget* parent = nullptr);
    BaziPage(ProviderContainer& container, BaziPageArgs args = {}, QWidget* parent = nullptr)
        : BaziPage(container, std::move(args), BaziPageOptions{}, parent) {}
    ~BaziPage() override;

    AppBar* appBar() const { return m_appBar; }
    IconButton* deleteButton() const { return m_delete; }
    // The form of the record; for a saved case once it has been read.
    BaziForm* form() const;
    SavedCaseDetail* detail() const { return m_detail; }
    bool isDeleting() const;

    // Deletes the saved case after asking, as the delete icon does.
    void onDeletePressed();

private:
    ProviderContainer& m_container;
    BaziPageArgs m_args;
    BaziPageOptions m_options;
    AppBar* m_appBar = nullptr;
    IconButton* m_delete = nullptr;
    SavedCaseDetail* m_detail = nullptr;
    QPointer<BaziForm> m_form;
    CaseOperationRoad* m_road;
};

}  // namespace qiwu::ui
