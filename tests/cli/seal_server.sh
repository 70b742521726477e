#!/bin/bash
# velumar-seal-server end to end: the administrator's commands (and what they
# refuse), the server on a free loopback port with its request log, TLS with
# an openssl-made CA, the same replies on PostgreSQL, and `copy` keeping the
# seals byte for byte.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SOURCE=$2
. "$SOURCE/tests/support/test_env.sh"
test_env_init
SERVER=$BUILD/server/velumar-seal-server
MAKER=$BUILD/tools/velumar-sealmaker
PG_STATE=$BUILD/tests/postgres
cd "$WORK"

fail() { echo "FAIL: $*" >&2; exit 1; }
refused() {  # refused "WHY" COMMAND...: must exit non-zero with WHY in its message
  local why=$1; shift
  if "$@" > out.txt 2> err.txt; then fail "accepted: $*"; fi
  grep -qF -- "$why" err.txt || fail "'$*' said: $(cat err.txt), not '$why'"
}
gbk() { printf '%s' "$1" | iconv -f utf-8 -t gbk; }
form() {  # form NAME VALUE ...: a GBK form body, percent-encoded
  local out="" name value
  while [ $# -gt 0 ]; do
    name=$1 value=$2; shift 2
    out+="${out:+&}$name=$(gbk "$value" | od -An -tx1 -v | tr -d ' \n' | sed 's/\(..\)/%\1/g')"
  done
  printf '%s' "$out"
}

# --help on every command.
"$SERVER" --help | grep -q "user add" || fail "overview"
for words in "init" "serve" "user add" "user passwd" "user disable" "user enable" "user list" \
             "key add" "key revoke" "key list" "seal add" "seal grant" "seal revoke" "seal list" \
             "pfx set" "pfx remove" "page put" "page remove" "log list" "doc list" "copy"; do
  # shellcheck disable=SC2086
  "$SERVER" $words --help | grep -q "^usage: velumar-seal-server $words" || fail "$words --help"
done

# The default database.
"$SERVER" init > /dev/null
[ "$(stat -c %a "$XDG_DATA_HOME/velumar/seal-server.db")" = 600 ] || fail "database mode"

printf 'secret-pw\n' > pw.txt
"$SERVER" user add 张三 --password-file pw.txt > /dev/null
"$SERVER" user add 李四 --no-password > /dev/null
refused "exists already" "$SERVER" user add 张三 --no-password
refused 'holds "V*+"' "$SERVER" user add 'aV*+b' --no-password
refused 'holds "::"' "$SERVER" user add 'a::b' --no-password
refused "line feed" "$SERVER" user add $'a\nb' --no-password
refused "carriage return" "$SERVER" user add $'a\rb' --no-password
refused "cannot carry" "$SERVER" user add 한국 --no-password
refused "longer than 63 bytes" "$SERVER" user add "$(printf '印%.0s' {1..32})" --no-password
refused "no user" "$SERVER" user disable 王五
refused "unknown option --pasword-file" "$SERVER" user add x --pasword-file pw.txt
"$SERVER" user list --json | jq -e 'length == 2 and (map(.name) | index("张三") != null)' > /dev/null \
  || fail "user list"

# Keys: a serial, and a certificate read as the control reads it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout cert.key -out cert.pem -days 30 \
  -subj "/CN=张三/O=甲公司" -utf8 -set_serial 0x0102030405 > /dev/null 2>&1
"$SERVER" key add 张三 --cert cert.pem --not-after 2099-12-31 > /dev/null
"$SERVER" key add 李四 --serial "AA BB" --dn "CN=李四, O=乙=丙" > /dev/null
"$SERVER" key list --json > keys.json
jq -e '.[] | select(.user == "张三") | .serial == "01 0203 0405" and (.dn | contains("CN=张三")) and .not_after == "2099-12-31"' keys.json > /dev/null \
  || fail "key from certificate: $(cat keys.json)"
refused "not a YYYY-MM-DD date" "$SERVER" key add 张三 --serial X --not-after 2025-02-30
refused "registered already" "$SERVER" key add 李四 --serial "AA BB"

# Seals: velumar-sealmaker output only.
"$MAKER" single "$SOURCE/resources/seals/stamp.png" stamp.sel --id S1 > /dev/null
"$MAKER" store --help > /dev/null
"$SERVER" seal add S1 --name 合同专用章 --data stamp.sel --owner 张三 > /dev/null
"$SERVER" seal add S2 --name 签字 --data stamp.sel > /dev/null
"$SERVER" seal grant S2 李四 > /dev/null
printf 'not a seal' > junk.sel
refused "not seal data" "$SERVER" seal add S3 --name x --data junk.sel
refused 'holds "V*+"' "$SERVER" seal add S3 --name 'aV*+' --data stamp.sel
refused "longer than 63 bytes" "$SERVER" seal add S3 --name "$(printf '章%.0s' {1..32})" --data stamp.sel
refused "127 bytes of a seal list entry" "$SERVER" seal add "$(printf 'i%.0s' {1..63})" \
  --name "$(printf 'n%.0s' {1..63})" --data stamp.sel
refused "exists already" "$SERVER" seal add S1 --name x --data stamp.sel
refused "missing.sel: cannot be opened" "$SERVER" seal add S4 --name x --data missing.sel
"$SERVER" seal list --json | jq -e '.[1].granted == ["李四"] and .[0].owner == "张三"' > /dev/null \
  || fail "seal list"

# Pages: text store data packed, or binary page data in base64.
printf 'VelumarDataBegin::cert_id:0102-0304;seal_x:10;seal_y:20;user_id:clerk;oriData_sha1:AAAAAAAAAAAAAAAAAAAAAAAAAAA=;signRes:;seal_data:%s;seal_name:p1;seal_position:;::VelumarDataEnd;' \
  "$(base64 -w0 stamp.sel)" > text.txt
"$SERVER" page put DOC-1 text.txt > /dev/null
printf 'VelumarDataBegin::seal_name:;::VelumarDataEnd;' > bad.txt
refused "neither binary page data" "$SERVER" page put DOC-2 bad.txt

# PFX files.
openssl pkcs12 -export -in cert.pem -inkey cert.key -passout pass:TR7590-LowHat -out 张三.pfx 2> /dev/null
"$SERVER" pfx set 张三 张三.pfx > /dev/null
refused "not a PKCS#12" "$SERVER" pfx set 张三 cert.pem

# The server.
SERVER_PID=
trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2> /dev/null; rm -rf "$WORK"' EXIT
start() {  # start LOGFILE ARGS...: serves in the background, PORT set
  local log=$1; shift
  rm -f port
  "$SERVER" serve --listen 127.0.0.1:0 --port-file port --log "$log" "$@" > /dev/null 2> serve.err &
  SERVER_PID=$!
  for _ in $(seq 100); do [ -s port ] && break; sleep 0.05; done
  [ -s port ] || fail "server did not start: $(cat serve.err)"
  PORT=$(cat port)
}
stop() {
  kill -TERM "$SERVER_PID"
  wait "$SERVER_PID" || fail "serve exited with $?"
  SERVER_PID=
}
post() {  # post SCHEME PATH BODY: prints the reply in UTF-8
  curl -s --cacert ca.pem "$1://127.0.0.1:$PORT$2" --data-binary "$3" | iconv -f gbk -t utf-8
}

start req.log --serve-pfx
[ "$(post http /GetVerifyData.jsp "$(form KEY_SN 张三 KEY_DN 张三 MAC_ADD m CLIENT_SYSTEM 5 ADDITTION_INFO secret-pw)")" = "DataBegin::0::::DataEnd" ] \
  || fail "login"
[ "$(post http /GetVerifyData.jsp "$(form KEY_SN 张三 KEY_DN 张三 ADDITTION_INFO wrong)")" = "DataBegin::-51::用户登录密码错误::DataEnd" ] \
  || fail "wrong password"
[ "$(post http /GetSealList.jsp "$(form KEY_SN "AA BB" KEY_DN "")")" = $'DataBegin::0::S2\r\n签字V*+::DataEnd' ] \
  || fail "seal list by key"
seal=$(post http /GetCurSeal.jsp "$(form S_ID S1 KEY_SN 张三)")
[ "$seal" = "DataBegin::0::$(base64 -w0 stamp.sel)::DataEnd" ] || fail "GetCurSeal"
page=$(post http / "$(form Operation 0 SealID DOC-1)")
base64 -d <<< "$page" > page.bin || fail "page seals are base64: $page"
[ "$(curl -s "http://127.0.0.1:$PORT/pages/DOC-1")" = "$page" ] || fail "pages/ID"
curl -s "http://127.0.0.1:$PORT/certsrv/%E5%BC%A0%E4%B8%89.pfx" -o fetched.pfx
cmp -s fetched.pfx 张三.pfx || fail "PFX after login"
post http /SealLog.jsp "$(form USER_ID 张三 KEY_SN "AA BB" KEY_DN "CN=李四, O=乙=丙" SEAL_ID S2 DOC_ID DOC-1 LOG_TYPE 4 LOG_VALUE 0 OBJ_ID s1 MAC_ADD m CLIENT_SYSTEM 5 ADDITTION_INFO secret-pw SIGN_DATA "store data")" > /dev/null
post http /GetDocID.jsp "$(form DOC_CONTENT 内容 DOC_TYPE 5 KEY_SN "AA BB" DOC_ID DOC-1 DOC_TITLE 标题 MAC_ADD m CLIENT_SYSTEM 5)" > /dev/null
[ "$(post http /GetDocID.jsp "$(form DOC_CONTENT x DOC_TYPE 5 KEY_SN other DOC_ID DOC-1 DOC_TITLE t)")" = "DataBegin::-30::权限错误，你无权操作本文档::DataEnd" ] \
  || fail "GetDocID by another key: $(post http /GetDocID.jsp "$(form DOC_ID DOC-1 KEY_SN other)")"
# probe runs the control's own requests.
"$SERVER" probe "http://127.0.0.1:$PORT/" --user 张三 --password-file pw.txt --key-sn "AA BB" \
  --key-dn "CN=李四, O=乙=丙" --doc-id DOC-9 --remote-id DOC-1 --cert-user 张三 > probe.json \
  || fail "probe: $(cat probe.json)"
jq -e '.login.result == "success" and .key_check.result == "success"
       and .seal_list.seals == [{"id": "S2", "name": "签字", "fetched": true, "width": 160, "height": 160}]
       and .document.result == "success" and .page_seals.seals[0].name == "p1"
       and .certificate.result == "pfx" and .certificate.bytes == '"$(stat -c %s 张三.pfx)" probe.json > /dev/null \
  || fail "probe said: $(cat probe.json)"
printf 'wrong\n' > wrong.txt
if "$SERVER" probe "http://127.0.0.1:$PORT/" --user 张三 --password-file wrong.txt --remote-id NONE \
     --cert-user 李四 > probe.json; then fail "a failing probe exits 0"; fi
jq -e '.login == {"result": "refused", "code": -51, "message": "用户登录密码错误"}
       and .page_seals.result == "refused" and .page_seals.code == -33
       and .certificate.result == "error-page"' probe.json > /dev/null || fail "failing probe: $(cat probe.json)"
# SIGHUP reopens the log: the old file keeps what came before.
mv req.log req.old
kill -HUP "$SERVER_PID"
sleep 0.3
curl -s "http://127.0.0.1:$PORT/ServerTime.jsp" | grep -q "^DataBegin::0::20" || fail "ServerTime"
stop
grep -q "GetVerifyData -51" req.old || fail "request log: $(cat req.old)"
grep -q "ServerTime 0" req.log || fail "log reopened at SIGHUP"
[ "$(stat -c %a req.log)" = 600 ] || fail "log mode"
if grep -q "secret-pw\|store data\|wrong" req.old req.log serve.err; then fail "a secret reached the log"; fi

"$SERVER" log list --json > logs.json
jq -e 'length == 1 and .[0].SEAL_ID == "S2" and .[0].KEY_DN == "CN=李四, O=乙=丙" and .[0].LOG_TYPE == "4"
       and .[0].SIGN_DATA_BYTES == 10 and .[0].ADDITTION_INFO_SENT == true and .[0].client == "127.0.0.1"
       and (.[0] | has("ADDITTION_INFO") | not) and (.[0] | has("SIGN_DATA") | not)' logs.json > /dev/null \
  || fail "log list: $(cat logs.json)"
"$SERVER" doc list --json | jq -e '.[0].DOC_ID == "DOC-1" and .[0].DOC_TITLE == "标题" and .[0].KEY_SN == "AA BB"' > /dev/null \
  || fail "doc list"
"$SERVER" log list | grep -q "SEAL_ID=S2" || fail "log list text"

# Listening beyond loopback needs TLS or --allow-plain-http; a TLS key
# readable by others is refused.
refused "without TLS" "$SERVER" serve --listen 0.0.0.0:0
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
  -days 2 -subj /CN=Test-CA -addext basicConstraints=critical,CA:TRUE > /dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout tls.key -out tls.csr \
  -subj /CN=127.0.0.1 > /dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1\n' > ext.cnf
openssl x509 -req -in tls.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf \
  -out tls.pem > /dev/null 2>&1
chmod 644 tls.key
refused "readable by others" "$SERVER" serve --listen 127.0.0.1:0 --tls-cert tls.pem --tls-key tls.key
chmod 600 tls.key
start tls.log --tls-cert tls.pem --tls-key tls.key
[ "$(post https /GetCurSeal.jsp "$(form S_ID S1 KEY_SN 张三)")" = "$seal" ] || fail "GetCurSeal over TLS"
[ "$(post https /GetCurSeal.jsp "$(form S_ID S2 KEY_SN 张三)")" = "DataBegin::-20::权限错误，本用户无权使用指定的印章::DataEnd" ] \
  || fail "not entitled over TLS: $(post https /GetCurSeal.jsp "$(form S_ID S2 KEY_SN 张三)")"
stop

# copy into SQLite and PostgreSQL; each copy serves the same seal.
"$SERVER" copy --to "sqlite:$WORK/copy.db" > /dev/null
refused "not empty" "$SERVER" copy --to "sqlite:$WORK/copy.db"
[ "$("$SERVER" seal list --db "sqlite:$WORK/copy.db")" = "$("$SERVER" seal list)" ] || fail "copied seals"
if [ -s "$PG_STATE/url" ]; then
  PG=$(bash "$SOURCE/tests/support/postgres_cluster.sh" newdb "$PG_STATE" "cli_$$")
  "$SERVER" copy --to "$PG" --to-password-file "$PG_STATE/password" > /dev/null
  export VELUMAR_SEAL_DB=$PG
  refused "password" "$SERVER" seal list
  [ "$("$SERVER" seal list --db-password-file "$PG_STATE/password" --json)" = "$("$SERVER" seal list --db "sqlite:$WORK/copy.db" --json)" ] \
    || fail "seals on PostgreSQL"
  start pg.log --db-password-file "$PG_STATE/password"
  [ "$(post http /GetCurSeal.jsp "$(form S_ID S1 KEY_SN 张三)")" = "$seal" ] || fail "GetCurSeal on PostgreSQL"
  [ "$(post http /GetVerifyData.jsp "$(form KEY_SN 张三 KEY_DN 张三 ADDITTION_INFO secret-pw)")" = "DataBegin::0::::DataEnd" ] \
    || fail "login on PostgreSQL"
  stop
  "$SERVER" log list --db-password-file "$PG_STATE/password" --json | jq -e '.[0].SIGN_DATA_BYTES == 10' > /dev/null \
    || fail "logs copied"
  unset VELUMAR_SEAL_DB
elif [ "${CI:-}" = true ]; then
  fail "no PostgreSQL cluster"
else
  echo "no PostgreSQL cluster: its part skipped"
fi
echo "seal server: all checks passed"
