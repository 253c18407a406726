// Where keychain tests find a Secret Service: the session bus of the run
// (./test.sh starts one with a gnome-keyring and exports
// DBUS_SESSION_BUS_ADDRESS), else a session bus and keyring started for this
// test process alone, unlocked with a throwaway password and stopped when it
// ends.
//
// Thread: the test's main thread, before the first keychain call.
#pragma once

#include <QString>

namespace qiwu::test {

// True when a keyring answers; `whyNot` says why not otherwise.
bool ensureTestKeyring(QString* whyNot = nullptr);

}  // namespace qiwu::test

// Skips the test, saying why, when no keyring can be had.
#define QIWU_KEYRING_OR_SKIP()                                            \
    do {                                                                  \
        QString whyNot_;                                                  \
        if (!::qiwu::test::ensureTestKeyring(&whyNot_)) QSKIP(qPrintable(whyNot_)); \
    } while (false)
