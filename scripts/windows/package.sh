#!/usr/bin/env bash
# Builds the Windows package here, by cross-compiling: the SDK first when it is not cached
# (scripts/windows/build-sdk.sh), then tarvexa.exe and tarvexa-cli.exe, then
# dist/tarvexa-VERSION-win64.zip: the two programs with their runtime and a README.txt.
#   --with-tests  builds the test programs too (scripts/windows/run-tests.sh runs them under Wine)
# Signing (Authenticode, with osslsigncode) when TARVEXA_SIGN_PFX names a certificate: see
# scripts/windows/sign.sh for its settings (the password from a file, the time-stamping servers tried in
# turn, TARVEXA_SIGN_REQUIRE_TIMESTAMP=1 for a release).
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

if [[ -n "${TARVEXA_SIGN_PFX:-}" ]]; then
  bash scripts/windows/sign.sh "$stage"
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
