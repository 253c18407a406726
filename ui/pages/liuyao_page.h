// The page of one liuyao reading. A new reading shows the casting input until
// "开始起卦", then the chart panel, whose "返回" leads back to the input with
// everything kept; the two cross-fade. An unsaved chart handed over by the
// assistant shows its panel unchanged.
//
// Thread: UI thread. The container must outlive the page.
#pragma once

#include <QDateTime>
#include <QList>
#include <QWidget>
#include <optional>

#include "components/liuyao_input_widget.h"
#include "model/liuyao.h"

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class AnimatedStack;
class AppBar;
class LiuyaoPanel;

struct LiuyaoPageArgs {
    std::optional<Liuyao> liuyao;  // the record shown, or none for a new reading
    bool draft = false;            // `liuyao` is an unsaved chart
    bool embedded = false;         // one page of a case browser: no app bar of its own
};

class LiuyaoPage : public QWidget {
    Q_OBJECT
public:
    // `inputOptions`: the clock, timers and random source of the casting input.
    LiuyaoPage(ProviderContainer& container, LiuyaoPageArgs args = {},
               LiuyaoInputWidget::Options inputOptions = {}, QWidget* parent = nullptr);

    bool showsResult() const { return m_showResult; }
    AppBar* appBar() const { return m_appBar; }
    // The input or the panel now shown (null for the one that is not).
    LiuyaoInputWidget* input() const { return m_input; }
    LiuyaoPanel* panel() const { return m_panel; }

private:
    void showInput();
    void showPanel();
    void onInputFinished(const LiuyaoCastInput& input);

    ProviderContainer& m_container;
    LiuyaoPageArgs m_args;
    LiuyaoInputWidget::Options m_inputOptions;
    LiuyaoCastInput m_kept;  // the lines, moment and month and day the page keeps
    bool m_showResult = false;
    AppBar* m_appBar = nullptr;
    AnimatedStack* m_stack;
    LiuyaoInputWidget* m_input = nullptr;
    LiuyaoPanel* m_panel = nullptr;
};

}  // namespace qiwu::ui
