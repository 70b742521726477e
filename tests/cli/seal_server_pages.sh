#!/bin/bash
# Seal pages in the page host against a running velumar-seal-server: the
# login dialog (a refused try keeps it open), SetDocID, the page seals of a
# RemoteID, a seal kept by reference shown from GetCurSeal and a revoked one
# refused and hidden, and DelSeal's removal log in `log list`.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SOURCE=$2
. "$SOURCE/tests/support/test_env.sh"
test_env_init
SERVER=$BUILD/server/velumar-seal-server
MAKER=$BUILD/tools/velumar-sealmaker
HOST=$BUILD/host/velumar-host
cd "$WORK"
fail() { echo "FAIL: $*" >&2; exit 1; }

export VELUMAR_SEAL_DB="sqlite:$WORK/seal-server.db"
printf 'secret-pw\n' > pw.txt
"$MAKER" single "$SOURCE/resources/seals/stamp.png" stamp.sel --id S1 > /dev/null
"$SERVER" user add 张三 --password-file pw.txt > /dev/null
"$SERVER" key add 张三 --serial 0102-0304 > /dev/null
"$SERVER" seal add S1 --name 合同专用章 --data stamp.sel --owner 张三 > /dev/null
"$SERVER" seal add S9 --name 旧章 --data stamp.sel --owner 张三 > /dev/null
"$SERVER" seal revoke S9 > /dev/null
record() {  # record NAME X Y FIELD: a text record with the seal's data or its id
  printf 'VelumarDataBegin::cert_id:0102-0304;seal_x:%s;seal_y:%s;user_id:张三;oriData_sha1:AAAAAAAAAAAAAAAAAAAAAAAAAAA=;signRes:;%s;seal_name:%s;seal_position:;::VelumarDataEnd;' \
    "$2" "$3" "$4" "$1"
}
record p1 10 20 "seal_data:$(base64 -w0 stamp.sel)" > page.txt
"$SERVER" page put DOC-1 page.txt > /dev/null

SERVER_PID=
trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2> /dev/null; rm -rf "$WORK"' EXIT
"$SERVER" serve --listen 127.0.0.1:0 --port-file port --log requests.log > /dev/null 2> serve.err &
SERVER_PID=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.05; done
[ -s port ] || fail "server did not start: $(cat serve.err)"
ADDRESS="http://127.0.0.1:$(cat port)/"

page_head() {  # the page's head: UTF-8, the checks, the control
  printf '<html><head><meta charset="utf-8"><script src="%s"></script></head><body>\n' \
    "$SOURCE/tests/pages/lib/check.js"
  printf '<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>\n'
  printf '<script>\nvar o = document.getElementById("DVelumarSeal");\n'
  printf 'o.HttpAddress = "%s";\no.AdjustFlag("", 1, 0x100);\n' "$ADDRESS"
}

{ page_head; cat <<'PAGE'
function shownWith(text) {
  for (var i = 0; i < host.shown.length; i++) if (host.shown[i].text === text) return host.shown[i];
  return null;
}
host.user.push({button: "ok", fields: {user: "张三", password: "wrong-pw"}});
host.user.push({button: "ok", fields: {user: "张三", password: "secret-pw"}});
o.SetCurrUser("LOGIN_TO_SERVER");
check("login", [host.hresult, o.GetCurrUser()], [0, "张三"]);
var refusal = shownWith("用户登录密码错误");
check("the refusal's message", refusal && [refusal.title, refusal.icon], ["服务器用户校验", "topmost"]);
// One dialog took both answers: the refusal did not close it.
check("the dialog stayed open for the second try",
      [host.shown.length, host.shown[0].kind, host.shown[0].id], [2, "dialog", 219]);
check("no password shown", JSON.stringify(host.shown).indexOf("-pw"), -1);
check("additional info reads empty", o.AdditionalInfo, "");
check("SetDocID", o.SetDocID("DOC-7", "", "合同", "内容", 1), 0);
check("SetDocID again", o.SetDocID("DOC-7", "", "合同", "内容", 1), -30);
o.RemoteID = "DOC-1";
check("ShowWebSeals", o.ShowWebSeals(), 0);
var p1 = document.getElementById("p1");
check("the page's seal", p1 && [p1.style.pixelLeft, p1.style.pixelTop], [10, 20]);
done();
</script></body></html>
PAGE
} > login.html
page_run login.out login.html || fail "login page"

{ record r1 30 40 "seal_id:S1"; record r2 50 60 "seal_id:S9"; } > reference.txt
{ page_head; printf 'var store = "%s";\n' "$(cat reference.txt)"; cat <<'PAGE'
check("SetStoreData", o.SetStoreData(store), 0);
o.ShowWebSeals();
var r1 = document.getElementById("r1"), r2 = document.getElementById("r2");
check("kept by reference, shown", r1 && [r1.style.pixelLeft, r1.style.visibility !== "hidden"], [30, true]);
check("the revoked one hidden", r2 && r2.style.visibility, "hidden");
var box = null;
for (var i = 0; i < host.shown.length; i++) if (host.shown[i].title === "加盖印章") box = host.shown[i];
check("the server's message", box && box.text, "您请求的印章已经被作废，无法使用");
check("stored by reference again", o.GetStoreData().indexOf("seal_id:S1;") >= 0, true);
check("DelSeal", o.DelSeal("r1"), 0);
done();
</script></body></html>
PAGE
} > reference.html
page_run reference.out reference.html || fail "reference page"

"$SERVER" doc list --json | jq -e 'length == 1 and .[0].DOC_ID == "DOC-7" and .[0].DOC_TITLE == "合同"
  and .[0].DOC_CONTENT == "内容" and .[0].DOC_TYPE == "5"' > /dev/null || fail "doc list: $("$SERVER" doc list --json)"
"$SERVER" log list --json > logs.json
jq -e 'map(select(.LOG_TYPE == "4")) | length == 1 and .[0].SEAL_ID == "S1" and .[0].OBJ_ID == "r1"
  and .[0].LOG_VALUE == "0" and .[0].KEY_SN == "0102-0304" and .[0].ADDITTION_INFO_SENT == false' logs.json > /dev/null \
  || fail "removal log: $(cat logs.json)"
grep -q "GetCurSeal 0 " requests.log || fail "the seal by reference was not fetched: $(cat requests.log)"
grep -q "GetCurSeal -21" requests.log || fail "the revoked seal's request: $(cat requests.log)"
if grep -q "secret-pw\|wrong-pw" requests.log serve.err; then fail "a password reached the log"; fi
echo "seal server pages: all checks passed"
