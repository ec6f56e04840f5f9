#!/usr/bin/env bash
# sharing-check.sh member FOLDER EMAIL: whether the demo server lists the
# account EMAIL among the members of the drive's folder named FOLDER.
# sharing-check.sh portal TITLE: whether the demo server lists a deposit link
# titled TITLE with the keys that the deposit-link form sends beside its
# settings. Run by the window probe's "check" step, which gives the server's
# address (NUBO_DEMO_SERVER) and the account's token file (NUBO_DEMO_TOKEN_FILE).
set -euo pipefail
TOKEN=$(cat "$NUBO_DEMO_TOKEN_FILE")
# A call of the core family (the one that sends "X-NBO-CSRF"), or without it
# of the second family, which holds the members.
ask() {
  curl -sSf --max-time 10 --get -H "Authorization: Bearer $TOKEN" -H "X-NBO-CSRF: 1" "$@"
}
ask_second() {
  curl -sSf --max-time 10 --get -H "Authorization: Bearer $TOKEN" "$@"
}
# One JSON object of a list a line: the server writes compact JSON with its
# keys sorted, so each object of the list starts with the key given.
objects() { sed "s/},{\"$1\":/}\n{\"$1\":/g"; }
case "${1:-}" in
  member)
    FOLDER=$2 EMAIL=$3
    id=$(ask --data-urlencode "q=$FOLDER" "$NUBO_DEMO_SERVER/api/v1/search" | objects contentAt |
      grep -F "\"name\":\"$FOLDER\"" | grep -F '"type":"folder"' | grep -o '"id":"[^"]*"' | head -n 1 |
      sed 's/^"id":"//; s/"$//')
    [ -n "$id" ] || { echo "the server has no folder named $FOLDER"; exit 1; }
    members=$(ask_second "$NUBO_DEMO_SERVER/api/v1/folders/$id/members")
    if ! grep -qF "\"email\":\"$EMAIL\"" <<<"$members"; then
      echo "$EMAIL is no member of $FOLDER: $members"
      exit 1
    fi
    echo "$EMAIL is a member of $FOLDER"
    ;;
  portal)
    TITLE=$2
    link=$(ask "$NUBO_DEMO_SERVER/api/v1/requests" | objects active | grep -F "\"title\":\"$TITLE\"" || true)
    [ -n "$link" ] || { echo "the server lists no deposit link titled $TITLE"; exit 1; }
    for key in '"brandName":' '"confirmationMessage":' '"consentText":""' '"fields":{"custom":[]' \
      '"requireConsent":false' '"retentionNote":' '"submissionsPerHour":20'; do
      grep -qF -- "$key" <<<"$link" || { echo "the deposit link lacks $key: $link"; exit 1; }
    done
    echo "the server lists the deposit link $TITLE with the form's keys"
    ;;
  *)
    echo "usage: sharing-check.sh member FOLDER EMAIL | portal TITLE" >&2
    exit 2
    ;;
esac
