#!/bin/sh
# Runs a command in a private network namespace that holds only loopback, never touching a real
# interface, and a private mount namespace (its mounts are its own):
#   private_loopback.sh [--mtu BYTES] [--silent CIDR --answering "IP IP ..."] [--drop-tcp "IP ..."] -- COMMAND ARGS...
# --mtu sets loopback's MTU (1500 for Ethernet-sized segments). --silent drops every packet sent to
# CIDR, which must lie in 127.0.0.0/8, except to the answering hosts: those hosts go silent, as a LAN
# address without a machine does. --drop-tcp drops only TCP to those hosts (in 127.0.0.0/8), as a
# firewall that lets a terminal's UDP through does. Exits 77 (skipped) when it cannot make the namespace: not root, or
# no unshare, ip or nft.
set -eu
mtu="" silent="" answering="" drop_tcp=""
while [ $# -gt 0 ]; do
  case "$1" in
    --mtu) mtu="$2"; shift 2 ;;
    --silent) silent="$2"; shift 2 ;;
    --answering) answering="$2"; shift 2 ;;
    --drop-tcp) drop_tcp="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "private_loopback.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
for target in $silent $drop_tcp; do
  case "$target" in
    127.*) ;;
    *) echo "private_loopback.sh: $target is outside 127.0.0.0/8; only loopback may be made silent" >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" != 0 ]; then
  echo "skipped: a private network namespace needs root (run as root, as CI does)" >&2
  exit 77
fi
for tool in unshare ip nft; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: '$tool' is missing (scripts/install-deps.sh installs it)" >&2
    exit 77
  fi
done
if [ -z "${TARVEXA_PRIVATE_LOOPBACK:-}" ]; then
  TARVEXA_PRIVATE_LOOPBACK=1 exec unshare --net --mount -- "$0" ${mtu:+--mtu "$mtu"} ${silent:+--silent "$silent"} \
    ${answering:+--answering "$answering"} ${drop_tcp:+--drop-tcp "$drop_tcp"} -- "$@"
fi
ip link set lo up
[ -n "$mtu" ] && ip link set lo mtu "$mtu"
if [ -n "$silent" ]; then
  except=""
  for host in $answering; do except="${except:+$except, }$host"; done
  rule="ip daddr $silent"
  [ -n "$except" ] && rule="$rule ip daddr != { $except }"
  nft -f - <<RULES
table ip silent_hosts {
  chain out {
    type filter hook output priority 0;
    $rule drop
  }
}
RULES
fi
if [ -n "$drop_tcp" ]; then
  hosts=""
  for host in $drop_tcp; do hosts="${hosts:+$hosts, }$host"; done
  nft -f - <<RULES
table ip tcp_dropped {
  chain out {
    type filter hook output priority 0;
    ip daddr { $hosts } meta l4proto tcp drop
  }
}
RULES
fi
export TARVEXA_PRIVATE_LOOPBACK
exec "$@"
