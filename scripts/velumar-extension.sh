#!/usr/bin/env bash
# The browser extension of a deployment and its Debian installation.
#
#   velumar-extension.sh folder --origins FILE --out DIR [--agent URL] [--key PEM] [--shim FILE]
#   velumar-extension.sh install --origins FILE --key PEM [--destdir DIR] [--port N]
#                                [--chromium BIN] [--shim FILE] [--version X.Y.Z]
#
# "folder" writes the unpacked extension: agent/extension/manifest.json with
# the content script's match patterns made from the deployment's origins,
# agent.js (the agent's address for the page shim) and the page shim itself,
# copied from agent/shim/velumar.js so the extension never carries a copy of
# its own. With --key the manifest carries the public key, so an unpacked
# load gets the same extension id as the packed one.
#
# "install" packs that folder with Chromium (--pack-extension, headless) and
# writes under DESTDIR (default /):
#   usr/share/velumar/extension/velumar.crx    the packed extension
#   usr/share/velumar/extension/update.xml     its update manifest, which the
#                                              agent serves at /extension/update.xml
#   usr/share/chromium/extensions/ID.json      Chromium's external-extension file
#   etc/chromium/policies/managed/velumar.json force-installs the extension from
#                                              the agent's update manifest and lets
#                                              the https origins reach loopback
#   etc/velumar/agent-origins                  the agent's allow-list
# The key (PEM, RSA) fixes the extension id; when the file does not exist a
# new key is made there (mode 0600). Keep it: another key is another id.
#
# The origins file holds one exact origin a line ("https://forms.example.cn",
# "https://forms.example.cn:8443", or "http://..." for a site the deployment
# names explicitly); blank lines and lines starting with '#' are skipped.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
default_port=27581

usage() {
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
}

die() {
  echo "velumar-extension: $*" >&2
  exit 1
}

# normalise_origin TEXT: sets ORIGIN as browsers serialise it (host in lower
# case, default port dropped) and PATTERN, the content-script match pattern
# for its host, or sets WHY and fails.
normalise_origin() {
  local text=$1
  if [[ ! $text =~ ^([A-Za-z]+)://([^/:?#]+|\[[0-9A-Fa-f:.]+\])(:([0-9]+))?$ ]]; then
    WHY="not an origin (scheme://host[:port], no path)"
    return 1
  fi
  local scheme=${BASH_REMATCH[1],,} host=${BASH_REMATCH[2],,} port=${BASH_REMATCH[4]}
  if [ "$scheme" != https ] && [ "$scheme" != http ]; then
    WHY="scheme $scheme is neither https nor http"
    return 1
  fi
  if [[ ! $host =~ ^(\[[0-9a-f:.]+\]|[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*)$ ]]; then
    WHY="host $host is not a host name or address (wildcards and non-ASCII names are not allowed)"
    return 1
  fi
  if [ -n "$port" ]; then
    if [ ${#port} -gt 5 ] || [ $((10#$port)) -lt 1 ] || [ $((10#$port)) -gt 65535 ]; then
      WHY="port $port is out of range"
      return 1
    fi
    port=$((10#$port))
    if { [ "$scheme" = https ] && [ "$port" = 443 ]; } || { [ "$scheme" = http ] && [ "$port" = 80 ]; }; then
      port=
    fi
  fi
  ORIGIN="$scheme://$host${port:+:$port}"
  PATTERN="$scheme://$host/*"
}

# read_origins FILE: fills ORIGINS and PATTERNS (each once, in file order), or
# dies naming the file, the line and the reason.
read_origins() {
  local file=$1 line number=0
  [ -r "$file" ] || die "$file: cannot read the origins file"
  ORIGINS=()
  PATTERNS=()
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    line=${line%$'\r'}
    line=${line#"${line%%[![:space:]]*}"}
    line=${line%"${line##*[![:space:]]}"}
    [ -z "$line" ] && continue
    [ "${line:0:1}" = "#" ] && continue
    normalise_origin "$line" || die "$file: line $number: $WHY"
    [[ " ${ORIGINS[*]} " == *" $ORIGIN "* ]] || ORIGINS+=("$ORIGIN")
    [[ " ${PATTERNS[*]} " == *" $PATTERN "* ]] || PATTERNS+=("$PATTERN")
  done < "$file"
  [ ${#ORIGINS[@]} -gt 0 ] || die "$file: names no origin"
}

# The public key of KEY as base64 DER (the manifest's "key") and the
# extension id Chromium derives from it: the first 16 bytes of the key's
# SHA-256, each hex digit written as a letter from a to p.
key_base64() {
  openssl pkey -in "$1" -pubout -outform DER 2>/dev/null | base64 -w0
}
extension_id() {
  openssl pkey -in "$1" -pubout -outform DER 2>/dev/null | sha256sum | cut -c1-32 | tr 0-9a-f a-p
}

ensure_key() {
  local key=$1
  if [ ! -e "$key" ]; then
    (umask 077 && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$key" 2>/dev/null) ||
      die "$key: cannot make a key there"
    echo "velumar-extension: made a new key in $key; keep it, it fixes the extension id"
  fi
  openssl pkey -in "$key" -noout 2>/dev/null || die "$key: not a private key in PEM"
  openssl pkey -in "$key" -text_pub -noout 2>/dev/null | grep -q "^Modulus" || die "$key: not an RSA key"
}

# write_folder OUT AGENT_URL SHIM [KEY] [VERSION] [UPDATE_URL]
write_folder() {
  local out=$1 agent=$2 shim=$3 key=${4:-} version=${5:-} update=${6:-}
  [ -r "$shim" ] || die "$shim: cannot read the page shim"
  [ -e "$out" ] && [ -n "$(ls -A "$out" 2>/dev/null)" ] && die "$out: exists and is not empty"
  mkdir -p "$out"
  local patterns key64=""
  patterns=$(printf '%s\n' "${PATTERNS[@]}" | jq -R . | jq -s .)
  [ -n "$key" ] && key64=$(key_base64 "$key")
  jq --argjson matches "$patterns" --arg key "$key64" --arg version "$version" --arg update "$update" '
      .content_scripts[0].matches = $matches
      | if $key != "" then .key = $key else . end
      | if $version != "" then .version = $version else . end
      | if $update != "" then .update_url = $update else . end' \
    "$root/agent/extension/manifest.json" > "$out/manifest.json" ||
    die "$root/agent/extension/manifest.json: cannot make the manifest"
  cat > "$out/agent.js" <<EOF
// The address of this deployment's Velumar agent, for the page shim that
// runs after this script. Read-only: page script cannot point it elsewhere.
Object.defineProperty(globalThis, "VelumarAgent", {
  value: Object.freeze({ url: $(jq -n --arg u "$agent" '$u') }),
  writable: false, configurable: false, enumerable: false,
});
EOF
  cp "$shim" "$out/velumar.js"
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  -h|--help|help) usage; exit 0 ;;
  folder|install) ;;
  "") usage >&2; exit 2 ;;
  *) echo "velumar-extension: unknown command $command" >&2; usage >&2; exit 2 ;;
esac

origins="" out="" agent="" key="" shim="$root/agent/shim/velumar.js" destdir="" port=$default_port
chromium=/usr/bin/chromium version=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --origins|--out|--agent|--key|--shim|--destdir|--port|--chromium|--version)
      [ $# -ge 2 ] || die "$1 needs a value"
      case "$1" in
        --origins) origins=$2 ;; --out) out=$2 ;; --agent) agent=$2 ;; --key) key=$2 ;;
        --shim) shim=$2 ;; --destdir) destdir=$2 ;; --port) port=$2 ;;
        --chromium) chromium=$2 ;; --version) version=$2 ;;
      esac
      shift 2 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
done
[ -n "$origins" ] || die "--origins FILE is required"
[[ $port =~ ^[0-9]{1,5}$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || die "--port $port is not a port"
[ -z "$version" ] || [[ $version =~ ^[0-9]{1,5}(\.[0-9]{1,5}){0,3}$ ]] || die "--version $version is not a dotted version"
read_origins "$origins"

if [ "$command" = folder ]; then
  [ -n "$out" ] || die "--out DIR is required"
  [ -n "$key" ] && ensure_key "$key"
  write_folder "$out" "${agent:-http://127.0.0.1:$port}" "$shim" "$key" "$version"
  exit 0
fi

[ -n "$key" ] || die "--key PEM is required"
[ -x "$chromium" ] || die "$chromium: no chromium to pack the extension with"
ensure_key "$key"
agent_url=${agent:-http://127.0.0.1:$port}
id=$(extension_id "$key")
[ -n "$version" ] || version=$(jq -r .version "$root/agent/extension/manifest.json")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
write_folder "$work/velumar" "$agent_url" "$shim" "" "$version" "$agent_url/extension/update.xml"
# Chromium writes the .crx beside the folder; its profile stays in the
# scratch folder, never the user's.
if ! HOME=$work "$chromium" --headless=new --no-sandbox --user-data-dir="$work/profile" \
    --pack-extension="$work/velumar" --pack-extension-key="$key" > "$work/pack.log" 2>&1 ||
   [ ! -s "$work/velumar.crx" ]; then
  cat "$work/pack.log" >&2
  die "$chromium: packing the extension failed"
fi

dest=${destdir%/}
share=$dest/usr/share/velumar/extension
install -d -m 0755 "$share" "$dest/usr/share/chromium/extensions" \
  "$dest/etc/chromium/policies/managed" "$dest/etc/velumar"
install -m 0644 "$work/velumar.crx" "$share/velumar.crx"
cat > "$work/update.xml" <<EOF
<?xml version='1.0' encoding='UTF-8'?>
<gupdate xmlns='http://www.google.com/update2/response' protocol='2.0'>
  <app appid='$id'>
    <updatecheck codebase='$agent_url/extension/velumar.crx' version='$version' />
  </app>
</gupdate>
EOF
install -m 0644 "$work/update.xml" "$share/update.xml"
jq -n --arg crx /usr/share/velumar/extension/velumar.crx --arg version "$version" \
  '{external_crx: $crx, external_version: $version}' > "$work/external.json"
install -m 0644 "$work/external.json" "$dest/usr/share/chromium/extensions/$id.json"
https_origins=$(printf '%s\n' "${ORIGINS[@]}" | grep '^https://' | jq -R . | jq -s .)
jq -n --arg force "$id;$agent_url/extension/update.xml" --argjson loopback "$https_origins" \
  '{ExtensionInstallForcelist: [$force], LoopbackNetworkAllowedForUrls: $loopback}' > "$work/policy.json"
install -m 0644 "$work/policy.json" "$dest/etc/chromium/policies/managed/velumar.json"
printf '%s\n' "# Page origins that may use the Velumar agent, one exact origin a line." "${ORIGINS[@]}" \
  > "$work/agent-origins"
install -m 0644 "$work/agent-origins" "$dest/etc/velumar/agent-origins"
echo "velumar-extension: extension $id $version installed under ${dest:-/}"
