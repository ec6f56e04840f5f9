# Sharing, light first: Logo.png shared from the browser's menu with a new
# link labelled "Lien e2e", whose QR code shows and which the server lists
# (share-light.png).
# Shared with me, light then dark on the same profile: the grants the demo
# account received (grants-<appearance>.png); Camille's recipes, which it may
# edit, with their pictures' thumbnails (editor-<appearance>.png); a file
# dropped there, which the server then holds and the reloaded listing shows
# (editor-upload-<appearance>.png); a folder dropped there, which fails
# before any request with its note (editor-note-<appearance>.png); its folder
# Desserts, and back by the crumb (editor-desserts-<appearance>.png); Louis's
# holiday pictures, which it may only read (viewer-<appearance>.png); his drop box
# (drop-box-<appearance>.png), and a file dropped into it with the banner
# that confirms the deposit (deposited-<appearance>.png). The restarted demo
# server has forgotten the light run's files when the dark one drops its own.
share_steps() {
  [ "$1" = light ] || return 0
  cat <<STEPS
double-click browser-table Photos
wait-text browser-table 60 Logo.png
click browser-table Logo.png
trigger Partager…
wait share-sheet 30
click share-label
type Lien e2e
click create-share
wait share-qr 60
check 60 bash $SOURCE/tests/e2e/shared-check.sh link 'Lien e2e'
settle 800
shot $OUT/share-light.png
colours share-sheet 3
key Escape
wait-gone share-sheet 30
click banner-close
STEPS
}

for appearance in light dark; do
  e2e_run "$appearance" <<STEPS
$(share_steps "$appearance")
check 10 printf 'Liste des courses (%s)\n' $appearance > $PROFILE/courses-$appearance.txt
check 10 printf 'Reçu de taxi (%s)\n' $appearance > $PROFILE/recu-$appearance.txt
click sidebar Partagés avec moi
wait shared-grant-row 60
settle 800
shot $OUT/grants-$appearance.png
colours shared-grant-list 3
click shared-grant-list Recettes de Camille
wait-text shared-listing 60 Desserts
wait-text shared-listing 60 Tarte au citron.jpg
settle 2000
shot $OUT/editor-$appearance.png
drop shared-content $PROFILE/courses-$appearance.txt
wait-text shared-listing 60 courses-$appearance.txt
check 60 bash $SOURCE/tests/e2e/shared-check.sh file 'Recettes de Camille' courses-$appearance.txt
settle 1500
shot $OUT/editor-upload-$appearance.png
check 10 mkdir -p $PROFILE/Dossier-$appearance
drop shared-content $PROFILE/Dossier-$appearance
wait-contains shared-note-text 60 Dossier-$appearance » : ce n’est pas un fichier
settle 800
shot $OUT/editor-note-$appearance.png
double-click shared-listing Desserts
wait-text shared-listing 60 Clafoutis.jpg
settle 2000
shot $OUT/editor-desserts-$appearance.png
click shared-crumbs Recettes de Camille
wait-text shared-listing 60 Tarte au citron.jpg
click shared-crumb-home
click shared-grant-list Vacances en Bretagne
wait-text shared-listing 60 Phare.jpg
settle 2000
shot $OUT/viewer-$appearance.png
click shared-crumb-home
click shared-grant-list Justificatifs à déposer
wait shared-drop-box 60
settle 800
shot $OUT/drop-box-$appearance.png
drop shared-content $PROFILE/recu-$appearance.txt
wait-text banner-text 60 1 fichier déposé chez Louis Bernard.
settle 500
shot $OUT/deposited-$appearance.png
STEPS
done
