#include "pages/liuyao_page.h"

#include "components/case_ai_button.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "components/animated_stack.h"
#include "components/app_bar.h"
#include "components/case_operation_lock.h"
#include "components/case_operation_road.h"
#include "components/case_pager.h"
#include "components/icon_button.h"
#include "components/liuyao_panel.h"
#include "components/navigator.h"
#include "components/page_content_width.h"
#include "components/saved_case_detail.h"
#include "model/object_db_value.h"
#include "service/liuyao_chart.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

constexpr int kLiuyaoCrossFadeMs = 300;
constexpr double kLiuyaoContentWidth = 1040;

}  // namespace

// ---- LiuyaoForm ------------------------------------------------------------

LiuyaoForm::LiuyaoForm(ProviderContainer& container, std::optional<Liuyao> liuyao,
                       std::optional<SavedCaseKey> recordKey, bool draft, LiuyaoInputWidget::Options inputOptions,
                       QWidget* parent)
    : QWidget(parent), m_container(container), m_liuyao(std::move(liuyao)), m_recordKey(std::move(recordKey)),
      m_draft(draft), m_inputOptions(std::move(inputOptions)) {
    setObjectName(u"liuyaoForm"_s);
    m_road = new CaseOperationRoad(this, m_container);
    new LeaveGuard(this, [this] { return mayLeave(); },
                   {[this] { return holdsUnsavedWork(); }, [this] { return saveUnsavedWork(); }});
    if (m_liuyao) {
        const Liuyao& record = *m_liuyao;
        m_kept.yaos = record.yaoList.size() == 6 ? record.yaoList : QList<YaoType>(6, YaoType::shaoyin);
        if (record.ganZhiDate && !record.ganZhiDate->isEmpty()) {
            m_kept.ganZhi = true;
            // Only a text with exactly one "-" is split; the panel shows any
            // other as damaged.
            if (const auto parts = liuyao_chart::splitGanZhiDate(*record.ganZhiDate)) {
                m_kept.month = parts->first;
                m_kept.day = parts->second;
            }
        } else {
            m_kept.ganZhi = false;
            m_kept.date = record.date;
        }
        m_showResult = true;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"liuyaoPageScroll"_s);
    // Tab stops at the controls inside; the area itself shows no focus, and
    // the keys that scroll it reach it from them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_stack = new AnimatedStack(AnimatedStack::Transition::fade, kLiuyaoCrossFadeMs, m_inputOptions.timers);
    m_stack->addWidget(new QWidget);
    m_stack->addWidget(new QWidget);
    auto* content = new PageContentWidth(m_stack, kLiuyaoContentWidth);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    if (m_showResult) showPanel();
    else showInput();
}

void LiuyaoForm::showInput() {
    m_showResult = false;
    // A fresh input from what the page kept: the way of casting and the typed
    // counts start anew.
    m_input = new LiuyaoInputWidget(
        m_kept,
        [this](const LiuyaoCastInput& input) {
            m_kept = input;
            showPanel();
        },
        m_inputOptions);
    m_stack->replaceWidget(0, m_input);
    m_stack->setCurrentIndex(0);
    m_stack->replaceWidget(1, new QWidget);
    m_panel = nullptr;
}

void LiuyaoForm::showPanel() {
    m_showResult = true;
    LiuyaoPanelArgs args;
    args.yaos = m_kept.yaos;
    if (m_kept.ganZhi) {
        args.month = m_kept.month;
        args.day = m_kept.day;
    } else {
        args.date = m_kept.date;
    }
    args.liuyao = m_liuyao;
    args.draft = m_draft;
    args.recordKey = m_recordKey;
    // "返回" keeps what was written on the panel for the next one, as it
    // keeps the lines and the moment.
    args.onBack = [this] {
        if (m_panel) m_notes = m_panel->notes();
        showInput();
    };
    if (!m_notes.isEmpty()) args.notes = m_notes;
    m_panel = new LiuyaoPanel(m_container, std::move(args));
    // A reading that is not a stored case is named in its conversation key
    // by the time the panel opened.
    LiuyaoPanel* panel = m_panel;
    const std::optional<QString> createdAt =
        m_recordKey ? std::nullopt : std::optional(panel->openedAt().toString(Qt::ISODateWithMs));
    panel->addAction(new CaseAiButton(
        m_container, [panel]() -> std::optional<CaseModel> {
            if (auto record = panel->draft()) return CaseModel(*record);
            return std::nullopt;
        },
        false, createdAt, &panel->editor()));
    m_stack->replaceWidget(1, m_panel);
    m_stack->setCurrentIndex(1);
    m_stack->replaceWidget(0, new QWidget);
    m_input = nullptr;
}

void LiuyaoForm::deleteCase() {
    if (m_recordKey) m_road->deleteCase(*m_recordKey);
}

bool LiuyaoForm::isDeleting() const { return m_road->running(); }

bool LiuyaoForm::holdsUnsavedWork() const {
    if (m_panel) return m_panel->holdsUnsavedWork();
    // The casting input alone holds no reading yet; what the panel before
    // "返回" held would be lost.
    return m_input && !m_notes.isEmpty();
}

QFuture<bool> LiuyaoForm::saveUnsavedWork() {
    if (m_panel) return m_panel->saveBeforeLeaving();
    if (!m_input) return QtFuture::makeReadyFuture(false);
    // Kept notes are saved with their reading: the input casts it first, and
    // stays with its messages when a field does not hold.
    m_input->start();
    return m_panel ? m_panel->saveBeforeLeaving() : QtFuture::makeReadyFuture(false);
}

QFuture<bool> LiuyaoForm::mayLeave() {
    if (!holdsUnsavedWork()) return QtFuture::makeReadyFuture(true);
    revealInCasePager(this);
    const QPointer<LiuyaoForm> self(this);
    return CaseOperationRoad::askBeforeLeaving(
        this, [self] { return self ? self->saveUnsavedWork() : QtFuture::makeReadyFuture(false); });
}

// ---- LiuyaoPage ------------------------------------------------------------

LiuyaoPage::LiuyaoPage(ProviderContainer& container, LiuyaoPageArgs args, LiuyaoInputWidget::Options inputOptions,
                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"liuyaoPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    std::optional<qint64> id = args.caseId;
    if (!id && args.liuyao && args.liuyao->id != kAutoIncrement) id = args.liuyao->id;
    const bool saved = id && !args.draft;

    if (!args.embedded) {
        m_appBar = new AppBar(u"苍岩六爻"_s, this);
        if (saved) {
            m_delete = new IconButton(MaterialIcon::trash, u"删除"_s, m_appBar);
            m_delete->setObjectName(u"liuyaoDeleteButton"_s);
            connect(m_delete, &IconButton::clicked, this, &LiuyaoPage::deleteCase);
            m_appBar->addAction(m_delete);
        }
        layout->addWidget(m_appBar);
    }
    if (args.actions) {
        // The browser's delete button reaches the page while it lives and
        // does nothing once it is gone.
        args.actions->onDelete = [self = QPointer<LiuyaoPage>(this)] {
            if (self) self->deleteCase();
        };
    }

    if (!saved) {
        m_form = new LiuyaoForm(container, args.liuyao, std::nullopt, args.draft, std::move(inputOptions));
        layout->addWidget(m_form, 1);
        return;
    }
    m_detail = makeSavedCaseDetail<Liuyao>(
        container, *id, u"liuyao"_s,
        [this, &container, inputOptions](const Liuyao& record, const SavedCaseKey& key) -> QWidget* {
            m_form = new LiuyaoForm(container, record, key, false, inputOptions);
            return m_form;
        });
    layout->addWidget(m_detail, 1);
}

LiuyaoForm* LiuyaoPage::form() const { return m_form; }

void LiuyaoPage::deleteCase() {
    if (m_form) m_form->deleteCase();
}

}  // namespace qiwu::ui
