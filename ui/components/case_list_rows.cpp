#include "components/case_list_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "components/chip.h"
#include "components/icon_glyph.h"
#include "components/plain_tool_tip.h"
#include "components/theme.h"
#include "components/vek_card.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui::case_list_rows {

namespace {

constexpr int kRowIconSize = 20;

// A label that gives up width by cutting its text with an ellipsis.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text) : QLabel(text), m_full(text) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(plainToolTip(text));
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, width());
        if (shown != text()) setText(shown);
    }

private:
    QString m_full;
};

}  // namespace

QWidget* iconRow(MaterialIcon icon, QWidget* content, QWidget* trailing) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(metrics::kSpaceSm);
    // The glyph reads its colour when it paints: a card built in one colour
    // mode shows the other's after a switch.
    layout->addWidget(new IconGlyph(icon, Theme::current().scaled(kRowIconSize), &ColorScheme::onSurfaceVariant));
    layout->addWidget(content, 1);
    if (trailing) layout->addWidget(trailing);
    return row;
}

QLabel* rowText(const QString& text, int pixelSize) {
    auto* label = new ElidedLabel(text);
    QFont font = Theme::current().font(TextRole::bodyMedium);
    font.setPixelSize(Theme::current().scaled(pixelSize));
    label->setFont(font);
    return label;
}

void mute(QLabel* label) {
    auto apply = [label] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::current().colors().onSurfaceVariant);
        label->setPalette(palette);
    };
    apply();
    // A palette set on the label is its own: the application's new one
    // after a switch of the colour mode does not reach it.
    QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::themeChanged, label, apply);
}

QWidget* tagStrip(const QStringList& tags) {
    auto* chips = new QWidget;
    auto* row = new QHBoxLayout(chips);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(metrics::kSpaceSm);
    for (const QString& tag : tags) {
        auto* chip = new Chip(tag, Chip::Kind::tag);
        chip->setObjectName(u"caseTag"_s);
        row->addWidget(chip);
    }
    row->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"caseTagStrip"_s);
    // The tags only show: Tab passes them by instead of stopping on a strip
    // that marks nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(chips);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    chips->setAutoFillBackground(false);
    scroll->setFixedHeight(chips->sizeHint().height());
    scroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return scroll;
}

VekCard* caseCard(const QList<QWidget*>& rows, std::function<void()> onTap) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(metrics::kSpaceSm, metrics::kSpaceSm, metrics::kSpaceSm, metrics::kSpaceSm);
    column->setSpacing(metrics::kSpaceSm);
    for (QWidget* row : rows) column->addWidget(row);
    return new VekCard(body, VekCard::kDefaultSpacing, VekCard::kDefaultSpacing, std::move(onTap));
}

}  // namespace qiwu::ui::case_list_rows
