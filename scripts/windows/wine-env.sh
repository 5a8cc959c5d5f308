# Sourced: a new Wine prefix of its own for running the Windows build here, with the DLLs it needs on the
# path, font replacements for the Windows fonts a fresh prefix lacks, and one warm wineserver.
#   wine_env_start PREFIX_DIR [DLL_DIR ...]   creates the prefix and starts the server
#   wine_env_stop                             ends the server
wine_windows_path() { printf 'Z:%s' "${1//\//\\}"; }

wine_env_start() {
  export WINEPREFIX="$1"
  shift
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  # DLL folders given: the compiler's runtime is added to them. None given: the programs must bring
  # their own (a package as the user gets it).
  local dirs=() d
  if (($#)); then
    set -- "$@" /usr/x86_64-w64-mingw32/lib "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
  fi
  for d in "$@"; do
    dirs+=("$(wine_windows_path "$d")")
  done
  WINEPATH="$(IFS=';'; echo "${dirs[*]}")"
  export WINEPATH
  # Always a new prefix: Wine keeps the fonts it found in its registry, and an old prefix would keep
  # a font the configuration below leaves out.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # Wine takes the host's fonts through fontconfig. Its GDI cannot read a colour bitmap font such as
  # Noto Color Emoji, and Qt's font engine then crashes when it falls back to it for an emoji: Wine's
  # programs are shown the DejaVu and Liberation folders only (they draw emoji as boxes, where Windows
  # uses Segoe UI Emoji).
  mkdir -p "$WINEPREFIX/fontconfig-cache"
  cat >"$WINEPREFIX/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <dir>/usr/share/fonts/truetype/liberation</dir>
  <cachedir>$WINEPREFIX/fontconfig-cache</cachedir>
</fontconfig>
CONF
  export FONTCONFIG_FILE="$WINEPREFIX/fonts.conf"
  # Kept running for the whole run: each program then starts in a fraction of a second, and no test
  # inherits a server that outlives it (ctest would wait for its pipes).
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine wineboot --init </dev/null >/dev/null 2>&1 || true
  # A fresh prefix has neither Segoe UI nor Consolas (nor Tahoma, Arial, Courier New): without a
  # replacement Qt falls back to a serif face. DejaVu rather than Liberation: through Wine's GDI, Debian's
  # Liberation Sans loses its capital I.
  local font
  for font in "Segoe UI" Tahoma Arial "MS Shell Dlg" "MS Shell Dlg 2"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /d "DejaVu Sans" /f </dev/null >/dev/null 2>&1 || true
  done
  for font in Consolas "Courier New"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /d "DejaVu Sans Mono" /f </dev/null >/dev/null 2>&1 || true
  done
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

wine_env_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
