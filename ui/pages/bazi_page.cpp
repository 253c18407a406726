/*
 * Runs one case as a birth form or a chart: BaziPage picks the record and the container, BaziForm
 * switches between the two views. A saved case gets its form later, from the detail's callback and
 * over a child container; other cases get theirs in the page's constructor. The views are built
 * only once the form has a parent or is shown. Saving from the birth form first turns it into the
 * panel, which does the saving.
 */
#include "pages/bazi_page.h"

#include "components/case_ai_button.h"

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/animated_stack.h"
#include "components/app_bar.h"
#include "components/bazi_input_widget.h"
#include "components/bazi_panel.h"
#include "components/case_operation_lock.h"
#include "components/case_operation_road.h"
#include "components/case_pager.h"
#include "components/case_tag_controller.h"
#include "components/date_picker.h"
#include "components/icon_button.h"
#include "components/navigator.h"
#include "components/page_content_width.h"
#include "components/saved_case_detail.h"
#include "components/theme.h"
#include "providers/bazi_create_provider.h"
#include "service/case_edit_merge.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

constexpr int kBaziCrossFadeMs = 300;
constexpr double kBaziContentWidth = 1040;

// The look the bazi page gives its birth-date picker.
DatePickerTheme pickerTheme() {
    DatePickerTheme theme;
    QFont font16 = Theme::current().font(TextRole::bodyLarge);
    font16.setPixelSize(Theme::current().scaled(16));
    QFont font18 = font16;
    font18.setPixelSize(Theme::current().scaled(18));
    theme.cancelStyle = {font16, QColor(0, 0, 0, 138)};  // black at 54 %
    // The sheet is white in both themes: its accent is the light scheme's
    // primary, which stays legible on it.
    theme.doneStyle = {font16, ColorScheme::light().primary};
    // 0xFF000046 reads as alpha, red, green, blue: 255, 0, 0, 70, an opaque dark blue.
    theme.itemStyle = {font18, QColor::fromRgba(0xFF000046)};
    theme.backgroundColor = Qt::white;
    theme.containerHeight = 210;
    theme.titleHeight = 44;
    theme.itemHeight = 36;
    return theme;
}

QDateTime localAt(int year, int month, int day) { return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime); }

}  // namespace

// ---- BaziForm ----------------------------------------------------------------

BaziForm::BaziForm(ProviderContainer& container, std::optional<Bazi> bazi, bool draft,
                   std::optional<SavedCaseKey> recordKey, BaziPageOptions options, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_bazi(std::move(bazi)),
      m_opened(container.read(baziCreateProvider)),
      m_draft(draft),
      m_recordKey(std::move(recordKey)),
      m_options(std::move(options)),
      m_showResult(m_bazi.has_value()) {
    setObjectName(u"baziForm"_s);
    if (!m_options.timers) m_options.timers = TimerSource::system();
    new LeaveGuard(this, [this] { return mayLeave(); },
                   {[this] { return holdsUnsavedWork(); }, [this] { return saveUnsavedWork(); }});
    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setObjectName(u"baziPageScroll"_s);
    // Tab stops at the controls inside; the area itself shows no focus, and
    // the keys that scroll it reach it from them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_stack = new AnimatedStack(AnimatedStack::Transition::fade, kBaziCrossFadeMs, m_options.timers);
    // Index 0 is for the birth form and index 1 for the panel; blank widgets hold both places
    // until a view replaces them.
    m_stack->addWidget(new QWidget);
    m_stack->addWidget(new QWidget);
    auto* content = new PageContentWidth(m_stack, kBaziContentWidth);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // The form or chart is made once this form sits in its parent (or is
    // shown on its own): moving a finished chart under a new parent restyles
    // every widget of it again.
    if (parent) buildView();
}

// Runs from the constructor, a parent change or a show, whichever comes first; m_built makes later
// calls do nothing.
void BaziForm::buildView() {
    if (m_built) return;
    m_built = true;
    if (m_showResult) showPanel();
    else showInput();
}

bool BaziForm::event(QEvent* event) {
    // Taking a widget out of its parent also sends ParentChange, hence the parentWidget() test: a
    // form left without a parent waits for its next parent or Show.
    if ((event->type() == QEvent::ParentChange && parentWidget()) || event->type() == QEvent::Show) buildView();
    return QWidget::event(event);
}

// The container reference is bound to *owned while the parameter still holds the object. The later
// move to m_owned changes the owner but not the address, so the reference stays valid.
BaziForm::BaziForm(std::unique_ptr<ProviderContainer> owned, std::optional<Bazi> bazi,
                   std::optional<SavedCaseKey> recordKey, BaziPageOptions options, QWidget* parent)
    : BaziForm(*owned, std::move(bazi), false, std::move(recordKey), std::move(options), parent) {
    m_owned = std::move(owned);
}

// C++ destroys the members before QWidget deletes its children, so without this delete m_owned
// would be gone while the scroll area's widgets still existed.
BaziForm::~BaziForm() {
    // The views watch the container this form may own: they go first.
    delete m_scroll;
}

void BaziForm::showInput() {
    m_showResult = false;
    BaziInputWidget::Options options;
    options.timers = m_options.timers;
    options.random = m_options.random;
    options.clock = m_options.clock;
    m_input = new BaziInputWidget(m_container, [this] { selectDateTime(); }, [this] { showPanel(); }, options, m_stack);
    m_stack->replaceWidget(0, m_input);
    m_stack->setCurrentIndex(0);
    m_stack->replaceWidget(1, new QWidget);
    m_panel = nullptr;
}

void BaziForm::showPanel() {
    m_showResult = true;
    BaziPanelArgs args;
    args.onDateTap = [this] { selectDateTime(); };
    // "返回" keeps the tags for the next panel, as the record keeps the
    // rest (the tags reach it only with a save).
    args.onBack = [this] {
        // The tags have to be read before showInput, which sets m_panel to null.
        if (m_panel) m_tags = m_panel->tagInput()->tagsWithTyped();
        showInput();
    };
    if (!m_tags.isEmpty()) args.tags = m_tags;
    args.bazi = m_bazi;
    args.draft = m_draft;
    args.recordKey = m_recordKey;
    args.clock = m_options.clock;
    args.timers = m_options.timers;
    // Made inside the stack: moving the finished chart there would restyle
    // all of it once more.
    m_panel = new BaziPanel(m_container, std::move(args), m_stack);
    BaziPanel* panel = m_panel;
    // Only a case without a record key passes a creation time: the moment its editor opened,
    // written to the millisecond.
    const std::optional<QString> createdAt =
        m_recordKey ? std::nullopt : std::optional(panel->editor().openedAt().toString(Qt::ISODateWithMs));
    panel->addAction(new CaseAiButton(
        m_container, [panel]() -> std::optional<CaseModel> { return CaseModel(panel->currentEdit()); }, false,
        createdAt, &panel->editor()));
    m_stack->replaceWidget(1, m_panel);
    m_stack->setCurrentIndex(1);
    m_stack->replaceWidget(0, new QWidget);
    m_input = nullptr;
}

// The panel answers for itself while it is shown. The birth form compares snapshots of the record
// at opening and now, and kept tags count on their own: they give true even with an unchanged
// birth. Before either view is built the answer is false.
bool BaziForm::holdsUnsavedWork() const {
    if (m_panel) return m_panel->holdsUnsavedWork();
    const Bazi now = m_container.read(baziCreateProvider);
    return m_input &&
           (!m_tags.isEmpty() || !CaseEditMerge::sameContent(CaseStore::snapshotOf(m_opened), CaseStore::snapshotOf(now)));
}

QFuture<bool> BaziForm::saveUnsavedWork() {
    if (m_panel) return m_panel->saveBeforeLeaving();
    if (!m_input) return QtFuture::makeReadyFuture(false);
    // A birth is saved with its chart: the form starts it first, and stays
    // with its messages when a field does not hold.
    m_input->start();
    // start() can reach showPanel through the callback given in showInput, which sets m_panel
    // before this line. When it does not, m_panel is still null and the future yields false.
    return m_panel ? m_panel->saveBeforeLeaving() : QtFuture::makeReadyFuture(false);
}

QFuture<bool> BaziForm::mayLeave() {
    if (!holdsUnsavedWork()) return QtFuture::makeReadyFuture(true);
    revealInCasePager(this);
    // The save may be asked for after the form is gone; the QPointer then makes it yield false
    // instead of touching the form.
    const QPointer<BaziForm> self(this);
    return CaseOperationRoad::askBeforeLeaving(
        this, [self] { return self ? self->saveUnsavedWork() : QtFuture::makeReadyFuture(false); });
}

void BaziForm::selectDateTime() {
    const Bazi record = m_container.read(baziCreateProvider);
    const QDateTime now = m_options.clock ? m_options.clock() : QDateTime::currentDateTime();
    // A record without a date opens on the present moment; the bounds are local midnight on 1
    // January of the years 2200 and 1.
    const DateInitTime init{record.date.value_or(now), localAt(2200, 1, 1), localAt(1, 1, 1)};
    QPointer<BaziForm> self(this);
    // The first callback ignores what it is given; only the second writes, storing moment and
    // calendar in one call.
    DatePicker::showDatePicker(
        this, init, record.isLunar, [](const QDateTime&, bool) {},
        [self](const QDateTime& moment, bool lunar) {
            if (self) self->m_container.notifier(baziCreateProvider)->setDateAndLunar(moment, lunar);
        },
        pickerTheme(), m_options.timers);
}

// ---- BaziPage ----------------------------------------------------------------

BaziPage::BaziPage(ProviderContainer& container, BaziPageArgs args, BaziPageOptions options, QWidget* parent)
    : QWidget(parent), m_container(container), m_args(std::move(args)), m_options(std::move(options)) {
    setObjectName(u"baziPage"_s);
    m_road = new CaseOperationRoad(this, m_container);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!m_args.embedded) {
        m_appBar = new AppBar(u"松涧八字"_s, this);
        if (m_args.bazi && !m_args.draft) {
            m_delete = new IconButton(MaterialIcon::trash, u"删除"_s, m_appBar);
            m_delete->setObjectName(u"baziDeleteButton"_s);
            connect(m_delete, &IconButton::clicked, this, &BaziPage::onDeletePressed);
            m_appBar->addAction(m_delete);
        }
        layout->addWidget(m_appBar);
    }

    const bool saved = m_args.caseId || (m_args.bazi && !m_args.draft);
    if (saved) {
        // The id wins when both are given: caseId 7 with a record of id 3 opens case 7.
        const qint64 id = m_args.caseId ? *m_args.caseId : m_args.bazi->id;
        const BaziPageOptions options = m_options;
        ProviderContainer* parentContainer = &m_container;
        m_detail = makeSavedCaseDetail<Bazi>(
            m_container, id, u"bazi"_s,
            std::function<QWidget*(const Bazi&, const SavedCaseKey&)>(
                [this, parentContainer, options](const Bazi& record, const SavedCaseKey& key) -> QWidget* {
                    // The saved case's own state: the form and panel below edit
                    // this record, never the new-case holder of the app.
                    auto child = std::make_unique<ProviderContainer>(
                        parentContainer, QList<ProviderOverride>{savedBaziCreateOverride(record)});
                    // No parent is passed, so the chart waits until the form is placed or shown.
                    // m_form is null until this callback has run, and again if the form is
                    // destroyed.
                    auto* form = new BaziForm(std::move(child), record, key, options);
                    m_form = form;
                    return form;
                }));
        layout->addWidget(m_detail, 1);
    } else {
        m_form = new BaziForm(m_container, m_args.bazi, m_args.draft, std::nullopt, m_options);
        // Adding the form to the layout makes this page its parent, and that event builds its
        // view.
        layout->addWidget(m_form, 1);
    }
    if (m_args.actions) m_args.actions->onDelete = [this] { onDeletePressed(); };
}

BaziPage::~BaziPage() {
    // The handle is shared and may outlive the page, so the callback that captures this page is
    // cleared.
    if (m_args.actions) m_args.actions->onDelete = nullptr;
}

BaziForm* BaziPage::form() const { return m_form; }

void BaziPage::onDeletePressed() {
    // The detail exists for saved cases only, so the call does nothing for a new case or a draft.
    if (m_detail) m_road->deleteCase(m_detail->key());
}

bool BaziPage::isDeleting() const { return m_road->running(); }

}  // namespace qiwu::ui
