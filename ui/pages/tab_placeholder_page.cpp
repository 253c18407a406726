/*
 * Lays out a title bar and, below it, an icon, a heading and a note naming the tab, with nothing
 * to load or click.
 */
#include "pages/tab_placeholder_page.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "components/app_bar.h"
#include "components/material_icon.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

class ConstructionIcon : public QWidget {
public:
    explicit ConstructionIcon(QWidget* parent) : QWidget(parent) { setFixedSize(64, 64); }

protected:
    // Reads the theme colour at each paint, whereas the label fonts below are fixed when the page
    // is built.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintMaterialIcon(p, QRectF(rect()), MaterialIcon::construction, Theme::current().colors().outline);
    }
};

}  // namespace

TabPlaceholderPage::TabPlaceholderPage(const QString& title, QWidget* parent) : QWidget(parent) {
    const Theme& theme = Theme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(title, this));

    // Shares the spare height 2:3 with the stretch at the end, so the notice sits above the
    // middle: 500 spare pixels give 200 above and 300 below.
    layout->addStretch(2);
    auto* icon = new ConstructionIcon(this);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(metrics::kSpaceLg);
    auto* heading = new QLabel(u"此页尚在建设中"_s, this);
    heading->setObjectName(u"placeholderTitle"_s);
    heading->setFont(theme.font(TextRole::titleMedium));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addSpacing(metrics::kSpaceSm);
    auto* note = new QLabel(u"「%1」的内容将在后续版本中提供。"_s.arg(title), this);
    // Keeps QLabel from guessing the format, so a title holding markup characters is shown
    // literally.
    note->setTextFormat(Qt::PlainText);
    note->setObjectName(u"placeholderNote"_s);
    note->setFont(theme.font(TextRole::bodyMedium));
    note->setAlignment(Qt::AlignCenter);
    // Lets a long title break over lines instead of forcing the page wider.
    note->setWordWrap(true);
    // The theme's palette carries on-surface-variant as the placeholder colour.
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    layout->addStretch(3);
}

}  // namespace qiwu::ui
