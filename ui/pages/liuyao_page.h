// The page of one liuyao reading. A new reading shows the casting input until
// "开始起卦", then the chart panel, whose "返回" leads back to the input with
// everything kept; the two cross-fade. A saved case is read through the
// saved-case detail and shows its panel at once, with a delete button (in
// its case browser, the browser's). An unsaved chart handed over by the
// assistant shows its panel unchanged. Going back from a reading with
// unsaved work asks first whether to save it.
//
// Thread: UI thread. The container must outlive the page.
#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "components/liuyao_input_widget.h"
#include "components/liuyao_notes.h"
#include "model/liuyao.h"
#include "providers/case_record_provider.h"

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class AnimatedStack;
class AppBar;
class CaseOperationRoad;
class CasePageActions;
class IconButton;
class LiuyaoPanel;
class SavedCaseDetail;

struct LiuyaoPageArgs {
    std::optional<Liuyao> liuyao;  // the record shown, or none for a new reading
    std::optional<qint64> caseId;  // a saved case to read, or none
    bool draft = false;            // `liuyao` is an unsaved chart, shown unchanged
    bool embedded = false;         // one page of a case browser: no app bar of its own
    std::shared_ptr<CasePageActions> actions;  // the browser's delete reaches the page through it
};

// The reading itself: the casting input or the panel, and the delete of a
// saved case.
class LiuyaoForm : public QWidget {
    Q_OBJECT
public:
    // `recordKey`: the saved case's key; none for a new reading or an unsaved chart.
    LiuyaoForm(ProviderContainer& container, std::optional<Liuyao> liuyao, std::optional<SavedCaseKey> recordKey,
               bool draft, LiuyaoInputWidget::Options inputOptions, QWidget* parent = nullptr);

    bool showsResult() const { return m_showResult; }
    // The input or the panel now shown (null for the one that is not).
    LiuyaoInputWidget* input() const { return m_input; }
    LiuyaoPanel* panel() const { return m_panel; }
    bool isDeleting() const;

    // Asks "确定要删除吗？" and, when confirmed, deletes the saved case and
    // closes the page (or its browser). Ignored while a delete runs or the
    // browser's lock is held by another operation.
    void deleteCase();

    // Whether the page may go as the user goes back: at once when nothing
    // is unsaved, else after asking whether to save first. On the casting
    // input, what the panel before "返回" held is unsaved; its "保存" casts
    // the reading as "开始起卦" does and saves it.
    QFuture<bool> mayLeave();
    // Whether the panel holds unsaved work, and its save that leaves the
    // page open (false at once without a panel).
    bool holdsUnsavedWork() const;
    QFuture<bool> saveUnsavedWork();

private:
    void showInput();
    void showPanel();

    ProviderContainer& m_container;
    std::optional<Liuyao> m_liuyao;
    std::optional<SavedCaseKey> m_recordKey;
    bool m_draft;
    LiuyaoInputWidget::Options m_inputOptions;
    LiuyaoCastInput m_kept;  // the lines, moment and month and day the page keeps
    LiuyaoNotes m_notes;     // and what was written on the panel before "返回"
    bool m_showResult = false;
    CaseOperationRoad* m_road;
    AnimatedStack* m_stack;
    LiuyaoInputWidget* m_input = nullptr;
    LiuyaoPanel* m_panel = nullptr;
};

class LiuyaoPage : public QWidget {
    Q_OBJECT
public:
    // `inputOptions`: the clock, timers and random source of the casting input.
    LiuyaoPage(ProviderContainer& container, LiuyaoPageArgs args = {},
               LiuyaoInputWidget::Options inputOptions = {}, QWidget* parent = nullptr);

    AppBar* appBar() const { return m_appBar; }
    // The delete button of a saved case's own app bar, else none.
    IconButton* deleteButton() const { return m_delete; }
    // The reading, once there is one (a saved case's after its first read).
    LiuyaoForm* form() const;
    SavedCaseDetail* detail() const { return m_detail; }

private:
    void deleteCase();

    AppBar* m_appBar = nullptr;
    IconButton* m_delete = nullptr;
    QPointer<LiuyaoForm> m_form;
    SavedCaseDetail* m_detail = nullptr;
};

}  // namespace qiwu::ui
