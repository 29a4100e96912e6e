#!/usr/bin/env bash
# Makes the simulator's test certificates: a CA limited to 127.0.0.1 and
# localhost, a server certificate it signs, and a self-signed one that no
# client trusts. Valid from 2020 for a hundred years. The CA's key is thrown
# away at the end, so nothing else can ever be signed by it. RSA keys: every
# TLS stack the programs run on verifies them (Wine's Schannel verifies no
# ECDSA signature).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/openssl.cnf" <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[ca]
dir = WORK
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[ca_ext]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = critical, permitted;IP:127.0.0.1/255.255.255.255, permitted;DNS:localhost
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
CNF
sed -i "s|WORK|$work|" "$work/openssl.cnf"
touch "$work/index.txt"
echo 1000 >"$work/serial"

sign() { # subject key out extensions [-selfsign | -cert CA -keyfile KEY]
    local subject=$1 key=$2 out=$3 ext=$4
    shift 4
    openssl req -new -key "$key" -subj "/CN=$subject" -config "$work/openssl.cnf" -out "$work/req.csr"
    openssl ca -batch -notext -config "$work/openssl.cnf" -name ca -extensions "$ext" \
        -startdate 20200101000000Z -enddate 21191231235959Z -in "$work/req.csr" -out "$out" "$@" 2>/dev/null
}

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/ca.key" 2>/dev/null
sign "Brennholt simulator test CA" "$work/ca.key" ca.pem ca_ext -selfsign -keyfile "$work/ca.key"

openssl genrsa -traditional -out server.key 2048 2>/dev/null
sign "Brennholt simulator update service" server.key server.pem server_ext -cert ca.pem -keyfile "$work/ca.key"

openssl genrsa -traditional -out untrusted.key 2048 2>/dev/null
sign "Brennholt simulator update service" untrusted.key untrusted.pem server_ext -selfsign -keyfile untrusted.key

chmod 644 ./*.key
openssl verify -CAfile ca.pem server.pem
