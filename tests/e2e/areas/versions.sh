# Versions: in both appearances, the version history of "Notes de réunion.md"
# in Documents, opened from its inspector (timeline-<appearance>.png), then
# its first version compared with the current one as a line difference
# (versions-<appearance>.png).
for appearance in light dark; do
  e2e_run "$appearance" <<STEPS
wait-text sidebar 120 Activité
double-click browser-table Documents
settle 1500
click browser-table Notes de réunion.md
trigger Informations
wait inspector-versions 30
click inspector-versions
wait versions-timeline 30
wait compare-1 60
settle 800
shot $OUT/timeline-$appearance.png
colours versions-timeline 3
wait compare-1 30
click compare-1
wait diff-summary 30
settle 800
shot $OUT/versions-$appearance.png
key Escape
STEPS
done
