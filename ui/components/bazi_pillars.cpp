/*
 * Builds a four-by-four grid of cells once, in the constructor, from three parallel lists indexed
 * by pillar. The outer loop walks the row kinds and the inner one the columns; each pass picks the
 * text and the glossary terms that explain it. The finished grid goes into a meaning scope that
 * fills the widget. Cells are not kept in members: cell() finds them again by the object name
 * given here.
 */
#include "components/bazi_pillars.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "components/chart_meaning.h"
#include "components/theme.h"
#include "service/bazi_glossary.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

const QColor kRed(0xF4, 0x43, 0x36);

// The gender in the day column of the first row: plain text that opens the
// gender choice when tapped.
class GenderCell : public QLabel {
public:
    GenderCell(const QString& text, std::function<void()> onTap) : QLabel(text), m_onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text);
    }

protected:
    // Accepting the press makes this label the mouse grabber, so the release comes here too; a
    // plain QLabel would let the press pass on to its parent.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // A release outside the label cancels the tap, as with a button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

}  // namespace

BaziPillars::BaziPillars(const QStringList& pillars, const QStringList& stemGods, const QStringList& branchGods,
                         int gender, std::function<void()> onGenderTap, QWidget* parent)
    : QWidget(parent) {
    QFont cellFont = Theme::current().font(TextRole::titleMedium);
    cellFont.setWeight(QFont::Bold);

    auto* table = new QWidget;
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(metrics::kSpaceXs);
    for (int column = 0; column < 4; ++column) grid->setColumnStretch(column, 1);

    // value() gives an empty string past the end of a list, so short lists leave blank cells
    // instead of reading out of range.
    const QString dayStem = pillars.value(2).left(1);
    const QString genderText = gender == 1 ? u"男"_s : u"女"_s;
    const QStringList kinds{u"gods"_s, u"stems"_s, u"branches"_s, u"branchGods"_s};

    for (int row = 0; row < kinds.size(); ++row) {
        const QString& kind = kinds[row];
        const bool red = kind == u"gods"_s;
        for (int i = 0; i < 4; ++i) {
            const QString pillar = pillars.value(i);
            // cell() composes the same name, so the two formats must change together.
            const QString key = u"bazi-"_s + kind + u'-' + QString::number(i);
            QWidget* cell = nullptr;
            // Column 2 is the day pillar: the gender takes the place of its god, so stemGods[2] is
            // never read.
            if (kind == u"gods"_s && i == 2 && onGenderTap) {
                auto* label = new GenderCell(genderText, onGenderTap);
                label->setFont(cellFont);
                cell = label;
            } else {
                QString text;
                QList<GlossaryTerm> terms;
                if (kind == u"gods"_s) {
                    if (i == 2) {
                        text = genderText;
                    } else {
                        text = stemGods.value(i);
                        // The explanation's title joins stem and god: pillar 甲子 with god 比肩 gives
                        // "甲比肩（天干十神）".
                        terms = {{chart_glossary::kShishen, text, pillar.left(1) + text + u"（天干十神）"_s, {}}};
                    }
                } else if (kind == u"stems"_s || kind == u"branches"_s) {
                    // Of 甲子 the stem row shows 甲 and the branch row 子, but both pass the whole
                    // pillar to the glossary, together with the day stem.
                    text = kind == u"stems"_s ? pillar.left(1) : pillar.mid(1, 1);
                    terms = bazi_glossary::baziPillarGlossaryTerms(dayStem, pillar);
                } else {
                    text = branchGods.value(i);
                    terms = {{chart_glossary::kShishen, text, pillar.mid(1, 1) + u'·' + text + u"（地支十神）"_s, {}}};
                }
                MeaningTextOptions options;
                options.terms = terms;
                options.font = cellFont;
                if (red && i != 2) options.color = kRed;
                options.alignment = Qt::AlignLeft | Qt::AlignVCenter;
                cell = new MeaningText(text, options);
            }
            cell->setObjectName(key);
            // Ignoring the text's width lets the equal column stretches alone set the widths, so a
            // long god name cannot push the pillars out of line.
            cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            grid->addWidget(cell, row, i);
        }
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scope = new ChartMeaningScope(table, true);
    layout->addWidget(m_scope);
}

QWidget* BaziPillars::cell(const QString& kind, int column) const {
    // The search is recursive, which it needs to be as the cells sit below the scope and not
    // directly under this widget; an unknown kind or column gives null.
    return findChild<QWidget*>(u"bazi-"_s + kind + u'-' + QString::number(column));
}

}  // namespace qiwu::ui
