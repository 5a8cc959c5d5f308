#!/usr/bin/env bash
# Signs every program and DLL below FOLDER in place (Authenticode, SHA-256, with osslsigncode):
#   scripts/windows/sign.sh FOLDER
# Settings, never by an argument:
#   TARVEXA_SIGN_PFX                the code-signing certificate and its key, a PKCS#12 file
#   TARVEXA_SIGN_PASSWORD_FILE      a file holding its password (the documented way), or
#   TARVEXA_SIGN_PASSWORD           the password itself, passed on to osslsigncode through a private file;
#                                   an environment variable stays readable by the same user's processes
#                                   (/proc/PID/environ) for as long as the build runs: prefer the file
#   TARVEXA_SIGN_TIMESTAMP_URLS     RFC 3161 time-stamping servers, tried in turn for each file (default:
#                                   DigiCert's, then Sectigo's, then GlobalSign's); empty for none.
#                                   TARVEXA_SIGN_TIMESTAMP_URL (one server) is read when the list is unset
#   TARVEXA_SIGN_REQUIRE_TIMESTAMP  1: a file that no server stamps fails the signing (what a release
#                                   uses: a signature without a time stamp expires with its certificate)
set -euo pipefail
folder="$1"
default_urls="http://timestamp.digicert.com http://timestamp.sectigo.com http://timestamp.globalsign.com/tsa/r6advanced1"
if [[ -n "${TARVEXA_SIGN_TIMESTAMP_URLS+set}" ]]; then
  urls="$TARVEXA_SIGN_TIMESTAMP_URLS"
else
  urls="${TARVEXA_SIGN_TIMESTAMP_URL-$default_urls}"
fi
require="${TARVEXA_SIGN_REQUIRE_TIMESTAMP:-0}"
[[ -f "${TARVEXA_SIGN_PFX:-}" ]] || { echo "TARVEXA_SIGN_PFX: no such file: ${TARVEXA_SIGN_PFX:-}" >&2; exit 1; }
secrets="$(mktemp -d)"
chmod 700 "$secrets"
trap 'rm -rf "$secrets"' EXIT
pass_file="${TARVEXA_SIGN_PASSWORD_FILE:-}"
if [[ -z "$pass_file" ]]; then
  pass_file="$secrets/password"
  (umask 077 && printf '%s' "${TARVEXA_SIGN_PASSWORD:-}" >"$pass_file")
fi
stamped=0 unstamped=0
while IFS= read -r -d '' file; do
  signed="$secrets/signed"
  base=(osslsigncode sign -pkcs12 "$TARVEXA_SIGN_PFX" -readpass "$pass_file" -h sha256 -n "Tarvexa" -in "$file"
    -out "$signed")
  done_with=""
  for url in $urls; do
    rm -f "$signed"
    if "${base[@]}" -ts "$url" >/dev/null 2>&1; then
      done_with="$url"
      break
    fi
  done
  if [[ -n "$done_with" ]]; then
    stamped=$((stamped + 1))
  elif [[ "$require" == 1 ]]; then
    echo "Signing stopped: no time-stamping server stamped ${file#"$folder"/} (tried: ${urls:-none});" \
      "a release is never shipped without a time stamp (TARVEXA_SIGN_REQUIRE_TIMESTAMP=1)" >&2
    exit 1
  else
    rm -f "$signed"
    "${base[@]}" >/dev/null || { echo "Signing $file failed" >&2; exit 1; }
    unstamped=$((unstamped + 1))
  fi
  mv -f "$signed" "$file"
done < <(find "$folder" \( -name '*.dll' -o -name '*.exe' \) -print0)
echo "Signed $((stamped + unstamped)) files with $(basename "$TARVEXA_SIGN_PFX"): $stamped time-stamped," \
  "$unstamped without a time stamp${urls:+ (no server of: $urls answered for those)}"
if ((unstamped > 0)); then
  echo "Warning: $unstamped signatures have no time stamp: they stop being valid when the certificate expires" >&2
fi
