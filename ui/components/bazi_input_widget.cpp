/*
 * Builds a form over one record held by the container and keeps the two in step. An edit goes
 * through the holder's setters, and the watch set up at the end of the constructor hands the
 * changed record to show(), which brings the fields in line with it. The place mode, the last area
 * code and the dice angle live in the widget alone. The dice timer and the region lookup finish
 * later and write to the same record. Starting validates, fills in a missing date, stores the
 * pillars and only then calls the page back.
 */
#include "components/bazi_input_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cmath>

#include "components/animated_stack.h"
#include "components/button_variant.h"
#include "components/outlined_text_field.h"
#include "components/region_picker.h"
#include "components/segmented_button.h"
#include "components/snack_bar.h"
#include "components/switch_button.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "providers/bazi_create_provider.h"
#include "service/bazi_panel_chart.h"
#include "service/chart_calculator.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/chart_input_error.h"
#include "utils/common.h"
#include "utils/future_util.h"
#include "utils/regoin_search.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

constexpr int kRevealMs = 300;
constexpr int kLabelPx = 18;
constexpr int kGroupGap = 8;
const QString kBeijingArea = u"110000"_s;

QFont sized(TextRole role, int px) {
    QFont font = Theme::current().font(role);
    font.setPixelSize(Theme::current().scaled(px));
    return font;
}

QLabel* rowLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(sized(TextRole::bodyLarge, kLabelPx));
    return label;
}

// With an owner the layout is installed on that widget; without one the caller must add it to
// another layout, which then owns it.
QHBoxLayout* row(QWidget* owner = nullptr) {
    auto* layout = owner ? new QHBoxLayout(owner) : new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(metrics::kSpaceLg);
    return layout;
}

QPushButton* valueButton(const QString& name, int px) {
    QPushButton* button = makeButton(QString(), ButtonVariant::tonal);
    button->setObjectName(name);
    button->setFont(sized(TextRole::labelLarge, px));
    return button;
}

// The dice: a die drawn at the size of a 20-pixel glyph (not every system has
// an emoji font), turned by the spin.
class DiceButton : public QPushButton {
public:
    // The angle is borrowed, not copied: it must stay valid while the button can paint, and
    // whoever changes it must call update(), since it is read only in paintEvent.
    explicit DiceButton(const double* angle) : m_angle(angle) {
        setText(u"🎲"_s);
        setAccessibleName(u"随机出生时间"_s);
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
        // Leaves room for the corners while turning: where scaled(20) is 20 the button is 30 wide
        // and the die 18, whose diagonal of about 25.5 fits at any angle.
        setFixedSize(Theme::current().scaled(20) + 10, Theme::current().scaled(20) + 10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::current().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // With the origin at the centre, the rotation turns the die about its own middle and the
        // shapes below can use offsets from zero.
        p.translate(rect().center());
        p.rotate(*m_angle);
        const double side = Theme::current().scaled(20) - 2;
        const QRectF die(-side / 2, -side / 2, side, side);
        p.setPen(QPen(c.primary, 1.5));
        p.setBrush(isDown() ? c.primaryContainer : c.surfaceContainerLowest);
        p.drawRoundedRect(die, side * 0.22, side * 0.22);
        if (hasFocus()) {
            // The focus ring stays upright around the turning die.
            p.save();
            p.rotate(-*m_angle);
            p.setPen(QPen(c.primary, 2));
            p.setBrush(Qt::NoBrush);
            const double ring = std::min(width(), height()) / 2.0 - 1;
            p.drawRoundedRect(QRectF(-ring, -ring, 2 * ring, 2 * ring), ring * 0.35, ring * 0.35);
            p.restore();
            p.setPen(Qt::NoPen);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(c.primary);
        // Pips scale with the die: a side of 18 gives a radius of 1.8 and centres 4.86 from the
        // middle along both axes.
        const double pip = side * 0.1;
        const double o = side * 0.27;
        for (const QPointF& at : {QPointF(-o, -o), QPointF(o, -o), QPointF(0, 0), QPointF(-o, o), QPointF(o, o)}) {
            p.drawEllipse(at, pip, pip);
        }
    }

private:
    const double* m_angle;
};

// Typed longitudes: a sign, digits, at most one decimal point, digits; any
// other character is refused as it is typed or pasted.
class LongitudeValidator : public QRegularExpressionValidator {
public:
    // The pattern also accepts an empty text, "-" and ".", which are steps on the way to a number;
    // whether the text is a number within range is left to validate().
    explicit LongitudeValidator(QObject* parent)
        : QRegularExpressionValidator(QRegularExpression(uR"(-?\d*\.?\d*)"_s), parent) {}
};

QString longitudeText(const std::optional<double>& longitude) {
    // Twelve significant digits hold kDefaultLongitude (116.3683244) in full, and 'g' drops
    // trailing zeros, so 120.0 reads "120".
    return longitude ? QString::number(*longitude, 'g', 12) : QString();
}

}  // namespace

BaziInputWidget::BaziInputWidget(ProviderContainer& container, std::function<void()> onSelectDate,
                                 std::function<void()> onStart, Options options, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_onSelectDate(std::move(onSelectDate)),
      m_onStart(std::move(onStart)),
      m_options(std::move(options)),
      m_diceSpin(m_options.timers ? m_options.timers : TimerSource::system()) {
    setObjectName(u"baziInput"_s);
    // The dice spin was built in the initialiser list, before this line, so it repeats the same
    // fallback there. From here on timers and random are used without a null check.
    if (!m_options.timers) m_options.timers = TimerSource::system();
    if (!m_options.random) m_options.random = QRandomGenerator::global();
    const Bazi record = m_container.read(baziCreateProvider);

    auto* form = new QWidget;
    form->setObjectName(u"baziForm"_s);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGroupGap);

    m_name = new OutlinedTextField;
    m_name->setObjectName(u"baziName"_s);
    m_name->setHintText(u"输入命主姓名，不能为空"_s);
    m_name->setText(record.name.value_or(QString()));
    // textEdited fires for the user's edits but not for setText(), so show() can fill the field
    // without writing back to the record.
    connect(m_name->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        m_name->setErrorText({});
        m_container.notifier(baziCreateProvider)->setName(text);
    });
    column->addWidget(m_name);

    QHBoxLayout* genderRow = row();
    genderRow->addWidget(rowLabel(u"性别"_s));
    // The segments run opposite to the stored value: gender 1 is segment 0 and anything else
    // segment 1. The handler below and show() must keep the same mapping.
    m_gender = new SegmentedButton({u"男"_s, u"女"_s}, record.gender == 1 ? 0 : 1);
    m_gender->setObjectName(u"baziGender"_s);
    connect(m_gender, &SegmentedButton::selectionChanged, this,
            [this](int i) { m_container.notifier(baziCreateProvider)->setGender(i == 0 ? 1 : 0); });
    genderRow->addWidget(m_gender);
    genderRow->addStretch(1);
    column->addLayout(genderRow);

    QHBoxLayout* solarRow = row();
    solarRow->addWidget(rowLabel(u"真太阳时"_s));
    m_solar = new SwitchButton;
    m_solar->setObjectName(u"baziSolar"_s);
    m_solar->setAccessibleName(u"真太阳时"_s);
    m_solar->setChecked(record.isSolar);
    // clicked, unlike toggled, is not emitted by setChecked(), so show() can set the switch
    // without writing to the record again.
    connect(m_solar, &QAbstractButton::clicked, this,
            [this](bool on) { m_container.notifier(baziCreateProvider)->setIsSolar(on); });
    solarRow->addWidget(m_solar);
    solarRow->addStretch(1);
    column->addLayout(solarRow);

    // The true-solar-time block: the birthplace mode, then the birthplace or
    // the typed longitude.
    auto* solarBlock = new QWidget;
    solarBlock->setObjectName(u"baziSolarBlock"_s);
    auto* blockColumn = new QVBoxLayout(solarBlock);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    blockColumn->setSpacing(kGroupGap);
    m_placeMode = new SegmentedButton({u"选择地址"_s, u"输入经度"_s}, 0);
    m_placeMode->setObjectName(u"baziPlaceMode"_s);
    connect(m_placeMode, &SegmentedButton::selectionChanged, this, [this](int i) { setInputLongitude(i == 1); });
    blockColumn->addWidget(m_placeMode, 0, Qt::AlignHCenter);

    auto* addressRow = new QWidget;
    addressRow->setObjectName(u"baziAddressRow"_s);
    auto* addressColumn = new QVBoxLayout(addressRow);
    addressColumn->setContentsMargins(0, 0, 0, 0);
    addressColumn->setSpacing(metrics::kSpaceXs);
    QHBoxLayout* addressLine = row();
    addressLine->addWidget(rowLabel(u"出生地址"_s));
    m_region = valueButton(u"baziRegion"_s, 16);
    connect(m_region, &QPushButton::clicked, this, &BaziInputWidget::pickRegion);
    addressLine->addWidget(m_region);
    addressLine->addStretch(1);
    addressColumn->addLayout(addressLine);
    m_regionError = new QLabel;
    m_regionError->setTextFormat(Qt::PlainText);
    m_regionError->setObjectName(u"baziRegionError"_s);
    m_regionError->setFont(Theme::current().font(TextRole::bodySmall));
    QPalette errorPalette = m_regionError->palette();
    errorPalette.setColor(QPalette::WindowText, Theme::current().colors().error);
    m_regionError->setPalette(errorPalette);
    m_regionError->hide();
    addressColumn->addWidget(m_regionError);

    m_longitude = new OutlinedTextField;
    m_longitude->setObjectName(u"baziLongitude"_s);
    m_longitude->setHintText(u"输入经度，范围：-180~180"_s);
    m_longitude->lineEdit()->setValidator(new LongitudeValidator(m_longitude->lineEdit()));
    m_longitude->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_longitude->setText(longitudeText(record.longitude));
    // A number goes into the record as it is typed, even one out of range: "200" is stored, and
    // validate() refuses it at the start. An emptied field leaves the last longitude in the
    // record, which is why validate() looks at the text.
    connect(m_longitude->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        m_longitude->setErrorText({});
        bool ok = false;
        const double value = text.toDouble(&ok);
        // A text that is no number yet ("-", "12.") leaves the record as it is.
        if (ok && std::isfinite(value)) m_container.notifier(baziCreateProvider)->setLongitude(value);
    });

    m_placeStack = new AnimatedStack(AnimatedStack::Transition::scale, kRevealMs, m_options.timers);
    m_placeStack->addWidget(addressRow);
    m_placeStack->addWidget(m_longitude);
    blockColumn->addWidget(m_placeStack);

    m_solarStack = new AnimatedStack(AnimatedStack::Transition::scale, kRevealMs, m_options.timers);
    // The empty first page stands for the folded state, so the index is simply the record's flag:
    // 0 hidden, 1 shown. The lunar stack below is built the same way.
    m_solarStack->addWidget(new QWidget);
    m_solarStack->addWidget(solarBlock);
    m_solarStack->setCurrentIndex(record.isSolar ? 1 : 0, false);
    column->addWidget(m_solarStack);

    QHBoxLayout* dateRow = row();
    dateRow->addWidget(rowLabel(u"出生时间"_s));
    m_date = valueButton(u"baziDate"_s, 16);
    connect(m_date, &QPushButton::clicked, this, [this] {
        if (m_onSelectDate) m_onSelectDate();
    });
    auto* dateAndDice = new QHBoxLayout;
    dateAndDice->setContentsMargins(0, 0, 0, 0);
    dateAndDice->setSpacing(5);
    dateAndDice->addWidget(m_date);
    // Hands over the address of the member that rollDice() animates.
    m_dice = new DiceButton(&m_diceAngle);
    m_dice->setObjectName(u"baziDice"_s);
    connect(m_dice, &QPushButton::clicked, this, &BaziInputWidget::rollDice);
    dateAndDice->addWidget(m_dice);
    dateRow->addLayout(dateAndDice);
    dateRow->addStretch(1);
    column->addLayout(dateRow);

    m_lunarRow = new QWidget;
    m_lunarRow->setObjectName(u"baziLunarRow"_s);
    QHBoxLayout* lunarLine = row(m_lunarRow);
    lunarLine->addWidget(rowLabel(u"阴历时间"_s));
    m_lunar = valueButton(u"baziLunar"_s, 16);
    connect(m_lunar, &QPushButton::clicked, this, [this] {
        if (m_onSelectDate) m_onSelectDate();
    });
    lunarLine->addWidget(m_lunar);
    lunarLine->addStretch(1);
    m_lunarStack = new AnimatedStack(AnimatedStack::Transition::scale, kRevealMs, m_options.timers);
    m_lunarStack->addWidget(new QWidget);
    m_lunarStack->addWidget(m_lunarRow);
    m_lunarStack->setCurrentIndex(record.isLunar ? 1 : 0, false);
    column->addWidget(m_lunarStack);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new VekCard(form, QMargins(16, 16, 16, 16)));
    outer->addSpacing(20);
    m_start = makeButton(u"开始排盘"_s, ButtonVariant::filled);
    m_start->setObjectName(u"baziStart"_s);
    connect(m_start, &QPushButton::clicked, this, &BaziInputWidget::start);
    outer->addWidget(m_start, 0, Qt::AlignHCenter);
    outer->addSpacing(metrics::kSpaceLg);
    outer->addStretch(1);

    // Fills the form once directly; from then on changes arrive through the watch. Both need every
    // field to exist, so they come after the whole layout is built.
    show(record);
    m_container.watch(baziCreateProvider, this, [this](const Bazi& value) { show(value); });
}

// Null while the block is folded away, so a caller must check the result.
QWidget* BaziInputWidget::solarBlock() const { return m_solarStack->currentIndex() == 1 ? m_solarStack->widget(1) : nullptr; }

QDateTime BaziInputWidget::now() const {
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTime();
}

// Brings the fields in line with the record. It also runs as the echo of the user's own edits, so
// text is replaced only where it differs; setting it regardless would move the cursor on every
// keystroke. The name hides QWidget::show() inside this class: showing the form itself needs the
// qualified name or setVisible().
void BaziInputWidget::show(const Bazi& record) {
    if (m_name->text() != record.name.value_or(QString())) m_name->setText(record.name.value_or(QString()));
    m_gender->setSelected(record.gender == 1 ? 0 : 1);
    m_solar->setChecked(record.isSolar);
    const int solarIndex = record.isSolar ? 1 : 0;
    if (m_solarStack->currentIndex() != solarIndex) m_solarStack->setCurrentIndex(solarIndex);
    m_region->setText(record.region && !record.region->isEmpty() ? *record.region : u"点击选择"_s);
    // What the user is typing stays; a longitude set elsewhere (a birthplace)
    // shows once the field is left.
    if (!m_longitude->lineEdit()->hasFocus()) {
        bool ok = false;
        const double typed = m_longitude->text().toDouble(&ok);
        // Compared as numbers, so "116.50" is left alone when the record holds 116.5. Without a
        // longitude in the record, only an empty field counts as the same.
        const bool same = record.longitude ? (ok && typed == *record.longitude) : m_longitude->text().isEmpty();
        if (!same) m_longitude->setText(longitudeText(record.longitude));
    }
    // A record without a date shows the current time, but nothing is stored here; start() stores
    // the moment of the press.
    const QDateTime moment = record.date.value_or(now());
    m_date->setText(BaziPanelChart::clockText(moment));
    const int lunarIndex = record.isLunar ? 1 : 0;
    if (m_lunarStack->currentIndex() != lunarIndex) m_lunarStack->setCurrentIndex(lunarIndex);
    // Set even while the row is folded, so the text is already right when it opens.
    m_lunar->setText(bazi_date_text::formLunarText(moment));
}

void BaziInputWidget::setInputLongitude(bool typed) {
    m_inputLongitude = typed;
    m_placeMode->setSelected(typed ? 1 : 0);
    m_placeStack->setCurrentIndex(typed ? 1 : 0);
    // Going to the typed mode refills the field from the record, so a birthplace's longitude can
    // be edited further and unfinished text is replaced. Going back changes nothing in the record.
    if (typed) {
        const Bazi record = m_container.read(baziCreateProvider);
        m_longitude->setText(longitudeText(record.longitude));
    }
}

void BaziInputWidget::pickRegion() {
    // The picker answers through a callback, by which time the form may be gone; the guarded
    // pointer turns null then, where a plain `this` would dangle.
    QPointer<BaziInputWidget> self(this);
    RegionPicker::show(
        this, m_lastAreaId.isEmpty() ? kBeijingArea : m_lastAreaId,
        [self](std::optional<RegionPick> pick) {
            if (!self || !pick || pick->area.isEmpty()) return;
            self->applyRegion(pick->code, pick->area, pick->city);
        },
        m_options.timers);
}

// Remembers the code at once, but writes region and longitude together when the lookup finishes.
// Until then the button shows the old region and the record keeps its old longitude.
void BaziInputWidget::applyRegion(const QString& code, const QString& area, const QString& city) {
    m_lastAreaId = code;
    m_regionError->hide();
    QPointer<BaziInputWidget> self(this);
    future_util::whenFinished(this, regoin_search::getRegionLongitude(area, city),
                              [self, area](QFuture<std::optional<double>> found) {
        if (!self) return;
        std::optional<double> longitude;
        try {
            // Rethrows a failure of the lookup. It is logged, and the region is still stored: a
            // failed lookup and a place without a longitude both end with kDefaultLongitude.
            longitude = future_util::awaitResult(found);
        } catch (...) {
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        }
        self->m_container.notifier(baziCreateProvider)->setRegion(area, longitude.value_or(kDefaultLongitude));
    });
}

// Successive presses turn the die opposite ways, 0 to 360 and then back to 0. Starting from the
// current angle avoids a jump: a press at 90 degrees on the way to 360 turns it back from 90 to 0.
void BaziInputWidget::rollDice() {
    m_diceTurns = m_diceTurns == 0 ? 1 : 0;
    const double from = m_diceAngle;
    const double to = m_diceTurns * 360.0;
    m_diceSpin.start(kDiceMs, [this, from, to](double t) {
        m_diceAngle = from + (to - from) * t;
        m_dice->update();
    });
    // The date comes from a timer of its own with the spin's duration, so the record changes once
    // after the press and not on each frame.
    m_diceTimer = m_options.timers->start(kDiceMs, false, [this] {
        m_diceTimer.reset();
        m_container.notifier(baziCreateProvider)->setDate(common::getRandomDate(*m_options.random));
    });
}

// Does not stop at the first problem, so a missing name and a bad longitude are reported together.
// Old messages are cleared first, so those of an earlier attempt do not linger.
bool BaziInputWidget::validate() {
    bool valid = true;
    if (m_name->text().isEmpty()) {
        m_name->setErrorText(u"命主不能为空"_s);
        valid = false;
    } else {
        m_name->setErrorText({});
    }
    const Bazi record = m_container.read(baziCreateProvider);
    m_regionError->hide();
    m_longitude->setErrorText({});
    if (record.isSolar && m_inputLongitude) {
        // Checks the text, not the record, which may still hold an earlier number. "-" fails as no
        // number and "200" as out of range, while -180 and 180 themselves pass.
        const QString text = m_longitude->text();
        bool ok = false;
        const double value = text.toDouble(&ok);
        QString error;
        if (text.isEmpty()) error = u"经度不能为空"_s;
        else if (!ok || !std::isfinite(value)) error = u"经度必须为数字"_s;
        else if (value < -180 || value > 180) error = u"经度必须在-180~180之间"_s;
        if (!error.isEmpty()) {
            m_longitude->setErrorText(error);
            valid = false;
        }
    } else if (record.isSolar && !record.longitude) {
        // True solar time needs a place: a chart without one could not be cast.
        m_regionError->setText(u"真太阳时需要出生地经度，请选择出生地址"_s);
        m_regionError->show();
        valid = false;
    }
    return valid;
}

void BaziInputWidget::start() {
    if (!validate()) return;
    BaziCreate* create = m_container.notifier(baziCreateProvider);
    // Must come before the calculation, which reads the date from the record, and after
    // validate(), so a refused form does not fix the date at the time of that press.
    if (!create->state().date) create->setDate(now());
    // The pillars the chart shows (true solar time included), so the list and
    // its search show the same.
    try {
        // A ChartInputError leaves the stored pillars as they were and the chart unopened; its
        // message is shown, and a date filled in above stays. Other exceptions pass through to the
        // caller.
        create->setSiZhu(chart_calculator::calculateBazi(create->state()).toString());
    } catch (const ChartInputError& e) {
        snack_bar::show(this, e.message());
        return;
    }
    if (m_onStart) m_onStart();
}

}  // namespace qiwu::ui
