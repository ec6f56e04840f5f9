#!/usr/bin/env bash
# shared-check.sh file FOLDER FILE: whether the demo server lists the file
# FILE in the top folder of the grant named FOLDER that the demo account
# received.
# shared-check.sh link LABEL: whether the demo server lists a share link
# labelled LABEL.
# Run by the window probe's "check" step, which gives the server's address
# (NUBO_DEMO_SERVER) and the account's token file (NUBO_DEMO_TOKEN_FILE).
set -euo pipefail
TOKEN=$(cat "$NUBO_DEMO_TOKEN_FILE")
# A call of the second family, or with "X-NBO-CSRF" of the core family.
ask() { curl -sSf --max-time 10 --get -H "Authorization: Bearer $TOKEN" "$@"; }
case "${1:-}" in
  file)
    FOLDER=$2 FILE=$3
    # One grant a line: the server writes compact JSON with its keys sorted,
    # so each grant of the list starts with "createdAt".
    grant=$(ask "$NUBO_DEMO_SERVER/api/v1/shared-with-me" | sed 's/},{"createdAt":/}\n{"createdAt":/g' |
      grep -F "\"name\":\"$FOLDER\"" | grep -o '"grantId":"[^"]*"' | head -n 1 | sed 's/^"grantId":"//; s/"$//')
    [ -n "$grant" ] || { echo "the account received no grant on $FOLDER"; exit 1; }
    listing=$(ask "$NUBO_DEMO_SERVER/api/v1/shared/$grant/children")
    if ! grep -qF "\"name\":\"$FILE\"" <<<"$listing"; then
      echo "$FOLDER does not hold $FILE: $listing"
      exit 1
    fi
    echo "$FOLDER holds $FILE"
    ;;
  link)
    LABEL=$2
    links=$(ask -H "X-NBO-CSRF: 1" "$NUBO_DEMO_SERVER/api/v1/shares")
    if ! grep -qF "\"label\":\"$LABEL\"" <<<"$links"; then
      echo "the server lists no share link labelled $LABEL"
      exit 1
    fi
    echo "the server lists the share link $LABEL"
    ;;
  *)
    echo "usage: shared-check.sh file FOLDER FILE | link LABEL" >&2
    exit 2
    ;;
esac
