#!/usr/bin/env bash
# transfers-check.sh file NAME PATH: whether the demo server's drive holds a
# file named NAME with the bytes of the local file PATH (its size and SHA-256).
# transfers-check.sh both NAME: whether it holds the file NAME and, beside it,
# a conflict copy of it ("STEM (conflit DEVICE DATE).EXT").
# Run by the window probe's "check" step, which gives the server's address
# (NUBO_DEMO_SERVER) and the account's token file (NUBO_DEMO_TOKEN_FILE); asked
# through the server's search in the family of calls that the application's
# sync engine speaks (the one that sends "X-NBO-CSRF").
set -euo pipefail
TOKEN=$(cat "$NUBO_DEMO_TOKEN_FILE")
# The drive's items whose name holds TEXT, one JSON object a line.
items_with() {
  curl -sSf --max-time 10 --get -H "Authorization: Bearer $TOKEN" -H "X-NBO-CSRF: 1" \
    --data-urlencode "q=$1" "$NUBO_DEMO_SERVER/api/v1/search" | sed 's/},{/}\n{/g'
}
names_in() { { grep -o '"name":"[^"]*"' || true; } | sed 's/^"name":"//; s/"$//'; }
case "${1:-}" in
  file)
    NAME=$2 LOCAL=$3
    size=$(stat -c %s "$LOCAL")
    digest=$(sha256sum "$LOCAL" | cut -d ' ' -f 1)
    found=$(items_with "$NAME" | grep -F "\"name\":\"$NAME\"" || true)
    [ -n "$found" ] || { echo "the server has no item named $NAME"; exit 1; }
    if ! grep -qE "\"size\":$size[,}]" <<<"$found" || ! grep -qF "\"sha256\":\"$digest\"" <<<"$found"; then
      echo "the server's $NAME is not the $size bytes of $LOCAL (sha256 $digest): $found"
      exit 1
    fi
    echo "the server holds $NAME, the $size bytes of $LOCAL"
    ;;
  both)
    NAME=$2
    stem=${NAME%.*} ext=${NAME##*.}
    names=$(items_with "$stem" | names_in)
    grep -qxF -- "$NAME" <<<"$names" || { echo "the server has no $NAME (found: ${names//$'\n'/, })"; exit 1; }
    copy=$(grep -F -- "$stem (conflit " <<<"$names" | grep -F -- ").$ext" | head -n 1 || true)
    [ -n "$copy" ] || { echo "the server has no conflict copy of $NAME (found: ${names//$'\n'/, })"; exit 1; }
    echo "the server holds $NAME and its conflict copy $copy"
    ;;
  *)
    echo "usage: transfers-check.sh file NAME PATH | both NAME" >&2
    exit 2
    ;;
esac
