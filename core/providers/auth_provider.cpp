/*
 * Exposes the backend client's authentication store as a watchable state and runs the account
 * operations against it. A build waits for the client, subscribes to its store and returns the
 * store with a fresh build number; a change of account then invalidates the holder, which builds
 * and subscribes anew. The operations chain asynchronous client calls and turn a PbError into one
 * sentence for the user. Sign-in, registration and deletion first check that a backend address is
 * configured, while logout just clears the store.
 */
#include "providers/auth_provider.h"

#include "providers/sync_state_provider.h"
#include "utils/email_input.h"
#include "utils/json_util.h"

#include <QLoggingCategory>
#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace {

Q_LOGGING_CATEGORY(lcAuth, "qiwu.account", QtInfoMsg)

using json_util::toQt;
using json_util::toStd;

// An entry without a textual code gives "", which equals none of the codes compared below and so
// ends in the general sentence of its field.
QString codeOf(const OrderedJson& fieldError) {
    const OrderedJson& code = json_util::valueAt(fieldError, "code");
    return code.is_string() ? toQt(code.get<std::string>()) : QString();
}

}  // namespace

QString AuthState::recordText(const char* field) const {
    // record() is optional, so a missing store and a missing record are both ruled out before it
    // is dereferenced.
    if (!store || !store->record()) return {};
    const OrderedJson& v = json_util::valueAt(*store->record(), field);
    return v.is_string() ? toQt(v.get<std::string>()) : QString();
}

bool AuthState::isVerified() const {
    if (!store || !store->record()) return false;
    const OrderedJson& v = json_util::valueAt(*store->record(), "verified");
    // The type test comes first because get<bool>() throws on other types; a text "true" or a
    // number 1 counts as not verified.
    return v.is_boolean() && v.get<bool>();
}

QMetaObject::Connection listenForAccountChanges(PbAuthStore& store, std::function<void()> onChange) {
    // The key last reported, held by pointer because the lambda below is const and still has to
    // update it between signals. It starts from the present record, so an account already signed
    // in is not reported.
    auto last = std::make_shared<std::optional<QString>>(PbAuthStore::accountKey(store.record()));
    PbAuthStore* s = &store;
    // The store is also the context object: the connection ends with it, so the raw pointer `s` is
    // not used afterwards.
    return QObject::connect(s, &PbAuthStore::changed, s, [s, last, onChange = std::move(onChange)] {
        const std::optional<QString> key = PbAuthStore::accountKey(s->record());
        // Starting from account A, the signals A, none, B call onChange twice, at none and at B.
        if (key == *last) return;
        *last = key;
        onChange();
    });
}

QString loginFailureMessage(int status) {
    // The order of the tests matters: 0 would also pass `status < 500`, as would the exact codes.
    // What is left splits at 500, so 404 gives the general sentence and 503 the service one.
    if (status == 0) return u"网络连接失败，请检查网络后重试"_s;
    if (status == 400 || status == 401) return u"用户名、邮箱或密码不正确，请重新输入"_s;
    if (status == 403) return u"暂时无法登录，请联系管理员"_s;
    if (status == 429) return u"登录尝试过于频繁，请稍后重试"_s;
    if (status < 500) return u"登录失败，请稍后重试"_s;
    return u"服务暂时不可用，请稍后重试"_s;
}

QString noSyncServiceMessage() { return u"未配置同步服务，当前仅保存在本机"_s; }

bool hasSyncService(ProviderContainer& container) { return !container.read(pbEnvironmentProvider).endpoint.isEmpty(); }

namespace {

// Sign-in, registration and deletion answer at once without a backend; none
// of them reaches the network.
std::optional<QFuture<AuthResult>> withoutSyncService(const Ref& ref) {
    // nullopt tells the caller to go on; otherwise it returns the ready future as its own result,
    // before the client is asked for.
    if (!ref.read(pbEnvironmentProvider).endpoint.isEmpty()) return std::nullopt;
    return QtFuture::makeReadyFuture(AuthResult{false, noSyncServiceMessage()});
}

}  // namespace

QString signUpFailureMessage(const OrderedJson& answer) {
    const OrderedJson& data = json_util::valueAt(answer, "data");
    // A user name error goes before an e-mail error: when the answer has both, only the user
    // name's sentence is shown.
    if (data.is_object() && data.contains("username")) {
        const QString code = codeOf(data["username"]);
        return code == u"validation_invalid_username"_s || code == u"validation_not_unique"_s
                   ? u"用户名已被占用，如已注册请直接登录"_s
                   : u"用户名格式不正确，请检查后重试"_s;
    }
    // Without an e-mail error the answer's own message is passed on unchanged; the fixed sentence
    // serves when that is missing, empty or not text.
    if (!data.is_object() || !data.contains("email")) {
        const OrderedJson& message = json_util::valueAt(answer, "message");
        if (message.is_string() && !message.get<std::string>().empty()) return toQt(message.get<std::string>());
        return u"注册失败，请稍后重试"_s;
    }
    // The key is known to exist here, which operator[] on a const JSON object requires.
    const QString code = codeOf(data["email"]);
    if (code == u"validation_invalid_email"_s || code == u"validation_not_unique"_s)
        return u"邮箱已被占用，如已注册请直接登录"_s;
    if (code == u"validation_is_email"_s || code == u"validation_length_out_of_range"_s) return u"邮箱格式不正确"_s;
    if (code == u"validation_required"_s) return u"邮箱不能为空"_s;
    if (code == u"validation_email_domain_not_allowed"_s) return u"暂不支持该邮箱域名，请更换邮箱"_s;
    return u"邮箱校验失败，请检查邮箱地址"_s;
}

QFuture<AuthState> Auth::build(const Ref& ref) {
    // Ends the previous build's subscription at once, so it cannot invalidate the holder again
    // while this build waits for the client.
    QObject::disconnect(m_subscription);
    QPointer<Auth> self(this);
    return ref.watchFuture(pbClientProvider).then(this, [self, ref](const std::shared_ptr<PbClient>& client) {
        AuthState state{client->authStorePtr(), 0};
        if (!self) return state;
        // The store pointer is usually the same as before, so the number is what makes the new
        // state unequal: builds 1 and 2 of one store differ. Counting starts at 1; 0 is left only
        // when the holder is gone.
        state.build = ++self->m_builds;
        if (ref.mounted()) {
            // Another build may have subscribed while this one waited. Overwriting its handle
            // without disconnecting would leave that listener running.
            QObject::disconnect(self->m_subscription);
            self->m_subscription = listenForAccountChanges(client->authStore(), [self] {
                if (self) self->onAccountChanged();
            });
            // Disposal gets this build's own handle, since the member may by then hold a later
            // build's subscription.
            const QMetaObject::Connection connection = self->m_subscription;
            ref.onDispose([connection] { QObject::disconnect(connection); });
        }
        return state;
    });
}

void Auth::onAccountChanged() {
    qCDebug(lcAuth) << "auth changed";
    const Ref& r = ref();
    // Fetched before the invalidation, so the sync below does not go through the ref afterwards.
    ProviderContainer* container = r.container();
    r.invalidateSelf();
    if (!container) return;
    const AsyncValue<std::shared_ptr<PbClient>> client = container->read(pbClientProvider);
    // A sign-in or a switch of user leaves a valid store and starts a sync; a sign-out only
    // rebuilds.
    if (client.hasValue() && client.value() && client.value()->authStore().isValid())
        data_sync::syncData(*container);
}

// The calls below may end after the holder is gone (its container closed):
// what follows each one runs where it ends, on the UI thread, and reaches the
// holder through a guard.
QFuture<AuthResult> Auth::login(const QString& identity, const QString& password) {
    if (auto offline = withoutSyncService(ref())) return *offline;
    QPointer<Auth> self(this);
    return ref()
        .readFuture(pbClientProvider)
        .then(QtFuture::Launch::Sync,
              [identity, password](const std::shared_ptr<PbClient>& client) {
                  return client->authWithPassword(QString::fromLatin1(kUsersCollection), identity, password);
              })
        .unwrap()
        .then(QtFuture::Launch::Sync,
              [self](const OrderedJson&) {
                  // Signing in again as the same user leaves the account key unchanged, so the
                  // listener stays silent; this call rebuilds in that case too.
                  if (self) self->ref().invalidateSelf();
                  return AuthResult{true, std::nullopt};
              })
        .onFailed([](const PbError& e) {
            qCDebug(lcAuth).noquote() << u"login error: "_s + e.text();
            return AuthResult{false, loginFailureMessage(e.status())};
        });
}

QFuture<AuthResult> Auth::signUp(const QString& email, const QString& password, const QString& username) {
    if (auto offline = withoutSyncService(ref())) return *offline;
    // Normalized once, so that the new account and the verification request carry the same
    // address.
    const QString normalized = email_input::normalizeEmailInput(email);
    return ref()
        .readFuture(pbClientProvider)
        .then(QtFuture::Launch::Sync,
              [normalized, password, username](const std::shared_ptr<PbClient>& client) {
                  OrderedJson body = OrderedJson::object();
                  body["email"] = toStd(normalized);
                  body["password"] = toStd(password);
                  // The one password received fills both fields, so comparing two typed entries is
                  // up to the caller.
                  body["passwordConfirm"] = toStd(password);
                  body["username"] = toStd(username);
                  // The mail is requested only after the account was created. Unwrapping the
                  // nested futures brings an error of either call to the one handler below.
                  return client->create(QString::fromLatin1(kUsersCollection), body)
                      .then(QtFuture::Launch::Sync,
                            [client, normalized](const OrderedJson&) {
                                return client->requestVerification(QString::fromLatin1(kUsersCollection),
                                                                   normalized);
                            })
                      .unwrap();
              })
        .unwrap()
        .then(QtFuture::Launch::Sync, [](const OrderedJson&) { return AuthResult{true, std::nullopt}; })
        .onFailed([](const PbError& e) {
            qCDebug(lcAuth).noquote() << u"signUp error: "_s + e.text();
            return AuthResult{false, signUpFailureMessage(e.data())};
        });
}

QFuture<void> Auth::logout() {
    QPointer<Auth> self(this);
    return ref().readFuture(pbClientProvider).then(QtFuture::Launch::Sync, [self](const std::shared_ptr<PbClient>& client) {
        // The store is cleared even when the holder is gone; only the rebuild needs it.
        client->authStore().clear();
        if (self) self->ref().invalidateSelf();
    });
}

QFuture<AuthResult> Auth::deleteAccount() {
    if (auto offline = withoutSyncService(ref())) return *offline;
    QPointer<Auth> self(this);
    return ref()
        .readFuture(pbClientProvider)
        .then(QtFuture::Launch::Sync,
              [self](const std::shared_ptr<PbClient>& client) {
                  // Read before the request, because the store can change while it runs: if it
                  // began with token A and another user has since signed in with token B, the
                  // comparison fails and B's session stays.
                  const QString id = client->authStore().userId();
                  const QString token = client->authStore().token();
                  return client->remove(QString::fromLatin1(kUsersCollection), id)
                      .then(QtFuture::Launch::Sync, [self, client, token](const OrderedJson&) {
                          // Only the account that was deleted is signed out.
                          if (client->authStore().token() == token) client->authStore().clear();
                          if (self) self->ref().invalidateSelf();
                          return AuthResult{true, std::nullopt};
                      });
              })
        .unwrap()
        .onFailed([](const PbError& e) {
            qCDebug(lcAuth).noquote() << u"deleteAccount error: "_s + e.text();
            return AuthResult{false, e.status() == 0 ? u"网络连接失败，账号未删除，请检查网络后重试"_s
                                                      : u"账号删除失败，请稍后重试"_s};
        })
        .onFailed([] {
            // Takes what the PbError handler lets through, so other exceptions also end in an
            // AuthResult here, which login and signUp do not do.
            qCDebug(lcAuth) << "deleteAccount error";
            return AuthResult{false, u"账号删除失败，请稍后重试"_s};
        });
}

}  // namespace qiwu
