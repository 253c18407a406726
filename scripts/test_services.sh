# Sourced by test.sh: starts the loopback services the tests speak to and stops
# them when the script ends, whatever the outcome: success, a failed step
# (set -e), Ctrl+C (INT), a kill (TERM) or a closed terminal (HUP).

QIWU_EXIT_HOOKS=()
qiwu_on_exit() { QIWU_EXIT_HOOKS+=("$1"); }
qiwu_run_exit_hooks() {
  local i
  for ((i = ${#QIWU_EXIT_HOOKS[@]} - 1; i >= 0; i--)); do
    eval "${QIWU_EXIT_HOOKS[$i]}" || true
  done
  QIWU_EXIT_HOOKS=()
}

# qiwu_stop_child PID: stops a service this shell started in the background
# and waits until it has gone. PID must be the service's own process (a
# simple command started with &), not a subshell that runs it.
qiwu_stop_child() {
  kill "$1" 2>/dev/null || return 0
  wait "$1" 2>/dev/null || true
}

# qiwu_run COMMAND...: runs COMMAND in a session of its own and waits for it,
# so that a signal to this script can stop COMMAND and everything it started
# (tests, compilers) through that session's process group. Bash runs a
# foreground command's trap only after the command ends; a waited-for
# background one lets the trap act at once. A script's background job leads
# no process group, so setsid makes its session in place: $! leads the group.
QIWU_RUNNING=""
qiwu_run() {
  local status=0
  setsid "$@" &
  QIWU_RUNNING=$!
  wait "$QIWU_RUNNING" || status=$?
  QIWU_RUNNING=""
  return "$status"
}

# qiwu_stop_group PGID: stops the process group qiwu_run started and waits
# up to 10 s for all of it to go (a test that gets TERM may print a stack
# trace first), then kills what is left.
qiwu_stop_group() {
  kill -TERM -- "-$1" 2>/dev/null || return 0
  wait "$1" 2>/dev/null || true
  local _
  for _ in $(seq 1 100); do
    kill -0 -- "-$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$1" 2>/dev/null || true
}

# qiwu_exit_on SIGNAL STATUS: stops what qiwu_run runs and the services, then
# ends this script by SIGNAL, so that its caller sees how it ended.
qiwu_exit_on() {
  trap '' INT TERM HUP
  trap - EXIT
  [ -z "$QIWU_RUNNING" ] || qiwu_stop_group "$QIWU_RUNNING"
  qiwu_run_exit_hooks
  trap - "$1"
  kill -s "$1" $$
  exit "$2"
}
trap qiwu_run_exit_hooks EXIT
trap 'qiwu_exit_on INT 130' INT
trap 'qiwu_exit_on TERM 143' TERM
trap 'qiwu_exit_on HUP 129' HUP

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
