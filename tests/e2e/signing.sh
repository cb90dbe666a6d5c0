#!/bin/sh
# signing.sh SOURCE PROGRAM COMPANION ACTIONS: packaging/sign.sh with a throwaway
# self-signed code-signing certificate made here by openssl: the program, its
# companion, the MSI's custom-action library and an MSI of them are signed
# and verify, and the script says that no time stamp was asked for; a time
# stamp asked of a server that does not answer fails the signing; a signed
# program changed by one byte no longer verifies.
set -u
source=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
for tool in openssl osslsigncode wixl msibuild; do
  command -v $tool >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 0; }
done
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$folder/key.pem" -out "$folder/certificate.pem" -days 1 \
  -subj "/CN=Valtorin test signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null || exit 1
mkdir "$folder/stage"
cp "$2" "$3" "$4" "$source/README.md" "$folder/stage/"
cp "$source/packaging/valtorin.ini" "$folder/stage/valtorin.ini.example"
cp "$source/packaging/servers.ini" "$folder/stage/servers.ini.example"
"$source/packaging/sign.sh" "$folder/certificate.pem" "$folder/key.pem" "$folder/stage/valtorin.exe" \
  "$folder/stage/valtorin.com" "$folder/stage/valtorinmsi.dll" >"$folder/sign.log" || { cat "$folder/sign.log"; exit 1; }
cat "$folder/sign.log"
# Without a time-stamping server the signature is said to end with the certificate.
grep -q "no time stamp" "$folder/sign.log" || { echo "FAILED: sign.sh did not say that no time stamp was asked for"; exit 1; }
"$source/packaging/buildmsi.sh" "$folder/stage" 0.0.1 "$folder/valtorin.msi" || exit 1
"$source/packaging/sign.sh" "$folder/certificate.pem" "$folder/key.pem" "$folder/valtorin.msi" || exit 1
# A time-stamping server that does not answer (nothing listens on this
# loopback port) fails the signing, and says which server it was.
cp "$folder/stage/valtorin.com" "$folder/stamped.com"
if VALTORIN_TIMESTAMP_URL=http://127.0.0.1:9/ "$source/packaging/sign.sh" "$folder/certificate.pem" "$folder/key.pem" \
     "$folder/stamped.com" >"$folder/stamp.log" 2>&1; then
  echo "FAILED: signing with an unreachable time-stamping server succeeded"
  exit 1
fi
grep -q "signing failed (is the time-stamping server http://127.0.0.1:9/ reachable?)" "$folder/stamp.log" \
  || { cat "$folder/stamp.log"; echo "FAILED: the failed time stamp was not explained"; exit 1; }
cp "$folder/stage/valtorin.exe" "$folder/changed.exe"
size=$(stat -c %s "$folder/changed.exe")
printf 'X' | dd of="$folder/changed.exe" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$folder/certificate.pem" -in "$folder/changed.exe" >/dev/null 2>&1; then
  echo "FAILED: a changed program still verifies"
  exit 1
fi
echo "a changed program does not verify"
