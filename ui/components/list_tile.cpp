/*
 * Lays out one row of leading icon, texts and trailing icon or widget, and behaves as a single
 * button. The children draw themselves and ignore the mouse, so presses on them reach the tile,
 * whose own painting is only the hover and press layer behind them. Visibility drives the layout:
 * an absent icon or second line is a hidden child that takes no room. The height hints then follow
 * from whether the subtitle is shown.
 */
#include "components/list_tile.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// Heights of Material's list items at compact density: one line, two lines.
constexpr int kOneLineHeight = 48;
constexpr int kTwoLineHeight = 64;
constexpr int kStartPadding = 16;
constexpr int kEndPadding = 24;
constexpr int kGap = 16;

}  // namespace

// A 24 pixel icon drawn in the colour of the theme in force at paint time.
class ListTile::IconSlot : public QWidget {
public:
    // Starts hidden, and a box layout gives hidden widgets neither width nor spacing. A title
    // without a leading icon therefore starts at 16 pixels, and with a 24 pixel icon at 16 + 24 +
    // 16 = 56.
    explicit IconSlot(QWidget* parent) : QWidget(parent) {
        setFixedSize(metrics::kIconSize, metrics::kIconSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

    void set(std::optional<MaterialIcon> icon, std::optional<QColor> color) {
        m_icon = icon;
        m_color = color;
        // An icon set while a trailing widget covers the slot is remembered but stays hidden;
        // setCovered(false) shows it later.
        setVisible(icon.has_value() && !m_covered);
        update();
    }
    // A trailing widget stands in the slot's place.
    void setCovered(bool covered) {
        m_covered = covered;
        setVisible(m_icon.has_value() && !covered);
    }
    std::optional<MaterialIcon> icon() const { return m_icon; }
    std::optional<QColor> color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override {
        // set() can clear the icon, and dereferencing an empty optional below would be undefined.
        if (!m_icon) return;
        const ColorScheme& c = Theme::current().colors();
        // The disabled grey comes before a colour given by the caller, so a tinted icon also fades
        // with its tile.
        const QColor color = !isEnabled() ? withOpacity(c.onSurface, 0.38) : m_color.value_or(c.onSurfaceVariant);
        QPainter p(this);
        paintMaterialIcon(p, QRectF(rect()), *m_icon, color);
    }

private:
    std::optional<MaterialIcon> m_icon;
    std::optional<QColor> m_color;
    bool m_covered = false;
};

ListTile::ListTile(const QString& title, const QString& subtitle, QWidget* parent) : StateLayer(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The tile grows with the page's width but keeps exactly the height of sizeHint().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const Theme& theme = Theme::current();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kStartPadding, metrics::kSpaceSm, kEndPadding, metrics::kSpaceSm);
    row->setSpacing(kGap);

    m_leading = new IconSlot(this);
    m_leading->setObjectName(u"listTileLeading"_s);
    row->addWidget(m_leading, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(u"listTileTitle"_s);
    m_title->setFont(theme.font(TextRole::bodyLarge));
    // A label inside a button would take the button's text colour (the
    // primary colour); a tile's title is ordinary on-surface text.
    m_title->setForegroundRole(QPalette::WindowText);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_title);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setObjectName(u"listTileSubtitle"_s);
    m_subtitle->setFont(theme.font(TextRole::bodyMedium));
    m_subtitle->setWordWrap(true);
    // The theme's palette carries on-surface-variant as the placeholder colour.
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    m_subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    // An empty label would still take a line of height, so it is hidden rather than left blank.
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_subtitle);
    // The texts take all spare width, which pushes the trailing slot to the end of the row.
    row->addLayout(texts, 1);

    m_trailing = new IconSlot(this);
    m_trailing->setObjectName(u"listTileTrailing"_s);
    row->addWidget(m_trailing, 0, Qt::AlignVCenter);

    setAccessibleName(title);
    setText(title);
}

// The title lives in three places: the visible label, the accessible name and the button's own
// text. They are changed together so that title(), screen readers and text() agree.
void ListTile::setTitle(const QString& title) {
    m_title->setText(title);
    setAccessibleName(title);
    setText(title);
}

QString ListTile::title() const { return m_title->text(); }

void ListTile::setSubtitle(const QString& subtitle) {
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    setAccessibleDescription(subtitle);
    // The height hints depend on the subtitle's visibility, so the surrounding layout has to ask
    // for them again.
    updateGeometry();
}

QString ListTile::subtitle() const { return m_subtitle->text(); }

void ListTile::setLeadingIcon(std::optional<MaterialIcon> icon, std::optional<QColor> color) {
    m_leading->set(icon, color);
}

std::optional<MaterialIcon> ListTile::leadingIcon() const { return m_leading->icon(); }

std::optional<QColor> ListTile::leadingIconColor() const { return m_leading->color(); }

void ListTile::setTrailingIcon(std::optional<MaterialIcon> icon, std::optional<QColor> color) {
    m_trailing->set(icon, color);
}

std::optional<MaterialIcon> ListTile::trailingIcon() const { return m_trailing->icon(); }

// Passing null removes the current widget and brings the icon back. Passing the widget already in
// place does nothing; without that check it would be scheduled for deletion and then inserted
// again.
void ListTile::setTrailingWidget(QWidget* widget) {
    if (widget == m_trailingWidget) return;
    // Hidden at once: until the deferred delete it would still stand in the
    // row beside the icon that comes back.
    if (m_trailingWidget) {
        m_trailingWidget->hide();
        m_trailingWidget->deleteLater();
    }
    m_trailingWidget = widget;
    // Done before the null check below, because the null case also needs it to uncover the icon.
    m_trailing->setCovered(widget != nullptr);
    if (!widget) return;
    widget->setParent(this);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The cast holds because the constructor installs a QHBoxLayout; replacing it by another
    // layout type would break this line.
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Inserted just before the icon slot, which stays in the row hidden, so the widget stands at
    // the same end position.
    row->insertWidget(row->indexOf(m_trailing), widget, 0, Qt::AlignVCenter);
    // setParent() hides a widget, so it has to be shown explicitly.
    widget->show();
}

QSize ListTile::sizeHint() const {
    QSize hint = QAbstractButton::sizeHint().expandedTo(layout()->sizeHint());
    // isVisibleTo() tells whether the subtitle would show together with the tile, so the answer is
    // right before the tile itself is on screen, when isVisible() is still false. A layout hint of
    // 36 becomes 48 without a subtitle and 64 with one; a wrapped subtitle that needs 80 keeps 80.
    hint.setHeight(std::max(hint.height(), m_subtitle->isVisibleTo(this) ? kTwoLineHeight : kOneLineHeight));
    return hint;
}

// The same height floor as in sizeHint(), so a tight layout cannot squeeze a tile below its one or
// two line height.
QSize ListTile::minimumSizeHint() const {
    QSize hint = layout()->minimumSize();
    hint.setHeight(std::max(hint.height(), m_subtitle->isVisibleTo(this) ? kTwoLineHeight : kOneLineHeight));
    return hint;
}

bool ListTile::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void ListTile::paintEvent(QPaintEvent*) {
    // A disabled tile shows no hover or press layer; its icons grey themselves in their own
    // paintEvent().
    if (!isEnabled()) return;
    const double layer = stateLayerOpacity(isDown());
    if (layer <= 0) return;
    QPainter p(this);
    p.fillRect(rect(), withOpacity(Theme::current().colors().onSurface, layer));
}

}  // namespace qiwu::ui
