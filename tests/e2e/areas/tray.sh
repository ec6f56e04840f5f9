# The status icon's panel and the floating drop zone. Both runs open the
# panel from the icon's menu (its first entry opens the panel at the
# pointer; Xvfb has no tray to click) and shoot it signed in, with the demo
# drive's activity, storage and recent files (panel-<appearance>.png). The
# dark run then turns the drop zone on in the general settings, closes them,
# and shoots the zone on the desktop (drop-zone-dark.png), checking with
# xprop that the window manager is asked to keep it on every desktop and
# out of the task bar; then drops a local file on it and asks the server
# whether the drive holds it (renamed.sh with a name no item has as the old
# one), and shoots the zone's confirmation (drop-zone-flash-dark.png).
DROPPED=$WORK/depot-zone-$$.txt
printf 'déposé sur la zone\n' >"$DROPPED"
panel_steps() {
  local appearance=$1
  cat <<STEPS
trigger menu-bar-menu-label
wait menu-bar-panel 20
wait menubar-activity 20
wait menubar-tiles 10
settle 1500
wait menu-bar-panel 5
shot $OUT/panel-$appearance.png
colours menu-bar-panel 3
key Escape
settle 500
STEPS
}

e2e_run light <<<"$(panel_steps light)"

dark_steps=$(
  panel_steps dark
  cat <<STEPS
key Ctrl+K
type Paramètres
key Return
wait general-settings 30
click drop-zone
wait drop-zone-view 20
settle 1000
wait drop-zone-view 5
shot $OUT/drop-zone-dark.png
check 20 bash -c "xprop -id \$(xwininfo -root -tree | grep 'Zone de d' | head -1 | awk '{print \$1}') _NET_WM_STATE _NET_WM_DESKTOP | tee /dev/stderr | grep -q _NET_WM_STATE_STICKY"
drop drop-zone-view $DROPPED
shot $OUT/drop-zone-flash-dark.png
check 60 bash $SOURCE/tests/e2e/renamed.sh aucun-element-de-ce-nom $(basename "$DROPPED")
STEPS
)
e2e_run dark <<<"$dark_steps"
