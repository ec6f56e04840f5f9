# The insight screens, in each appearance on the same profile: the activity
# journal (activity-<appearance>.png), the storage screen with the server's
# analytics (storage-<appearance>.png), a folder of its drill-down
# (storage-folder-<appearance>.png) and the administration dashboard
# (admin-<appearance>.png). The sidebar's "Activité" is reached from
# "Transferts" above it, its group heading having the same text.
for appearance in light dark; do
  e2e_run "$appearance" <<STEPS
wait-text sidebar 120 Activité
wait-text sidebar 60 Administration
click sidebar Transferts
settle 500
key Down
wait activity-view 60
settle 1500
wait detail 10
shot $OUT/activity-$appearance.png
colours activity-view 3
click sidebar Stockage
wait storage-crumb-0 60
wait storage-folder 60
settle 1500
wait detail 10
shot $OUT/storage-$appearance.png
wait storage-folder 30
click storage-folder
wait storage-crumb-1 60
settle 1000
wait detail 10
shot $OUT/storage-folder-$appearance.png
click sidebar Administration
wait admin-view 60
settle 1500
wait detail 10
shot $OUT/admin-$appearance.png
colours admin-view 3
STEPS
done
