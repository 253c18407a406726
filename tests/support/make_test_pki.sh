#!/usr/bin/env bash
# Makes the throwaway certificates of one test run in the folder $1:
#   ca.pem                      the test CA, which only tests trust
#   server.pem, server.key      127.0.0.1 and localhost, signed by the test CA
#   foreign-server.pem/.key     the same names, signed by another CA nobody trusts
# EC P-256 keys, valid for two days. Needs only openssl.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"
ext="$(mktemp)"
trap 'rm -f "$ext" ./*.csr' EXIT
printf '%s\n' 'subjectAltName=IP:127.0.0.1,DNS:localhost' 'basicConstraints=critical,CA:FALSE' \
  'keyUsage=critical,digitalSignature' 'extendedKeyUsage=serverAuth' >"$ext"

make_ca() {  # name, common name
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=$2" -keyout "$1.key" -out "$1.pem" \
    -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null
}
make_server() {  # name, CA name
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=127.0.0.1' \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 2 -extfile "$ext" -out "$1.pem" 2>/dev/null
}

make_ca ca 'qiwu test CA'
make_server server ca
make_ca foreign-ca 'qiwu untrusted CA'
make_server foreign-server foreign-ca
rm -f ca.key foreign-ca.key
