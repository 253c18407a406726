// The sign-in, sign-up and account pages: validation on press only, the
// e-mail cleaned before it is checked, one sign-in per press, the rows of a
// verified user, sign-out that asks again before unsynced cases are
// cleared and leaves nothing that hides a case of the account afterwards,
// and how the three pages look in both themes.
#include "pages/sign_in_page.h"
#include "pages/sign_up_page.h"
#include "pages/user_settings_page.h"

#include "components/list_tile.h"
#include "components/outlined_text_field.h"
#include "components/password_text_form.h"
#include "components/theme.h"
#include "model/liuyao_collection.h"
#include "pages/page_test_support.h"
#include "providers/agent_case_store_provider.h"
#include "providers/auth_provider.h"
#include "providers/isar_provider.h"
#include "../service/sync_device.h"
#include "service/case_store_fixture.h"
#include "support/http_relay.h"
#include "utils/json_util.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;

namespace {

// Gives an address where connections are normally refused. Port 0 lets the system pick a free
// port, and the probe stops listening when it is destroyed on return, so a page that sends a
// request meets a network failure without a real backend.
QUrl closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    return QUrl(u"http://127.0.0.1:%1"_s.arg(port));
}

// Builds a token in the three-part JWT shape, with the payload in unpadded base64url as that
// format requires. The exp claim lies at the start of the year 2100, so the token does not count
// as expired during a test. The header and signature are single letters, so it serves only code
// that reads the payload without verifying it.
QString longToken() {
    const QByteArray payload = R"({"id":"u1","exp":4102444800})";
    return u"h."_s + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           u".s"_s;
}

// Signs a user in without any request by writing token and record straight into the auth store.
// The auth provider is awaited first, so the user arrives as a change to a provider that has
// already finished loading. The record id is the same u1 as in the token.
void signInOffline(SyncDevice& device, bool verified) {
    awaitResult(device.container->readFuture(authProvider));
    device.client()->authStore().save(longToken(), OrderedJson{{"id", "u1"},
                                                               {"collectionId", "_pb_users_auth_"},
                                                               {"username", "qingdeng"},
                                                               {"email", "qingdeng@example.com"},
                                                               {"verified", verified}});
}

// Finds a button by object name at any depth below root, or gives null. Pass the narrowest root
// that fits, such as the top route, when another dialog in the navigator could hold a button of
// the same name.
QPushButton* button(QWidget* root, const QString& name) { return root->findChild<QPushButton*>(name); }

}  // namespace

// The tests declare the SyncDevice before the PageWindow, so the window is destroyed first and the
// container the page was built with outlives it. Keep that order in new tests. The theme is shared
// by the whole run: initTestCase sets the light one and pagesInBothThemes puts it back.
class AccountPagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void signInValidatesOnPress_data();
    void signInValidatesOnPress();
    void signUpCleansTheEmailBeforeChecking();
    void withoutBackendEveryAccountActionSaysSo();
    void verifiedUserSeesNoVerificationRow();
    void signOutWithClearingAsksAgainForUnsyncedCases();
    void clearingWhileChangesWaitedHidCasesForGood();
    void clearingByAnotherAccountKeepsWhatWaitsForItsAccount();
    void pagesInBothThemes();
};

// The rows sit at the limits: a login of 2 characters fails and 3 pass, a password of 7 fails and
// 8 pass. loginError is the text under the login field alone, so the short password row expects
// none there and still expects nothing to be sent.
void AccountPagesTest::signInValidatesOnPress_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("loginError");
    QTest::addColumn<bool>("sent");
    QTest::newRow("2-character login") << u"ab"_s << u"12345678"_s << u"登录名不能少于3位"_s << false;
    QTest::newRow("7-character password") << u"abc"_s << u"1234567"_s << QString() << false;
    QTest::newRow("valid") << u"abc"_s << u"12345678"_s << QString() << true;
}

void AccountPagesTest::signInValidatesOnPress() {
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, loginError);
    QFETCH(bool, sent);
    // The valid row gets past the checks and then runs into the closed port, which is why it ends
    // in the network message below.
    SyncDevice device(closedPort());
    auto* page = new SignInPage(*device.container);
    PageWindow w(page);
    auto* loginField = page->findChild<OutlinedTextField*>(u"loginNameField"_s);
    auto* passwordField = page->findChild<PasswordFormField*>(u"passwordField"_s);
    loginField->setText(login);
    passwordField->lineEdit()->setText(password);
    QVERIFY(loginField->errorText().isEmpty());  // nothing checked while typing
    QTest::mouseClick(button(page, u"signInButton"_s), Qt::LeftButton);
    QCOMPARE(loginField->errorText(), loginError);
    // Compared without waiting, so the page has to raise its loading flag before the click
    // returns. The rows that fail validation must never raise it.
    QCOMPARE(page->isLoading(), sent);
    if (!sent) return;
    // A second press while the first is out sends nothing more.
    QTest::mouseClick(button(page, u"signInButton"_s), Qt::LeftButton);
    // The failed request has to lower the loading flag again, or the page would stay busy and the
    // user could not retry. The wait is long because the failure has to come back through the
    // network layer first.
    QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(w.snack(), u"网络连接失败，请检查网络后重试"_s, 30000);
}

void AccountPagesTest::signUpCleansTheEmailBeforeChecking() {
    SyncDevice device(closedPort());
    auto* page = new SignUpPage(*device.container);
    PageWindow w(page);
    auto* email = page->findChild<OutlinedTextField*>(u"emailField"_s);
    // The address is followed by a blank and a zero-width space. Unicode does not class U+200B as
    // white space, so trimming white space at the ends would remove neither of them.
    email->setText(u"user@example.com \u200B"_s);
    QTest::mouseClick(button(page, u"signUpButton"_s), Qt::LeftButton);
    // The cleaned text is written back into the field, so the user sees the address that was
    // checked.
    QCOMPARE(email->text(), u"user@example.com"_s);
    email->setText(QString());
    QTest::mouseClick(button(page, u"signUpButton"_s), Qt::LeftButton);
    // An empty field has a message of its own and is not reported as a malformed address.
    QCOMPARE(email->errorText(), u"邮箱不能为空"_s);
    email->setText(u"not-an-address"_s);
    QTest::mouseClick(button(page, u"signUpButton"_s), Qt::LeftButton);
    QCOMPARE(email->errorText(), u"邮箱格式不正确"_s);
}

// A build without a backend address: sign-in, registration, the reset mail
// and deletion say that no sync service is set up, not that the network failed.
void AccountPagesTest::withoutBackendEveryAccountActionSaysSo() {
    const QString expected = u"未配置同步服务，当前仅保存在本机"_s;
    QCOMPARE(noSyncServiceMessage(), expected);
    // An empty address stands for a build without a backend. The tests that need a failing network
    // use closedPort instead, which counts as a configured service.
    SyncDevice device{QUrl()};
    QVERIFY(!hasSyncService(*device.container));
    // Deletion is asked of the auth service directly; the other three actions go through their
    // pages.
    QCOMPARE(awaitResult(device.auth()->deleteAccount()), (AuthResult{false, expected}));

    auto* signIn = new SignInPage(*device.container);
    PageWindow w(signIn);
    signIn->findChild<OutlinedTextField*>(u"loginNameField"_s)->setText(u"qingdeng"_s);
    signIn->findChild<PasswordFormField*>(u"passwordField"_s)->lineEdit()->setText(u"12345678"_s);
    QTest::mouseClick(button(signIn, u"signInButton"_s), Qt::LeftButton);
    QTRY_COMPARE(w.snack(), expected);
    QVERIFY(!signIn->isLoading());

    QTest::mouseClick(button(signIn, u"forgotPasswordButton"_s), Qt::LeftButton);
    QTRY_VERIFY(w.navigator->findChild<QWidget*>(u"resetPasswordDialog"_s));
    w.navigator->findChild<OutlinedTextField*>(u"resetPasswordDialogField"_s)->setText(u"user@example.com"_s);
    // The confirm button is picked by its label among the buttons of the top route, so a button of
    // the page underneath cannot be taken for it.
    const auto actions = w.top()->widget()->findChildren<QPushButton*>();
    auto confirm = std::find_if(actions.begin(), actions.end(), [](QPushButton* b) { return b->text() == u"确认"_s; });
    QVERIFY(confirm != actions.end());
    // The sign-in above has already shown this same message. Without clearing it, the comparison
    // after the click would pass at once on the old snack bar and prove nothing about the reset
    // mail.
    w.snackBars->clearSnackBars();
    QTest::mouseClick(*confirm, Qt::LeftButton);
    QTRY_COMPARE(w.snack(), expected);

    QTest::mouseClick(button(signIn, u"goSignUpButton"_s), Qt::LeftButton);
    QTRY_VERIFY(w.navigator->findChild<SignUpPage*>());
    auto* signUp = w.navigator->findChild<SignUpPage*>();
    signUp->findChild<OutlinedTextField*>(u"usernameField"_s)->setText(u"qingdeng"_s);
    signUp->findChild<OutlinedTextField*>(u"emailField"_s)->setText(u"user@example.com"_s);
    signUp->findChild<PasswordFormField*>(u"passwordField"_s)->lineEdit()->setText(u"12345678"_s);
    // Cleared for the same reason as before the reset mail: the expected text is still the one
    // from the previous action.
    w.snackBars->clearSnackBars();
    QTest::mouseClick(button(signUp, u"signUpButton"_s), Qt::LeftButton);
    QTRY_COMPARE(w.snack(), expected);
}

void AccountPagesTest::verifiedUserSeesNoVerificationRow() {
    for (bool verified : {false, true}) {
        SyncDevice device(closedPort());
        signInOffline(device, verified);
        auto* page = new UserSettingsPage(*device.container);
        PageWindow w(page);
        // The user name is waited for first because the check of the verification row below does
        // not retry; it has to run once the user's data has reached the page.
        QTRY_COMPARE(page->findChild<ListTile*>(u"usernameTile"_s)->subtitleLabel()->text(), u"qingdeng"_s);
        QCOMPARE(page->findChild<ListTile*>(u"verifyTile"_s)->isVisible(), !verified);
    }
}

void AccountPagesTest::signOutWithClearingAsksAgainForUnsyncedCases() {
    SyncDevice device(closedPort());
    signInOffline(device, true);
    // The backend cannot be reached, so this case stays unsynced and makes the page ask its second
    // question.
    device.addLiuyao(u"未同步"_s);
    auto* home = new QWidget;
    // The plain home widget is the bottom route, named "/". Ending up on it again shows that
    // signing out has closed the settings page as well as the dialogs.
    PageWindow w(home);
    w.navigator->push(new UserSettingsPage(*device.container), u"/user-settings"_s);
    QTest::mouseClick(button(w.navigator, u"signOutButton"_s), Qt::LeftButton);
    QTRY_VERIFY(w.navigator->findChild<QCheckBox*>());
    w.navigator->findChild<QCheckBox*>()->click();
    QTest::mouseClick(button(w.navigator, u"signOutConfirm"_s), Qt::LeftButton);
    // Asked again; cancelling keeps the case and the sign-in.
    QTRY_VERIFY(w.navigator->findChild<QWidget*>(u"clearUnsyncedDialog"_s));
    QTRY_COMPARE(w.top()->name(), u"clearUnsyncedDialog"_s);
    // The first button in the dialog is the one that cancels, so this line depends on the order in
    // which the dialog creates its buttons.
    QTest::mouseClick(w.top()->widget()->findChildren<QPushButton*>().first(), Qt::LeftButton);
    QTRY_COMPARE(w.top()->name(), u"/user-settings"_s);
    QCOMPARE(liuyaos(*device.db).count(), 1);
    QVERIFY(device.client()->authStore().isValid());

    // Confirmed: signed out and the local cases are gone.
    QTest::mouseClick(button(w.navigator, u"signOutButton"_s), Qt::LeftButton);
    // Searched below the top route only, so a checkbox left over from the first round is not
    // picked up. The dialog is new and its box has to be ticked again.
    QTRY_VERIFY(w.top()->widget()->findChild<QCheckBox*>());
    w.top()->widget()->findChild<QCheckBox*>()->click();
    QTest::mouseClick(button(w.top()->widget(), u"signOutConfirm"_s), Qt::LeftButton);
    QTRY_COMPARE(w.top()->name(), u"clearUnsyncedDialog"_s);
    QTest::mouseClick(button(w.top()->widget(), u"clearUnsyncedDialogConfirm"_s), Qt::LeftButton);
    QTRY_COMPARE(w.top()->name(), u"/"_s);
    // Not retried: the local cases must already be gone when the home route is back on top. The
    // auth store on the next line may become invalid a little later, hence the waiting check
    // there.
    QCOMPARE(liuyaos(*device.db).count(), 0);
    QTRY_VERIFY(!device.client()->authStore().isValid());
}

// Signing out with the local cases cleared while changes still wait for the
// backend: a new case whose upload reached the backend but was never
// answered, and an older case edited after the backend fell silent. What
// the user agreed to lose is the change that never arrived; at the next
// sign-in every case of the account comes back.
void AccountPagesTest::clearingWhileChangesWaitedHidCasesForGood() {
    QString why;
    const std::unique_ptr<PocketBaseServer> server = PocketBaseServer::obtain(false, &why);
    if (!server) QSKIP(qPrintable(why));
    const PbTestUser user = server->createUser(u"clearer"_s);
    // The device reaches the backend through the relay, which lets the test hold back answers. The
    // test's own calls use the server directly and are not affected by it.
    HttpRelay relay(server->url());
    SyncDevice device(relay.url());
    QVERIFY(device.login(user).success);
    // Declared after the device and therefore destroyed before it, while the container handed to
    // keepOutboxPushed still exists.
    QObject keeper;
    keepOutboxPushed(*device.container, &keeper);
    auto store = [&] { return awaitResult(device.container->readFuture(agentCaseStoreProvider)); };
    // Waiting changes are kept as settings rows under this key prefix, so the number of rows is
    // the number of changes not yet settled with the backend.
    auto outbox = [&] {
        return settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count();
    };
    auto liuyao = [](const QString& question) {
        Liuyao l = sampleLiuyao();
        l.question = question;
        l.summary = u"原断语"_s;
        return l;
    };
    const OrderedJson older = store()->saveModel(liuyao(u"旧案一"_s), std::nullopt, std::nullopt, u"op-older"_s);
    store()->saveModel(liuyao(u"旧案二"_s), std::nullopt, std::nullopt, u"op-other"_s);
    // Both older cases must be settled before answers are held. Otherwise the held request could
    // be the upload of one of them instead of the new case.
    QVERIFY(waitUntil([&] { return outbox() == 0; }));

    // The new case reaches the backend; its answer is held back.
    relay.holdAnswers([](const RelayedRequest& r) { return r.is("POST", "/collections/liuyao/records"); });
    store()->saveModel(liuyao(u"新案"_s), std::nullopt, std::nullopt, u"op-new"_s);
    QVERIFY(waitUntil([&] { return relay.heldAnswers() == 1; }));
    // Asks the server past the relay: two older cases and the new one make 3. The create has taken
    // effect there although the device has had no answer, which is the state this test is about.
    QVERIFY(waitUntil([&] {
        return server->call("GET", u"/api/collections/liuyao/records"_s, nullptr, user.token)["totalItems"] == 3;
    }));
    // The older case is edited meanwhile; its push waits behind that one.
    OrderedJson patch = OrderedJson::object();
    patch["summary"] = "未送出的断语";
    // The edit names the version that the first save returned, and has an operation id of its own
    // like the other changes.
    store()->update(str(older["version"]), u"op-edit"_s, patch, older["ref"]);
    // Two changes wait: the create without an answer and the edit queued behind it.
    QCOMPARE(outbox(), 2);

    auto* home = new QWidget;
    PageWindow w(home);
    w.navigator->push(new UserSettingsPage(*device.container), u"/user-settings"_s);
    QTest::mouseClick(button(w.navigator, u"signOutButton"_s), Qt::LeftButton);
    QTRY_VERIFY(w.top()->widget()->findChild<QCheckBox*>());
    w.top()->widget()->findChild<QCheckBox*>()->click();
    QTest::mouseClick(button(w.top()->widget(), u"signOutConfirm"_s), Qt::LeftButton);
    QTRY_COMPARE(w.top()->name(), u"clearUnsyncedDialog"_s);
    QTest::mouseClick(button(w.top()->widget(), u"clearUnsyncedDialogConfirm"_s), Qt::LeftButton);
    QTRY_COMPARE(w.top()->name(), u"/"_s);
    QTRY_VERIFY(!device.client()->authStore().isValid());
    QCOMPARE(liuyaos(*device.db).count(), 0);
    // The held answer never arrives.
    relay.holdAnswers(nullptr);
    // Holding is switched off before the held connections are cut, so a repeated create would get
    // its answer this time.
    relay.cutAll();

    QVERIFY(device.login(user).success);
    device.sync(SyncDataType::liuyao);
    // The comparison covers order and number too, so a new case that came back twice, or stayed
    // hidden, would fail here.
    QTRY_COMPARE_WITH_TIMEOUT(device.liuyaoQuestions(), (QStringList{u"新案"_s, u"旧案一"_s, u"旧案二"_s}), 60000);
    // The edit that never reached the backend is what was lost.
    for (const Liuyao& r : liuyaos(*device.db).query().findAll()) {
        // An objectId shows that the local row is tied to its backend record. The summary is the
        // original one in all three rows, including the case whose edit was dropped.
        QVERIFY(r.objectId);
        QCOMPARE(r.summary, std::optional<QString>(u"原断语"_s));
    }
    QTRY_COMPARE_WITH_TIMEOUT(outbox(), 0, 60000);
    device.sync(SyncDataType::liuyao);
    // Another sync must not add rows for records that are already here, so the count stays at 3.
    QCOMPARE(liuyaos(*device.db).count(), 3);
}

// A's cases came down; signed out, one is edited and another deleted; B
// signs in (A's changes wait for A), saves a case that does not reach the
// backend and signs out clearing the local data. The question counts B's
// case alone, and A's changes reach A's records when A signs in again.
void AccountPagesTest::clearingByAnotherAccountKeepsWhatWaitsForItsAccount() {
    QString why;
    const std::unique_ptr<PocketBaseServer> server = PocketBaseServer::obtain(false, &why);
    if (!server) QSKIP(qPrintable(why));
    const PbTestUser a = server->createUser(u"clearkeepa"_s);
    const PbTestUser b = server->createUser(u"clearkeepb"_s);
    // Creates a record on the backend as user A, without the device, and returns its id. The
    // device learns of it only by syncing.
    auto post = [&](const char* question) {
        const OrderedJson body = {{"author", a.id.toStdString()}, {"question", question}, {"zhuaGua", "乾为天"},
                                  {"summary", "甲的断语"},
                                  {"yaoList", "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang"}};
        return str(server->call("POST", u"/api/collections/liuyao/records"_s, body, a.token)["id"]);
    };
    const QString editedId = post("甲改的案例");
    const QString deletedId = post("甲删的案例");
    // Looks the record up with a filter, so a deleted one shows as totalItems 0 in a normal list
    // answer.
    auto recordOfA = [&](const QString& id) {
        return server->call("GET", u"/api/collections/liuyao/records?filter=(id='%1')"_s.arg(id), nullptr, a.token);
    };
    SyncDevice device(server->url());
    QObject keeper;
    keepOutboxPushed(*device.container, &keeper);
    auto store = [&] { return awaitResult(device.container->readFuture(agentCaseStoreProvider)); };
    auto outbox = [&] {
        return settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count();
    };
    // Turns a backend id into the reference the store expects: database id, type and local row id.
    // The row must exist locally, since the result of findFirst is used unchecked; call it before
    // the case is deleted.
    auto refOf = [&](const QString& objectId) {
        const qint64 id = liuyaos(*device.db).where(LiuyaoQueryFilter::objectIdEqualTo(objectId)).findFirst()->id;
        return OrderedJson{{"databaseId", store()->databaseId().toStdString()}, {"type", "liuyao"}, {"id", id}};
    };
    QVERIFY(device.login(a).success);
    device.sync(SyncDataType::liuyao);
    QCOMPARE(device.liuyaoQuestions(), (QStringList{u"甲删的案例"_s, u"甲改的案例"_s}));

    awaitDone(device.auth()->logout());
    // After signing out without clearing, the rows stay on the device and the store works in the
    // "local" scope. The two changes below are thus made with nobody signed in, on cases that
    // belong to A.
    QCOMPARE(store()->accountScope(), u"local"_s);
    OrderedJson ref = refOf(editedId);
    // The current version is read from the store just before the update, and likewise before the
    // deletion below.
    store()->update(str(store()->get(ref)["version"]), u"op-signed-out-edit"_s, {{"summary", "未登录时的断语"}}, ref);
    ref = refOf(deletedId);
    store()->deleteCase(str(store()->get(ref)["version"]), u"op-signed-out-delete"_s, ref);

    QVERIFY(device.login(b).success);
    device.sync(SyncDataType::liuyao);
    // B must see none of A's cases, even though A's changes are still waiting on this device.
    QCOMPARE(device.liuyaoQuestions(), QStringList());
    device.addLiuyao(u"乙未同步的案例"_s);

    auto* home = new QWidget;
    PageWindow w(home);
    w.navigator->push(new UserSettingsPage(*device.container), u"/user-settings"_s);
    QTest::mouseClick(button(w.navigator, u"signOutButton"_s), Qt::LeftButton);
    QTRY_VERIFY(w.top()->widget()->findChild<QCheckBox*>());
    w.top()->widget()->findChild<QCheckBox*>()->click();
    QTest::mouseClick(button(w.top()->widget(), u"signOutConfirm"_s), Qt::LeftButton);
    QTRY_COMPARE(w.top()->name(), u"clearUnsyncedDialog"_s);
    QStringList texts;
    for (const QLabel* label : w.top()->widget()->findChildren<QLabel*>()) texts << label->text();
    // Only B's new case counts, so the text says 1. Adding A's waiting edit and deletion would
    // make it 3. On failure the label texts are printed.
    QVERIFY2(texts.contains(u"有 1 条案例尚未同步到云端，清除后将无法恢复。确定仍要清除吗？"_s),
             qPrintable(texts.join(u" | "_s)));
    QTest::mouseClick(button(w.top()->widget(), u"clearUnsyncedDialogConfirm"_s), Qt::LeftButton);
    QTRY_COMPARE(w.top()->name(), u"/"_s);
    QTRY_VERIFY(!device.client()->authStore().isValid());
    // The local cases are gone, but A's two waiting changes must outlive the clearing, or the
    // checks after the next sign-in fail.
    QCOMPARE(liuyaos(*device.db).count(), 0);

    QVERIFY(device.login(a).success);
    device.sync(SyncDataType::liuyao);
    // The outbox has to be empty before the second sync, so that the list compared below reflects
    // the edit and the deletion as the backend now holds them.
    QTRY_COMPARE_WITH_TIMEOUT(outbox(), 0, 30000);
    device.sync(SyncDataType::liuyao);
    QCOMPARE(device.liuyaoQuestions(), QStringList{u"甲改的案例"_s});
    QCOMPARE(liuyaos(*device.db).query().findFirst()->summary, std::optional<QString>(u"未登录时的断语"_s));
    const OrderedJson edited = recordOfA(editedId);
    QCOMPARE(edited["totalItems"], 1);
    QCOMPARE(str(edited["items"][0]["summary"]), u"未登录时的断语"_s);
    QCOMPARE(recordOfA(deletedId)["totalItems"], 0);
}

void AccountPagesTest::pagesInBothThemes() {
    for (bool dark : {false, true}) {
        Theme::apply(dark ? Theme::dark() : Theme::light());
        const QString theme = dark ? u"dark"_s : u"light"_s;
        SyncDevice device(closedPort());
        // An unverified user, so the settings page is pictured with its verification row.
        signInOffline(device, false);
        const QList<std::pair<QString, QWidget*>> pages = {
            {u"sign_in"_s, new SignInPage(*device.container)},
            {u"sign_up"_s, new SignUpPage(*device.container)},
            {u"user_settings"_s, new UserSettingsPage(*device.container)}};
        // Pages and device are made anew after the theme is set. A window of its own shows each
        // page, and the short wait gives it time to lay out and paint. The files are named after
        // page and theme, such as account_sign_in_dark.png.
        for (const auto& [name, page] : pages) {
            PageWindow w(page, {420, 820});
            QTest::qWait(50);
            QVERIFY(w.window.grab().save(screenshotFolder() + u"/account_%1_%2.png"_s.arg(name, theme)));
        }
    }
    Theme::apply(Theme::light());
}

QIWU_TEST_MAIN(AccountPagesTest)
#include "account_pages_test.moc"
