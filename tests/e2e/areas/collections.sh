# Smart collections and tidy-up suggestions, in each appearance on the same
# profile: a demo collection opened from the sidebar with its files
# (collection-<appearance>.png), its editor with a row of each kind of value
# and the preview (editor-<appearance>.png), the collection that matches
# nothing (collection-empty-<appearance>.png), the editor of a new
# collection (new-collection-<appearance>.png), then the suggestions for the
# files of Documents with a rename applied (suggestions-<appearance>.png). In
# the light run the new collection is saved, shows in the sidebar, and the
# server lists it (collection-listed.sh).
for appearance in light dark; do
  if [ "$appearance" = light ]; then
    save="click save-collection
wait-text sidebar 60 Devis du mois
check 60 bash $SOURCE/tests/e2e/collection-listed.sh 'Devis du mois'
click sidebar Mon Drive"
  else
    save="key Escape
settle 500
click sidebar Mon Drive"
  fi
  # The collections need the server's features (the sidebar lists "Activité"
  # once they have come).
  e2e_run "$appearance" <<STEPS
wait-text sidebar 120 Activité
wait-text sidebar 60 Factures récentes
settle 500
click sidebar Factures récentes
wait collection-files 60
settle 1000
shot $OUT/collection-$appearance.png
colours collections-view 3
trigger collection-edit
wait collection-editor 30
settle 1500
shot $OUT/editor-$appearance.png
key Escape
settle 500
click sidebar Musique sans perte
wait-text collections-view 60 0 fichier
settle 800
shot $OUT/collection-empty-$appearance.png
trigger collection-new
wait collection-name 30
click collection-name
type Devis du mois
settle 1500
shot $OUT/new-collection-$appearance.png
$save
double-click browser-table Documents
wait-text browser-table 60 Rapport annuel.pdf
click browser-table Rapport annuel.pdf
key Ctrl+A
trigger Palette de commandes…
wait palette-field 30
type Suggestions de rangement
key Return
wait suggestions-sheet 30
wait apply-name 60
settle 500
click apply-name
settle 1500
wait suggestions-sheet 10
shot $OUT/suggestions-$appearance.png
key Escape
STEPS
done
