/*
 * Builds the scrolling tab of tiles for account, data and links, and runs what each tap starts.
 * Two watched providers feed the account and version tiles through showSignIn and showVersion; the
 * first also sets m_signedIn, which openAccount reads to choose its page. Backup and import run as
 * future chains bound to the page, each with a flag that turns away a second start and is cleared
 * in the last step. Taps that open a page need a Navigator around this widget and do nothing
 * without one.
 */
#include "pages/mine_page.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QLabel>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/app_bar.h"
#include "components/circular_progress_indicator.h"
#include "components/file_dialog_service.h"
#include "components/icon_button.h"
#include "components/list_tile.h"
#include "components/navigator.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "pages/fullscreen_image_page.h"
#include "pages/linked_pages.h"
#include "pages/settings_page.h"
#include "providers/app_provider.h"
#include "providers/isar_provider.h"
#include "service/database_backup.h"
#include "service/diagnostics/diagnostic_log.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

Q_LOGGING_CATEGORY(lcMinePage, "qiwu.ui.mine")

constexpr auto kWechatAsset = "assets/images/wechat.jpg";
constexpr std::chrono::seconds kImportSnackDuration{2};
// Material's green, the colour of a running sync.
const QColor kSyncGreen(0x4C, 0xAF, 0x50);

// The label's own margins place the text, since the column that holds it has none.
QLabel* sectionHeading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::current().font(TextRole::titleMedium));
    // The text starts where the app bar's title starts, so headings and title line up.
    label->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceSm, metrics::kSpaceSm, metrics::kSpaceSm);
    label->setObjectName(u"sectionHeading"_s);
    return label;
}

// For tiles with a fixed leading side; the account tile is built by hand because showSignIn sets
// its icon, title and subtitle.
ListTile* tile(const QString& objectName, const QString& title, const QString& subtitle, QWidget* parent) {
    auto* t = new ListTile(title, subtitle, parent);
    t->setObjectName(objectName);
    t->setTrailingIcon(MaterialIcon::chevronRight);
    return t;
}

}  // namespace

// The order matters at the end: showSignIn and showVersion write to m_account and m_update at
// once, so both tiles must exist before the providers are watched.
MinePage::MinePage(ProviderContainer& container, FileDialogService& dialogs, AppLinks links, QWidget* parent)
    : QWidget(parent), m_container(container), m_dialogs(dialogs), m_links(std::move(links)) {
    setObjectName(u"minePage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new AppBar(u"我的"_s, this);
    auto* settings = new IconButton(MaterialIcon::settings, u"设置"_s, bar);
    settings->setObjectName(u"mineSettingsButton"_s);
    connect(settings, &IconButton::clicked, this, &MinePage::openSettings);
    bar->addAction(settings);
    layout->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"mineScroll"_s);
    // Tab stops at the controls inside; the area itself shows no focus, and
    // the keys that scroll it reach it from them.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The body follows the viewport's width, which is why the horizontal scroll bar can stay off
    // and the long dedication wraps instead.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setObjectName(u"mineBody"_s);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(sectionHeading(u"数据同步"_s, body));
    m_account = new ListTile(u"登录"_s, {}, body);
    m_account->setObjectName(u"accountTile"_s);
    m_account->setTrailingIcon(MaterialIcon::chevronRight);
    connect(m_account, &ListTile::clicked, this, &MinePage::openAccount);
    column->addWidget(tileCard(u"accountCard"_s, {m_account}));
    column->addSpacing(metrics::kSpaceSm);

    column->addWidget(sectionHeading(u"数据管理"_s, body));
    auto* backup = tile(u"backupTile"_s, u"数据备份"_s, u"备份文件可在其它设备导入"_s, body);
    connect(backup, &ListTile::clicked, this, &MinePage::backUp);
    m_import = tile(u"importTile"_s, u"数据库文件导入"_s, u"导入备份的文件"_s, body);
    connect(m_import, &ListTile::clicked, this, &MinePage::importDatabase);
    column->addWidget(tileCard(u"dataCard"_s, {backup, m_import}));
    column->addSpacing(metrics::kSpaceSm);

    column->addWidget(sectionHeading(u"关于我们"_s, body));
    auto* wechat = tile(u"wechatTile"_s, u"微信公众号"_s, u"关注「青灯书屋」，获取更多有用信息"_s, body);
    connect(wechat, &ListTile::clicked, this, &MinePage::openWechat);
    auto* website = tile(u"websiteTile"_s, u"官方网站"_s, {}, body);
    // The address is read from m_links on the tap, and openLink deals with an empty one, so the
    // tile is there whether or not an address is set.
    connect(website, &ListTile::clicked, this, [this] { openLink(m_links.websiteUrl()); });
    auto* privacy = tile(u"privacyTile"_s, u"隐私政策"_s, {}, body);
    connect(privacy, &ListTile::clicked, this, [this] { openLink(m_links.privacyPolicyUrl()); });
    m_update = tile(u"updateTile"_s, u"检查更新"_s, u"v"_s, body);
    connect(m_update, &ListTile::clicked, this, [this] { openLink(m_links.downloadUrl()); });
    column->addWidget(tileCard(u"aboutCard"_s, {wechat, website, privacy, m_update}));
    column->addSpacing(metrics::kSpaceSm);

    auto* dedication = new QLabel(u"谨以此软件向师父顾临川老师致敬！\n"
                                  u"向学习和传承松岩易学的同门、易友们致敬！\n"
                                  u"向在易学道路上心无旁骛、继往开来的钻研者们致敬！"_s,
                                  body);
    dedication->setObjectName(u"dedication"_s);
    dedication->setAlignment(Qt::AlignCenter);
    dedication->setWordWrap(true);
    dedication->setFont(Theme::current().font(TextRole::bodyMedium));
    column->addWidget(dedication);
    column->addSpacing(metrics::kSpaceSm);
    // The stretch takes the spare height of a tall window, so the sections stay together at the
    // top instead of spreading apart.
    column->addStretch(1);

    scroll->setWidget(body);
    // This has to follow setWidget(), because QScrollArea turns the widget's automatic background
    // fill on there; set earlier, it would be undone.
    body->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    // The page follows both holders for its whole life: the tile changes as
    // the account signs in or out, the subtitle once the version is known.
    showSignIn(m_container.watch(signInStateProvider, this,
                                 [this](const AsyncValue<SignInState>& v) { showSignIn(v); }));
    showVersion(m_container.watch(appVersionProvider, this, [this](const AsyncValue<QString>& v) { showVersion(v); }));
}

// Sets the tile and m_signedIn together, so what the tile offers and what a tap opens agree. A
// reload counts as signed out even if the state still carries an older value, until the next state
// arrives.
void MinePage::showSignIn(const AsyncValue<SignInState>& state) {
    // Loading and failure alike offer the sign-in.
    m_signedIn = !state.isLoading() && !state.hasError() && state.hasValue() && state.value().signedIn;
    if (m_signedIn) {
        m_account->setLeadingIcon(MaterialIcon::sync, kSyncGreen);
        m_account->setTitle(state.value().username);
        m_account->setSubtitle(u"案例云端同步已开启"_s);
    } else {
        // The same tile is reused after a sign-out, so icon, title and subtitle are all written
        // again; leaving one out would keep the former account's text or the sync icon.
        m_account->setLeadingIcon(MaterialIcon::cloudSync);
        m_account->setTitle(u"登录"_s);
        m_account->setSubtitle({});
    }
}

void MinePage::showVersion(const AsyncValue<QString>& version) {
    // A version of "1.4.0" shows as "v1.4.0"; while it is loading or could not be read, the bare
    // "v" stays.
    m_update->setSubtitle(u"v"_s + (version.hasValue() ? version.value() : QString()));
}

void MinePage::openAccount() {
    Navigator* nav = Navigator::of(this);
    if (!nav) return;
    // The choice is made at the tap from the last state shown, without asking the provider again.
    if (m_signedIn)
        nav->push(linked_pages::userSettingsPage(m_container), QString::fromLatin1(linked_pages::kUserSettingsRoute));
    else
        nav->push(linked_pages::signInPage(m_container), QString::fromLatin1(linked_pages::kSignInRoute));
}

void MinePage::openSettings() {
    if (Navigator* nav = Navigator::of(this)) nav->push(new SettingsPage(m_container, m_dialogs), u"/settings"_s);
}

void MinePage::openWechat() {
    Navigator* nav = Navigator::of(this);
    if (!nav) return;
    // The dialog callback captures this pointer and not the page, so saving the image depends only
    // on the service, which must outlive the opened page.
    FileDialogService* dialogs = &m_dialogs;
    auto* page = new FullscreenImagePage(QString::fromLatin1(kWechatAsset),
                                         [dialogs](QWidget* parent, const QString& title, const QString& name) {
                                             return dialogs->saveFileName(parent, title, name);
                                         });
    nav->push(page, u"/wechat"_s);
}

void MinePage::openLink(const QUrl& url) {
    // An empty address would give the desktop nothing to open, so the tap is answered with a
    // notice instead.
    if (url.isEmpty()) {
        snack_bar::show(this, u"暂未设置网址"_s);
        return;
    }
    QDesktopServices::openUrl(url);
}

void MinePage::backUp() {
    // The flag stays set while the database is being opened and while the save dialog is up, so a
    // second tap in that time starts no second backup.
    if (m_backingUp) return;
    m_backingUp = true;
    // One consistent image of the open database: a copy of its file would
    // miss commits still in the write-ahead log.
    m_container.readFuture(isarClientProvider)
        .then(this,
              [this](const std::shared_ptr<ObjectDatabase>& db) {
                  // The image is taken before the user is asked for a path, as the suggested name
                  // comes with it. Cases changed after this point are not in the file.
                  const database_backup::Backup backup = database_backup::takeBackup(*db);
                  const QString path = m_dialogs.saveFileName(this, u"备份数据"_s, backup.suggestedFileName);
                  // A cancelled dialog is not a failure: the step ends without a notice, and the
                  // last step still clears the flag.
                  if (path.isEmpty()) return;
                  const database_backup::SaveOutcome saved = database_backup::saveBackup(backup, path);
                  // The user chose where the backup goes; a silent failure
                  // would leave them believing they have one.
                  if (saved != database_backup::SaveOutcome::saved)
                      snack_bar::show(this, database_backup::saveMessage(saved));
              })
        .onFailed(this,
                  [this] {
                      // The handler takes no argument, so it receives any exception type from
                      // opening the database or from the step above. The console line has only
                      // fixed text; the exception itself goes to the diagnostic log.
                      qCWarning(lcMinePage) << "reading the database for a backup failed";
                      DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
                      snack_bar::show(this, database_backup::saveMessage(database_backup::SaveOutcome::failed));
                  })
        .then(this, [this] { m_backingUp = false; });
}

void MinePage::importDatabase() {
    if (m_importing) return;
    // Titled after the action: the dialog's own "打开" would not say what is opened.
    const QString chosen = m_dialogs.openFileName(this, u"数据库文件导入"_s);
    // Leaving before m_importing is set means a cancelled dialog has no flag or spinner to undo.
    if (chosen.isEmpty()) return;
    // The copy and its checks run on a worker and may take a while for a
    // large file; the tile turns while they run and takes no second import.
    m_importing = true;
    m_import->setTrailingWidget(new CircularProgressIndicator(20, 2.5));
    // The page is the context of each step, so the steps run on its thread and are dropped if it
    // is destroyed while the worker is still busy.
    importCaseDatabase(m_container, chosen, QDateTime::currentMSecsSinceEpoch())
        .then(this,
              [this](const database_backup::ImportResult& result) {
                  // The notice still showing is removed first, so this import's outcome takes its
                  // place. The text comes with the result; only an exception goes to the handler
                  // below.
                  snack_bar::removeCurrent(this);
                  snack_bar::show(this, result.message, kImportSnackDuration);
              })
        .onFailed(this,
                  [this] {
                      qCWarning(lcMinePage) << "importing a database file failed";
                      DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
                      snack_bar::removeCurrent(this);
                      snack_bar::show(this, database_backup::importMessage(database_backup::ImportOutcome::failed),
                                      kImportSnackDuration);
                  })
        .then(this, [this] {
            // Reached after a result and after a handled exception alike, so the tile accepts the
            // next import and the spinner goes away in both cases.
            m_importing = false;
            m_import->setTrailingWidget(nullptr);
        });
}

}  // namespace qiwu::ui
