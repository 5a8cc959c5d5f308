#!/usr/bin/env bash
# The Windows package as a user gets it: dist/tarvexa-*-win64.zip unpacked into a fresh Wine prefix,
# with nothing else on its path. tarvexa-cli.exe reads the simulator, back-fills the stand-in server over
# HTTP and HTTPS and stops on Ctrl+C; tarvexa.exe shows its window under Xvfb (a screenshot is kept in
# build-windows/smoke/window.png). The simulator and the server are the Linux builds of build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
zip_file="$(ls -t dist/tarvexa-*-win64.zip | head -1)"
work="$root/build-windows/smoke"
rm -rf "$work"
mkdir -p "$work"
cmake --build build --target zk-sim hrms-fake -j2 >/dev/null
unzip -q "$zip_file" -d "$work"
app="$work/Tarvexa"
# shellcheck source=scripts/windows/wine-env.sh
source scripts/windows/wine-env.sh
wine_env_start "$work/prefix"
pids=()
cleanup() {
  wine_env_stop
  ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "smoke test FAILED: $*" >&2; exit 1; }
cli() { (cd "$app" && wine tarvexa-cli.exe "$@"); }

# A line of a background program's output, waited for.
first_line_of() {
  local file="$1" i
  for i in $(seq 100); do
    [[ -s "$file" ]] && { head -1 "$file"; return; }
    sleep 0.1
  done
  fail "no output in $file"
}

./build/tools/zk-sim/zk-sim --port 0 --records 40 >"$work/sim.out" 2>&1 &
pids+=($!)
sim_port="$(first_line_of "$work/sim.out" | sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p')"
./build/tools/hrms-fake/hrms-fake --token smoke-token --device 1:Gate:Pune:AIOR192960031 >"$work/http.out" 2>&1 &
pids+=($!)
http_url="$(first_line_of "$work/http.out")"
bash tests/hrms/make_test_pki.sh "$work/pki"
./build/tools/hrms-fake/hrms-fake --token smoke-token --device 1:Gate:Pune:AIOR192960031 --tls-cert "$work/pki/server.pem" \
  --tls-key "$work/pki/server.key" >"$work/https.out" 2>&1 &
pids+=($!)
https_url="$(first_line_of "$work/https.out")"

echo "-- tarvexa-cli.exe info"
cli info --ip 127.0.0.1 --port "$sim_port" | tee "$work/info.txt"
grep -q "Serial" "$work/info.txt" || fail "info printed no serial"

echo "-- tarvexa-cli.exe pull over HTTP"
echo smoke-token | cli pull --yes --ip 127.0.0.1 --port "$sim_port" --server "$http_url" --token-stdin \
  | tee "$work/pull-http.txt"
grep -q "Inserted (new): 40" "$work/pull-http.txt" || fail "the HTTP pull stored nothing"

echo "-- tarvexa-cli.exe pull over HTTPS (the test authority trusted as the README says)"
(cd "$work/pki" && wine certutil -user -addstore Root ca.pem </dev/null >/dev/null 2>&1) ||
  echo "(Wine's certutil cannot add to the store; Wine's Schannel does not check the authority anyway)"
echo smoke-token | cli pull --yes --ip 127.0.0.1 --port "$sim_port" --server "$https_url" --token-stdin \
  | tee "$work/pull-https.txt"
grep -q "Inserted (new): 40" "$work/pull-https.txt" || fail "the HTTPS pull stored nothing"

echo "-- Ctrl+C ends tarvexa-cli.exe watch"
(cd "$app" && exec wine tarvexa-cli.exe watch --ip 127.0.0.1 --port "$sim_port") >"$work/watch.txt" 2>&1 &
watch_pid=$!
for _ in $(seq 100); do grep -q "Watching" "$work/watch.txt" 2>/dev/null && break; sleep 0.1; done
kill -INT "$watch_pid"
for _ in $(seq 100); do kill -0 "$watch_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$watch_pid" 2>/dev/null && { kill -9 "$watch_pid"; fail "watch did not end on Ctrl+C"; }
wait "$watch_pid" || fail "watch ended with $? on Ctrl+C"
cat "$work/watch.txt"

echo "-- tarvexa.exe under Xvfb"
# Wine's desktop process started without a display would keep the window off the screen: the window
# starts a new one, on the virtual screen.
wine_env_stop
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c "
  cd '$app' && (wine tarvexa.exe </dev/null >'$work/window.log' 2>&1 &)
  sleep 15; import -window root '$work/window.png'; wineserver -k" || fail "no screenshot"
echo "Screenshot: $work/window.png"
echo "smoke test passed"
