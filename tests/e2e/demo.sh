#!/usr/bin/env bash
# demo.sh SOURCE BUILD OUT: the end-to-end check (see CMakeLists.txt). The
# screenshots are left in OUT: main-window-light.png, main-window-dark.png.
set -euo pipefail
SOURCE=$1 BUILD=$2 OUT=$3
PROFILE=$(mktemp -d)
trap 'rm -rf "$PROFILE"' EXIT
for appearance in light dark; do
  status=0
  # Signing in may take long on a loaded machine under the sanitizers.
  "$SOURCE/scripts/run" --headless --build "$BUILD" --profile "$PROFILE" --timeout 240 \
    --appearance "$appearance" --screenshot "$OUT/main-window-$appearance.png" || status=$?
  # The build's server port taken by another program (scripts/run says 75):
  # the test is skipped (77), as the run cannot take place on this machine now.
  if [ "$status" -eq 75 ]; then exit 77; fi
  [ "$status" -eq 0 ] || exit "$status"
done
