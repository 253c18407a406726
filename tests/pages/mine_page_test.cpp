// The mine page: its sections and texts, the account tile, the version text,
// the links, and backup and import driven through the page.
#include "pages/mine_page.h"

#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "support/test_registry.h"

#include "components/app_bar.h"
#include "components/list_tile.h"
#include "components/theme.h"
#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "pages/fullscreen_image_page.h"
#include "pages/page_test_support.h"
#include "pages/settings_page.h"
#include "providers/app_provider.h"
#include "providers/isar_provider.h"
#include "service/isar_database.h"
#include "support/test_env.h"
#include "utils/app_paths.h"
#include "utils/atomic_file.h"
#include "utils/preferences.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

using DbPtr = std::shared_ptr<ObjectDatabase>;

// Stands in for the browser: records what the page asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Kept in order of arrival and compared as a whole list, so a link opened twice fails a test
    // just as a wrong one does.
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to be a slot taking a QUrl, because QDesktopServices finds it by the name "open" through
    // the meta-object system.
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

// Searches all descendants by object name and gives null when no ListTile has that name.
ListTile* tileNamed(QWidget* page, const QString& name) { return page->findChild<ListTile*>(name); }

// Empty until an import has succeeded, so the tests read it to tell whether the page has switched
// databases.
std::optional<QString> dbname() { return Preferences::instance().getString(u"dbname"_s); }

// Runs the event loop until the provider's future finishes, so result() never has to block the GUI
// thread. Gives a null pointer when the wait times out; a future that failed counts as finished,
// and result() then rethrows its exception.
DbPtr currentDatabase(ProviderContainer& c) {
    QFuture<DbPtr> f = c.readFuture(isarClientProvider);
    if (!QTest::qWaitFor([&] { return f.isFinished(); })) return {};
    return f.result();
}

}  // namespace

class MinePageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void sectionsInOrder();
    void tileTexts_data();
    void tileTexts();
    void accountTileFollowsSignIn_data();
    void accountTileFollowsSignIn();
    void versionIsVAloneUntilKnown();
    void settingsAndWechatPages();
    void linksOpenInTheBrowser_data();
    void linksOpenInTheBrowser();
    void backupThenImportRoundTripsTheCases();
    void cancelledDialogsChangeNothing();
    void failedBackupIsTold_data();
    void failedBackupIsTold();
    void refusedImportSaysWhyAndChangesNothing_data();
    void refusedImportSaysWhyAndChangesNothing();
    void lookInLightAndDark();

private:
    // Declared before the container, so that even without cleanup() the folder would outlive the
    // providers that work in it.
    std::unique_ptr<test::TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
    // The page uses this very object: tests set the paths after building the page, and read from
    // calls what it asked for.
    test::FakeDialogs m_dialogs;
};

// Qt Test runs this before each test function and each data row, so no row sees the files,
// provider state or dialog answers of the one before.
void MinePageTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_container = std::make_unique<ProviderContainer>();
    // Clears the recorded calls and both paths; a dialog with no path set acts as cancelled, which
    // cancelledDialogsChangeNothing relies on.
    m_dialogs = test::FakeDialogs();
}

// Undoes init() from the top down: first the providers, which can hold a database, then the open
// databases, and the folder with their files last.
void MinePageTest::cleanup() {
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void MinePageTest::sectionsInOrder() {
    test::PageWindow w(new MinePage(*m_container, m_dialogs));
    QWidget* page = w.top()->widget();
    QCOMPARE(page->findChild<AppBar*>()->title(), u"我的"_s);
    QVERIFY(page->findChild<QWidget*>(u"mineSettingsButton"_s));

    // Headings, tiles and the dedication, top to bottom.
    auto labelWith = [page](const QString& text) -> QWidget* {
        // Takes the first label whose text matches exactly. A missing one gives null, which the
        // loop below reports as a failure.
        for (QLabel* l : page->findChildren<QLabel*>())
            if (l->text() == text) return l;
        return nullptr;
    };
    const QList<QWidget*> order{
        labelWith(u"数据同步"_s),       tileNamed(page, u"accountTile"_s),
        labelWith(u"数据管理"_s),       tileNamed(page, u"backupTile"_s),
        tileNamed(page, u"importTile"_s), labelWith(u"关于我们"_s),
        tileNamed(page, u"wechatTile"_s), tileNamed(page, u"websiteTile"_s),
        tileNamed(page, u"privacyTile"_s), tileNamed(page, u"updateTile"_s),
        page->findChild<QLabel*>(u"dedication"_s),
    };
    // Starts below zero so that an item at y = 0 still counts as lower than the one before it.
    int lastY = -1;
    for (QWidget* w : order) {
        QVERIFY(w && w->isVisible());
        // y() alone is relative to each widget's own parent; mapping to the page puts labels and
        // tiles on one scale.
        const int y = w->mapTo(page, QPoint(0, 0)).y();
        QVERIFY2(y > lastY, qPrintable(w->objectName()));
        lastY = y;
    }
    // The page title lines up with the section headings.
    const auto textLeft = [page](const QLabel* label) {
        // Measures from the contents rectangle, not the widget's edge, so labels with different
        // margins still compare by where their text may begin.
        return label->mapTo(page, label->contentsRect().topLeft()).x();
    };
    for (const QLabel* heading : page->findChildren<QLabel*>(u"sectionHeading"_s))
        QCOMPARE(textLeft(heading), textLeft(page->findChild<QLabel*>(u"appBarTitle"_s)));
    auto* dedication = page->findChild<QLabel*>(u"dedication"_s);
    // Splitting also catches stray line breaks: one at the end would give a fourth, empty entry.
    QCOMPARE(dedication->text().split(u'\n'),
             (QStringList{u"谨以此软件向师父顾临川老师致敬！"_s, u"向学习和传承松岩易学的同门、易友们致敬！"_s,
                          u"向在易学道路上心无旁骛、继往开来的钻研者们致敬！"_s}));
    // The alignment is a set of flags, so only the horizontal one is tested and the vertical one
    // is left free.
    QVERIFY(dedication->alignment() & Qt::AlignHCenter);
}

void MinePageTest::tileTexts_data() {
    QTest::addColumn<QString>("tile");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("backup") << u"backupTile"_s << u"数据备份"_s << u"备份文件可在其它设备导入"_s;
    QTest::newRow("import") << u"importTile"_s << u"数据库文件导入"_s << u"导入备份的文件"_s;
    QTest::newRow("wechat") << u"wechatTile"_s << u"微信公众号"_s << u"关注「青灯书屋」，获取更多有用信息"_s;
    // No subtitle is expected here, and tileTexts() then also requires the subtitle label to be
    // hidden.
    QTest::newRow("website") << u"websiteTile"_s << u"官方网站"_s << QString();
    QTest::newRow("privacy") << u"privacyTile"_s << u"隐私政策"_s << QString();
    // Built from the compiled-in version, so the row follows a version change. The figure in
    // brackets is the second PackageInfo value, as 27 is in "v1.4.0(27)" below.
    QTest::newRow("update") << u"updateTile"_s << u"检查更新"_s << u"v"_s + QStringLiteral(QIWU_VERSION) + u"(1)"_s;
}

void MinePageTest::tileTexts() {
    QFETCH(QString, tile);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    test::PageWindow w(new MinePage(*m_container, m_dialogs));
    ListTile* t = tileNamed(w.top()->widget(), tile);
    QCOMPARE(t->title(), title);
    // Waits because the update tile's version comes from a future and is only "v" at first.
    QTRY_COMPARE(t->subtitle(), subtitle);
    QCOMPARE(t->subtitleLabel()->isVisible(), !subtitle.isEmpty());
    QCOMPARE(t->trailingIcon(), std::optional(MaterialIcon::chevronRight));
}

void MinePageTest::accountTileFollowsSignIn_data() {
    QTest::addColumn<int>("state");  // 0 signed out, 1 loading, 2 failed, 3 signed in
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("route");
    QTest::newRow("signed out") << 0 << u"登录"_s << QString() << u"/sign-in"_s;
    // Loading and failure look the same as signed out, and the tile still leads to the sign-in
    // page in both.
    QTest::newRow("still loading") << 1 << u"登录"_s << QString() << u"/sign-in"_s;
    QTest::newRow("failed to load") << 2 << u"登录"_s << QString() << u"/sign-in"_s;
    QTest::newRow("signed in") << 3 << u"alice"_s << u"案例云端同步已开启"_s << u"/user-settings"_s;
}

void MinePageTest::accountTileFollowsSignIn() {
    QFETCH(int, state);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QString, route);
    // Started but given no result, so its future stays running for the loading row. Declared
    // before the container because the override captures it by reference.
    QPromise<SignInState> pending;
    pending.start();
    ProviderContainer c({signInStateProvider.overrideWith([&](const Ref&) -> QFuture<SignInState> {
        switch (state) {
        case 1: return pending.future();
        // The exception is carried inside the future, so the page meets it as a failed load and
        // not as a throw from the provider.
        case 2: return QtFuture::makeExceptionalFuture<SignInState>(std::make_exception_ptr(std::runtime_error("x")));
        case 3: return QtFuture::makeReadyFuture(SignInState{true, u"alice"_s});
        default: return QtFuture::makeReadyFuture(SignInState{});
        }
    })});
    test::PageWindow w(new MinePage(c, m_dialogs));
    auto* page = static_cast<MinePage*>(w.top()->widget());
    // The signed-in title can only appear once the future has delivered, hence the wait; the
    // checks after it rely on that same update.
    QTRY_COMPARE(page->accountTile()->title(), title);
    QCOMPARE(page->accountTile()->subtitle(), subtitle);
    QCOMPARE(page->accountTile()->leadingIcon(),
             std::optional(state == 3 ? MaterialIcon::sync : MaterialIcon::cloudSync));
    if (state == 3) QCOMPARE(page->accountTile()->leadingIconColor(), std::optional(QColor(0x4C, 0xAF, 0x50)));

    QTest::mouseClick(page->accountTile(), Qt::LeftButton);
    // Compared without waiting, so the click itself has to push the route.
    QCOMPARE(w.top()->name(), route);
    pending.finish();
}

void MinePageTest::versionIsVAloneUntilKnown() {
    QPromise<PackageInfo> info;
    info.start();
    ProviderContainer c({packageInfoProvider.overrideWith([&](const Ref&) { return info.future(); })});
    test::PageWindow w(new MinePage(c, m_dialogs));
    auto* page = static_cast<MinePage*>(w.top()->widget());
    // Gives the page a chance to react to the unfinished future, so that "v" is shown to last and
    // not just to be the first text.
    QCoreApplication::processEvents();
    QCOMPARE(page->updateTile()->subtitle(), u"v"_s);
    info.addResult(PackageInfo{u"1.4.0"_s, u"27"_s});
    info.finish();
    // Version 1.4.0 and build 27 join to "v1.4.0(27)".
    QTRY_COMPARE(page->updateTile()->subtitle(), u"v1.4.0(27)"_s);
}

void MinePageTest::settingsAndWechatPages() {
    test::PageWindow w(new MinePage(*m_container, m_dialogs));
    QWidget* page = w.top()->widget();

    QTest::mouseClick(page->findChild<QWidget*>(u"mineSettingsButton"_s), Qt::LeftButton);
    QVERIFY(qobject_cast<SettingsPage*>(w.top()->widget()));
    w.navigator->pop();
    // The mine page must be the only route again before its next tile is clicked; the popped route
    // may take a moment to go.
    QTRY_COMPARE(w.navigator->routes().size(), 1);

    QTest::mouseClick(tileNamed(page, u"wechatTile"_s), Qt::LeftButton);
    auto* image = qobject_cast<FullscreenImagePage*>(w.top()->widget());
    QVERIFY(image && image->imageLoaded());
    // Saving the QR code goes through the same dialog service.
    m_dialogs.savePath = m_env->root() + u"/wechat.jpg"_s;
    QTest::mouseClick(image->saveButton(), Qt::LeftButton);
    // Exactly one call also shows that opening the image page asked for no dialog by itself.
    QCOMPARE(m_dialogs.calls.size(), 1);
    QCOMPARE(m_dialogs.calls.first().title, u"保存二维码"_s);
    QCOMPARE(m_dialogs.calls.first().suggestedName, u"wechat.jpg"_s);
    QVERIFY(QFile::exists(m_dialogs.savePath));
}

void MinePageTest::linksOpenInTheBrowser_data() {
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("download");
    QTest::addColumn<QString>("tile");
    QTest::addColumn<QString>("expected");  // empty: nothing opens and the snack says so
    const QString site = u"https://qiwu.example.com/"_s;
    const QString dl = u"https://dl.example.com/qiwu"_s;
    QTest::newRow("web site") << site << dl << u"websiteTile"_s << site;
    // The policy has no setting of its own: its address is the site's with "privacy-policy.html"
    // added, so without a site it cannot open either.
    QTest::newRow("privacy policy") << site << dl << u"privacyTile"_s
                                    << u"https://qiwu.example.com/privacy-policy.html"_s;
    QTest::newRow("update") << site << dl << u"updateTile"_s << dl;
    QTest::newRow("web site not set") << QString() << dl << u"websiteTile"_s << QString();
    QTest::newRow("privacy policy without site") << QString() << dl << u"privacyTile"_s << QString();
    QTest::newRow("download not set") << site << QString() << u"updateTile"_s << QString();
    // An address that is set but is not a web one is treated like a missing one, with the same
    // message.
    QTest::newRow("not a web address") << u"file:///etc/passwd"_s << dl << u"websiteTile"_s << QString();
}

void MinePageTest::linksOpenInTheBrowser() {
    QFETCH(QString, website);
    QFETCH(QString, download);
    QFETCH(QString, tile);
    QFETCH(QString, expected);
    UrlCatcher browser;
    // "file" is caught too, so that if the page did open such an address it would be recorded here
    // instead of reaching the desktop.
    for (const char* scheme : {"https", "http", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser, "open");
    test::PageWindow w(new MinePage(*m_container, m_dialogs, AppLinks{website, download}));
    QTest::mouseClick(tileNamed(w.top()->widget(), tile), Qt::LeftButton);
    if (expected.isEmpty()) {
        QVERIFY(browser.opened.isEmpty());
        QCOMPARE(w.snack(), u"暂未设置网址"_s);
    } else {
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(expected)});
        QCOMPARE(w.snack(), QString());
    }
    // The handlers point at a local object, so they are removed before it goes out of scope.
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void MinePageTest::backupThenImportRoundTripsTheCases() {
    // Comes from the container the page is given, so the page backs up the same database that is
    // filled here.
    const DbPtr db = currentDatabase(*m_container);
    QVERIFY(db);
    db->writeTxn([&] {
        Bazi b = Bazi::create(QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::LocalTime));
        b.name = u"张三"_s;
        bazis(*db).put(b);
        Liuyao l;
        l.createdAt = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::LocalTime);
        l.question = u"问工作"_s;
        liuyaos(*db).put(l);
        settings(*db).put(Setting{.key = u"theme"_s, .intValue = 2});
    });
    test::PageWindow w(new MinePage(*m_container, m_dialogs));
    QWidget* page = w.top()->widget();

    // The backup does not create missing folders; the "folder missing" row below shows it failing.
    QVERIFY(QDir().mkpath(m_env->root() + u"/backups"_s));
    m_dialogs.savePath = m_env->root() + u"/backups/default.isar"_s;
    QTest::mouseClick(tileNamed(page, u"backupTile"_s), Qt::LeftButton);
    QTRY_COMPARE(m_dialogs.calls.size(), 1);
    QCOMPARE(m_dialogs.calls.first().kind, u"save"_s);
    QCOMPARE(m_dialogs.calls.first().title, u"备份数据"_s);
    QCOMPARE(m_dialogs.calls.first().suggestedName, u"default.isar"_s);
    QTRY_VERIFY(QFile::exists(m_dialogs.savePath));
    QCOMPARE(w.snack(), QString());  // a backup says nothing when it worked

    // The backed-up state comes back, not what was written since.
    db->writeTxn([&] {
        Liuyao later;
        later.createdAt = QDateTime::currentDateTime();
        later.question = u"后来的"_s;
        // The live database now holds two of these records and the backup one, so the count of 1
        // after the import proves which was loaded.
        liuyaos(*db).put(later);
    });
    m_dialogs.openPath = m_dialogs.savePath;
    QTest::mouseClick(tileNamed(page, u"importTile"_s), Qt::LeftButton);
    QCOMPARE(m_dialogs.calls.last().kind, u"open"_s);
    QTRY_COMPARE(w.snack(), u"导入成功"_s);
    QVERIFY(dbname().has_value());
    // Read afresh, because the import makes the provider deliver another database object while db
    // still refers to the old one.
    const DbPtr imported = currentDatabase(*m_container);
    QCOMPARE(imported->name(), *dbname());
    // db is still held, so its address cannot have been reused and differing pointers really mean
    // different objects.
    QVERIFY(imported.get() != db.get());
    QCOMPARE(bazis(*imported).count(), 1);
    QCOMPARE(bazis(*imported).query().findFirst()->name, std::optional<QString>(u"张三"_s));
    QCOMPARE(liuyaos(*imported).count(), 1);
    QCOMPARE(liuyaos(*imported).query().findFirst()->question, u"问工作"_s);
    // The theme provider has to reload from the imported settings. Until it has a value, -1 stands
    // for it and the comparison is tried again.
    QTRY_COMPARE(m_container->read(themeProvider).valueOr(-1), 2);
}

void MinePageTest::cancelledDialogsChangeNothing() {
    test::PageWindow w(new MinePage(*m_container, m_dialogs));
    QWidget* page = w.top()->widget();
    QTest::mouseClick(tileNamed(page, u"importTile"_s), Qt::LeftButton);
    QTest::mouseClick(tileNamed(page, u"backupTile"_s), Qt::LeftButton);
    QTRY_COMPARE(m_dialogs.calls.size(), 2);
    // Lets any late message or file work show up before the checks that nothing happened.
    QCoreApplication::processEvents();
    QCOMPARE(w.snack(), QString());
    QCOMPARE(dbname(), std::nullopt);
    QCOMPARE(QDir(m_env->root()).entryList(QDir::Files), QStringList());
    // Only what opening the database itself made.
    for (const QString& name : QDir(AppPaths::documentsDir()).entryList(QDir::Files))
        QVERIFY2(name.startsWith(u"default.isar"_s), qPrintable(name));
}

void MinePageTest::failedBackupIsTold_data() {
    QTest::addColumn<QString>("target");  // under the temporary root
    QTest::addColumn<QString>("message");
    QTest::newRow("folder missing") << u"/no-such-folder/default.isar"_s << u"数据备份失败，请重试。"_s;
    QTest::newRow("over the open database")
        << u"/documents/default.isar"_s << u"所选文件是正在使用的数据库，不能覆盖，请另选位置。"_s;
}

void MinePageTest::failedBackupIsTold() {
    QFETCH(QString, target);
    QFETCH(QString, message);
    // Opening the database first creates its file, which the second row then chooses as the backup
    // target.
    const DbPtr db = currentDatabase(*m_container);
    db->writeTxn([&] { settings(*db).put(Setting{.key = u"theme"_s, .intValue = 1}); });
    // Read after the write above, so it holds the committed state. An empty array means the target
    // did not exist, and that selects which check is made below.
    const QByteArray fileBefore = QFile::exists(m_env->root() + target) ? [&] {
        QFile f(m_env->root() + target);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }() : QByteArray();

    test::PageWindow w(new MinePage(*m_container, m_dialogs));
    m_dialogs.savePath = m_env->root() + target;
    QTest::mouseClick(tileNamed(w.top()->widget(), u"backupTile"_s), Qt::LeftButton);
    QTRY_COMPARE(w.snack(), message);
    if (fileBefore.isEmpty()) {
        // A failed backup must not leave a partial file behind.
        QVERIFY(!QFile::exists(m_dialogs.savePath));
    } else {
        QFile f(m_dialogs.savePath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), fileBefore);
        // Beyond unchanged bytes, the open database must still answer queries.
        QCOMPARE(settings(*db).getByKey(u"theme"_s)->intValue, std::optional<qint64>(1));
    }

    // The page is ready for another try.
    w.snackBars->clearSnackBars();
    // The same file name as the open database but in another folder, so it is accepted: the path
    // decides, not the name.
    m_dialogs.savePath = m_env->root() + u"/default.isar"_s;
    QTest::mouseClick(tileNamed(w.top()->widget(), u"backupTile"_s), Qt::LeftButton);
    QTRY_VERIFY(QFile::exists(m_dialogs.savePath));
    // Success is silent, so this holds only because the earlier failure message was cleared first.
    QCOMPARE(w.snack(), QString());
}

void MinePageTest::refusedImportSaysWhyAndChangesNothing_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // The extension check is case-sensitive. The content starts like a database file, so it is the
    // name that gets this refused.
    QTest::newRow("x.ISAR") << u"x.ISAR"_s << QByteArray("SQLite format 3") << u"请选择.isar格式的文件"_s;
    QTest::newRow("no extension") << u"backup"_s << QByteArray("SQLite format 3") << u"请选择.isar格式的文件"_s;
    // Passes the name check and is refused for its content, hence the other message.
    QTest::newRow("not a database") << u"notes.isar"_s << QByteArray("不是数据库")
                                    << u"所选文件不是有效的案例数据库，未导入。"_s;
}

void MinePageTest::refusedImportSaysWhyAndChangesNothing() {
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    // Opened before the listing is taken, so the database's own files are already in it and do not
    // look like leftovers of the import.
    const DbPtr before = currentDatabase(*m_container);
    const QStringList listing = QDir(AppPaths::documentsDir()).entryList(QDir::Files);
    m_dialogs.openPath = m_env->root() + u'/' + fileName;
    writeFileAtomically(m_dialogs.openPath, content);

    test::PageWindow w(new MinePage(*m_container, m_dialogs));
    w.snackBars->showSnackBar(u"较早的消息"_s);
    QTest::mouseClick(tileNamed(w.top()->widget(), u"importTile"_s), Qt::LeftButton);
    // The earlier message makes way for the outcome.
    QTRY_COMPARE(w.snack(), message);
    QCOMPARE(dbname(), std::nullopt);
    // A refused file must leave no copy in the documents folder.
    QCOMPARE(QDir(AppPaths::documentsDir()).entryList(QDir::Files), listing);
    // The same object as before, so the refusal did not even reopen the database.
    QCOMPARE(currentDatabase(*m_container).get(), before.get());
}

void MinePageTest::lookInLightAndDark() {
    for (bool dark : {false, true}) {
        Theme::apply(dark ? Theme::dark() : Theme::light());
        test::PageWindow w(new MinePage(*m_container, m_dialogs), QSize(840, 980));
        // Waits for the full version text, so the picture does not catch the tile showing "v"
        // alone.
        QTRY_COMPARE(static_cast<MinePage*>(w.top()->widget())->updateTile()->subtitle(),
                     u"v"_s + QStringLiteral(QIWU_VERSION) + u"(1)"_s);
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QCoreApplication::processEvents();  // the scroll area settles its bars
        // A second round, because settling the scroll bars can change the layout and call for
        // another paint.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QCoreApplication::processEvents();
        const QString path = test::screenshotFolder() + (dark ? u"/mine-page-dark.png"_s : u"/mine-page-light.png"_s);
        QVERIFY(w.window.grab().save(path));
        qInfo().noquote() << "screenshot" << path;
    }
    // initTestCase() sets the theme only once for the whole run, so the light one is put back
    // here.
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(MinePageTest)
#include "mine_page_test.moc"
