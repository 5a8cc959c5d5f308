#!/usr/bin/env bash
# Installs what this project needs from Debian's packages (Debian 12, as root). Safe to run again.
set -euo pipefail
packages=(
  cmake g++ make libgtest-dev clang-format clang-tidy clang libclang-rt-14-dev
  qt6-base-dev qtkeychain-qt6-dev nlohmann-json3-dev libcurl4-openssl-dev
  iproute2 nftables curl
  xvfb xauth dbus gnome-keyring libsecret-1-0 openssl python3
  fonts-dejavu-core fonts-noto-color-emoji
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
