#!/usr/bin/env bash
# dev-broker-key.sh <folder>: makes the dev broker's Ed25519 signing key in
# <folder>/broker-key.pem once (never committed), and prints the matching
# trusted-key entry "dev-1:<unpadded base64url public key>".
set -euo pipefail
dir=$1
mkdir -p "$dir"
key="$dir/broker-key.pem"
if [ ! -s "$key" ]; then
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$key.tmp" && mv "$key.tmp" "$key")
fi
pub=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64 | tr '+/' '-_' | tr -d '=\n')
printf 'dev-1:%s' "$pub"
