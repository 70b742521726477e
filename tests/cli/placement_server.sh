#!/bin/bash
# AddSeal against a running velumar-seal-server with option bits 0x100 and
# 0x20: the key check passes for the registered certificate, the user's two
# seals come up in the seal list dialog and the chosen one is fetched by
# GetCurSeal and stored by reference (its record keeps "seal_id:" without
# "seal_data:"), "SEAL_SID:" places a seal by its id, and a seal the server
# does not have is refused. Each AddSeal sends one placement log (LOG_TYPE 3;
# KEY_DN is the signer's DN, which a PFX signer leaves empty)
# with LOG_VALUE "0" when a seal was placed and "1" when not, its fields in
# the order USER_ID, KEY_SN, KEY_DN, SEAL_ID, DOC_ID, LOG_TYPE, LOG_VALUE,
# MAC_ADD, CLIENT_SYSTEM.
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
openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -utf8 \
  -subj "/O=Velumar/CN=张三" -days 30 > /dev/null 2>&1
openssl x509 -in c.pem -outform DER -out c.der
default_pw=$(sed -n 's/.*defaultPfxPassword = "\(.*\)";.*/\1/p' "$SOURCE/platform/builtin_settings.h")
openssl pkcs12 -export -inkey k.pem -in c.pem -out p.pfx -passout "pass:$default_pw"
"$MAKER" single "$SOURCE/resources/seals/stamp.png" stamp.sel --id S1 > /dev/null
"$MAKER" single "$SOURCE/resources/seals/signature.png" sign.sel --id S2 > /dev/null
"$SERVER" user add 张三 --password-file pw.txt > /dev/null
"$SERVER" key add 张三 --cert c.der > /dev/null
"$SERVER" seal add S1 --name 合同专用章 --data stamp.sel --owner 张三 > /dev/null
"$SERVER" seal add S2 --name 张三签名 --data sign.sel --owner 张三 > /dev/null

SERVER_PID=
trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2> /dev/null; rm -rf "$WORK"' EXIT
"$SERVER" serve --listen 127.0.0.1:0 --port-file port --log requests.log > /dev/null 2> serve.err &
SERVER_PID=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.05; done
[ -s port ] || fail "server did not start: $(cat serve.err)"
ADDRESS="http://127.0.0.1:$(cat port)/"

{
  printf '<html><head><meta charset="utf-8"><script src="%s"></script></head><body>\n' \
    "$SOURCE/tests/pages/lib/check.js"
  printf '<form><input type="text" name="f" value="合同"></form>\n'
  printf '<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>\n'
  printf '<script>\nvar o = document.getElementById("DVelumarSeal");\n'
  printf 'o.HttpAddress = "%s";\no.AdjustFlag("", 1, 0x120);\n' "$ADDRESS"
  printf 'var pfx = "%s";\n' "$(base64 -w0 p.pfx)"
  cat <<'PAGE'
check("SET_PFX_DATA", o.SetSealComment("SET_PFX_DATA", 0, 0, pfx), "1");
o.SetCurrUser("张三");
o.SetDocID("DOC-9", "", "合同", "内容", 1);
host.user.push({button: "ok", row: 1});
var listed = o.AddSeal("", "列表章");
check("the list's choice placed", [host.hresult, listed], [0, "列表章"]);
var dialog = null;
for (var i = 0; i < host.shown.length; i++) if (host.shown[i].id === 208) dialog = host.shown[i];
check("the seal list dialog showed both seals", dialog && dialog.rows.length, 2);
var store = o.GetStoreData();
check("stored by reference", store.indexOf("seal_id:S2;") >= 0, true);
check("without seal data", store.indexOf("seal_data:"), -1);
check("both checks", [o.VerifyDoc(listed), o.VerifySeal(listed)], [0, 0]);
var byId = o.AddSeal("SEAL_SID:S1", "编号章");
check("SEAL_SID placed", [host.hresult, byId], [0, "编号章"]);
check("its seal id", o.GetSealInfo(byId, 1), "S1");
var none = o.AddSeal("SEAL_SID:S404", "无章");
check("an unknown seal id places nothing", [host.hresult, none], [1, ""]);
done();
</script></body></html>
PAGE
} > place.html
page_run place.out place.html || fail "placement page"

"$SERVER" log list --json > logs.json
jq -e 'map(select(.LOG_TYPE == "3")) | length == 3' logs.json > /dev/null \
  || fail "three placement logs: $(cat logs.json)"
jq -e 'map(select(.LOG_TYPE == "3")) | map(.SEAL_ID + "=" + .LOG_VALUE) == ["S2=0", "S1=0", "=1"]' \
  logs.json > /dev/null || fail "placement logs' seals and values: $(cat logs.json)"
jq -e 'map(select(.LOG_TYPE == "3" and .LOG_VALUE == "0")) | all(.USER_ID == "张三" and .DOC_ID == "DOC-9"
  and (.KEY_SN | length) > 0 and has("KEY_DN") and .CLIENT_SYSTEM == "5" and (.MAC_ADD | length) > 0)' \
  logs.json > /dev/null || fail "placement log fields: $(cat logs.json)"
order='["USER_ID","KEY_SN","KEY_DN","SEAL_ID","DOC_ID","LOG_TYPE","LOG_VALUE","MAC_ADD","CLIENT_SYSTEM"]'
jq -e --argjson order "$order" 'map(select(.LOG_TYPE == "3"))
  | all(keys_unsorted | map(select(. as $k | $order | index($k))) == $order)' \
  logs.json > /dev/null || fail "placement log fields out of order: $(jq -c 'map(keys_unsorted)' logs.json)"
grep -q "GetSealList 0 " requests.log || fail "no seal list: $(cat requests.log)"
[ "$(grep -c "GetCurSeal 0 " requests.log)" -ge 2 ] || fail "seals not fetched by id: $(cat requests.log)"
echo "placement against the seal server: all checks passed"
