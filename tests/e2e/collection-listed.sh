#!/usr/bin/env bash
# collection-listed.sh NAME: whether the demo server lists a smart collection
# named NAME for the demo account. Run by the window probe's "check" step,
# which gives the server's address (NUBO_DEMO_SERVER) and the account's token
# file (NUBO_DEMO_TOKEN_FILE).
set -euo pipefail
NAME=$1
TOKEN=$(cat "$NUBO_DEMO_TOKEN_FILE")
names=$(curl -sSf --max-time 10 -H "Authorization: Bearer $TOKEN" "$NUBO_DEMO_SERVER/api/v1/collections" |
  { grep -o '"name":"[^"]*"' || true; } | sed 's/^"name":"//; s/"$//')
if ! grep -qxF -- "$NAME" <<<"$names"; then
  echo "the server lists no collection named $NAME (found: ${names//$'\n'/, })"
  exit 1
fi
echo "the server lists the collection $NAME"
