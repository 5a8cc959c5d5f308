#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under Wine need from Debian's packages (Debian 12,
# as root), with Debian's source archives enabled for build-sdk.sh. Safe to run again.
set -euo pipefail
packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine ninja-build dpkg-dev zip unzip xz-utils
  cmake qt6-base-dev qt6-base-dev-tools xvfb xauth fonts-liberation imagemagick osslsigncode openssl
)
src_list=/etc/apt/sources.list.d/tarvexa-deb-src.sources
fresh_sources=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$src_list"
  fresh_sources=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} || fresh_sources)); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
fi
if ((${#missing[@]})); then
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
