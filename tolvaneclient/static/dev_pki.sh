#!/bin/sh
# Makes the development PKI of the backend channel in <dir>:
#   orlenth_ca.pem, ca-key.pem                          root CA (may sign one level below it)
#   orlenth_client_cert.pem, orlenth_client_cert_key.pem  client certificate and PKCS#8 key
#   server.pem, server-key.pem                          server certificate for the names given
#                                                       and 127.0.0.1 / ::1
#   other-ca.pem, other-client.pem, other-client-key.pem  a second CA with its own client
# Every key is RSA-4096. The folder is made whole in a temporary place and then moved in.
# Usage: dev_pki.sh <dir> <server name>...
set -eu
dir=$1; shift
tmp=$(mktemp -d "${dir}.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
umask 077
cd "$tmp"

for k in ca server client other-ca other-client; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$k.key" 2>/dev/null &
done
wait
for k in ca server client other-ca other-client; do test -s "$k.key"; done

days=3650
ca() {  # ca <key> <cert> <common name>
  openssl req -x509 -new -key "$1" -out "$2" -days $days -sha256 -subj "/CN=$3" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" 2>/dev/null
}
leaf() {  # leaf <key> <cert> <common name> <ca cert> <ca key> <extensions file>
  openssl req -new -key "$1" -subj "/CN=$3" -out "$2.csr" 2>/dev/null
  openssl x509 -req -in "$2.csr" -CA "$4" -CAkey "$5" -set_serial "0x$(openssl rand -hex 8)" \
    -days $days -sha256 -extfile "$6" -out "$2" 2>/dev/null
  rm -f "$2.csr"
}

ca ca.key orlenth_ca.pem "Wendlecroft Development Root"
ca other-ca.key other-ca.pem "Wendlecroft Other Root"

san="IP:127.0.0.1,IP:::1"
for n in "$@"; do san="DNS:$n,$san"; done
cat > server.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT
cat > client.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=clientAuth,serverAuth
EXT
leaf server.key server.pem "$1" orlenth_ca.pem ca.key server.ext
leaf client.key orlenth_client_cert.pem "wendlecroft client" orlenth_ca.pem ca.key client.ext
leaf other-client.key other-client.pem "other client" other-ca.pem other-ca.key client.ext

mv ca.key ca-key.pem
mv server.key server-key.pem
mv client.key orlenth_client_cert_key.pem
mv other-client.key other-client-key.pem
rm -f other-ca.key server.ext client.ext
printf '%s\n' "$@" > names

rm -rf "$dir"
mv "$tmp" "$dir"
chmod 700 "$dir"
trap - EXIT
