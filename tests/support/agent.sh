# Sourced by the agent's shell tests (after test_env.sh and test_env_init).
#
# agent_start PROGRAM ARGS...   starts the agent on a free port with the
#   allow-list $WORK/origins, its log in $WORK/agent.log; sets AGENT_PID and
#   PORT. The agent is stopped at exit.
# post ORIGIN PATH BODY         a proper request (JSON, X-Velumar: 1); prints
#   the body, then a line with the status
# open_session ORIGIN           prints a new session's token
# refusals                      the number of refusal lines logged so far

agent_start() {
  local program=$1; shift
  rm -f "$WORK/port"
  "$program" --port 0 --port-file "$WORK/port" --origins "$WORK/origins" "$@" \
    2> "$WORK/agent.log" &
  AGENT_PID=$!
  trap 'agent_stop; rm -rf "$WORK"' EXIT
  local i
  for i in $(seq 100); do
    [ -s "$WORK/port" ] && break
    kill -0 "$AGENT_PID" 2> /dev/null || { cat "$WORK/agent.log" >&2; return 1; }
    sleep 0.05
  done
  PORT=$(cat "$WORK/port")
  [ -n "$PORT" ] || { echo "the agent wrote no port" >&2; return 1; }
}

agent_stop() {
  if [ -n "${AGENT_PID:-}" ] && kill -0 "$AGENT_PID" 2> /dev/null; then
    kill "$AGENT_PID"
    # A worker still inside a window may hold the agent's shutdown: give it
    # a moment, then end it, so a failing test never hangs.
    for _ in $(seq 50); do kill -0 "$AGENT_PID" 2> /dev/null || break; sleep 0.1; done
    kill -9 "$AGENT_PID" 2> /dev/null || true
    pkill -9 -P "$AGENT_PID" 2> /dev/null || true
    wait "$AGENT_PID" || true
  fi
  AGENT_PID=
}

post() {
  curl -s -w '\n%{http_code}\n' -H "Origin: $1" -H 'Content-Type: application/json' \
    -H 'X-Velumar: 1' --data-binary "$3" "http://127.0.0.1:$PORT$2"
}

open_session() {
  curl -s -H "Origin: $1" -H 'Content-Type: application/json' -H 'X-Velumar: 1' \
    --data-binary '{}' "http://127.0.0.1:$PORT/v1/session" | jq -er .token
}

refusals() { grep -c "refused" "$WORK/agent.log" || true; }
