# Sourced by test.sh: starts the loopback services the tests speak to and stops
# them when the script exits, whatever the outcome.

QIWU_EXIT_HOOKS=()
qiwu_on_exit() { QIWU_EXIT_HOOKS+=("$1"); }
qiwu_run_exit_hooks() {
  local i
  for ((i = ${#QIWU_EXIT_HOOKS[@]} - 1; i >= 0; i--)); do
    eval "${QIWU_EXIT_HOOKS[$i]}" || true
  done
}
trap qiwu_run_exit_hooks EXIT

# A free TCP port on 127.0.0.1, for services that cannot pick their own.
qiwu_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()' 2>/dev/null ||
    echo $((20000 + RANDOM % 20000))
}

qiwu_start_test_services() {
  # Scratch space of this run's services; removed on exit.
  QIWU_TEST_RUN_DIR="$(mktemp -d "${TMPDIR:-/tmp}/qiwu-test-run.XXXXXX")"
  export QIWU_TEST_RUN_DIR
  qiwu_on_exit 'rm -rf "$QIWU_TEST_RUN_DIR"'
  local s
  for s in scripts/test_services/*.sh; do
    [ -e "$s" ] || continue
    . "$s"
  done
}
