#include "pages/settings_page.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/app_bar.h"
#include "components/diagnostic_export_tile.h"
#include "components/list_tile.h"
#include "components/navigator.h"
#include "components/page_content_width.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "pages/linked_pages.h"
#include "providers/app_provider.h"
#include "model/object_db_error.h"
#include "service/diagnostics/diagnostic_log.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr double kSettingsContentWidth = 840;

}  // namespace

SettingsPage::SettingsPage(ProviderContainer& container, FileDialogService& dialogs, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(u"settingsPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The bar stands in the same column as the content, so its title lines
    // up with the section headings on wide windows too.
    layout->addWidget(new PageContentWidth(new AppBar(u"设置"_s), kSettingsContentWidth));

    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"settingsScroll"_s);
    // Tab stops at the controls inside; the area itself shows no focus, and
    // the keys that scroll it reach it from them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setObjectName(u"settingsBody"_s);
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, metrics::kSpaceLg);
    column->setSpacing(0);

    auto* heading = new QLabel(u"颜色模式"_s, body);
    heading->setFont(Theme::current().font(TextRole::titleMedium));
    heading->setObjectName(u"sectionHeading"_s);
    heading->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceSm, metrics::kSpaceSm, metrics::kSpaceSm);
    column->addWidget(heading);

    const QList<std::pair<QString, QString>> modes{
        {u"followSystemTile"_s, u"跟随系统"_s},
        {u"lightModeTile"_s, u"浅色模式"_s},
        {u"darkModeTile"_s, u"深色模式"_s},
    };
    QList<QWidget*> modeTiles;
    for (int mode = 0; mode < modes.size(); ++mode) {
        auto* t = new ListTile(modes.at(mode).second, {}, body);
        t->setObjectName(modes.at(mode).first);
        connect(t, &ListTile::clicked, this, [this, mode] { chooseColorMode(mode); });
        m_modeTiles.append(t);
        modeTiles.append(t);
    }
    column->addWidget(tileCard(u"colorModeCard"_s, modeTiles));
    column->addSpacing(metrics::kSpaceSm);

    auto* ai = new ListTile(u"AI助理"_s, {}, body);
    ai->setObjectName(u"aiSettingsTile"_s);
    ai->setTrailingIcon(MaterialIcon::chevronRight);
    connect(ai, &ListTile::clicked, this, &SettingsPage::openAiSettings);
    m_export = new DiagnosticExportTile(dialogs, body);
    column->addWidget(tileCard(u"moreSettingsCard"_s, {ai, m_export}));
    column->addStretch(1);

    scroll->setWidget(body);
    layout->addWidget(new PageContentWidth(scroll, kSettingsContentWidth), 1);

    showColorMode(m_container.watch(themeProvider, this, [this](const AsyncValue<int>& v) { showColorMode(v); }));
}

void SettingsPage::showColorMode(const AsyncValue<int>& mode) {
    // A reload after a write keeps the mode before it until the new one is
    // read, so the mark moves once instead of blinking out in between; the
    // first load and a failure mark no tile. A stored value that no version
    // writes is marked as what the window applies for it: follow the system.
    const int current =
        mode.hasValue() && !mode.hasError() ? static_cast<int>(colorModeFromSetting(mode.value())) : -1;
    for (int i = 0; i < m_modeTiles.size(); ++i)
        m_modeTiles.at(i)->setTrailingIcon(i == current ? std::optional(MaterialIcon::check) : std::nullopt);
}

void SettingsPage::chooseColorMode(int mode) {
    // Refreshing the member writes again, also when the mode is chosen anew.
    // A failed write leaves the stored mode and the display as they were; the
    // traced transaction records it, and the user reads why.
    m_container.invalidate(updateThemeProvider(mode));
    m_container.readFuture(updateThemeProvider(mode))
        .onFailed(this, [this](const DbError& e) {
            snack_bar::show(this, dbErrorSentence(e.kind()));
            return -1;
        })
        .onFailed(this, [this] {
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            snack_bar::show(this, u"颜色模式未能保存，请重试。"_s);
            return -1;
        });
}

void SettingsPage::openAiSettings() {
    if (Navigator* nav = Navigator::of(this))
        nav->push(linked_pages::aiSettingsPage(m_container), QString::fromLatin1(linked_pages::kAiSettingsRoute));
}

}  // namespace qiwu::ui
