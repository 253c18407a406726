# A session D-Bus of this run with a gnome-keyring serving the Secret Service,
# its login collection made and unlocked with a throwaway password, so tests
# store secrets (the backend sign-in, API keys) through QtKeychain as the
# program does on a desktop. Exports DBUS_SESSION_BUS_ADDRESS.
qiwu_keyring_dir="$QIWU_TEST_RUN_DIR/keyring"
mkdir -p "$qiwu_keyring_dir/data" "$qiwu_keyring_dir/runtime"
chmod 700 "$qiwu_keyring_dir/runtime"
qiwu_dbus_out="$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)"
DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$qiwu_dbus_out")"
qiwu_on_exit "kill $(sed -n 2p <<<"$qiwu_dbus_out") 2>/dev/null"
export DBUS_SESSION_BUS_ADDRESS
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$qiwu_keyring_dir/password"
XDG_DATA_HOME="$qiwu_keyring_dir/data" XDG_RUNTIME_DIR="$qiwu_keyring_dir/runtime" \
  gnome-keyring-daemon --foreground --unlock --components=secrets <"$qiwu_keyring_dir/password" \
  >"$qiwu_keyring_dir/daemon.log" 2>&1 &
qiwu_on_exit "qiwu_stop_child $!"
# Ready once our daemon owns the Secret Service name and its login collection
# is the default one. Nothing is sent to the service before it owns the name:
# a call would have the bus start a second, locked keyring daemon of its own.
qiwu_keyring_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
qiwu_keyring_default() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q 'collection/'
}
for _ in $(seq 1 400); do
  qiwu_keyring_owned && break
  sleep 0.05
done
for _ in $(seq 1 400); do
  qiwu_keyring_owned && qiwu_keyring_default && break
  sleep 0.05
done
