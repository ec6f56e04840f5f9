# Versions: in both appearances, the version history of "Notes de réunion.md"
# in Documents, opened from its inspector (timeline-<appearance>.png), then
# its first version compared with the current one as a line difference
# (versions-<appearance>.png); the two pages of "Rapport annuel.pdf" side by
# side (versions-pdf-<appearance>.png) and the two images of Photos ›
# Logo.png (versions-image-<appearance>.png). Then, on a server of the first
# API level, the plain history sheet of the notes
# (versions-sheet-<appearance>.png). The timeline's delete box
# (versions-delete-<appearance>.png) deletes the second version of the notes
# (versions-deleted-<appearance>.png), and the plain sheet restores the first
# (versions-sheet-restored-<appearance>.png).
#
# Until the server has told its features, nubo takes it for one of the first
# API level, whose history is the plain sheet: the inspector's activity card,
# shown once the features are known, is waited for before the versions button
# is clicked on the server of the second level.
for appearance in light dark; do
  e2e_run "$appearance" <<STEPS
wait-text sidebar 120 Activité
double-click browser-table Documents
wait-text browser-table 60 Notes de réunion.md
click browser-table Notes de réunion.md
trigger Informations
wait inspector-activity 60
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
click delete-2
wait confirm-delete-version 30
settle 500
shot $OUT/versions-delete-$appearance.png
click confirm-destructive
wait-gone version-2 60
wait versions-timeline 30
settle 500
shot $OUT/versions-deleted-$appearance.png
key Escape
wait-gone versions-timeline 30
click browser-table Rapport annuel.pdf
wait inspector-versions 30
click inspector-versions
wait versions-timeline 30
wait compare-1 60
click compare-1
wait compare-pdf 60
settle 1500
shot $OUT/versions-pdf-$appearance.png
key Escape
wait-gone versions-timeline 30
STEPS
  e2e_run "$appearance" <<STEPS
wait-text sidebar 120 Activité
double-click browser-table Photos
wait-text browser-table 60 Logo.png
click browser-table Logo.png
trigger Informations
wait inspector-activity 60
wait inspector-versions 30
click inspector-versions
wait versions-timeline 30
wait compare-1 60
click compare-1
wait compare-images 60
settle 1500
shot $OUT/versions-image-$appearance.png
key Escape
STEPS
  e2e_run "$appearance" --demo-api 1 <<STEPS
wait-text sidebar 120 Activité
double-click browser-table Documents
wait-text browser-table 60 Notes de réunion.md
click browser-table Notes de réunion.md
trigger Informations
wait inspector-versions 30
click inspector-versions
wait versions-sheet 30
wait restore-1 60
settle 800
shot $OUT/versions-sheet-$appearance.png
colours versions-sheet 3
click restore-1
wait version-5 60
settle 800
shot $OUT/versions-sheet-restored-$appearance.png
key Escape
STEPS
done
