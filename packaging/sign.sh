#!/bin/sh
# sign.sh CERTIFICATE KEY FILE...: signs each Windows file (program or MSI) in
# place with osslsigncode (Authenticode, SHA-256), from a PEM certificate
# and its PEM key, and verifies the signature against the CA file named by
# VALTORIN_SIGN_CA, or against the certificate file itself (a self-signed
# certificate, or one stored with its chain up to the root). No time stamp is
# asked for: that needs a time-stamping server on the network.
set -eu
certificate=$1
key=$2
shift 2
ca=${VALTORIN_SIGN_CA:-$certificate}
for file in "$@"; do
  osslsigncode sign -certs "$certificate" -key "$key" -h sha256 -n Valtorin -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
  if ! osslsigncode verify -CAfile "$ca" -in "$file" >"$file.verify" 2>&1; then
    cat "$file.verify"
    rm -f "$file.verify"
    echo "$(basename "$file"): the signature does not verify"
    exit 1
  fi
  rm -f "$file.verify"
  echo "$(basename "$file"): signed and verified"
done
