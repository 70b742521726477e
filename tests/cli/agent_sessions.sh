#!/bin/bash
# velumar-agent's sessions and workers (with a test page session): each
# origin's sessions run in a worker process of their own, a killed worker
# ends only its origin's sessions, the last session's close ends the worker;
# the idle limit, the per-session memory cap, the event stream, the consent
# window with its kept "总是允许", and a refused open request.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SOURCE=$2
. "$SOURCE/tests/support/test_env.sh"
test_env_init
. "$SOURCE/tests/support/agent.sh"
cd "$WORK"
fail() { echo "FAIL: $*" >&2; cat "$WORK/agent.log" >&2; exit 1; }

A=https://a.example
B=https://b.example
printf '%s\n%s\n' "$A" "$B" > origins
agent_start "$BUILD/tests/velumar-agent-fake" --scripted-user --idle-seconds 2 --session-memory-mb 1 \
  --max-sessions-per-origin 6

call() { post "$1" /v1/call "{\"session\":\"$2\",\"op\":\"${3:-echo}\"${4:-}}"; }
status() { tail -1 <<< "$1"; }
body() { head -1 <<< "$1"; }
worker_of() { post "$1" /v1/test/worker "{\"session\":\"$2\"}" | head -1 | jq -er .pid; }

# Two origins, two workers; both sessions of A in A's worker.
A1=$(open_session "$A")
A2=$(open_session "$A")
B1=$(open_session "$B")
WA=$(worker_of "$A" "$A1")
WB=$(worker_of "$B" "$B1")
[ "$WA" != "$WB" ] && [ "$WA" != "$AGENT_PID" ] && [ "$WB" != "$AGENT_PID" ] || fail "workers $WA $WB"
[ "$(worker_of "$A" "$A2")" = "$WA" ] || fail "A's second session in another worker"
[ "$(body "$(call "$A" "$A1")" | jq -r .pid)" = "$WA" ] || fail "A's call ran elsewhere"
[ "$(body "$(call "$B" "$B1")" | jq -r .pid)" = "$WB" ] || fail "B's call ran elsewhere"
body "$(call "$A" "$A1")" | jq -e '.tempDir == true and .origin == "https://a.example"' > /dev/null \
  || fail "the session's folder and origin"

# Killing A's worker ends A's sessions only; A's next session gets a new worker.
kill -9 "$WA"
for i in $(seq 50); do grep -q "worker $WA .*killed by signal 9" agent.log && break; sleep 0.05; done
grep -q "worker $WA for $A killed by signal 9; 2 session(s) of that origin ended" agent.log \
  || fail "the crash is not logged"
[ "$(status "$(call "$A" "$A1")")" = 403 ] || fail "A's session outlived its worker"
[ "$(status "$(call "$A" "$A2")")" = 403 ] || fail "A's second session outlived its worker"
[ "$(status "$(call "$B" "$B1")")" = 200 ] || fail "B's session ended with A's worker"
A3=$(open_session "$A")
WA3=$(worker_of "$A" "$A3")
[ "$WA3" != "$WA" ] && kill -0 "$WA3" || fail "no new worker for A"

# The last session's close ends its origin's worker.
post "$A" /v1/close "{\"session\":\"$A3\"}" > /dev/null
for i in $(seq 50); do kill -0 "$WA3" 2> /dev/null || break; sleep 0.05; done
kill -0 "$WA3" 2> /dev/null && fail "the worker outlived its origin's last session"

# The idle limit (2 s): B1 is kept busy, B2 is left alone.
B2=$(open_session "$B")
for i in $(seq 8); do
  [ "$(status "$(call "$B" "$B1")")" = 200 ] || fail "a session in use expired"
  sleep 0.4
done
[ "$(status "$(call "$B" "$B2")")" = 403 ] || fail "an idle session kept"
grep -q "closed: idle for 2 s" agent.log || fail "the idle close is not logged"

# The memory cap (1 MiB): the call that passes it is answered, then the
# session ends; others go on.
B3=$(open_session "$B")
[ "$(body "$(call "$B" "$B3" grow ',"bytes":600000')" | jq -r .bytes)" = 600000 ] || fail "grow"
[ "$(status "$(call "$B" "$B3" grow ',"bytes":600000')")" = 200 ] || fail "the call over the cap"
for i in $(seq 50); do grep -q "ended by its worker: the session is over its memory cap" agent.log && break; sleep 0.05; done
[ "$(status "$(call "$B" "$B3")")" = 403 ] || fail "a session over its cap kept"
[ "$(status "$(call "$B" "$B1")")" = 200 ] || fail "the cap ended another session"

# Events raised outside any request reach the session's event stream.
curl -s -N -m 3 -H "Origin: $B" "http://127.0.0.1:$PORT/v1/events?session=$B1" > events.txt &
STREAM=$!
sleep 0.3
call "$B" "$B1" event ',"text":"tick","ms":100' > /dev/null
for i in $(seq 40); do grep -q '^data: {"event":"tick"}$' events.txt && break; sleep 0.05; done
grep -q '^data: {"event":"tick"}$' events.txt || fail "no event: $(cat events.txt)"
kill "$STREAM" 2> /dev/null || true
wait "$STREAM" 2> /dev/null || true

# Consent: refused with "拒绝" and with no answer (the window cancelled);
# "允许" holds for the session; "总是允许" is kept for the origin.
answers() { post "$1" /v1/test/user "{\"session\":\"$2\",\"answers\":$3}" > /dev/null; }
shown_count() { post "$1" /v1/test/shown "{\"session\":\"$2\"}" | head -1 | jq -r '.shown | length'; }
signed() { body "$(call "$1" "$2" sign)" | jq -r .signed; }
answers "$B" "$B1" '[{"button":"拒绝"}]'
[ "$(signed "$B" "$B1")" = false ] || fail "拒绝 signed"
[ "$(signed "$B" "$B1")" = false ] || fail "a cancelled consent window signed"
post "$B" /v1/test/shown "{\"session\":\"$B1\"}" | head -1 \
  | jq -e '.shown[0].kind == "dialog" and .shown[0].buttons == ["允许","总是允许","拒绝"]
           and (.shown[0].texts[0] | contains("https://b.example"))' > /dev/null \
  || fail "the consent window: $(post "$B" /v1/test/shown "{\"session\":\"$B1\"}")"
answers "$B" "$B1" '[{"button":"允许"}]'
[ "$(signed "$B" "$B1")" = true ] || fail "允许 refused"
[ "$(signed "$B" "$B1")" = true ] && [ "$(shown_count "$B" "$B1")" = 3 ] || fail "asked again in the session"
B4=$(open_session "$B")
[ "$(signed "$B" "$B4")" = false ] || fail "允许 was kept beyond its session"
answers "$B" "$B4" '[{"button":"总是允许"}]'
[ "$(signed "$B" "$B4")" = true ] || fail "总是允许 refused"
grep -qx "https://b.example=1" "$XDG_CONFIG_HOME/velumar/agent.ini" || fail "总是允许 not kept"
B5=$(open_session "$B")
[ "$(signed "$B" "$B5")" = true ] && [ "$(shown_count "$B" "$B5")" = 0 ] || fail "总是允许 asked again"
A4=$(open_session "$A")
[ "$(signed "$A" "$A4")" = false ] || fail "B's 总是允许 signed for A"

# A refused open request leaves no session and no worker behind.
reply=$(post "$A" /v1/session '{"fail":true}')
[ "$(status "$reply")" = 400 ] && body "$reply" | jq -e '.error | contains("asked to fail")' > /dev/null \
  || fail "refused open: $reply"

# One origin holds at most 6 sessions (A has one); others still open theirs.
for i in 1 2 3 4 5; do open_session "$A" > /dev/null || fail "A's session $i"; done
[ "$(status "$(post "$A" /v1/session '{}')")" = 503 ] || fail "A's seventh session"
grep -q "the origin holds its most sessions" agent.log || fail "the origin's limit is not logged"
open_session "$B" > /dev/null || fail "B refused for A's sessions"
echo "ok"
