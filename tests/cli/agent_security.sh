#!/bin/bash
# velumar-agent's checks, against a running agent (with a test page session):
# every request without the exact Host, a listed Origin, application/json
# and X-Velumar, or with a token of another origin or of a closed session,
# is refused with 403 and a log line and reaches no session; velumar.js, a
# preflight and a session from a listed origin are not refused; 10,000
# bogus requests, 200 at a time, leave a real session answering.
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
B=https://b.example:8443
printf '# the deployment origins\n%s\n%s\nhttp://127.0.0.1:9\n*\nnull\n' "$A" "$B" > origins
"$BUILD/tests/velumar-agent-fake" --help | grep -q -- "--port-file" || fail "--help"
agent_start "$BUILD/tests/velumar-agent-fake" --scripted-user
grep -q 'origins: line 5: "null" and "\*" are not origins' agent.log || fail "the bad list line is not named"

TA=$(open_session "$A")
TB=$(open_session "$B")
URL=http://127.0.0.1:$PORT

# calls ORIGIN TOKEN: how many requests the session has run (one more with this one).
calls() { post "$1" /v1/call "{\"session\":\"$2\",\"op\":\"echo\"}" | head -1 | jq -er .calls; }
[ "$(calls "$A" "$TA")" = 1 ] || fail "the first call"

# Each row: a description, then curl arguments. Every one must be 403, log
# one refusal line and run nothing in session A.
J='Content-Type: application/json'
X='X-Velumar: 1'
CALL="{\"session\":\"$TA\",\"op\":\"echo\"}"
cases=(
  "no Origin|-H|$J|-H|$X|--data-binary|$CALL|$URL/v1/call"
  "wrong Host|-H|Host: 127.0.0.1:1|-H|Origin: $A|-H|$J|-H|$X|--data-binary|$CALL|$URL/v1/call"
  "rebinding Host|--resolve|rebind.example:$PORT:127.0.0.1|-H|Origin: $A|-H|$J|-H|$X|--data-binary|$CALL|http://rebind.example:$PORT/v1/call"
  "text/plain|-H|Origin: $A|-H|Content-Type: text/plain|-H|$X|--data-binary|$CALL|$URL/v1/call"
  "form post|-H|Origin: $A|-H|$X|--data|session=$TA|$URL/v1/call"
  "no custom header|-H|Origin: $A|-H|$J|--data-binary|$CALL|$URL/v1/call"
  "custom header not 1|-H|Origin: $A|-H|$J|-H|X-Velumar: 2|--data-binary|$CALL|$URL/v1/call"
  "origin not listed|-H|Origin: https://evil.example|-H|$J|-H|$X|--data-binary|$CALL|$URL/v1/call"
  "null origin|-H|Origin: null|-H|$J|-H|$X|--data-binary|$CALL|$URL/v1/call"
  "listed origin over http|-H|Origin: http://a.example|-H|$J|-H|$X|--data-binary|$CALL|$URL/v1/call"
  "two Origins|-H|Origin: $A|-H|Origin: $A|-H|$J|-H|$X|--data-binary|$CALL|$URL/v1/call"
  "another origin's token|-H|Origin: $B|-H|$J|-H|$X|--data-binary|$CALL|$URL/v1/call"
  "another origin's token in the header|-H|Origin: $B|-H|$J|-H|$X|-H|X-Velumar-Session: $TA|--data-binary|{\"op\":\"echo\"}|$URL/v1/call"
  "another origin's events|-H|Origin: $B|$URL/v1/events?session=$TA"
  "events without Origin|$URL/v1/events?session=$TA"
  "beacon to a call|-H|Origin: $A|-H|$J|--data-binary|$CALL|$URL/v1/call"
  "beacon of another origin|-H|Origin: $B|-H|$J|--data-binary|{\"session\":\"$TA\"}|$URL/v1/close"
  "GET without header|-H|Origin: $A|$URL/v1/call"
  "preflight of another origin|-X|OPTIONS|-H|Origin: https://evil.example|-H|Access-Control-Request-Method: POST|$URL/v1/call"
  "velumar.js on a wrong Host|-H|Host: localhost:1|$URL/velumar.js"
)
for row in "${cases[@]}"; do
  IFS='|' read -r -a args <<< "$row"
  what=${args[0]}
  before=$(refusals)
  curl -s -D headers.txt -o body.txt "${args[@]:1}" || fail "$what: curl failed"
  status=$(head -1 headers.txt | cut -d' ' -f2)
  [ "$status" = 403 ] || fail "$what: status $status"
  grep -qi '^access-control-allow-origin' headers.txt && fail "$what: answered with CORS headers"
  [ "$(refusals)" = $((before + 1)) ] || fail "$what: no log line"
done
[ "$(calls "$A" "$TA")" = 2 ] || fail "a refused request reached the session"

# Not refused: velumar.js (no Origin needed), at both host names; a
# preflight of a listed origin; a session call.
for host in "127.0.0.1:$PORT" "localhost:$PORT"; do
  status=$(curl -s -o shim.js -w '%{http_code}' -H "Host: $host" "$URL/velumar.js")
  if [ -f "$SOURCE/agent/shim/velumar.js" ]; then
    [ "$status" = 200 ] && cmp -s shim.js "$SOURCE/agent/shim/velumar.js" || fail "velumar.js: $status"
  else
    [ "$status" = 404 ] || fail "velumar.js without a built-in shim: $status"
  fi
done
curl -s -D headers.txt -o /dev/null -X OPTIONS -H "Origin: $B" \
  -H 'Access-Control-Request-Method: POST' \
  -H 'Access-Control-Request-Headers: content-type,x-velumar' "$URL/v1/call"
head -1 headers.txt | grep -q ' 204' || fail "preflight status"
for want in "access-control-allow-origin: $B" "vary: origin" "access-control-max-age: 7200" \
            "access-control-allow-headers: content-type, x-velumar, x-velumar-session"; do
  tr -d '\r' < headers.txt | grep -qix "$want" || fail "preflight lacks $want"
done
curl -s -D headers.txt -o /dev/null -X OPTIONS -H "Origin: $B" \
  -H 'Access-Control-Request-Method: POST' -H 'Access-Control-Request-Headers: x-other' "$URL/v1/call"
head -1 headers.txt | grep -q ' 403' || fail "a preflight for another header"
reply=$(post "$B" /v1/call "{\"session\":\"$TB\",\"op\":\"echo\",\"data\":\"b\"}")
[ "$(tail -1 <<< "$reply")" = 200 ] || fail "session B: $reply"
head -1 <<< "$reply" | jq -e '.echo == "b" and .origin == "https://b.example:8443"' > /dev/null \
  || fail "session B's reply: $reply"
curl -s -D headers.txt -o /dev/null -H "Origin: $B" -H "$J" -H "$X" \
  --data-binary "{\"session\":\"$TB\",\"op\":\"echo\"}" "$URL/v1/call"
tr -d '\r' < headers.txt | grep -qix "access-control-allow-origin: $B" || fail "reply without its origin"
# The token may come in the header instead of the body.
reply=$(curl -s -H "Origin: $B" -H "$J" -H "$X" -H "X-Velumar-Session: $TB" \
  --data-binary '{"op":"echo","data":"h"}' "$URL/v1/call")
jq -e '.echo == "h"' <<< "$reply" > /dev/null || fail "a call with the token in the header: $reply"
# Unknown paths after the checks; a body that is no object has no session.
[ "$(post "$A" /v1/nothing '{}' | tail -1)" = 404 ] || fail "unknown path"
[ "$(post "$A" /v1/call '[1,2]' | tail -1)" = 403 ] || fail "a call without a session"
[ "$(post "$A" /v1/test/user "{\"session\":\"$TA\",\"answers\":[]}" | tail -1)" = 200 ] \
  || fail "the test endpoint in scripted mode"

# The beacon: application/json without the custom header closes its own
# session and nothing else; a replay after the close is refused.
curl -s -o /dev/null -H "Origin: $A" -H "$J" --data-binary "{\"session\":\"$TA\"}" "$URL/v1/close"
before=$(refusals)
[ "$(post "$A" /v1/call "$CALL" | tail -1)" = 403 ] || fail "replay after the close"
[ "$(refusals)" = $((before + 1)) ] || fail "replay: no log line"
[ "$(post "$B" /v1/call "{\"session\":\"$TB\",\"op\":\"echo\"}" | tail -1)" = 200 ] \
  || fail "the beacon closed another session"

# Another uid on this machine (only root can be another user here).
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  before=$(refusals)
  status=$(setpriv --reuid=65534 --regid=65534 --clear-groups curl -s -o /dev/null -w '%{http_code}' \
    -H "Origin: $B" -H "$J" -H "$X" --data-binary "{\"session\":\"$TB\",\"op\":\"echo\"}" "$URL/v1/call")
  [ "$status" = 403 ] || fail "another uid: $status"
  grep -q "the peer is uid 65534" agent.log || fail "another uid: no log line"
fi

# 10,000 bogus requests, 200 at a time, while session B keeps answering.
curl -s -Z --parallel-max 200 -o /dev/null "$URL/v1/call?n=[1-10000]" -H "Origin: https://evil.example" &
FLOOD=$!
answered=0
while kill -0 "$FLOOD" 2> /dev/null; do
  [ "$(post "$B" /v1/call "{\"session\":\"$TB\",\"op\":\"echo\"}" | tail -1)" = 200 ] \
    || fail "session B stopped answering during the flood"
  answered=$((answered + 1))
done
wait "$FLOOD" || true
[ "$answered" -gt 0 ] || fail "no call ran during the flood"
[ "$(grep -c 'evil.example' agent.log)" -ge 10000 ] || fail "the flood was not refused request by request"
[ "$(post "$B" /v1/call "{\"session\":\"$TB\",\"op\":\"echo\"}" | tail -1)" = 200 ] || fail "after the flood"
echo "ok"
