#!/usr/bin/env bash
# Makes a throwaway test authority and server certificates in $1, for the HTTPS tests only:
#   ca.pem                         the test authority (the tests trust it in their own process)
#   server.pem / server.key        issued by it for localhost and 127.0.0.1
#   wrong-host.pem / wrong-host.key issued by it for another name
#   untrusted.pem / untrusted.key  self-signed for localhost and 127.0.0.1, trusted by nobody
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tarvexa Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem
issue() {  # name, subjectAltName
  q openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout "$1.key" -out "$1.csr"
  printf '%s\n' "subjectAltName=$2" "basicConstraints=CA:FALSE" "keyUsage=digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" > "$1.ext"
  q openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile "$1.ext" -out "$1.pem"
}
issue server "DNS:localhost,IP:127.0.0.1"
issue wrong-host "DNS:wrong.invalid"
q openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout untrusted.key -out untrusted.pem
rm -f ./*.csr ./*.ext ca.srl
