#!/usr/bin/env bash
# demo.sh SOURCE BUILD OUT: the end-to-end check (see CMakeLists.txt). The
# screenshots are left in OUT: main-window-light.png, main-window-dark.png.
set -euo pipefail
SOURCE=$1 BUILD=$2 OUT=$3
PROFILE=$(mktemp -d)
trap 'rm -rf "$PROFILE"' EXIT
# Signing in may take long on a loaded machine under the sanitizers.
for appearance in light dark; do
  "$SOURCE/scripts/run" --headless --build "$BUILD" --profile "$PROFILE" --timeout 240 \
    --appearance "$appearance" --screenshot "$OUT/main-window-$appearance.png"
done
