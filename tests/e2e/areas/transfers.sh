# Transfers and conflicts. Light, on a fresh profile: the transfer centre,
# empty (centre-empty-light.png), uploads a file that a check step wrote, its
# path typed in the file chooser, shows it sent and verified, which the server
# confirms (centre-light.png); then a new version of « Notes de réunion.md »
# goes up from the browser's item menu while the demo's other device saves one
# of its own, so that it becomes a conflict copy: the conflicts list
# (conflicts-light.png), the conflict sheet (conflict-sheet-light.png), and
# "Garder les deux", after which the server holds both files and the list
# shows the conflict settled (conflicts-settled-light.png).
# Dark, on the same profile, where the restarted demo server has forgotten the
# upload and the copy: a favourite added, then the centre with the earlier
# transfers and its journal unfolded (centre-dark.png), and the same conflict
# made and settled again in dark.
#
# The chooser enables its button for a typed file only once it has read the
# file's folder, and judges again only when the text changes: it is first
# sent to that folder (the profile, the home folder in its side list) and
# shows the file there before the path is typed.

# The conflict, from the drive's root to the settled list.
conflict_steps() {
  local appearance=$1
  cat <<STEPS
check 10 printf '# Notes de réunion\n\n- Relu et complété sur cet ordinateur (%s).\n' $appearance > $PROFILE/notes-$appearance.md
click sidebar Mon Drive
double-click browser-table Documents
wait-text browser-table 60 Notes de réunion.md
click browser-table Notes de réunion.md
menu browser-table Notes de réunion.md
wait item-menu 10
trigger Téléverser une nouvelle version…
wait file-chooser 30
click sidebar ${PROFILE##*/}
wait-text treeView 30 notes-$appearance.md
click fileNameEdit
type $PROFILE/notes-$appearance.md
click file-chooser Choisir
wait-text sidebar 120 Conflits
click sidebar Conflits
wait resolve-conflict 60
settle 500
shot $OUT/conflicts-$appearance.png
click resolve-conflict
wait conflict-sheet 30
wait-text conflict-side-name 60 Notes de réunion.md
settle 1500
shot $OUT/conflict-sheet-$appearance.png
colours conflict-sheet 3
click conflict-keep-both
wait-gone conflict-sheet 60
wait-gone conflict-row 30
wait settled-conflict-row 30
check 60 bash $SOURCE/tests/e2e/transfers-check.sh both 'Notes de réunion.md'
settle 500
wait conflicts-view 10
shot $OUT/conflicts-settled-$appearance.png
STEPS
}

e2e_run light <<STEPS
check 10 printf 'Bilan du trimestre\nChiffres relus et vérifiés.\n' > $PROFILE/Bilan-trimestre.txt
trigger Centre de transferts
wait transfer-upload 60
settle 300
shot $OUT/centre-empty-light.png
click transfer-upload
wait file-chooser 30
click sidebar ${PROFILE##*/}
wait-text treeView 30 Bilan-trimestre.txt
click fileNameEdit
type $PROFILE/Bilan-trimestre.txt
click file-chooser Téléverser
wait-contains transfer-status 120 Envoyé et vérifié
check 60 bash $SOURCE/tests/e2e/transfers-check.sh file Bilan-trimestre.txt $PROFILE/Bilan-trimestre.txt
settle 500
shot $OUT/centre-light.png
colours transfers-view 3
$(conflict_steps light)
STEPS

e2e_run dark <<STEPS
click browser-table Photos
trigger Ajouter aux favoris
trigger Centre de transferts
wait-contains transfer-status 60 Envoyé et vérifié
wait transfer-journal-toggle 60
click transfer-journal-toggle
wait journal-row 30
settle 500
shot $OUT/centre-dark.png
colours transfers-view 3
$(conflict_steps dark)
STEPS
