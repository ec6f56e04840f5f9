#!/usr/bin/env bash
# demo.sh SOURCE BUILD OUT: the end-to-end check (see CMakeLists.txt). The
# screenshots are left in OUT: main-window-light.png, preview-light.png,
# main-window-dark.png.
set -euo pipefail
SOURCE=$1 BUILD=$2 OUT=$3
PROFILE=$(mktemp -d)
STEPS=$(mktemp -d)
trap 'rm -rf "$PROFILE" "$STEPS"' EXIT

# The first run works with the drive as a person would: it opens the folder
# Photos, opens its picture Logo.png in the preview panel (saved, and checked
# for an image), closes it, renames the picture in place, and asks the server
# whether it got the new name. The main window is saved in the folder.
cat >"$STEPS/light" <<STEPS
double-click browser-table Photos
wait-text browser-table 60 Logo.png
click browser-table Logo.png
key Space
wait preview-image 60
settle 1000
shot $OUT/preview-light.png
colours preview-image 8
key Escape
click browser-table Logo.png
key Return
wait inline-rename 30
key Ctrl+A
type Logo du site.png
key Return
wait-text browser-table 60 Logo du site.png
check 60 bash $SOURCE/tests/e2e/renamed.sh Logo.png 'Logo du site.png'
STEPS
# The second run, on the same profile, shows the drive's root as a grid
# through the View menu's entry.
cat >"$STEPS/dark" <<STEPS
trigger En grille
wait browser-grid 30
STEPS

for appearance in light dark; do
  status=0
  # Signing in may take long on a loaded machine under the sanitizers.
  "$SOURCE/scripts/run" --headless --build "$BUILD" --profile "$PROFILE" --timeout 240 \
    --appearance "$appearance" --screenshot "$OUT/main-window-$appearance.png" \
    --steps "$STEPS/$appearance" || status=$?
  # The build's server port taken by another program (scripts/run says 75):
  # the test is skipped (77), as the run cannot take place on this machine now.
  if [ "$status" -eq 75 ]; then exit 77; fi
  [ "$status" -eq 0 ] || exit "$status"
done
