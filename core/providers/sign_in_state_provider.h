// The sign-in as the mine page's account tile shows it: whether a valid
// sign-in is stored and the signed-in account's user name. The account
// (authProvider and its backend client) is not part of this build yet, so
// the holder answers "not signed in"; once the account exists, this builder
// is the one place to change: watch authProvider and map its store here.
//
// Thread: UI thread, through the state container.
#pragma once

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
    [](const Ref&) { return QtFuture::makeReadyFuture(SignInState{}); }, HolderOptions{.name = "signInStateProvider"});

}  // namespace qiwu
