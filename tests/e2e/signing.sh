#!/bin/sh
# signing.sh SOURCE PROGRAM COMPANION: packaging/sign.sh with a throwaway
# self-signed code-signing certificate made here by openssl: the program, its
# companion and an MSI of them are signed and verify; a signed program
# changed by one byte no longer verifies.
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
cp "$2" "$3" "$source/packaging/valtorin.ini" "$source/packaging/servers.ini" "$source/README.md" "$folder/stage/"
"$source/packaging/sign.sh" "$folder/certificate.pem" "$folder/key.pem" "$folder/stage/valtorin.exe" \
  "$folder/stage/valtorin.com" || exit 1
"$source/packaging/buildmsi.sh" "$folder/stage" 0.0.1 "$folder/valtorin.msi" || exit 1
"$source/packaging/sign.sh" "$folder/certificate.pem" "$folder/key.pem" "$folder/valtorin.msi" || exit 1
cp "$folder/stage/valtorin.exe" "$folder/changed.exe"
size=$(stat -c %s "$folder/changed.exe")
printf 'X' | dd of="$folder/changed.exe" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$folder/certificate.pem" -in "$folder/changed.exe" >/dev/null 2>&1; then
  echo "FAILED: a changed program still verifies"
  exit 1
fi
echo "a changed program does not verify"
