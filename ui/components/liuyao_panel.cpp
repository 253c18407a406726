/*
 * Shows one reading for editing and keeps it in step with the case store. m_current decides the
 * mode: while it is empty the reading comes from m_args, and once it is set the accessors, the
 * chart and the drafts all read from it. computeChart() fills either m_chart or m_chartError, and
 * showChart() draws whichever there is. Stored versions come in through receive(), which merges
 * them with the fields; saves go out through startSave(), which checks and assembles the record in
 * a callback.
 */
#include "components/liuyao_panel.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "calendar/calendar_error.h"
#include "components/button_variant.h"
#include "components/case_edit_form.h"
#include "components/case_operation_road.h"
#include "components/case_tag_controller.h"
#include "components/chart_meaning.h"
#include "components/fitted_liuyao_chart.h"
#include "components/flow_layout.h"
#include "components/focus_chain.h"
#include "components/liuyao_chart_table.h"
#include "components/outlined_text_area.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "model/liuyao_collection.h"
#include "providers/agent_case_store_provider.h"
#include "service/ai_liuyao.h"
#include "service/case_store.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/gua_errors.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

// Gives the editing session its starting record. An unsaved chart counts as none, just like a
// fresh cast, because no stored case stands behind it yet.
std::optional<CaseModel> openedRecord(const LiuyaoPanelArgs& args) {
    if (args.draft || !args.liuyao) return std::nullopt;
    return CaseModel(*args.liuyao);
}

// A saved case stays with the store named by its key; other readings use the store the container
// provides.
CaseStoreFuture storeOf(ProviderContainer& container, const LiuyaoPanelArgs& args) {
    return args.recordKey ? *args.recordKey->store : container.readFuture(agentCaseStoreProvider);
}

// The standard menu of a case text field on a right click.
void giveCaseTextMenu(OutlinedTextArea* field) {
    QTextEdit* editor = field->editor();
    editor->setContextMenuPolicy(Qt::CustomContextMenu);
    // The editor is also the context object, so the connection ends with it and the captured
    // pointer is not used after its deletion.
    QObject::connect(editor, &QWidget::customContextMenuRequested, editor, [editor](const QPoint& at) {
        QMenu* menu = case_edit_form::buildCaseTextMenu(editor, at);
        // popup() returns while the menu is still open, so the menu has to delete itself on
        // closing.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(editor->viewport()->mapToGlobal(at));
    });
}

}  // namespace

// The initialisers depend on member order: args is moved into m_args first, and m_current and
// m_editor then read m_args, not the emptied parameter. m_current starts filled only when a record
// key came with the record.
LiuyaoPanel::LiuyaoPanel(ProviderContainer& container, LiuyaoPanelArgs args, QWidget* parent)
    : QWidget(parent), m_container(container), m_args(std::move(args)),
      m_current(m_args.recordKey ? m_args.liuyao : std::nullopt),
      m_editor(openedRecord(m_args), storeOf(container, m_args)) {
    setObjectName(u"liuyaoPanel"_s);
    m_road = new CaseOperationRoad(this, m_container);
    // Runs before the widgets are built, because showChart() and the enabled state of the save
    // button below use its results.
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
    m_dateLine->setTextFormat(Qt::PlainText);
    m_dateLine->setObjectName(u"liuyaoDateLine"_s);
    m_dateLine->setFont(theme.font(TextRole::titleSmall));
    m_dateLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mainColumn->addWidget(m_dateLine);
    mainColumn->addSpacing(metrics::kSpaceSm);
    m_question = new OutlinedTextArea(u"此处输入卦题，不能为空"_s);
    m_question->setObjectName(u"liuyaoQuestion"_s);
    // A record's own question wins over notes carried back from the casting input.
    if (m_args.liuyao) m_question->setText(m_args.liuyao->question);
    else if (m_args.notes) m_question->setText(m_args.notes->question);
    giveCaseTextMenu(m_question);
    // The message goes once the question is filled in.
    connect(m_question, &OutlinedTextArea::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) m_question->setErrorText({});
    });
    mainColumn->addWidget(m_question);
    mainColumn->addSpacing(metrics::kSpaceLg);
    m_chartArea = new QWidget;
    m_chartArea->setObjectName(u"liuyaoChartArea"_s);
    auto* chartColumn = new QVBoxLayout(m_chartArea);
    chartColumn->setContentsMargins(0, 0, 0, 0);
    chartColumn->setSpacing(metrics::kSpaceSm);
    mainColumn->addWidget(m_chartArea);
    // m_summary is still null during this first call, so showChart() skips its focus step;
    // creation order already puts the chart before the notes.
    showChart();
    column->addWidget(new VekCard(main));

    // Card 2: the user's notes and tags.
    auto* notes = new QWidget;
    auto* notesColumn = new QVBoxLayout(notes);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    notesColumn->setSpacing(metrics::kSpaceLg);
    m_summary = new OutlinedTextArea(u"输入背景、断语、反馈等"_s);
    m_summary->setObjectName(u"liuyaoSummary"_s);
    // A record without a summary leaves the field empty; the carried notes are considered only
    // when there is no record at all.
    if (m_args.liuyao && m_args.liuyao->summary) m_summary->setText(*m_args.liuyao->summary);
    else if (!m_args.liuyao && m_args.notes) m_summary->setText(m_args.notes->summary);
    giveCaseTextMenu(m_summary);
    notesColumn->addWidget(m_summary);
    m_tags = new CaseTagController(kCaseTagScrollMs, this);
    std::optional<QStringList> tags;
    if (m_args.liuyao) tags = m_args.liuyao->tags;
    else if (m_args.notes) tags = m_args.notes->tags;
    m_tagInput = new TagInput(m_tags, tags);
    m_tagInput->setObjectName(u"liuyaoTags"_s);
    notesColumn->addWidget(m_tagInput);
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

    // An unsaved chart counts as left alone while it is as it came.
    if (!m_current && m_args.liuyao) m_openedChart = assemble(m_tags->tags());

    // A saved case follows its stored versions; loading, failures and the
    // end after a deletion leave the screen as it is.
    if (m_args.recordKey) {
        // Each stored version goes to receive(), which merges it with the fields instead of
        // overwriting them.
        m_container.watch(caseRecordProvider(*m_args.recordKey), this,
                          [this](const AsyncValue<std::optional<CaseModel>>& value) {
                              if (value.isLoading() || value.hasError() || !value.hasValue() || !value.value()) return;
                              if (const auto* stored = std::get_if<Liuyao>(&*value.value())) receive(*stored);
                          });
    } else if (!m_current) {
        watchForSavedChart();
    }
}

void LiuyaoPanel::watchForSavedChart() {
    QPointer<LiuyaoPanel> self(this);
    CaseStoreFuture storeFuture = m_editor.store();
    // The store may become ready after the panel is gone, so the continuation is bound to this
    // panel and checks the guarded pointer as well.
    storeFuture
        .then(this,
              [self](const CaseStorePointer& store) {
                  if (!self || !store || !store->database()) return;
                  // Each look finds nothing at once until a hand-over,
                  // then reads the chart's link row.
                  self->m_chartWatch = liuyaos(*store->database()).watchLazy([self] {
                      if (self) self->followSavedChart();
                  });
              })
        .onFailed(this, [] {
            // No store, nothing the assistant can save this chart into.
        });
}

// Moves an unsaved reading onto the case that now holds its chart. It can run on many collection
// changes: until a matching liuyao case is found it returns early and leaves the watch running.
void LiuyaoPanel::followSavedChart() {
    if (m_current) return;
    const std::optional<CaseModel> saved = m_editor.savedChartCase();
    const Liuyao* stored = saved ? std::get_if<Liuyao>(&*saved) : nullptr;
    if (!stored) return;
    // With m_current still empty this builds the record from the fields and the chart, so it gives
    // none when there is no chart.
    std::optional<Liuyao> shown = assemble(m_tags->tags());
    if (!shown) return;
    // The collection watch has done its work; the watch on the single case, set up below, takes
    // over.
    m_chartWatch.cancel();
    // The reading on screen is that case now: what the assistant stored
    // shows, and what was typed here since the hand-over stays.
    shown->id = stored->id;
    shown->createdAt = stored->createdAt;
    shown->objectId = stored->objectId;
    shown->updatedAt = stored->updatedAt;
    // Must be set before receive(), which returns at once without it. From here lines(), moment(),
    // month() and day() answer from this record and no longer from m_args.
    m_current = std::move(shown);
    const SavedCaseKey key = SavedCaseKey::make(stored->id, u"liuyao"_s, m_editor.store());
    m_container.watch(caseRecordProvider(key), this, [this](const AsyncValue<std::optional<CaseModel>>& value) {
        if (value.isLoading() || value.hasError() || !value.hasValue() || !value.value()) return;
        if (const auto* latest = std::get_if<Liuyao>(&*value.value())) receive(*latest);
    });
    receive(*stored);
}

const std::optional<Liuyao>& LiuyaoPanel::record() const { return m_current ? m_current : m_args.liuyao; }

QList<YaoType> LiuyaoPanel::lines() const { return m_current ? m_current->yaoList : m_args.yaos; }

std::optional<QDateTime> LiuyaoPanel::moment() const { return m_current ? m_current->date : m_args.date; }

std::optional<QString> LiuyaoPanel::month() const {
    if (!m_current) return m_args.month;
    // A record cast by moment has no month-and-day text, and a damaged one does not split; both
    // give none.
    if (!m_current->ganZhiDate) return std::nullopt;
    const auto parts = liuyao_chart::splitGanZhiDate(*m_current->ganZhiDate);
    return parts ? std::optional<QString>(parts->first) : std::nullopt;
}

std::optional<QString> LiuyaoPanel::day() const {
    if (!m_current) return m_args.day;
    if (!m_current->ganZhiDate) return std::nullopt;
    const auto parts = liuyao_chart::splitGanZhiDate(*m_current->ganZhiDate);
    return parts ? std::optional<QString>(parts->second) : std::nullopt;
}

// Starts from a clean result, then tests the record before charting, so that each kind of damage
// gets its own message. On every failing path m_chart stays empty and m_chartError says why.
void LiuyaoPanel::computeChart() {
    m_chart.reset();
    m_chartError.clear();
    if (const std::optional<Liuyao>& shown = record()) {
        if (const auto damage = shown->damage()) {
            m_chartError = damage->message();
            return;
        }
        // The text matters only without a moment: with a date present the chart is computed from
        // that, and damaged text does not stop it.
        if (!shown->date && shown->ganZhiDate && !liuyao_chart::splitGanZhiDate(*shown->ganZhiDate)) {
            m_chartError = u"这条卦例的月日干支（"_s + *shown->ganZhiDate + u"）已损坏，无法排盘。"_s;
            return;
        }
    }
    const std::optional<QDateTime> at = moment();
    const std::optional<QString> m = month(), d = day();
    // Either a moment or both month and day are needed; a month alone is not enough.
    if (!at && !(m && d)) {
        m_chartError = u"这条卦例没有起卦时间，无法排盘。"_s;
        return;
    }
    try {
        // A moment takes precedence: month and day are passed as none whenever it is present, so
        // the two sources are never mixed.
        m_chart = AiLiuyao::chart(lines(), at, at ? std::nullopt : m, at ? std::nullopt : d);
    } catch (const AiLiuyaoArgumentError&) {
        m_chartError = u"这条卦例的月日干支已损坏，无法排盘。"_s;
    } catch (const GuaTableError&) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        m_chartError = u"卦表读取失败，无法排盘，暂不能保存。请重启程序后再试。"_s;
        // Unlike the other failures this one concerns the table and not the record, so it also
        // stops saving. Later calls do not clear the flag, in line with the message that asks for
        // a restart.
        m_saveBlocked = true;
    } catch (const calendar::CalendarError&) {
        m_chartError = u"起卦时间超出可排盘的年份，无法排盘。"_s;
    }
}

void LiuyaoPanel::showChart() {
    QLayout* area = m_chartArea->layout();
    // takeAt() releases only the layout item, so the widget needs its own removal. It is hidden at
    // once because deleteLater() waits for the event loop, and the old chart would otherwise
    // remain visible beside the new one.
    while (QLayoutItem* item = area->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The old widgets are about to be deleted, and the error path below creates no new ones, so
    // stars() and table() must not keep pointing at them.
    m_stars = nullptr;
    m_table = nullptr;
    if (m_chart) {
        auto* stars = new FittedLiuyaoChart(m_stars = new LiuyaoStarGrid(m_chart->stars));
        stars->setObjectName(u"liuyao-stars"_s);
        area->addWidget(stars);
        auto* table = new FittedLiuyaoChart(
            m_table = new LiuyaoChartTable(LiuyaoChartTableData::fromChart(*m_chart), LiuyaoTableStyle::panel));
        table->setObjectName(u"liuyao-table"_s);
        area->addWidget(table);
        // A chart redrawn for lines changed elsewhere is read before the
        // notes below it, as the first one was.
        if (m_summary) focus_chain::placeBefore(m_chartArea, m_summary);
        return;
    }
    const Theme& theme = Theme::current();
    auto* error = new QLabel(m_chartError);
    error->setTextFormat(Qt::PlainText);
    error->setObjectName(u"liuyaoChartError"_s);
    error->setWordWrap(true);
    error->setFont(theme.font(TextRole::bodyMedium));
    QPalette palette = error->palette();
    palette.setColor(QPalette::WindowText, theme.colors().error);
    error->setPalette(palette);
    area->addWidget(error);
}

QString LiuyaoPanel::dateText() const {
    if (const std::optional<QDateTime> at = moment()) {
        try {
            // A moment outside the calendar's range still gets a plain date and time, although it
            // has no pillars to show.
            return liuyao_chart::dateLine(*at);
        } catch (const calendar::CalendarError&) {
            return at->toString(u"yyyy-MM-dd HH:mm"_s);
        }
    }
    const std::optional<QString> m = month(), d = day();
    // For example, month 辛卯 and day 丙子 give "辛卯月丙子日".
    if (m && d) return *m + u'月' + *d + u'日';
    // A damaged month and day is shown as it is stored.
    if (record() && record()->ganZhiDate) return *record()->ganZhiDate;
    return {};
}

// Needs m_current to be set. The copy keeps identity, cast and timestamps, and replaces only what
// the fields can change.
Liuyao LiuyaoPanel::existingDraft(const std::optional<QStringList>& tags) const {
    Liuyao draft = *m_current;
    draft.question = m_question->text();
    draft.summary = m_summary->text();
    draft.tags = tags;
    return draft;
}

void LiuyaoPanel::receive(const Liuyao& stored) {
    if (!m_current) return;
    // The fields are read as they stand, so typing not yet saved takes part in the merge with the
    // stored version.
    const CaseModel merged = m_editor.receive(CaseModel(existingDraft(m_tags->tags())), CaseModel(stored));
    const Liuyao* shown = std::get_if<Liuyao>(&merged);
    if (!shown) return;
    // A changed cast (lines or moment) gives another chart; notes alone do not.
    const bool castChanged = shown->yaoList != m_current->yaoList || shown->date != m_current->date ||
                             shown->ganZhiDate != m_current->ganZhiDate ||
                             shown->damagedYaoList != m_current->damagedYaoList;
    // Replaced only after the comparison above, and before computeChart() and dateText(), which
    // read the new cast from it.
    m_current = *shown;
    case_edit_form::updateCaseText(m_question, shown->question);
    case_edit_form::updateCaseText(m_summary, shown->summary);
    m_tags->receive(shown->tags);
    if (castChanged) {
        computeChart();
        showChart();
        m_dateLine->setText(dateText());
        // Redrawing may be the first time the table fails to load, so the button's state is set
        // again.
        m_save->setEnabled(!m_saveBlocked);
    }
}

// The checked way to get a record: it reports an empty question in the field, whereas assemble()
// builds the record without complaint.
std::optional<Liuyao> LiuyaoPanel::draft() {
    if (m_question->text().isEmpty()) {
        m_question->setErrorText(u"卦题不能为空"_s);
        return std::nullopt;
    }
    m_question->setErrorText({});
    return assemble(m_tags->tags());
}

std::optional<Liuyao> LiuyaoPanel::assemble(const std::optional<QStringList>& tags) const {
    // A saved case keeps its cast; only the question, notes and tags are the
    // user's to change here (a damaged case too).
    if (m_current) return existingDraft(tags);
    // The hexagram names below come from the chart, so a new reading without one cannot become a
    // record.
    if (!m_chart) return std::nullopt;
    Liuyao record;
    if (m_args.liuyao) {
        // Starting from a copy keeps whatever the unsaved chart carries beyond the fields set
        // below; a fresh cast starts blank and takes its creation time from the session.
        record = m_args.liuyao->copyWith({});
    } else {
        record.createdAt = openedAt();
    }
    record.question = m_question->text();
    record.zhuaGua = m_chart->main->name;
    record.bianGua = m_chart->changed ? std::optional<QString>(m_chart->changed->name) : std::nullopt;
    record.yaoList = lines();
    record.damagedYaoList.reset();
    record.tags = tags.value_or(QStringList());
    record.summary = m_summary->text();
    record.date = moment();
    // Exactly one of the two is stored. Without a moment, both month() and day() hold values here,
    // because computeChart() makes no chart otherwise: 辛卯 and 丙子 become "辛卯-丙子".
    record.ganZhiDate = record.date ? std::nullopt : std::optional<QString>(*month() + u'-' + *day());
    return record;
}

void LiuyaoPanel::addAction(QWidget* action) { m_actions->addWidget(action); }

bool LiuyaoPanel::holdsUnsavedWork() const {
    // Without a chart nothing could be saved, so leaving keeps nothing back.
    const std::optional<Liuyao> edit = assemble(m_tagInput->tagsWithTyped());
    if (!edit || m_saveBlocked) return false;
    // A fresh cast has no snapshot, so the session gets none to compare with.
    const std::optional<CaseModel> opened = m_openedChart ? std::optional<CaseModel>(*m_openedChart) : std::nullopt;
    return m_editor.holdsEdits(CaseModel(*edit), opened);
}

LiuyaoNotes LiuyaoPanel::notes() const {
    return {m_question->text(), m_summary->text(), m_tagInput->tagsWithTyped()};
}

void LiuyaoPanel::save() { startSave(true); }

QFuture<bool> LiuyaoPanel::saveBeforeLeaving() { return startSave(false); }

QFuture<bool> LiuyaoPanel::startSave(bool closePage) {
    // Without the hexagram table no chart can be cast, so nothing is saved.
    if (m_saveBlocked) return QtFuture::makeReadyFuture(false);
    // The record is built inside the callback, not beforehand. Typing in the tag field is finished
    // before draft() reads the tags, and an empty question gives none.
    CaseOperationRoad::SaveRequest request{m_editor, m_args.recordKey, [this]() -> std::optional<CaseModel> {
        m_tagInput->finishTyping();
        if (std::optional<Liuyao> record = draft()) return CaseModel(*record);
        return std::nullopt;
    }};
    // The guarded pointer makes the notification do nothing if the panel has been deleted by then.
    request.onSaved = [self = QPointer<LiuyaoPanel>(this)] {
        if (self) Q_EMIT self->saved();
    };
    request.closePage = closePage;
    return m_road->save(std::move(request));
}

bool LiuyaoPanel::isSaving() const { return m_road->running(); }

}  // namespace qiwu::ui
