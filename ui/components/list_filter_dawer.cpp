/*
 * Edits a private copy of one list's filter options through two date range buttons and two
 * direction selectors. The copy is read from the container once, at construction. Changes go into
 * the copy first, and showWorking() then sets the controls from it, so the copy decides what is
 * shown. Only confirm() writes back to the container; a drawer that goes away by another path
 * leaves the list's options as they were.
 */
#include "components/list_filter_dawer.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/button_variant.h"
#include "components/date_time_pickers.h"
#include "components/material_icon.h"
#include "components/navigator.h"
#include "components/segmented_button.h"
#include "components/theme.h"
#include "providers/fliter_options_provider.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr int kDrawerWidth = 320;
const QDate kFirstCaseDate(1, 1, 1);
const QDate kLastCaseDate(2200, 1, 1);
// Lower bound of the creation date picker; its upper bound comes from m_today at each opening.
const QDate kFirstCreationDate(2024, 5, 1);

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = Theme::current().font(TextRole::titleMedium);
    // Replaces the pixel size of the titleMedium font by 18 passed through the theme's scaling, so
    // headings follow the text size setting.
    font.setPixelSize(Theme::current().scaled(18));
    label->setFont(font);
    return label;
}

QString rangeText(const std::optional<DateRange>& range) {
    // A missing range means no limit has been chosen, and the button then shows a prompt instead
    // of dates.
    if (!range) return u"选择日期范围"_s;
    return range->start.toString(u"yyyy-MM-dd"_s) + u" - "_s + range->end.toString(u"yyyy-MM-dd"_s);
}

// Segment 0 is "倒序" (descending), 1 is "顺序".
SegmentedButton* orderButton(const QString& objectName, bool allowEmpty, QWidget* parent) {
    auto* button = new SegmentedButton({u"倒序"_s, u"顺序"_s}, 0, parent);
    button->setObjectName(objectName);
    button->setSegmentIcon(0, MaterialIcon::arrowDownward);
    button->setSegmentIcon(1, MaterialIcon::arrowUpward);
    button->setEmptySelectionAllowed(allowEmpty);
    return button;
}

// Labelled rows whose controls start at one edge.
QWidget* labelledRows(const QList<QPair<QString, QWidget*>>& rows, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(metrics::kSpaceSm);
    grid->setVerticalSpacing(metrics::kSpaceSm);
    for (int i = 0; i < rows.size(); ++i) {
        auto* text = new QLabel(rows[i].first, box);
        text->setTextFormat(Qt::PlainText);
        text->setFont(Theme::current().font(TextRole::bodyLarge));
        grid->addWidget(text, i, 0);
        // The controls arrive as children of the drawer; adding them to the grid makes them
        // children of `box`.
        grid->addWidget(rows[i].second, i, 1);
    }
    // The label column is as wide as its widest label and the control column takes the rest, which
    // lines the controls up.
    grid->setColumnStretch(1, 1);
    return box;
}

}  // namespace

ListFilterDrawer::ListFilterDrawer(ProviderContainer& container, FilterOptionType type,
                                   std::function<void()> onConfirmed, std::function<QDate()> today, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_working(container.read(fliterOptionsProvider(type))),
      m_onConfirmed(std::move(onConfirmed)),
      m_today(std::move(today)) {
    setObjectName(u"listFilterDrawer"_s);
    setFixedWidth(kDrawerWidth);
    setAutoFillBackground(true);
    // The two selectors act differently here: for qimen both always show a direction and neither
    // can be emptied, while other lists show a direction on the first sort key only.
    const bool qimen = type == FilterOptionType::qimen;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceLg, metrics::kSpaceLg, metrics::kSpaceLg);
    column->setSpacing(metrics::kSpaceSm);

    column->addWidget(heading(u"过滤条件"_s, this));
    column->addWidget(new QLabel(u"卦题日期:"_s, this));
    m_dateButton = makeButton(QString(), ButtonVariant::outlined, this);
    m_dateButton->setObjectName(u"filterDateRange"_s);
    connect(m_dateButton, &QPushButton::clicked, this, [this] { pickRange(true); });
    column->addWidget(m_dateButton);
    column->addWidget(new QLabel(u"创建日期:"_s, this));
    m_createdButton = makeButton(QString(), ButtonVariant::outlined, this);
    m_createdButton->setObjectName(u"filterCreatedAtRange"_s);
    connect(m_createdButton, &QPushButton::clicked, this, [this] { pickRange(false); });
    column->addWidget(m_createdButton);

    column->addSpacing(40);
    column->addWidget(heading(u"排序条件"_s, this));
    m_dateOrder = orderButton(u"filterDateOrder"_s, !qimen, this);
    m_createdOrder = orderButton(u"filterCreatedAtOrder"_s, !qimen, this);
    column->addWidget(labelledRows({{u"按日期:"_s, m_dateOrder}, {u"按创建日期:"_s, m_createdOrder}}, this));
    // Choosing a direction on a row makes that row's key the first one; an
    // empty choice (the chosen segment tapped again) changes nothing.
    connect(m_dateOrder, &SegmentedButton::selectionChanged, this, [this](int i) {
        if (i >= 0) {
            // Segment 0 is descending. Tapping segment 1 on this row therefore gives
            // sortByDateDesc = false and sortByDateFirst = true.
            m_working.sortByDateDesc = i == 0;
            m_working.sortByDateFirst = true;
        }
        // Also needed after an empty choice: with the date first and descending, tapping segment 0
        // again reports -1, the copy is unchanged, and this call selects segment 0 once more.
        showWorking();
    });
    connect(m_createdOrder, &SegmentedButton::selectionChanged, this, [this](int i) {
        if (i >= 0) {
            m_working.sortByCreatedAtDesc = i == 0;
            // Both rows share the one flag sortByDateFirst, so making this key first demotes the
            // date key. The date's own direction is kept in the copy and comes back when that row
            // is chosen again.
            m_working.sortByDateFirst = false;
        }
        showWorking();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_reset = makeButton(u"重置"_s, ButtonVariant::outlined, this);
    m_reset->setObjectName(u"filterReset"_s);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        // Only the drawer's copies: the list changes at "确定".
        m_working = FilterOptionModel::defaults(m_working.type);
        showWorking();
    });
    m_confirm = makeButton(u"确定"_s, ButtonVariant::filled, this);
    m_confirm->setObjectName(u"filterConfirm"_s);
    connect(m_confirm, &QPushButton::clicked, this, &ListFilterDrawer::confirm);
    buttons->addWidget(m_reset);
    buttons->addWidget(m_confirm);
    buttons->addStretch(1);
    column->addSpacing(metrics::kSpaceLg);
    column->addLayout(buttons);
    column->addStretch(1);
    // Must come after all controls exist, since it writes to the two date buttons and both
    // selectors. The date buttons were made with empty texts and get them here.
    showWorking();
}

// Copies m_working into the controls and changes nothing in it. Example for a list other than
// qimen: sortByDateFirst = false with sortByCreatedAtDesc = true gives -1 (nothing selected) on
// the date row and segment 0 on the creation row.
void ListFilterDrawer::showWorking() {
    m_dateButton->setText(rangeText(m_working.dateRange));
    m_createdButton->setText(rangeText(m_working.createdAtRange));
    const int dateSegment = m_working.sortByDateDesc ? 0 : 1;
    const int createdSegment = m_working.sortByCreatedAtDesc ? 0 : 1;
    if (m_working.type == FilterOptionType::qimen) {
        m_dateOrder->setSelected(dateSegment);
        m_createdOrder->setSelected(createdSegment);
    } else {
        // Only the first sort key shows its direction.
        m_dateOrder->setSelected(m_working.sortByDateFirst ? dateSegment : -1);
        m_createdOrder->setSelected(m_working.sortByDateFirst ? -1 : createdSegment);
    }
}

// Opens the range picker for the case date (true) or the creation date (false) and stores the
// result in the matching range of the copy. The result arrives through a callback, so this
// function does not rely on a choice having been made when it returns.
void ListFilterDrawer::pickRange(bool caseDate) {
    const std::optional<DateRange>& current = caseDate ? m_working.dateRange : m_working.createdAtRange;
    std::optional<std::pair<QDate, QDate>> initial;
    if (current) initial = std::pair(current->start.date(), current->end.date());
    const QDate first = caseDate ? kFirstCaseDate : kFirstCreationDate;
    // m_today is called at each opening rather than once, so a drawer left open past midnight
    // offers the new day. It must hold a callable, as an empty std::function throws when called.
    const QDate last = caseDate ? kLastCaseDate : m_today();
    // The drawer may be destroyed before the picker answers. QPointer turns null in that case and
    // the callback returns without touching it.
    QPointer<ListFilterDrawer> self(this);
    showDateRangePickerDialog(this, initial, first, last, [self, caseDate](QDate start, QDate end) {
        if (!self) return;
        // Both ends are stored as the start of their day: choosing 3 to 5 May gives an `end` at
        // the start of 5 May, not at its close.
        const DateRange picked{start.startOfDay(), end.startOfDay()};
        (caseDate ? self->m_working.dateRange : self->m_working.createdAtRange) = picked;
        self->showWorking();
    });
}

void ListFilterDrawer::confirm() {
    // The options, the container reference and the callback are taken out of the drawer before the
    // route is popped, and the lines after the pop use these locals instead of members.
    const FilterOptionModel options = m_working;
    ProviderContainer& container = m_container;
    const std::function<void()> onConfirmed = m_onConfirmed;
    // Closing the drawer deletes it (later); what follows uses copies.
    if (Navigator* nav = Navigator::of(this); nav && Navigator::routeOf(this) == nav->topRoute()) nav->pop();
    // The options are set before the callback runs, so a callback that queries again reads the new
    // ones.
    container.notifier(fliterOptionsProvider(options.type))->set(options);
    if (onConfirmed) onConfirmed();
}

Route* openListFilterDrawer(const QWidget* context, ProviderContainer& container, FilterOptionType type,
                            std::function<void()> onConfirmed) {
    Navigator* nav = Navigator::of(context);
    // Nothing has been allocated yet at this point, so returning early leaks no drawer.
    if (!nav) return nullptr;
    PopupOptions options;
    options.placement = PopupOptions::Placement::end;
    // The drawer is created without a parent and handed to the navigator. `today` keeps its
    // default, so the creation date picker ends at the current date.
    return nav->pushPopup(new ListFilterDrawer(container, type, std::move(onConfirmed)), u"/list-filter"_s, options);
}

}  // namespace qiwu::ui
