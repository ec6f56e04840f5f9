# Browsing and preview: opens the folder Photos, shows its picture Logo.png in
# the preview panel (saved as preview-<appearance>.png, and checked for an
# image) and closes it again; the main window is saved in the folder. Light
# first, on a fresh profile, then dark on the same one.
for appearance in light dark; do
  e2e_run "$appearance" <<STEPS
double-click browser-table Photos
wait-text browser-table 60 Logo.png
click browser-table Logo.png
key Space
wait preview-image 60
settle 1000
shot $OUT/preview-$appearance.png
colours preview-image 8
key Escape
STEPS
done
