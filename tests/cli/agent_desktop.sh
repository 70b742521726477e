#!/bin/bash
# velumar-agent with the desktop's windows (a test page session) under a
# real X display: a session's first signature opens the consent window,
# which names the origin; Escape refuses the signature, "允许" (Return on
# the first button) allows it.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/desktop.sh"
desktop_session "$0" "$@"
test_env_init
. "$SOURCE/tests/support/agent.sh"
cd "$WORK"
fail() { echo "FAIL: $*" >&2; cat "$WORK/agent.log" >&2; exit 1; }
desktop_start
A=https://a.example
printf '%s\n' "$A" > origins
# Without a display the agent refuses to start, saying why.
if (unset DISPLAY; "$BUILD/tests/velumar-agent-fake" --port 0 --origins origins 2> nodisplay.txt); then
  fail "started without a display"
fi
grep -q "no display for the desktop's windows" nodisplay.txt || fail "no reason: $(cat nodisplay.txt)"
agent_start "$BUILD/tests/velumar-agent-fake"
trap 'agent_stop; desktop_stop; rm -rf "$WORK"' EXIT
TA=$(open_session "$A")
sign() { post "$A" /v1/call "{\"session\":\"$TA\",\"op\":\"sign\"}" | head -1 > "$1"; }

sign escape.json &
SIGNER=$!
id=$(desktop_window "签章确认") || fail "no consent window"
# The accessibility registry can take a while to come up on a busy machine.
for _ in 1 2 3 4 5; do
  desktop_a11y tree velumar-agent > tree.txt 2> /dev/null || true
  grep -q "https://a.example" tree.txt && break
  sleep 1
done
grep -q "https://a.example" tree.txt || fail "the consent window does not name the origin: $(cat tree.txt)"
xdotool windowfocus "$id"; sleep 0.3; xdotool key Escape
wait "$SIGNER"
jq -e '.signed == false' escape.json > /dev/null || fail "Escape signed: $(cat escape.json)"
desktop_gone "$id" || fail "the consent window stayed open"

sign allow.json &
SIGNER=$!
id=$(desktop_window "签章确认") || fail "no consent window the second time"
xdotool windowfocus "$id"; sleep 0.3; xdotool key Return
wait "$SIGNER"
jq -e '.signed == true' allow.json > /dev/null || fail "允许 refused: $(cat allow.json)"
echo "ok"
