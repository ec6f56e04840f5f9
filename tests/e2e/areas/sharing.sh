# Sharing: in the inspector of the folder Projets, opens its members, invites
# zoe@nubo.test (an account of the demo server that is no member yet), waits
# for her row and asks the server whether it lists her (members-<appearance>.png);
# then opens a new deposit link on the folder Dépôts (portal-form-<appearance>.png),
# creates it, waits for its address and asks the server whether it lists the
# link with the keys the form sends (portal-created-<appearance>.png).
# Light on a fresh profile, then dark on the same one, where the restarted
# demo server has forgotten both and they are made again.
for appearance in light dark; do
  e2e_run "$appearance" <<STEPS
click browser-table Projets
trigger Informations
wait-text inspector-name 30 Projets
wait inspector-members 30
click inspector-members
wait members-sheet 30
wait-text member-name 60 Camille Martin
click member-email
type zoe@nubo.test
click add-member
wait-text member-name 60 Zoé Lambert
check 60 bash $SOURCE/tests/e2e/sharing-check.sh member Projets zoe@nubo.test
settle 500
shot $OUT/members-$appearance.png
colours members-sheet 3
key Escape
click browser-table Dépôts
wait-text inspector-name 30 Dépôts
wait inspector-portal 30
click inspector-portal
wait portal-sheet 30
settle 500
shot $OUT/portal-form-$appearance.png
colours portal-sheet 3
click create-portal
wait-text portal-created 60 Lien de dépôt créé et copié
check 60 bash $SOURCE/tests/e2e/sharing-check.sh portal 'Dépôt de fichiers — Dépôts'
settle 500
shot $OUT/portal-created-$appearance.png
key Escape
STEPS
done
