#include "pages/liuyao_page.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "components/animated_stack.h"
#include "components/app_bar.h"
#include "components/liuyao_panel.h"
#include "components/page_content_width.h"
#include "service/liuyao_chart.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

constexpr int kCrossFadeMs = 300;
constexpr double kContentWidth = 1040;

}  // namespace

LiuyaoPage::LiuyaoPage(ProviderContainer& container, LiuyaoPageArgs args, LiuyaoInputWidget::Options inputOptions,
                       QWidget* parent)
    : QWidget(parent), m_container(container), m_args(std::move(args)), m_inputOptions(std::move(inputOptions)) {
    setObjectName(u"liuyaoPage"_s);
    if (m_args.liuyao) {
        const Liuyao& record = *m_args.liuyao;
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
    layout->setSpacing(0);
    if (!m_args.embedded) {
        m_appBar = new AppBar(u"苍岩六爻"_s, this);
        layout->addWidget(m_appBar);
    }

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"liuyaoPageScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_stack = new AnimatedStack(AnimatedStack::Transition::fade, kCrossFadeMs, m_inputOptions.timers);
    m_stack->addWidget(new QWidget);
    m_stack->addWidget(new QWidget);
    auto* content = new PageContentWidth(m_stack, kContentWidth);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    if (m_showResult) showPanel();
    else showInput();
}

void LiuyaoPage::showInput() {
    m_showResult = false;
    // A fresh input from what the page kept: the way of casting and the typed
    // counts start anew.
    m_input = new LiuyaoInputWidget(
        m_kept, [this](const LiuyaoCastInput& input) { onInputFinished(input); }, m_inputOptions);
    m_stack->replaceWidget(0, m_input);
    m_stack->setCurrentIndex(0);
    m_stack->replaceWidget(1, new QWidget);
    m_panel = nullptr;
}

void LiuyaoPage::showPanel() {
    m_showResult = true;
    LiuyaoPanelArgs args;
    args.yaos = m_kept.yaos;
    if (m_kept.ganZhi) {
        args.month = m_kept.month;
        args.day = m_kept.day;
    } else {
        args.date = m_kept.date;
    }
    args.liuyao = m_args.liuyao;
    args.draft = m_args.draft;
    args.onBack = [this] { showInput(); };
    m_panel = new LiuyaoPanel(m_container, std::move(args));
    m_stack->replaceWidget(1, m_panel);
    m_stack->setCurrentIndex(1);
    m_stack->replaceWidget(0, new QWidget);
    m_input = nullptr;
}

void LiuyaoPage::onInputFinished(const LiuyaoCastInput& input) {
    m_kept = input;
    showPanel();
}

}  // namespace qiwu::ui
