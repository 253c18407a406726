/*
 * Lets the user choose a place in a three-level tree. show() loads the tree, pushes the picker as
 * a pop-up and turns its signals into the onResult answer. Inside the picker the three numbers in
 * m_rows are the whole selection: the wheels write them through showLevel(), and province(),
 * city() and area() walk the tree from them whenever a wheel needs a name or current() builds the
 * answer. An upper row must therefore be stored before a lower level is looked up.
 */
#include "components/region_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/navigator.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "components/wheel_picker.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

constexpr int kItemHeight = 36;
constexpr int kWheelHeight = 210;
constexpr int kTitleHeight = 48;

// Null for a missing node or a row outside its list, so lookups chain without checks: a province
// with no cities gives a null city, and that a null area.
const District* nthChild(const District* node, int row) {
    if (!node || row < 0 || row >= node->districts.size()) return nullptr;
    return &node->districts[row];
}

void styleTitleButton(QPushButton* button, bool primary) {
    const ColorScheme& c = Theme::current().colors();
    const QColor color = primary ? c.primary : c.onSurfaceVariant;
    button->setFont(Theme::current().font(TextRole::titleSmall));
    // HexArgb keeps the alpha of the pressed colour; the plain name() form would drop it and the
    // press would not show.
    button->setStyleSheet(u"QPushButton { border: none; background: transparent; padding: 0 4px; color: %1; }"
                          u"QPushButton:pressed { color: %2; }"_s.arg(color.name(), withOpacity(color, 0.3).name(QColor::HexArgb)));
}

QPushButton* titleButton(const QString& text, const QString& name, bool primary) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    styleTitleButton(button, primary);
    // The button is the connection's context, so the connection ends with it and the lambda cannot
    // meet a deleted button.
    QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::themeChanged, button,
                     [button, primary] { styleTitleButton(button, primary); });
    return button;
}

}  // namespace

RegionPicker::RegionPicker(std::shared_ptr<const District> tree, const QString& startCode,
                           std::shared_ptr<TimerSource> timers, QWidget* parent)
    : QWidget(parent), m_tree(std::move(tree)) {
    setObjectName(u"regionPicker"_s);
    // The tree must not be null. A path shorter than three levels sets the rows it has and leaves
    // the others at 0, the first entry.
    const QList<const District*> path = regoin_search::pathOfCode(*m_tree, startCode);
    const District* parentNode = m_tree.get();
    for (int level = 0; level < path.size() && level < 3; ++level) {
        // The path points at entries inside the tree's own lists, so the distance from the list's
        // start is the row: the third entry gives 2.
        const qsizetype row = path[level] - parentNode->districts.constData();
        if (row < 0 || row >= parentNode->districts.size()) break;
        m_rows[level] = int(row);
        parentNode = path[level];
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = new QWidget;
    title->setFixedHeight(kTitleHeight);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(16, 0, 16, 0);
    m_cancel = titleButton(u"取消"_s, u"regionPickerCancel"_s, false);
    connect(m_cancel, &QPushButton::clicked, this, &RegionPicker::cancelled);
    titleRow->addWidget(m_cancel);
    auto* heading = new QLabel(u"选择出生地"_s);
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(Theme::current().font(TextRole::titleMedium));
    titleRow->addWidget(heading, 1);
    m_confirm = titleButton(u"确定"_s, u"regionPickerConfirm"_s, true);
    connect(m_confirm, &QPushButton::clicked, this, [this] { Q_EMIT confirmed(current()); });
    titleRow->addWidget(m_confirm);
    column->addWidget(title);

    auto* wheels = new QWidget;
    auto* wheelRow = new QHBoxLayout(wheels);
    wheelRow->setContentsMargins(8, 0, 8, 0);
    wheelRow->setSpacing(0);
    const QStringList names{u"province"_s, u"city"_s, u"area"_s};
    for (int i = 0; i < 3; ++i) {
        auto* wheel = new WheelPicker(kItemHeight, timers);
        wheel->setObjectName(u"regionWheel-"_s + names[i]);
        wheel->setFixedHeight(kWheelHeight);
        connect(wheel, &WheelPicker::rowSelected, this, [this, i](int row) { showLevel(i, row); });
        m_wheels[i] = wheel;
        wheelRow->addWidget(wheel, 1);
    }
    column->addWidget(wheels);
    setFixedHeight(kTitleHeight + kWheelHeight);

    // Gives the row count as of now, but the text function captures only the level and finds the
    // parent anew on each call, so it follows m_rows instead of holding on to an old parent.
    auto rowsOf = [this](int level) -> std::pair<int, WheelPicker::RowText> {
        const District* parent = level == 0 ? m_tree.get() : level == 1 ? province() : city();
        const int count = parent ? int(parent->districts.size()) : 0;
        return {count, [this, level](int r) -> std::optional<QString> {
                    const District* parent = level == 0 ? m_tree.get() : level == 1 ? province() : city();
                    if (const District* node = nthChild(parent, r)) return node->name;
                    return std::nullopt;
                }};
    };
    for (int i = 0; i < 3; ++i) {
        auto [count, text] = rowsOf(i);
        m_wheels[i]->setRows(count, std::move(text));
        m_wheels[i]->jumpToRow(m_rows[i]);
    }
}

// Each level is looked up through the one above, so changing m_rows[0] also changes what city()
// and area() return.
const District* RegionPicker::province() const { return nthChild(m_tree.get(), m_rows[0]); }
const District* RegionPicker::city() const { return nthChild(province(), m_rows[1]); }
const District* RegionPicker::area() const { return nthChild(city(), m_rows[2]); }

void RegionPicker::showLevel(int column, int row) {
    // Stored first, because province() and city() below already read it.
    m_rows[column] = row;
    // A new province starts at its first city and district, a new city at
    // its first district.
    for (int level = column + 1; level < 3; ++level) {
        // Reset before the next pass, where city() reads m_rows[1] to fill the district wheel.
        // With rows 0, 4, 2, choosing province 3 ends at 3, 0, 0; choosing city 1 instead ends at
        // 0, 1, 0.
        m_rows[level] = 0;
        const District* parent = level == 1 ? province() : city();
        const int count = parent ? int(parent->districts.size()) : 0;
        m_wheels[level]->setRows(count, [this, level](int r) -> std::optional<QString> {
            if (const District* node = nthChild(level == 1 ? province() : city(), r)) return node->name;
            return std::nullopt;
        });
        m_wheels[level]->jumpToRow(0);
    }
}

// The code is overwritten on the way down, so the deepest level present wins: a city without
// districts gives the city's code and an empty area.
RegionPick RegionPicker::current() const {
    RegionPick pick;
    if (const District* p = province()) {
        pick.province = p->name;
        pick.code = p->code;
    }
    if (const District* c = city()) {
        pick.city = c->name;
        pick.code = c->code;
    }
    if (const District* a = area()) {
        pick.area = a->name;
        pick.code = a->code;
    }
    return pick;
}

void RegionPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& c = Theme::current().colors();
    p.setPen(Qt::NoPen);
    p.setBrush(c.surfaceContainerLow);
    const double r = metrics::kRadiusLarge;
    // The rectangle reaches one radius below the widget, where it is clipped, so only the top
    // corners look round.
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, r), r, r);
}

void RegionPicker::show(QWidget* context, const QString& startCode,
                        std::function<void(std::optional<RegionPick>)> onResult,
                        std::shared_ptr<TimerSource> timers) {
    // The context may be destroyed while the tree loads; the guard then turns null and the
    // callback stops.
    QPointer<QWidget> guard(context);
    future_util::whenFinished(
        context, regoin_search::loadJson(),
        [guard, startCode, onResult = std::move(onResult), timers](QFuture<std::shared_ptr<const District>> tree) {
            if (!guard) return;
            std::shared_ptr<const District> root;
            try {
                // Rethrows a failed load here, so it must stay inside the try. No route exists yet
                // at that point, and onResult is not called.
                root = future_util::awaitResult(tree);
            } catch (...) {
                DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
                snack_bar::show(guard, u"出生地数据读取失败，请重试。"_s);
                return;
            }
            Navigator* navigator = Navigator::of(guard);
            if (!navigator) return;
            auto* picker = new RegionPicker(root, startCode, timers);
            PopupOptions options;
            options.placement = PopupOptions::Placement::bottom;
            Route* route = navigator->pushPopup(picker, u"/region-picker"_s, options);
            // Shared by the two handlers below, so that closing the route after a confirmed choice
            // does not also report an empty one.
            auto answered = std::make_shared<bool>(false);
            connect(picker, &RegionPicker::cancelled, picker, [navigator, route] {
                // Pops only while this route is on top; otherwise a late click would close some
                // other page.
                if (navigator->topRoute() == route) navigator->pop();
            });
            connect(picker, &RegionPicker::confirmed, picker, [navigator, route, onResult, answered](const RegionPick& pick) {
                if (navigator->topRoute() != route) return;
                *answered = true;
                // The flag is set before the pop, since the route may finish during it. onResult
                // comes after, so a page it opens is not the one popped.
                navigator->pop();
                if (onResult) onResult(pick);
            });
            // Covers each way of closing without a confirmed choice, so the cancel handler only
            // has to pop.
            connect(route, &Route::finished, picker, [onResult, answered] {
                if (!*answered && onResult) onResult(std::nullopt);
            });
        });
}

}  // namespace qiwu::ui
