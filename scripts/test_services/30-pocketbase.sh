# The test backend on 127.0.0.1: a real PocketBase (scripts/pocketbase.sh) on a
# free port over a fresh data folder of this run, with the repository's schema
# (backend/pb_migrations) and hooks (backend/pb_hooks beside it) and an admin
# made from the command line. Tests find
# it at QIWU_TEST_PB_URL; QIWU_TEST_PB_BIN and QIWU_TEST_PB_MIGRATIONS let a
# test start a server of its own (one it may stop mid-run).
. scripts/pocketbase.sh
QIWU_TEST_PB_BIN="$(qiwu_pocketbase_binary)"
QIWU_TEST_PB_MIGRATIONS="$PWD/backend/pb_migrations"
QIWU_TEST_PB_ADMIN_EMAIL="admin@qiwu.test"
QIWU_TEST_PB_ADMIN_PASSWORD="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
qiwu_pb_data="$QIWU_TEST_RUN_DIR/pocketbase"
qiwu_pocketbase_prepare "$QIWU_TEST_PB_BIN" "$qiwu_pb_data" "$QIWU_TEST_PB_MIGRATIONS" \
  "$QIWU_TEST_PB_ADMIN_EMAIL" "$QIWU_TEST_PB_ADMIN_PASSWORD"
qiwu_pb_port="$(qiwu_free_port)"
qiwu_pocketbase_start "$QIWU_TEST_PB_BIN" "$qiwu_pb_data" "$QIWU_TEST_PB_MIGRATIONS" "127.0.0.1:$qiwu_pb_port" \
  "$QIWU_TEST_RUN_DIR/pocketbase.log"
qiwu_on_exit "qiwu_stop_child $QIWU_PB_PID"
qiwu_pocketbase_wait 127.0.0.1 "$qiwu_pb_port" "$QIWU_PB_PID" "$QIWU_TEST_RUN_DIR/pocketbase.log" || exit 1
export QIWU_TEST_PB_BIN QIWU_TEST_PB_MIGRATIONS QIWU_TEST_PB_ADMIN_EMAIL QIWU_TEST_PB_ADMIN_PASSWORD
export QIWU_TEST_PB_URL="http://127.0.0.1:$qiwu_pb_port"
