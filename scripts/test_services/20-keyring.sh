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
qiwu_on_exit "kill $! 2>/dev/null"
# Ready once the Secret Service answers on the bus.
for _ in $(seq 1 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
  sleep 0.05
done
