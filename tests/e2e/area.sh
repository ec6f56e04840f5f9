#!/usr/bin/env bash
# area.sh SOURCE BUILD OUT AREA PORT: one end-to-end area (see CMakeLists.txt
# and README.md). Runs areas/AREA.sh, whose e2e_run calls each start the demo
# server on PORT and the real nubo of BUILD (scripts/run --headless), and
# leaves the screenshots in OUT.
set -euo pipefail
SOURCE=$1 BUILD=$2 OUT=$3 AREA=$4 PORT=$5
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
rm -rf "$OUT"
mkdir -p "$OUT"

PROFILE=
PROFILES=0
# e2e_new_profile: the next e2e_run starts on a fresh profile, not signed in.
e2e_new_profile() {
  PROFILES=$((PROFILES + 1))
  PROFILE=$WORK/profile-$PROFILES
  mkdir -p "$PROFILE"
}
e2e_new_profile

# e2e_run APPEARANCE [OPTION...] <<STEPS: one run of nubo in APPEARANCE
# (light, dark, light-high-contrast, dark-high-contrast) on the current
# profile, signing in first when it is fresh; the probe's steps come from the
# standard input, and the OPTIONs go to scripts/run after the test's own
# (a later --screenshot wins over OUT/main-window-APPEARANCE.png).
RUNS=0
e2e_run() {
  local appearance=$1 status=0
  shift
  RUNS=$((RUNS + 1))
  cat >"$WORK/steps-$RUNS"
  echo "e2e $AREA: run $RUNS, $appearance"
  "$SOURCE/scripts/run" --headless --build "$BUILD" --port "$PORT" --profile "$PROFILE" --timeout 240 \
    --appearance "$appearance" --screenshot "$OUT/main-window-$appearance.png" \
    --steps "$WORK/steps-$RUNS" "$@" || status=$?
  # The area's port taken by another program (scripts/run says 75): the test
  # is skipped (77), as the run cannot take place on this machine now.
  if [ "$status" -eq 75 ]; then exit 77; fi
  e2e_check_sanitizers
  e2e_check_painters
  [ "$status" -eq 0 ] || exit "$status"
}

# e2e_check_painters: a painter warning in the application's log (a widget
# painted onto a surface another painter holds, a painter used after it
# failed to begin) fails the area.
e2e_check_painters() {
  local log=$PROFILE/logs/nubo.log
  [ -f "$log" ] || return 0
  if grep -q '^QPainter::' "$log"; then
    echo "e2e $AREA: painter warnings in nubo.log:" >&2
    grep '^QPainter::' "$log" | sort | uniq -c >&2
    exit 1
  fi
}

# e2e_check_sanitizers: a sanitized build's report in the run's logs (the
# application's, the daemon's, the server's; a leak at exit included) fails
# the area, whatever the status the process ended with.
e2e_check_sanitizers() {
  local log found=0
  local report='^==[0-9]+==ERROR: [A-Za-z]+Sanitizer|^SUMMARY: [A-Za-z]+Sanitizer|: runtime error: '
  for log in "$PROFILE"/logs/*.log; do
    [ -f "$log" ] || continue
    if grep -qE "$report" "$log"; then
      echo "e2e $AREA: a sanitizer report in $(basename "$log"):" >&2
      grep -E -A40 "$report" "$log" | head -n 120 >&2
      found=1
    fi
  done
  [ "$found" -eq 0 ] || exit 1
}

# shellcheck source=/dev/null
source "$SOURCE/tests/e2e/areas/$AREA.sh"
echo "e2e $AREA: the screenshots are in $OUT"
