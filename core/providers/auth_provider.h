// The account as the rest of the program sees it (authProvider, notifier
// Auth): its value is the backend client's authentication store, rebuilt
// whenever the signed-in account changes, which also starts a full sync of
// all case types when a user is now signed in. Its operations sign in,
// register, sign out and delete the account.
//
// Thread: UI thread, through the state container.
#pragma once

#include "providers/pocketbase_provider.h"
#include "providers/provider_container.h"
#include "utils/json_types.h"

#include <QFuture>
#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qiwu {

// Outcome of sign-in, sign-up and account deletion: a message (one final
// sentence for the user) only when it failed.
struct AuthResult {
    bool success = false;
    std::optional<QString> message;

    friend bool operator==(const AuthResult&, const AuthResult&) = default;
};

// The account state: the client's authentication store. Every rebuild gives
// a new value, so whatever watches it follows each change of account; the
// store itself also changes on renewals, which do not rebuild.
struct AuthState {
    std::shared_ptr<PbAuthStore> store;
    quint64 build = 0;

    // A user is signed in exactly while the store is valid.
    bool isSignedIn() const { return store && store->isValid(); }
    QString userId() const { return store ? store->userId() : QString(); }
    // A field of the user record as text ("" when missing or not text).
    QString recordText(const char* field) const;
    // Whether the user record's "verified" is true.
    bool isVerified() const;
    bool hasRecord() const { return store && store->record().has_value(); }

    friend bool operator==(const AuthState& a, const AuthState& b) {
        return a.store == b.store && a.build == b.build;
    }
};

// Calls onChange once per change of the store that changes the account key
// (a first sign-in, a sign-in as another user, a sign-out), never for a
// renewal of the same account. Disconnect the result to stop.
QMetaObject::Connection listenForAccountChanges(PbAuthStore& store, std::function<void()> onChange);

// The sentences of a failed sign-in by the answer's status, and of a failed
// registration by the answer's field errors.
QString loginFailureMessage(int status);
// What every account action says in a build without a backend address: the
// truth, instead of the network sentence its failed call would give.
QString noSyncServiceMessage();
// Whether the build names a backend at all.
bool hasSyncService(ProviderContainer& container);
QString signUpFailureMessage(const OrderedJson& answer);

class Auth : public AsyncNotifier<AuthState> {
    Q_OBJECT
public:
    QFuture<AuthState> build(const Ref& ref) override;

    // Password sign-in with the login name exactly as typed (user name or
    // e-mail). Fails only for errors that are not the backend's.
    QFuture<AuthResult> login(const QString& identity, const QString& password);
    // Registers (the user is not signed in by it) and asks for the
    // verification mail.
    QFuture<AuthResult> signUp(const QString& email, const QString& password, const QString& username);
    // Clears the store; completes once cleared.
    QFuture<void> logout();
    // Deletes the account on the backend and signs out once the backend has
    // confirmed it. A failed deletion keeps the user signed in and says why.
    QFuture<AuthResult> deleteAccount();

private:
    void onAccountChanged();

    QMetaObject::Connection m_subscription;
    quint64 m_builds = 0;
};

inline const AsyncNotifierProvider<Auth> authProvider(HolderOptions{.name = "authProvider"});

}  // namespace qiwu
