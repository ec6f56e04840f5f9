#!/usr/bin/env bash
# settings-check.sh sessions N: whether the demo server lists exactly N
# sessions of the account, this computer's among them.
# settings-check.sh consent: whether the server's AI providers report the
# account's consent to external providers. Run by the window
# probe's "check" step, which gives the server's address (NUBO_DEMO_SERVER)
# and the account's token file (NUBO_DEMO_TOKEN_FILE).
set -euo pipefail
TOKEN=$(cat "$NUBO_DEMO_TOKEN_FILE")
case "${1:-}" in
  sessions)
    sessions=$(curl -sSf --max-time 10 -H "Authorization: Bearer $TOKEN" -H "X-NBO-CSRF: 1" \
      "$NUBO_DEMO_SERVER/api/v1/account/sessions")
    count=$(grep -o '"lastSeenAt":' <<<"$sessions" | wc -l)
    if [ "$count" -ne "$2" ] || ! grep -q '"current":true' <<<"$sessions"; then
      echo "the server lists $count sessions: $sessions"
      exit 1
    fi
    echo "the server lists $count sessions"
    ;;
  consent)
    providers=$(curl -sSf --max-time 10 -H "Authorization: Bearer $TOKEN" "$NUBO_DEMO_SERVER/api/v1/ai/providers")
    if ! grep -q '"account":true' <<<"$providers"; then
      echo "the server does not report the consent: $providers"
      exit 1
    fi
    echo "the server reports the consent"
    ;;
  *)
    echo "usage: settings-check.sh sessions N | consent" >&2
    exit 2
    ;;
esac
