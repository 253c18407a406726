#include "components/liuyao_panel.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include "calendar/calendar_error.h"
#include "components/button_variant.h"
#include "components/chart_meaning.h"
#include "components/fitted_liuyao_chart.h"
#include "components/flow_layout.h"
#include "components/liuyao_chart_table.h"
#include "components/navigator.h"
#include "components/outlined_text_area.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "providers/agent_case_store_provider.h"
#include "service/ai_liuyao.h"
#include "service/case_store.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/future_util.h"
#include "utils/gua_errors.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

Q_LOGGING_CATEGORY(lcLiuyaoPanel, "qiwu.ui.liuyao_panel")

const QString kSaveFailed = u"保存失败，请重试。"_s;

}  // namespace

LiuyaoPanel::LiuyaoPanel(ProviderContainer& container, LiuyaoPanelArgs args, QWidget* parent)
    : QWidget(parent), m_container(container), m_args(std::move(args)), m_openedAt(QDateTime::currentDateTime()),
      m_operationId(u"liuyao-panel:save:"_s + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    setObjectName(u"liuyaoPanel"_s);
    computeChart();
    const Theme& theme = Theme::current();

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Card 1: when, what is asked, and the chart.
    auto* main = new QWidget;
    auto* mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    m_dateLine = new QLabel(dateText());
    m_dateLine->setObjectName(u"liuyaoDateLine"_s);
    m_dateLine->setFont(theme.font(TextRole::titleSmall));
    m_dateLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mainColumn->addWidget(m_dateLine);
    mainColumn->addSpacing(metrics::kSpaceSm);
    m_question = new OutlinedTextArea(u"此处输入卦题，不能为空"_s);
    m_question->setObjectName(u"liuyaoQuestion"_s);
    if (m_args.liuyao) m_question->setText(m_args.liuyao->question);
    // The message goes once the question is filled in.
    connect(m_question, &OutlinedTextArea::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) m_question->setErrorText({});
    });
    mainColumn->addWidget(m_question);
    mainColumn->addSpacing(metrics::kSpaceLg);
    if (m_chart) {
        auto* stars = new FittedLiuyaoChart(m_stars = new LiuyaoStarGrid(m_chart->stars));
        stars->setObjectName(u"liuyao-stars"_s);
        mainColumn->addWidget(stars);
        mainColumn->addSpacing(metrics::kSpaceSm);
        auto* table = new FittedLiuyaoChart(
            m_table = new LiuyaoChartTable(LiuyaoChartTableData::fromChart(*m_chart), LiuyaoTableStyle::panel));
        table->setObjectName(u"liuyao-table"_s);
        mainColumn->addWidget(table);
    } else {
        auto* error = new QLabel(m_chartError);
        error->setObjectName(u"liuyaoChartError"_s);
        error->setWordWrap(true);
        error->setFont(theme.font(TextRole::bodyMedium));
        QPalette palette = error->palette();
        palette.setColor(QPalette::WindowText, theme.colors().error);
        error->setPalette(palette);
        mainColumn->addWidget(error);
    }
    column->addWidget(new VekCard(main));

    // Card 2: the user's notes.
    auto* notes = new QWidget;
    auto* notesColumn = new QVBoxLayout(notes);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    notesColumn->setSpacing(metrics::kSpaceLg);
    m_summary = new OutlinedTextArea(u"输入背景、断语、反馈等"_s);
    m_summary->setObjectName(u"liuyaoSummary"_s);
    if (m_args.liuyao && m_args.liuyao->summary) m_summary->setText(*m_args.liuyao->summary);
    notesColumn->addWidget(m_summary);
    column->addWidget(new VekCard(notes));

    column->addSpacing(metrics::kSpaceLg);
    auto* buttons = new QWidget;
    buttons->setObjectName(u"liuyaoPanelButtons"_s);
    m_actions = new FlowLayout(20, 8, buttons);
    m_actions->setContentsMargins(metrics::kSpaceSm, 0, metrics::kSpaceSm, 0);
    if (!m_args.liuyao) {
        m_back = makeButton(u"返回"_s, ButtonVariant::tonal);
        m_back->setObjectName(u"liuyaoBackButton"_s);
        connect(m_back, &QPushButton::clicked, this, [this] {
            if (m_args.onBack) m_args.onBack();
        });
        m_actions->addWidget(m_back);
    }
    m_save = makeButton(u"保存"_s, ButtonVariant::filled);
    m_save->setObjectName(u"liuyaoSaveButton"_s);
    // Without the hexagram table nothing could be saved: the button says so
    // by being off, next to the message in place of the chart.
    m_save->setEnabled(!m_saveBlocked);
    connect(m_save, &QPushButton::clicked, this, &LiuyaoPanel::save);
    m_actions->addWidget(m_save);
    column->addWidget(buttons);
    column->addSpacing(metrics::kSpaceLg);
    column->addStretch(1);

    m_scope = new ChartMeaningScope(body, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scope);
}

void LiuyaoPanel::computeChart() {
    const std::optional<Liuyao>& record = m_args.liuyao;
    if (record) {
        if (const auto damage = record->damage()) {
            m_chartError = damage->message();
            return;
        }
        if (!record->date && record->ganZhiDate && !liuyao_chart::splitGanZhiDate(*record->ganZhiDate)) {
            m_chartError = u"这条卦例的月日干支（"_s + *record->ganZhiDate + u"）已损坏，无法排盘。"_s;
            return;
        }
    }
    if (!m_args.date && !(m_args.month && m_args.day)) {
        m_chartError = u"这条卦例没有起卦时间，无法排盘。"_s;
        return;
    }
    try {
        m_chart = AiLiuyao::chart(m_args.yaos, m_args.date, m_args.month, m_args.day);
    } catch (const AiLiuyaoArgumentError&) {
        m_chartError = u"这条卦例的月日干支已损坏，无法排盘。"_s;
    } catch (const GuaTableError&) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        m_chartError = u"卦表读取失败，无法排盘，暂不能保存。请重启程序后再试。"_s;
        m_saveBlocked = true;
    } catch (const calendar::CalendarError&) {
        m_chartError = u"起卦时间超出可排盘的年份，无法排盘。"_s;
    }
}

QString LiuyaoPanel::dateText() const {
    if (m_args.date) {
        try {
            return liuyao_chart::dateLine(*m_args.date);
        } catch (const calendar::CalendarError&) {
            return m_args.date->toString(u"yyyy-MM-dd HH:mm"_s);
        }
    }
    if (m_args.month && m_args.day) return *m_args.month + u'月' + *m_args.day + u'日';
    // A damaged month and day is shown as it is stored.
    if (m_args.liuyao && m_args.liuyao->ganZhiDate) return *m_args.liuyao->ganZhiDate;
    return {};
}

std::optional<Liuyao> LiuyaoPanel::draft() {
    if (m_question->text().isEmpty()) {
        m_question->setErrorText(u"卦题不能为空"_s);
        return std::nullopt;
    }
    m_question->setErrorText({});
    if (!m_chart) return std::nullopt;
    Liuyao record;
    if (m_args.liuyao) {
        record = m_args.liuyao->copyWith({});
    } else {
        record.createdAt = m_openedAt;
    }
    record.question = m_question->text();
    record.zhuaGua = m_chart->main->name;
    record.bianGua = m_chart->changed ? std::optional<QString>(m_chart->changed->name) : std::nullopt;
    record.yaoList = m_args.yaos;
    record.damagedYaoList.reset();
    record.tags = m_args.liuyao && m_args.liuyao->tags ? *m_args.liuyao->tags : QStringList();
    record.summary = m_summary->text();
    record.date = m_args.date;
    record.ganZhiDate = m_args.date ? std::nullopt : std::optional<QString>(*m_args.month + u'-' + *m_args.day);
    return record;
}

void LiuyaoPanel::addAction(QWidget* action) { m_actions->addWidget(action); }

void LiuyaoPanel::save() {
    if (m_saving || m_saveBlocked) return;
    m_saving = true;
    future_util::whenFinished(this, m_container.readFuture(agentCaseStoreProvider),
                              [this](QFuture<std::shared_ptr<CaseStore>> store) {
        try {
            const std::shared_ptr<CaseStore> caseStore = future_util::awaitResult(store);
            const std::optional<Liuyao> record = draft();
            if (!record) {
                finishSave();
                return;
            }
            caseStore->saveModel(*record, std::nullopt, std::nullopt, m_operationId);
            finishSave();
            Q_EMIT saved();
            // The page that holds the panel closes once the case is stored.
            Navigator* navigator = Navigator::of(this);
            Route* route = Navigator::routeOf(this);
            if (navigator && route && navigator->topRoute() == route) navigator->pop();
        } catch (const CaseStoreException& e) {
            finishSave();
            snack_bar::show(this, e.message());
        } catch (...) {
            qCWarning(lcLiuyaoPanel) << "saving a liuyao case failed";
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            finishSave();
            snack_bar::show(this, kSaveFailed);
        }
    });
}

void LiuyaoPanel::finishSave() { m_saving = false; }

}  // namespace qiwu::ui
