#!/usr/bin/env bash
# renamed.sh OLD NEW: whether the demo server's drive now holds an item named
# NEW and none named OLD, asked as the demo account through the server's
# search in the family of calls that the application's sync engine speaks
# (the one that sends "X-NBO-CSRF"). Run by the window probe's "check" step,
# which gives the server's address (NUBO_DEMO_SERVER) and the account's token
# file (NUBO_DEMO_TOKEN_FILE).
set -euo pipefail
OLD=$1 NEW=$2
TOKEN=$(cat "$NUBO_DEMO_TOKEN_FILE")
# The names of the drive's items whose name holds TEXT, one a line.
names_with() {
  curl -sSf --max-time 10 --get -H "Authorization: Bearer $TOKEN" -H "X-NBO-CSRF: 1" \
    --data-urlencode "q=$1" "$NUBO_DEMO_SERVER/api/v1/search" | { grep -o '"name":"[^"]*"' || true; } | sed 's/^"name":"//; s/"$//'
}
found=$(names_with "$NEW")
if ! grep -qxF -- "$NEW" <<<"$found"; then
  echo "the server has no item named $NEW (found: ${found//$'\n'/, })"
  exit 1
fi
if names_with "$OLD" | grep -qxF -- "$OLD"; then
  echo "the server still has an item named $OLD"
  exit 1
fi
echo "the server has $NEW and no longer $OLD"
