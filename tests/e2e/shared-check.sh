#!/usr/bin/env bash
# shared-check.sh FOLDER FILE: whether the demo server lists the file FILE in
# the top folder of the grant named FOLDER that the demo account received.
# Run by the window probe's "check" step, which gives the server's address
# (NUBO_DEMO_SERVER) and the account's token file (NUBO_DEMO_TOKEN_FILE).
set -euo pipefail
FOLDER=$1 FILE=$2
TOKEN=$(cat "$NUBO_DEMO_TOKEN_FILE")
ask() { curl -sSf --max-time 10 --get -H "Authorization: Bearer $TOKEN" "$@"; }
# One grant a line: the server writes compact JSON with its keys sorted, so
# each grant of the list starts with "createdAt".
grant=$(ask "$NUBO_DEMO_SERVER/api/v1/shared-with-me" | sed 's/},{"createdAt":/}\n{"createdAt":/g' |
  grep -F "\"name\":\"$FOLDER\"" | grep -o '"grantId":"[^"]*"' | head -n 1 | sed 's/^"grantId":"//; s/"$//')
[ -n "$grant" ] || { echo "the account received no grant on $FOLDER"; exit 1; }
listing=$(ask "$NUBO_DEMO_SERVER/api/v1/shared/$grant/children")
if ! grep -qF "\"name\":\"$FILE\"" <<<"$listing"; then
  echo "$FOLDER does not hold $FILE: $listing"
  exit 1
fi
echo "$FOLDER holds $FILE"
