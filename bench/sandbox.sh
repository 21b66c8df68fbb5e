# Shared by the benchmark scripts: start morloctl-sandbox with extra objects,
# wait for its environment, and log in once so the token cache is warm.
# Usage: start_sandbox <args to morloctl-sandbox>; sets M (the morloctl command) and SANDBOX_PID.
# With --plaintext the sandbox serves without TLS and M carries --insecure.

start_sandbox() {
  local env=$tmp/sandbox.env
  rm -f "$env"
  build/tools/sandbox/morloctl-sandbox --env-file "$env" "$@" >/dev/null &
  SANDBOX_PID=$!
  for _ in $(seq 600); do [ -s "$env" ] && break; sleep 0.1; done
  [ -s "$env" ] || { echo "the sandbox did not start" >&2; exit 1; }
  # shellcheck disable=SC1090
  . "$env"
  export HOME=$tmp/home
  mkdir -p "$HOME"
  M="$PWD/build/src/morloctl --server $MORLOCTL_SANDBOX_SERVER --username $MORLOCTL_SANDBOX_USERNAME --password $MORLOCTL_SANDBOX_PASSWORD"
  case " $* " in *" --plaintext "*) M="$M --insecure" ;; esac
  $M get ns >/dev/null
}

stop_sandbox() {
  kill "$SANDBOX_PID" 2>/dev/null || true
  wait "$SANDBOX_PID" 2>/dev/null || true
}

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
