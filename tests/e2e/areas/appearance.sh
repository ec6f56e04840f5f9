# Appearance: in each appearance, on a fresh profile, saves the sign-in screen
# (sign-in-<appearance>.png), then, signed in and once the server's features
# have come (the sidebar lists "Activité"; the window is rebuilt when they
# come), the inspector of the folder Documents (inspector-<appearance>.png),
# the command palette (palette-<appearance>.png), and the main window with the
# root as a grid, shown through the View menu's entry.
for appearance in light dark; do
  e2e_new_profile
  e2e_run "$appearance" --sign-in-steps <(cat <<STEPS
wait link-button 60
settle 1000
shot $OUT/sign-in-$appearance.png
colours login-view 3
STEPS
) <<STEPS
wait-text sidebar 120 Activité
settle 1000
click browser-table Documents
trigger Informations
wait inspector 30
settle 1000
shot $OUT/inspector-$appearance.png
colours inspector 3
trigger Palette de commandes…
wait command-palette 30
settle 500
shot $OUT/palette-$appearance.png
colours command-palette 3
key Escape
trigger En grille
wait browser-grid 30
STEPS
done
