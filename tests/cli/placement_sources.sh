#!/bin/bash
# AddSeal from each kind of source, one table on one page: seals made by
# velumar-sealmaker, a loopback HTTP server giving a raw reply, a base64
# reply with white space, a reply without "LAES" (loading goes on with the
# open-file dialog) and an empty one, a SoftHSM2 token holding a seal object,
# the open-file dialog and its Cancel, and the sources that fail with their
# messages (a folder, a missing file, bad inline data, "SEAL_SID:" without a
# server). Each row checks the placed seal's id or the one message shown.
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
HOST=$BUILD/host/velumar-host
MAKER=$BUILD/tools/velumar-sealmaker
. "$SOURCE/tests/support/test_env.sh"
. "$SOURCE/tests/support/softhsm.sh"
test_env_init
fail=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; fail=1; fi; }
seals=$XDG_DATA_HOME/velumar
mkdir -p "$seals" "$WORK/served"
for id in F1 D1 H1 H2 P1 T1; do
  "$MAKER" single "$SOURCE/resources/seals/stamp.png" "$WORK/$id.sel" --id "$id" > /dev/null || fail=1
done
cp "$WORK/F1.sel" "$seals/file.sel"
mkdir "$seals/folder.sel"
{ printf 'reply header '; cat "$WORK/H1.sel"; } > "$WORK/served/raw"
{ printf 'xyz'; cat "$WORK/H2.sel"; } | base64 -w 60 | sed 's/^/  /' > "$WORK/served/b64"
printf 'no seal in this reply' > "$WORK/served/plain"
: > "$WORK/served/empty"

# The token: SoftHSM2 with the key of tests/support/softhsm.sh and a seal object.
softhsm_token "$WORK/hsm" || { echo "FAIL - SoftHSM2 token"; exit 1; }
export VELUMAR_TOKEN_MODULES=$WORK/token-modules
: > "$VELUMAR_TOKEN_MODULES"
printf '<BODY>\r\n<I>9</I>\r\n<PK11>%s</PK11>\r\n</BODY>\r\n' "$SOFTHSM_MODULE" > "$WORK/plain.txt"
"$BUILD/tools/velumar-config" write "$WORK/plain.txt" "$WORK/configuration" > /dev/null || exit 1
export VELUMAR_CONFIG=$WORK/configuration
printf '%s\n' "$TOKEN_PIN" > "$WORK/pin"
"$BUILD/tools/velumar-token" put-seal "$WORK/T1.sel" --pin-file "$WORK/pin" > "$WORK/put.out" 2>&1
check "velumar-token put-seal" 'tail -1 "$WORK/put.out" | grep -q "^RESULT 0 "'

SERVER_PID=
trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2> /dev/null; rm -rf "$WORK"' EXIT
python3 - "$WORK/served" > "$WORK/port" 2> "$WORK/server.err" <<'PY' &
import http.server, os, sys
folder = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        path = os.path.join(folder, os.path.basename(self.path))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        body = open(path, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_port, flush=True)
server.serve_forever()
PY
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
[ -s "$WORK/port" ] || { echo "FAIL - HTTP server: $(cat "$WORK/server.err")"; exit 1; }
url="http://127.0.0.1:$(cat "$WORK/port")"

mkdir -p "$WORK/lib"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/"
cat > "$WORK/page.html" <<PAGE
<html><head><meta charset="utf-8"><script src="lib/check.js"></script></head>
<body><form><input type="text" name="f" value="合同"></form>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
var seal = document.getElementById("DVelumarSeal");
var seals = "$seals", url = "$url", picked = "$WORK/P1.sel";
var strdata = "STRDATA:$(base64 -w0 "$WORK/D1.sel")";
PAGE
cat >> "$WORK/page.html" <<'PAGE'
var badFile = ["无效的印章文件!", "警告", "error"];
// token: the token's seal step runs (0x400 clear); answers: what the user does.
var rows = [
  {what: "file", source: seals + "/file.sel", id: "F1"},
  {what: "folder", source: seals + "/folder.sel", message: badFile},
  {what: "missing file", source: seals + "/missing.sel", message: badFile},
  {what: "STRDATA:", source: strdata, id: "D1"},
  {what: "STRDATA: without a seal", source: "STRDATA:bm8gc2VhbA==",
   message: ["无效的印章数据!", "警告", "error"]},
  {what: "http, raw reply", source: url + "/raw", id: "H1"},
  {what: "HTTP, base64 reply with white space", source: "HTTP" + url.substring(4) + "/b64", id: "H2"},
  {what: "http without LAES goes on to the picker", source: url + "/plain",
   answers: [{file: picked}], id: "P1", picker: 1},
  {what: "http, empty reply", source: url + "/empty",
   message: ["服务器无效，请检查其是否已启动", "无法获取指定印章", "error"]},
  {what: "http, nobody listening", source: "http://127.0.0.1:1/seal",
   message: ["服务器无效，请检查其是否已启动", "无法获取指定印章", "error"]},
  {what: "the picker", source: "", answers: [{file: picked}], id: "P1", picker: 1},
  {what: "the picker cancelled", source: "", answers: [{button: "cancel"}], picker: 1},
  {what: "SEAL_SID: without a server", source: "SEAL_SID:S1",
   message: ["读取远程印章出错,您可能没有盖章权限，请联系管理员!", "警告", "warning"]},
  {what: "the token", source: "", token: true, id: "T1"},
];
for (var i = 0; i < rows.length; i++) {
  var row = rows[i];
  seal.AdjustFlag("", 2, -1);
  seal.AdjustFlag("", 1, row.token ? 0x8 : 0x408);
  var before = host.shown.length;
  var answers = row.answers || [];
  for (var a = 0; a < answers.length; a++) host.user.push(answers[a]);
  var name = seal.AddSeal(row.source, "章" + i);
  var messages = [], pickers = 0;
  for (var s = before; s < host.shown.length; s++) {
    var shown = host.shown[s];
    if (shown.kind == "message") messages.push([shown.text, shown.title, shown.icon]);
    if (shown.kind == "file") pickers++;
  }
  if (row.id) {
    check(row.what + ": placed", [host.hresult, name], [0, "章" + i]);
    check(row.what + ": its seal", seal.GetSealInfo(name, 1), row.id);
  } else {
    check(row.what + ": nothing placed", [host.hresult, name], [1, ""]);
  }
  check(row.what + ": messages", messages, row.message ? [row.message] : []);
  check(row.what + ": open-file dialogs", pickers, row.picker || 0);
}
done();
</script></body></html>
PAGE
(cd "$WORK" && page_run "$WORK/out" page.html) || fail=1
check "the sources page passes" '[ $fail -eq 0 ]'
exit $fail
