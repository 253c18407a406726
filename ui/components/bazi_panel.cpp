/*
 * Shows and edits one bazi record: a computed chart on top, then the summary, the tags and the
 * action buttons. The record lives in baziCreateProvider, while the tags are held by the tag
 * controller and joined to it when an edit is read out. Changes to the provider come back through
 * show(), which rebuilds the chart table only when an input of the chart changed. What is stored
 * elsewhere arrives through receive(), where the editor session merges it with the edits on
 * screen. Saving runs through CaseOperationRoad, which asks the panel for its current draft.
 */
#include "components/bazi_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/alert_dialog.h"
#include "components/bazi_luck_card.h"
#include "components/bazi_pillars.h"
#include "components/button_variant.h"
#include "components/case_edit_form.h"
#include "components/case_operation_road.h"
#include "components/case_tag_controller.h"
#include "components/chart_meaning.h"
#include "components/children_evenly_row.h"
#include "components/flow_layout.h"
#include "components/focus_chain.h"
#include "components/list_tile.h"
#include "components/navigator.h"
#include "components/outlined_text_area.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "model/bazi_collection.h"
#include "providers/agent_case_store_provider.h"
#include "providers/bazi_create_provider.h"
#include "service/bazi_glossary.h"
#include "service/case_store.h"
#include "utils/chart_input_error.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

QFont cellFont() { return Theme::current().font(TextRole::bodyLarge); }

// A chart text that shrinks its font to fit its cell (the element count).
class FittedText : public QWidget {
public:
    // The font the text came with is kept as the full size, because the options of m_text are
    // overwritten at each fit.
    explicit FittedText(MeaningText* text) : m_text(text), m_font(text->options().font.value_or(cellFont())) {
        m_text->setObjectName(u"baziElements"_s);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_text, 0, Qt::AlignLeft | Qt::AlignVCenter);
        layout->addStretch(1);
    }

protected:
    // Each fit starts again from the full-size font, so a cell that widens gets its larger text
    // back. With a 16 px font, a needed width of 200 and a cell of 150, the size becomes int(16 *
    // 150 / 200) = 12; it does not go below 8.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        QFont font = m_font;
        const int natural = QFontMetrics(font).horizontalAdvance(m_text->text()) + 8;
        // A cell of width 0 keeps the full font instead of dropping to the 8 px floor.
        if (natural > width() && width() > 0) {
            font.setPixelSize(std::max(8, int(QFontInfo(m_font).pixelSize() * double(width()) / natural)));
        }
        MeaningTextOptions options = m_text->options();
        // Options are handed over only when the font differs, so a resize that gives the same size
        // leaves the text alone.
        if (options.font != font) {
            options.font = font;
            m_text->setOptions(options);
        }
    }

private:
    MeaningText* m_text;
    QFont m_font;
};

QWidget* evenRow(const QList<QWidget*>& cells) {
    auto* row = new ChildrenEvenlyRow(cells);
    return row;
}

// Builds a one-entry term list. Given to meaning() as `terms`, it makes the text explain exactly
// this entry instead of being matched against the glossary.
QList<GlossaryTerm> one(const QString& category, const QString& term, std::optional<QString> label = std::nullopt) {
    return {GlossaryTerm{category, term, std::move(label), QString()}};
}

}  // namespace

// The order matters: the notes and the tag controller are made before the first show() and
// currentEdit(), which use them, and the watches come last, when there is a complete form for them
// to update.
BaziPanel::BaziPanel(ProviderContainer& container, BaziPanelArgs args, QWidget* parent)
    : QWidget(parent), m_container(container), m_args(std::move(args)) {
    setObjectName(u"baziPanel"_s);
    if (!m_args.timers) m_args.timers = TimerSource::system();
    const Bazi record = m_container.read(baziCreateProvider);
    std::optional<CaseModel> opened;
    // A draft goes to the session as no opened case, even though args.bazi is set.
    if (m_args.bazi && !m_args.draft) opened = CaseModel(*m_args.bazi);
    // A record key brings its own store; otherwise the app's case store is used, which may still
    // be opening, hence the future.
    m_editor = std::make_unique<CaseEditorSession>(
        opened, m_args.recordKey ? *m_args.recordKey->store : m_container.readFuture(agentCaseStoreProvider));
    // Taken once, so a later change of date does not move it. This is what a double tap on the
    // birthday restores; a record without a date gets the time of opening.
    m_initDate = record.date.value_or(now());
    m_road = new CaseOperationRoad(this, m_container);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* chart = new QWidget;
    m_chartColumn = new QVBoxLayout(chart);
    m_chartColumn->setContentsMargins(0, 0, 0, 0);
    m_chartColumn->setSpacing(metrics::kSpaceSm);
    m_chartCard = new VekCard(chart);
    m_chartCard->setObjectName(u"baziChartCard"_s);
    column->addWidget(m_chartCard);

    auto* notes = new QWidget;
    auto* notesColumn = new QVBoxLayout(notes);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    notesColumn->setSpacing(metrics::kSpaceLg);
    m_summary = new OutlinedTextArea(u"输入背景、断语、反馈等"_s);
    m_summary->setObjectName(u"baziSummary"_s);
    // The text is set before the signal is connected, so filling the field does not write back to
    // the provider.
    m_summary->setText(record.summary.value_or(QString()));
    connect(m_summary, &OutlinedTextArea::textChanged, this, [this](const QString& text) {
        // A missing summary compares equal to empty text, so an empty field does not turn "no
        // summary" into a stored empty one. Text the provider already holds is not written again.
        if (m_container.read(baziCreateProvider).summary.value_or(QString()) == text) return;
        m_container.notifier(baziCreateProvider)->setSummary(text);
    });
    notesColumn->addWidget(m_summary);
    m_tags = new CaseTagController(kCaseTagScrollMs, this);
    // Tags from the args count only when no bazi was passed; otherwise, or when the args have
    // none, the record's own tags are shown.
    m_tagInput = new TagInput(m_tags, !m_args.bazi && m_args.tags ? m_args.tags : record.tags);
    m_tagInput->setObjectName(u"baziTags"_s);
    notesColumn->addWidget(m_tagInput);
    column->addWidget(new VekCard(notes));

    column->addSpacing(metrics::kSpaceLg);
    auto* buttons = new QWidget;
    buttons->setObjectName(u"baziPanelButtons"_s);
    m_actions = new FlowLayout(20, 8, buttons);
    m_actions->setContentsMargins(metrics::kSpaceSm, 0, metrics::kSpaceSm, 0);
    if (!m_args.bazi) {
        m_back = makeButton(u"返回"_s, ButtonVariant::tonal);
        m_back->setObjectName(u"baziBackButton"_s);
        connect(m_back, &QPushButton::clicked, this, [this] {
            if (m_args.onBack) m_args.onBack();
        });
        m_actions->addWidget(m_back);
    }
    m_save = makeButton(u"保存"_s, ButtonVariant::filled);
    m_save->setObjectName(u"baziSaveButton"_s);
    connect(m_save, &QPushButton::clicked, this, &BaziPanel::save);
    m_actions->addWidget(m_save);
    column->addWidget(buttons);
    column->addSpacing(metrics::kSpaceLg);
    column->addStretch(1);

    m_scope = new ChartMeaningScope(body, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scope);

    // m_chartedFrom is still empty here, so this call builds the first chart whatever the record
    // holds.
    show(record);
    // An unsaved chart counts as left alone while it is as it came.
    if (m_args.draft) m_openedChart = currentEdit();
    m_container.watch(baziCreateProvider, this, [this](const Bazi& value) { show(value); });
    // With a record key the panel follows that stored record. Without one, and with no base case
    // in the session, it waits for the assistant to save this chart. An opened case without a key
    // follows neither.
    if (m_args.recordKey) {
        m_container.watch(caseRecordProvider(*m_args.recordKey), this,
                          [this](const AsyncValue<std::optional<CaseModel>>& state) {
                              // A state that is reloading or failed may still carry an older
                              // value; it is skipped so that only a settled record is merged.
                              if (state.hasValue() && !state.isLoading() && !state.hasError()) receive(state.value());
                          });
    } else if (!m_editor->base()) {
        watchForSavedChart();
    }
    connect(&ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, [this] {
        // Forgetting the inputs makes show() rebuild with the new fonts and colours though the
        // record is the same. It also keeps momentChanged false, so a theme change does not
        // rewrite the stored pillars.
        m_chartedFrom.reset();
        show(m_container.read(baziCreateProvider));
    });
}

BaziPanel::~BaziPanel() = default;

// The clock from the args, when set, replaces system time both for a missing birth date and for
// the moment passed to BaziPanelChart::compute().
QDateTime BaziPanel::now() const { return m_args.clock ? m_args.clock() : QDateTime::currentDateTime(); }

// Joins the provider's record with the tags from the controller, since typing a tag does not
// itself update the provider here. Absent tags become an empty list, while receive() passes the
// optional on unchanged.
Bazi BaziPanel::currentEdit() const {
    Bazi edit = m_container.read(baziCreateProvider);
    edit.tags = m_tags->tags().value_or(QStringList());
    return edit;
}

// Looks in the current table by object name. The pointer must not be kept: the next rebuild
// replaces the table and deletes the old one with its cells.
QWidget* BaziPanel::cell(const QString& name) const { return m_table ? m_table->findChild<QWidget*>(name) : nullptr; }

// Appended to the flow, so it stands after the buttons made in the constructor.
void BaziPanel::addAction(QWidget* action) { m_actions->addWidget(action); }

// Runs for changes of the provider's record, but only date, calendar, longitude and gender lead to
// a new chart. A new summary therefore returns at the first test and leaves the table and its open
// tab as they are.
void BaziPanel::show(const Bazi& record) {
    const auto from = std::make_tuple(record.date, record.isSolar, record.longitude, record.gender);
    if (m_chartedFrom == from) return;
    // False for the first chart, so merely opening a case does not rewrite its stored pillars. A
    // change of gender alone rebuilds the chart but also leaves this false.
    const bool momentChanged = m_chartedFrom && (std::get<0>(*m_chartedFrom) != record.date ||
                                                 std::get<1>(*m_chartedFrom) != record.isSolar ||
                                                 std::get<2>(*m_chartedFrom) != record.longitude);
    // Set before setSiZhu() below: that write changes the provider and can bring control back into
    // show(), which then finds the same inputs and returns.
    m_chartedFrom = from;
    rebuildChart(record);
    // The stored pillars follow a birth moment changed here, so the list and
    // its search show the pillars this chart shows.
    if (momentChanged && m_chart && record.date) {
        // The pillars are joined by single spaces, such as "甲子 丙寅 戊辰 庚申".
        const QString siZhu = m_chart->pillars.join(u' ');
        if (record.siZhu != siZhu) m_container.notifier(baziCreateProvider)->setSiZhu(siZhu);
    }
}

// Computes the chart and then replaces the whole table. When the input is refused, m_chart stays
// empty and the table holds the birthday line and the message, so the date can still be tapped and
// corrected. Exceptions other than ChartInputError pass through before the old table is touched.
void BaziPanel::rebuildChart(const Bazi& record) {
    m_chart.reset();
    m_chartError.clear();
    try {
        m_chart = BaziPanelChart::compute(record, now());
    } catch (const ChartInputError& e) {
        // A record from the backend or the assistant can ask for what the
        // calculator refuses; the panel says so instead of a chart.
        m_chartError = u"无法排盘："_s + e.message() + u"。"_s;
    }

    // Every widget is made inside the one it ends up in: moving a finished
    // tree under a new parent restyles all of it again (the app has a style
    // sheet), which cost most of the time a chart took to open.
    if (m_table) {
        // The old table leaves the layout and is hidden at once, so it takes no room beside the
        // new one. Its deletion waits for the event loop because a rebuild can start inside an
        // event of one of its own children, such as the double click on the birthday label.
        m_chartColumn->removeWidget(m_table);
        m_table->hide();
        m_table->deleteLater();
    }
    auto* table = new QWidget(m_chartColumn->parentWidget());
    table->setObjectName(u"baziChartTable"_s);
    m_table = table;
    m_chartColumn->addWidget(m_table);
    auto* column = new QVBoxLayout(table);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(metrics::kSpaceSm);
    const Theme& theme = Theme::current();

    m_birthday = new QLabel;
    m_birthday->setTextFormat(Qt::PlainText);
    m_birthday->setObjectName(u"baziBirthday"_s);
    m_birthday->setFont(theme.font(TextRole::titleSmall));
    m_birthday->setCursor(Qt::PointingHandCursor);
    // Needed for each new label; eventFilter() compares against m_birthday, so a label from a
    // replaced table no longer reacts.
    m_birthday->installEventFilter(this);
    const QDateTime clock = record.date.value_or(now());
    // A refused input has no computed birthday, so the line falls back to the plain clock text of
    // the record's date, or of now.
    m_birthday->setText(u"生日："_s + (m_chart ? m_chart->birthday : BaziPanelChart::clockText(clock)));
    column->addWidget(m_birthday, 0, Qt::AlignLeft);
    // These pointed into the old table. m_luck is left as it is for the moment, because its open
    // tab is still to be read.
    m_pillars = nullptr;
    m_error = nullptr;

    if (!m_chart) {
        // The open tab is forgotten with the card: the next chart that succeeds starts at the
        // first tab.
        m_luck = nullptr;
        m_error = new QLabel(m_chartError);
        // Plain text keeps Qt from rendering anything in the message as markup.
        m_error->setTextFormat(Qt::PlainText);
        m_error->setObjectName(u"baziChartError"_s);
        m_error->setWordWrap(true);
        m_error->setFont(theme.font(TextRole::bodyLarge));
        QPalette palette = m_error->palette();
        palette.setColor(QPalette::WindowText, theme.colors().error);
        m_error->setPalette(palette);
        column->addWidget(m_error);
    } else {
        const BaziPanelChart& c = *m_chart;
        m_pillars = new BaziPillars(c.pillars, c.stemGods, c.branchGods, record.gender, [this] { selectGender(); });
        m_pillars->setObjectName(u"baziPillars"_s);
        column->addWidget(m_pillars);

        const QFont font = cellFont();
        // Names a cell and returns it, so it can be named inside the lists below and later found
        // through cell().
        auto named = [](QWidget* w, const QString& name) {
            w->setObjectName(name);
            return w;
        };
        // The four cells find their explanation in different ways: 命宫 and 胎元 explain the fixed
        // term and not the value after the colon, 旬空 is matched by its own text, and the element
        // count shows the bare count but is looked up with "五行个数" in front.
        column->addWidget(evenRow({
            named(bazi_meaning::meaning(u"命宫:"_s + c.mingGong, std::nullopt, one(u"八字名"_s, u"命宫"_s), font),
                  u"baziMingGong"_s),
            named(bazi_meaning::meaning(u"胎元:"_s + c.taiYuan, std::nullopt, one(u"八字名"_s, u"胎元"_s), font),
                  u"baziTaiYuan"_s),
            named(bazi_meaning::meaning(u"旬空-"_s + c.xunKong, std::nullopt, std::nullopt, font), u"baziXunKong"_s),
            named(new FittedText(bazi_meaning::meaning(c.elementCount, u"五行个数"_s + c.elementCount, std::nullopt,
                                                       font)),
                  u"baziElementsCell"_s),
        }));

        QList<QWidget*> naYin, hidden, hiddenGods;
        // One column per pillar, gathered into three rows. The loop relies on pillars, naYin,
        // lifeStages, hiddenStems and hiddenGods having four entries each in the same order.
        for (int i = 0; i < 4; ++i) {
            QList<GlossaryTerm> terms{bazi_glossary::baziNayinGlossaryTerm(c.pillars[i])};
            // The cell shows two things joined by a dash, so it explains two terms, in the order
            // in which they are shown.
            terms.append(one(u"长生"_s, c.lifeStages[i]));
            naYin.append(named(bazi_meaning::meaning(c.naYin[i] + u'-' + c.lifeStages[i], std::nullopt, terms, font),
                               u"baziNaYin-"_s + QString::number(i)));
            // Shared by the hidden stems and the gods below them, so a tap on either cell explains
            // the same stems.
            const QList<GlossaryTerm> hiddenTerms = bazi_glossary::baziHiddenGlossaryTerms(c.dayStem, c.hiddenStems[i]);
            hidden.append(named(bazi_meaning::meaning(c.hiddenStems[i].join(QString()), std::nullopt, hiddenTerms, font),
                                u"baziHidden-"_s + QString::number(i)));
            hiddenGods.append(named(bazi_meaning::meaning(c.hiddenGods[i], std::nullopt, hiddenTerms, font),
                                    u"baziHiddenGods-"_s + QString::number(i)));
        }
        column->addWidget(evenRow(naYin));
        column->addWidget(evenRow(hidden));
        column->addWidget(evenRow(hiddenGods));

        // The eighteen stars in rows of four; the last row holds two.
        for (int start = 0; start < c.stars.size(); start += 4) {
            QList<QWidget*> cells;
            // The upper bound is cut to the list's size: with 18 stars the last row starts at 16
            // and takes 16 and 17.
            for (int i = start; i < std::min<int>(start + 4, c.stars.size()); ++i) {
                const BaziStarItem& star = c.stars[i];
                const QString text = star.text();
                // The glossary term is the part before the first dash and the full text is its
                // label: "A-B" looks up "A" and is titled "A-B". A text without a dash is used
                // whole for both.
                cells.append(named(bazi_meaning::meaning(text, std::nullopt,
                                                         one(u"星煞松涧"_s, text.section(u'-', 0, 0), text), font),
                                   u"baziStar-"_s + QString::number(i)));
            }
            auto* row = evenRow(cells);
            row->setObjectName(u"baziStarRow-"_s + QString::number(start / 4));
            column->addWidget(row);
        }

        // m_luck still points to the card in the old table, which is alive because its deletion
        // was only scheduled. It must be read before the next line replaces it. Without an earlier
        // card the first tab is shown.
        const int shownTab = m_luck ? m_luck->currentTab() : 0;
        m_luck = new BaziLuckCard(c, table);
        // A new chart keeps the tab the user was looking at, when it has it.
        if (shownTab < m_luck->tabCount()) m_luck->setCurrentTab(shownTab);
        column->addSpacing(metrics::kSpaceSm);
        column->addWidget(m_luck);
    }
    // The new chart's terms and tabs are read before the notes below them.
    if (m_summary) focus_chain::placeBefore(m_table, m_summary);
}

// Tells a single tap on the birthday line from a double one: a single tap opens the date picker, a
// double tap restores the opening date.
bool BaziPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_birthday) return QWidget::eventFilter(watched, event);
    // For a double tap Qt sends press, release, double click, release. The first release has
    // already started the tap timer, so the timer is dropped here and the picker does not open as
    // well.
    if (event->type() == QEvent::MouseButtonDblClick) {
        // A double tap puts back the birth moment the panel opened with.
        m_tapTimer.reset();
        m_afterDoubleTap = true;
        m_container.notifier(baziCreateProvider)->setDate(m_initDate);
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Other buttons are left to the label's own handling.
        if (mouse->button() != Qt::LeftButton) return false;
        // The release that ends a double tap is no tap of its own.
        if (m_afterDoubleTap) {
            m_afterDoubleTap = false;
            return true;
        }
        // A tap waits for a possible second one before it opens the picker.
        if (!m_tapTimer) {
            // Waits for the system's double-click interval. While the timer is pending, a further
            // release does not start a second one.
            m_tapTimer = m_args.timers->start(QApplication::doubleClickInterval(), false, [this] {
                m_tapTimer.reset();
                if (m_args.onDateTap) m_args.onDateTap();
            });
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Offers the two genders in a dialog and writes the choice to the provider, whose change then
// redraws the chart through show().
void BaziPanel::selectGender() {
    // A value other than 1 is shown as 0, so one tile is always ticked.
    const int gender = m_container.read(baziCreateProvider).gender == 1 ? 1 : 0;
    auto* choices = new QWidget;
    auto* column = new QVBoxLayout(choices);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* dialog = new AlertDialog(u"性别"_s, choices);
    dialog->setObjectName(u"baziGenderDialog"_s);
    for (const auto& [label, value] : {std::pair{u"男"_s, 1}, std::pair{u"女"_s, 0}}) {
        auto* tile = new ListTile(label);
        tile->setObjectName(u"baziGender-"_s + QString::number(value));
        if (value == gender) tile->setTrailingIcon(MaterialIcon::check, Theme::current().colors().primary);
        tile->setCheckable(true);
        tile->setChecked(value == gender);
        connect(tile, &ListTile::clicked, dialog, [dialog, value] {
            if (Navigator* navigator = Navigator::of(dialog)) {
                // Pops only while this dialog is the top route; a second tap as it closes would
                // otherwise pop the page beneath it.
                if (navigator->topRoute() == Navigator::routeOf(dialog)) navigator->pop(value);
            }
        });
        column->addWidget(tile);
    }
    Route* route = showAlertDialog(this, dialog, u"/gender"_s);
    if (!route) return;
    QPointer<BaziPanel> self(this);
    connect(route, &Route::finished, this, [self](const QVariant& result) {
        // Closing the dialog without a choice gives an invalid result and changes nothing.
        if (!self || !result.isValid()) return;
        const int chosen = result.toInt();
        // Compared with the record's own value, not the one normalised for the tiles. Choosing
        // what is already stored writes nothing and so causes no rebuild.
        if (chosen != self->m_container.read(baziCreateProvider).gender) {
            self->m_container.notifier(baziCreateProvider)->setGender(chosen);
        }
    });
}

// Merges a stored version into the form. A missing record, a case of another kind, or a session
// without a base case leaves the form untouched.
void BaziPanel::receive(const std::optional<CaseModel>& stored) {
    if (!stored || !std::holds_alternative<Bazi>(*stored) || !m_editor->base()) return;
    Bazi current = m_container.read(baziCreateProvider);
    // The provider's tags may be behind the controller's, so the merge gets the tags as they are
    // on screen.
    current.tags = m_tags->tags();
    const CaseModel merged = m_editor->receive(CaseModel(current), *stored);
    const Bazi* record = std::get_if<Bazi>(&merged);
    if (!record) return;
    Bazi shown = *record;
    if (m_followsChart) {
        // The form keeps a birth never saved here: a save through the
        // session goes to the assistant's case all the same, and the form,
        // taken up again after "返回", starts a chart of its own.
        shown.id = current.id;
        shown.createdAt = current.createdAt;
        shown.objectId = current.objectId;
        shown.updatedAt = current.updatedAt;
    }
    // The summary field and the tag controller hold their own copies and are refreshed apart from
    // the record. replace() then reaches show(), which redraws only if the merge changed an input
    // of the chart.
    case_edit_form::updateCaseText(m_summary, shown.summary);
    m_tags->receive(shown.tags);
    m_container.notifier(baziCreateProvider)->replace(shown);
}

// Waits for the store and then watches its bazi collection, so the panel notices when the
// assistant saves the chart on screen. The store may open after the panel is gone, hence the
// QPointer.
void BaziPanel::watchForSavedChart() {
    QPointer<BaziPanel> self(this);
    CaseStoreFuture storeFuture = m_editor->store();
    storeFuture
        .then(this,
              [self](const CaseStorePointer& store) {
                  // Without an open database no watch is set and the form goes on as an unsaved
                  // chart.
                  if (!self || !store || !store->database()) return;
                  // Each look finds nothing at once until a hand-over,
                  // then reads the chart's link row.
                  self->m_chartWatch = bazis(*store->database()).watchLazy([self] {
                      if (self) self->followSavedChart();
                  });
              })
        .onFailed(this, [] {
            // No store, nothing the assistant can save this chart into.
        });
}

// Called for changes in the bazi collection. It returns until the session finds a saved case for
// this chart, and then switches over once; m_followsChart stops later calls from adding a second
// record watch.
void BaziPanel::followSavedChart() {
    if (m_followsChart) return;
    const std::optional<CaseModel> saved = m_editor->savedChartCase();
    const Bazi* stored = saved ? std::get_if<Bazi>(&*saved) : nullptr;
    if (!stored) return;
    // The collection watch has done its work; from here the watch on the single record takes over.
    m_chartWatch.cancel();
    // The birth on screen is that case now: what the assistant stored
    // shows, and what was changed here since the hand-over stays.
    m_followsChart = true;
    const SavedCaseKey key = SavedCaseKey::make(stored->id, u"bazi"_s, m_editor->store());
    m_container.watch(caseRecordProvider(key), this, [this](const AsyncValue<std::optional<CaseModel>>& state) {
        if (state.hasValue() && !state.isLoading() && !state.hasError()) receive(state.value());
    });
    // Shows the case just read without waiting for the record watch. m_followsChart has to be set
    // by now, since receive() uses it to keep the form's own id and times.
    receive(saved);
}

bool BaziPanel::holdsUnsavedWork() const {
    Bazi edit = currentEdit();
    // Text still being typed as a tag counts as unsaved work too, so leaving the page does not
    // overlook it.
    edit.tags = m_tagInput->tagsWithTyped();
    // Set only for a draft, which is compared with the chart as it came; in other cases the
    // session gets no such chart.
    const std::optional<CaseModel> opened = m_openedChart ? std::optional<CaseModel>(*m_openedChart) : std::nullopt;
    return m_editor->holdsEdits(CaseModel(edit), opened);
}

// Differs from saveBeforeLeaving() in asking the road to close the page, and in dropping the
// future, as a button click has no use for the result.
void BaziPanel::save() { startSave(true); }

QFuture<bool> BaziPanel::saveBeforeLeaving() { return startSave(false); }

// Hands the road a callback instead of a finished record, so the draft is read from the form when
// the road asks for it.
QFuture<bool> BaziPanel::startSave(bool closePage) {
    CaseOperationRoad::SaveRequest request{*m_editor, m_args.recordKey, [this]() -> std::optional<CaseModel> {
        // Comes before currentEdit(), so that a tag still being typed is part of the draft.
        m_tagInput->finishTyping();
        Bazi draft = currentEdit();
        // A chart opened from a given bazi is saved under that bazi's id, whatever id the
        // provider's record has.
        if (m_args.bazi) draft.id = m_args.bazi->id;
        return CaseModel(draft);
    }};
    // The save may finish after the panel has been destroyed; the signal is then not sent.
    request.onSaved = [self = QPointer<BaziPanel>(this)] {
        if (self) Q_EMIT self->saved();
    };
    request.closePage = closePage;
    return m_road->save(std::move(request));
}

bool BaziPanel::isSaving() const { return m_road->running(); }

}  // namespace qiwu::ui
