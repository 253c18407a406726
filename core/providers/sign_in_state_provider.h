// The sign-in as the mine page's account tile shows it: whether a valid
// sign-in is stored and the signed-in account's user name, read from
// authProvider.
//
// Thread: UI thread, through the state container.
#pragma once

#include "providers/auth_provider.h"
#include "providers/provider_container.h"

#include <QString>

namespace qiwu {

struct SignInState {
    bool signedIn = false;  // a valid sign-in is stored
    QString username;       // the account record's "username" ("" when it has none)

    friend bool operator==(const SignInState&, const SignInState&) = default;
};

// Kept alive. Loading or failed counts as not signed in for the tile.
inline const FutureProvider<SignInState> signInStateProvider(
    [](const Ref& ref) {
        return ref.watchFuture(authProvider).then(QtFuture::Launch::Sync, [](const AuthState& auth) {
            return auth.isSignedIn() ? SignInState{true, auth.recordText("username")} : SignInState{};
        });
    },
    HolderOptions{.name = "signInStateProvider"});

}  // namespace qiwu
