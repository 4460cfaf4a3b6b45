# Shared by scripts/run and scripts/test: starts the engine server on a free
# port in a fresh temporary data directory and runs the check programs
# against it. Sourced, not run; expects QLM_BUILD (lib/common.sh).
#
# A caller that starts the server sets `trap qlm_stop_server EXIT` so that
# the server goes away however the script ends.

QLM_SERVER_PID=""
QLM_SERVER_DIR=""
QLM_SERVER_PORT=""

qlm_start_server() {
  QLM_SERVER_DIR=$(mktemp -d "${TMPDIR:-/tmp}/osclsrv.XXXXXX")
  "$QLM_BUILD/bin/osclsrv" --datadir "$QLM_SERVER_DIR/data" --port 0 \
    >"$QLM_SERVER_DIR/stdout" 2>"$QLM_SERVER_DIR/stderr" &
  QLM_SERVER_PID=$!
  # Make the EXIT trap run on an interrupt too.
  trap "exit 1" INT TERM
  # The server prints the port it chose as its first line once it listens.
  local tries
  for tries in $(seq 1 300); do
    if [ "$(wc -l <"$QLM_SERVER_DIR/stdout")" -ge 1 ]; then
      read -r QLM_SERVER_PORT <"$QLM_SERVER_DIR/stdout"
      echo "osclsrv (pid $QLM_SERVER_PID) listens on 127.0.0.1:$QLM_SERVER_PORT"
      return 0
    fi
    if ! kill -0 "$QLM_SERVER_PID" 2>/dev/null; then
      echo "osclsrv did not start:" >&2
      cat "$QLM_SERVER_DIR/stderr" >&2
      QLM_SERVER_PID=""
      return 1
    fi
    sleep 0.1
  done
  echo "osclsrv printed no port within 30 seconds" >&2
  return 1
}

qlm_stop_server() {
  if [ -n "$QLM_SERVER_PID" ]; then
    kill -TERM "$QLM_SERVER_PID" 2>/dev/null || true
    # A server that does not stop within ten seconds is killed.
    local tries
    for tries in $(seq 1 100); do
      kill -0 "$QLM_SERVER_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$QLM_SERVER_PID" 2>/dev/null || true
    wait "$QLM_SERVER_PID" 2>/dev/null || true
    QLM_SERVER_PID=""
  fi
  if [ -n "$QLM_SERVER_DIR" ]; then
    rm -rf "$QLM_SERVER_DIR"
    QLM_SERVER_DIR=""
  fi
}

# Runs the given check programs one after another against the running
# server; fails when any case of any of them fails.
qlm_run_check_programs() {
  local program failed=()
  for program in "$@"; do
    echo "== $program -- --host=127.0.0.1:$QLM_SERVER_PORT"
    "$QLM_BUILD/bin/$program" --report_level=short -- "--host=127.0.0.1:$QLM_SERVER_PORT" ||
      failed+=("$program")
  done
  [ ${#failed[@]} -eq 0 ] && return 0
  echo "*** failed: ${failed[*]}" >&2
  return 1
}

# Runs the given check programs one after another with their databases in a
# fresh local directory each, served in-process (no server); fails when any
# case of any of them fails.
qlm_run_local_check_programs() {
  local program dir failed=()
  for program in "$@"; do
    dir=$(mktemp -d "${TMPDIR:-/tmp}/oscheck-local.XXXXXX")
    echo "== $program -- --local=$dir"
    "$QLM_BUILD/bin/$program" --report_level=short -- "--local=$dir" ||
      failed+=("$program (local)")
    rm -rf "$dir"
  done
  [ ${#failed[@]} -eq 0 ] && return 0
  echo "*** failed: ${failed[*]}" >&2
  return 1
}
