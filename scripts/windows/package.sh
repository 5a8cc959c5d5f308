#!/usr/bin/env bash
# Builds the Windows package here, by cross-compiling: the SDK first when it is not cached
# (scripts/windows/build-sdk.sh), then tarvexa.exe and tarvexa-cli.exe, then
# dist/tarvexa-VERSION-win64.zip: the two programs with their runtime and a README.txt.
#   --with-tests  builds the test programs too (scripts/windows/run-tests.sh runs them under Wine)
# Signing (Authenticode, with osslsigncode), when a certificate is given; never by an argument:
#   TARVEXA_SIGN_PFX            the code-signing certificate and its key, a PKCS#12 file
#   TARVEXA_SIGN_PASSWORD_FILE  a file holding its password, or
#   TARVEXA_SIGN_PASSWORD       the password itself (passed on to osslsigncode through a private file)
#   TARVEXA_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server (default http://timestamp.digicert.com;
#                               empty for none); when it cannot be reached the files are signed without
#                               a time stamp, and the script says so
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
with_tests=OFF
[[ "${1:-}" == "--with-tests" ]] && with_tests=ON

sdk="$(bash scripts/windows/build-sdk.sh | tail -1)"
build="$root/build-windows"
stage="$build/stage/Tarvexa"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DTARVEXA_WIN_SDK="$sdk" -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTARVEXA_WARNINGS_AS_ERRORS=ON -DTARVEXA_BUILD_TESTS="$with_tests" -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DCMAKE_INSTALL_PREFIX="$stage" >/dev/null
cmake --build "$build" -j"${TARVEXA_JOBS:-2}"
rm -rf "$stage"
cmake --install "$build" >/dev/null
# Without their symbols: the compiler's runtime and Qt come with them, which triples the download.
find "$stage" \( -name '*.dll' -o -name '*.exe' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

# Signs every program and DLL of the stage in place.
sign_stage() {
  local secrets pass_file ts_url="${TARVEXA_SIGN_TIMESTAMP_URL-http://timestamp.digicert.com}" stamped=0 unstamped=0
  [[ -f "$TARVEXA_SIGN_PFX" ]] || { echo "TARVEXA_SIGN_PFX: no such file: $TARVEXA_SIGN_PFX" >&2; return 1; }
  secrets="$(mktemp -d)"
  chmod 700 "$secrets"
  trap 'rm -rf "$secrets"' RETURN
  pass_file="${TARVEXA_SIGN_PASSWORD_FILE:-}"
  if [[ -z "$pass_file" ]]; then
    pass_file="$secrets/password"
    (umask 077 && printf '%s' "${TARVEXA_SIGN_PASSWORD:-}" >"$pass_file")
  fi
  while IFS= read -r -d '' file; do
    local signed="$secrets/signed"
    local base=(osslsigncode sign -pkcs12 "$TARVEXA_SIGN_PFX" -readpass "$pass_file" -h sha256
      -n "Tarvexa" -in "$file" -out "$signed")
    if [[ -n "$ts_url" ]] && "${base[@]}" -ts "$ts_url" >/dev/null 2>&1; then
      stamped=$((stamped + 1))
    else
      rm -f "$signed"
      "${base[@]}" >/dev/null || { echo "Signing $file failed" >&2; return 1; }
      unstamped=$((unstamped + 1))
    fi
    mv -f "$signed" "$file"
  done < <(find "$stage" \( -name '*.dll' -o -name '*.exe' \) -print0)
  echo "Signed $((stamped + unstamped)) files with $(basename "$TARVEXA_SIGN_PFX"): $stamped time-stamped, $unstamped without a time stamp${ts_url:+ ($ts_url could not be reached for those)}"
}
if [[ -n "${TARVEXA_SIGN_PFX:-}" ]]; then
  sign_stage
else
  echo "Not signed: no TARVEXA_SIGN_PFX (Windows will warn on the first start; see the README)"
fi

version="$(sed -n 's/^project(Tarvexa VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
sed "s/@VERSION@/$version/" scripts/windows/README.txt.in | sed 's/$/\r/' >"$stage/README.txt"
mkdir -p dist
zip_file="$root/dist/tarvexa-$version-win64.zip"
rm -f "$zip_file"
(cd "$build/stage" && zip -qr -9 "$zip_file" Tarvexa)
echo "Package: $zip_file ($(du -h "$zip_file" | cut -f1))"
