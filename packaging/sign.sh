#!/bin/sh
# sign.sh CERTIFICATE KEY FILE...: signs each Windows file (program, library
# or MSI) in place with osslsigncode (Authenticode, SHA-256), from a PEM
# certificate and its PEM key, and verifies the signature against the CA
# file named by VALTORIN_SIGN_CA, or against the certificate file itself (a
# self-signed certificate, or one stored with its chain up to the root).
# VALTORIN_TIMESTAMP_URL names the RFC 3161 time-stamping server whose
# counter-signature keeps the signature valid after the certificate expires;
# no server is named by default (asking one needs the network), and without
# one the script says that the signatures end with the certificate.
set -eu
certificate=$1
key=$2
shift 2
ca=${VALTORIN_SIGN_CA:-$certificate}
timestamp=
if [ -n "${VALTORIN_TIMESTAMP_URL:-}" ]; then
  timestamp="-ts $VALTORIN_TIMESTAMP_URL"
else
  echo "no time stamp asked for (VALTORIN_TIMESTAMP_URL is not set): the signatures stop validating when the certificate expires"
fi
for file in "$@"; do
  # shellcheck disable=SC2086 # the time stamp's option and its URL are two words
  if ! osslsigncode sign -certs "$certificate" -key "$key" -h sha256 -n Valtorin $timestamp -in "$file" \
       -out "$file.signed" >"$file.sign" 2>&1; then
    cat "$file.sign"
    rm -f "$file.sign" "$file.signed"
    echo "$(basename "$file"): signing failed${timestamp:+ (is the time-stamping server $VALTORIN_TIMESTAMP_URL reachable?)}"
    exit 1
  fi
  rm -f "$file.sign"
  mv "$file.signed" "$file"
  if ! osslsigncode verify -CAfile "$ca" -in "$file" >"$file.verify" 2>&1; then
    cat "$file.verify"
    rm -f "$file.verify"
    echo "$(basename "$file"): the signature does not verify"
    exit 1
  fi
  rm -f "$file.verify"
  echo "$(basename "$file"): signed${timestamp:+ and time-stamped} and verified"
done
