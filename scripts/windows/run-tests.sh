#!/usr/bin/env bash
# The Windows stage: the SDK (cached, or built from Debian's sources), the package with the test
# programs, the suite under Wine, then the package itself in a fresh Wine prefix. Prints each step's time.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
stage_started=$SECONDS
step() { echo "== Windows stage: $1 ($((SECONDS - stage_started)) s so far)"; }

step "SDK"
sdk="$(bash scripts/windows/build-sdk.sh | tail -1)"
step "package, with the test programs, signed with a throw-away certificate"
# A code-signing certificate made for this run only: the package is signed as a release would be, and
# every signature is checked against it. No time stamp: nothing outside this machine is contacted.
signing="$(mktemp -d)"
trap 'rm -rf "$signing"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tarvexa test signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$signing/key.pem" -out "$signing/cert.pem" 2>/dev/null
(umask 077 && openssl rand -hex 16 >"$signing/password")
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" -out "$signing/test.pfx" \
  -passout "file:$signing/password"
TARVEXA_SIGN_PFX="$signing/test.pfx" TARVEXA_SIGN_PASSWORD_FILE="$signing/password" TARVEXA_SIGN_TIMESTAMP_URL="" \
  bash scripts/windows/package.sh --with-tests
unpacked="$signing/unpacked"
unzip -q "$(ls dist/tarvexa-*-win64.zip)" -d "$unpacked"
checked=0
while IFS= read -r -d '' file; do
  osslsigncode verify -CAfile "$signing/cert.pem" -in "$file" >"$signing/verify.log" 2>&1 ||
    { cat "$signing/verify.log" >&2; echo "The signature of ${file#"$unpacked"/} does not verify" >&2; exit 1; }
  checked=$((checked + 1))
done < <(find "$unpacked" \( -name '*.dll' -o -name '*.exe' \) -print0)
echo "Signatures verified: $checked files of the package"
# A release requires a time stamp: when no server stamps a file, the signing fails rather than ship a
# signature that expires with its certificate (the one server tried is a closed port on loopback).
mkdir "$signing/release"
cp "$unpacked/Tarvexa/tarvexa-cli.exe" "$signing/release/"
if TARVEXA_SIGN_PFX="$signing/test.pfx" TARVEXA_SIGN_PASSWORD_FILE="$signing/password" \
  TARVEXA_SIGN_TIMESTAMP_URLS="http://127.0.0.1:9/" TARVEXA_SIGN_REQUIRE_TIMESTAMP=1 \
  bash scripts/windows/sign.sh "$signing/release" 2>"$signing/refused.log"; then
  echo "Signing without a time stamp went through with TARVEXA_SIGN_REQUIRE_TIMESTAMP=1" >&2
  exit 1
fi
grep -q "no time-stamping server stamped" "$signing/refused.log" ||
  { cat "$signing/refused.log" >&2; echo "The refused signing did not say why" >&2; exit 1; }
echo "A release without a time stamp is refused"
rm -rf "$signing"
trap - EXIT

step "suite under Wine"
# The computer the tests play keeps the terminals' zone, IST; Wine takes each program's zone from TZ.
export TZ=IST-5:30
# shellcheck source=scripts/windows/wine-env.sh
source scripts/windows/wine-env.sh
wine_env_start "$root/build-windows/wine-prefix" "$sdk/bin"
trap wine_env_stop EXIT
# The window's tests draw on Qt's offscreen platform, as on Linux; the smoke test shows the real window.
ctest --test-dir build-windows --output-on-failure --no-tests=error -j2 --timeout 600
echo "== Cases skipped on Windows or under Wine (each case's output in build-windows/Testing says why):"
{ grep -h '^\[  SKIPPED \] .* ([0-9]* ms)$' build-windows/Testing/Temporary/LastTest.log |
  sed 's/ ([0-9]* ms)$//' | sort -u; } || true
wine_env_stop
trap - EXIT

step "the package in a fresh Wine prefix"
bash scripts/windows/smoke-test.sh
step "done"
