#!/usr/bin/env bash
# Cross-builds the Windows SDK the package and the Windows tests link: Qt (Core, Gui, Widgets, Network,
# the windows platform plugin, the Windows Vista style, the Schannel TLS back end), libcurl on Schannel,
# GoogleTest and nlohmann/json, all from Debian's source packages, into one prefix.
#
# The prefix is kept in a cache folder keyed by what went into it (the build options below, the
# toolchain file, the compiler and the source packages' versions), so a second run costs nothing.
# Prints the prefix's path as its last line.
#   TARVEXA_WIN_SDK_CACHE  where prefixes are kept (default /var/cache/tarvexa/win-sdk)
#   TARVEXA_JOBS           parallel build jobs (default 2)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
cache="${TARVEXA_WIN_SDK_CACHE:-/var/cache/tarvexa/win-sdk}"
jobs="${TARVEXA_JOBS:-2}"
sources=(qt6-base curl nlohmann-json3 googletest)

json_options=(-DJSON_BuildTests=OFF)
gtest_options=(-DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF)
# HTTP(S) only, on Schannel: Windows' own TLS and certificate store.
curl_options=(-DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON
  -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF
  -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DHTTP_ONLY=ON -DENABLE_UNICODE=ON
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none)
# The host's Qt of the same version supplies moc, rcc and uic. direct2d stays at its default: the
# windows platform plugin needs its DirectWrite font database. Debian's source drops wintab.
qt_options=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=ON
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_dbus=OFF -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DINPUT_opengl=no
  -DFEATURE_opengl_dynamic=OFF -DFEATURE_tabletevent=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_sql_sqlite=OFF)

bash "$here/install-deps.sh" >&2

# The key: what went into the prefix.
key_text="$(cat "$toolchain"; x86_64-w64-mingw32-g++-posix --version | head -1)"
key_text+=$'\n'"${json_options[*]} | ${gtest_options[*]} | ${curl_options[*]} | ${qt_options[*]}"
for s in "${sources[@]}"; do
  key_text+=$'\n'"$s $(apt-cache showsrc "$s" | sed -n 's/^Version: //p' | sort -V | tail -1)"
done
key="$(printf '%s' "$key_text" | sha256sum | cut -c1-16)"
prefix="$cache/$key"
if [[ -f "$prefix/.complete" ]]; then
  echo "Windows SDK: cached in $prefix" >&2
  echo "$prefix"
  exit 0
fi

started=$SECONDS
work="$cache/build-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
cd "$work"
echo "Windows SDK: building into $prefix (sources in $work)" >&2
apt-get source -qq "${sources[@]}" >/dev/null 2>&1 || apt-get source "${sources[@]}" >&2
src_dir() { find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -1; }
cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARVEXA_WIN_SDK="$prefix"
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release)
# Builds one source package into the prefix; its log is shown only when it fails.
build() {
  local name="$1" dir="$2"
  shift 2
  { cmake -S "$(src_dir "$dir")" -B "$name-build" "${cross[@]}" "$@" &&
    cmake --build "$name-build" -j"$jobs" && cmake --install "$name-build"; } >"$name.log" 2>&1 ||
    { grep -m5 -B3 -A10 -i 'error' "$name.log" >&2 || tail -40 "$name.log" >&2; return 1; }
  echo "Windows SDK: $name after $((SECONDS - started)) s" >&2
}

build json nlohmann-json3 "${json_options[@]}"
build gtest googletest "${gtest_options[@]}"
# libcurl's configure is a long series of one-core checks: it runs beside Qt's.
build curl curl "${curl_options[@]}" &
curl_job=$!
build qt qt6-base "${qt_options[@]}"
wait "$curl_job"

touch "$prefix/.complete"
cd /
rm -rf "$work"
echo "Windows SDK: built in $((SECONDS - started)) s, $(du -sh "$prefix" | cut -f1)" >&2
echo "$prefix"
