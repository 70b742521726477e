#!/bin/bash
# A page run with a deployment configuration shows the server address it
# gives through HttpAddress: the configured "<A>", else with option bit 0x100
# the registry's HttpAddr when it begins with http: or https:, also from a
# configuration that ends in a partial block.
set -u
BUILD=$1
SOURCE=$2
TOOL=$BUILD/tools/velumar-config
HOST=$BUILD/host/velumar-host
. "$SOURCE/tests/support/test_env.sh"
test_env_init
failures=0
mkdir -p "$WORK/lib"
cp "$SOURCE/tests/pages/lib/check.js" "$WORK/lib/"

# name | configuration elements | registry HttpAddr ("-": none) | expected address
cases=(
  "server mode takes the registry|<F>100</F>|http://127.0.0.1:9/|http://127.0.0.1:9/"
  "no server mode|<F>0</F>|http://127.0.0.1:9/|"
  "other scheme ignored|<F>100</F>|ftp://x|"
  "scheme in any case|<F>100</F>|HTTPS://x|HTTPS://x"
  "configured address wins|<F>100</F><A>http://configured/</A>|http://127.0.0.1:9/|http://configured/"
  "no registry value|<F>100</F>|-|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name elements registry expected <<< "$row"
  home=$WORK/home-$RANDOM$RANDOM
  mkdir -p "$home"
  printf '<BODY>\r\n<I>9</I>\r\n%s\r\n</BODY>\r\n' "$elements" > "$WORK/plain.txt"
  "$TOOL" write "$WORK/plain.txt" "$WORK/configuration" || { echo "FAIL $name: write"; failures=$((failures + 1)); continue; }
  if [ "$registry" != "-" ]; then
    XDG_CONFIG_HOME=$home "$TOOL" registry set HttpAddr "$registry"
  fi
  cat > "$WORK/page.html" <<PAGE
<html><head><script src="lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
check("$name", DVelumarSeal.HttpAddress, "$expected");
done();
</script></body></html>
PAGE
  if ! VELUMAR_CONFIG=$WORK/configuration XDG_CONFIG_HOME=$home page_run "$WORK/out.txt" "$WORK/page.html"; then
    echo "FAIL $name"
    failures=$((failures + 1))
  fi
  # The module wrote the handwriting settings back at shut-down.
  grep -q '^PageMode=31303000$' "$home/velumar/Mirlowe.ini" 2> /dev/null ||
    { echo "FAIL $name: settings not written back at shut-down"; failures=$((failures + 1)); }
done

# A deployment configuration whose last 5 bytes are in clear (56 enciphered
# bytes, then "BODY>") is not dropped: its address reaches the page.
home=$WORK/home-tail
mkdir -p "$home"
printf '<BODY><I>9</I><F>0</F>\r\n<A>http://tail.example/</A>\r\n </' > "$WORK/head.txt"
if [ "$(stat -c %s "$WORK/head.txt")" -ne 56 ]; then
  echo "FAIL partial block: the head is not 56 bytes"; failures=$((failures + 1))
fi
"$TOOL" write "$WORK/head.txt" "$WORK/configuration"
printf 'BODY>' >> "$WORK/configuration"
cat > "$WORK/page.html" <<'PAGE'
<html><head><script src="lib/check.js"></script></head><body>
<object id="DVelumarSeal" classid="CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81"></object>
<script>
check("partial block", DVelumarSeal.HttpAddress, "http://tail.example/");
done();
</script></body></html>
PAGE
if ! VELUMAR_CONFIG=$WORK/configuration XDG_CONFIG_HOME=$home "$HOST" "$WORK/page.html" > "$WORK/out.txt" 2>&1; then
  echo "FAIL partial block:"; cat "$WORK/out.txt"
  failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "config_page: all cases passed"
