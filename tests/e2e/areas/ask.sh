# Asking and searching: in each appearance, on the same profile, the question
# panel as a sheet about the folder Documents, saved while the answer streams
# (ask-sheet-<appearance>.png), then the "ask" window, first with its examples
# (ask-empty-<appearance>.png), then with a question about the whole drive,
# saved once its answer has ended (ask-<appearance>.png),
# with its model picker open (picker-<appearance>.png). In the light run a
# click on the first cited source shows its file selected in the browser.
# Then the server's search: "budget" by words (search-results-<appearance>.png)
# and a sentence by meaning (search-meaning-<appearance>.png), which by words
# finds nothing (search-empty-<appearance>.png). In the dark run the cited
# file that the mirror lacks gives the main window's banner (banner-dark.png).
# The status bar parts a size from its unit by a no-break space.
nbsp=$(printf '\u00a0')
for appearance in light dark; do
  if [ "$appearance" = light ]; then
    reveal="click ask-source-1
wait-text browser-table 60 Rapport annuel.pdf
wait-text status-text 60 1 sélectionné · 13${nbsp}Ko"
  else
    reveal="click ask-source-4
wait banner 30
settle 500
shot $OUT/banner-dark.png"
  fi
  # The questions and the search need the server's features (the sidebar
  # lists "Activité" once they have come).
  e2e_run "$appearance" <<STEPS
wait-text sidebar 120 Activité
settle 500
click browser-table Documents
trigger Palette de commandes…
wait palette-field 30
type Demander à « Documents »
key Return
wait ask-conversation 60
click ask-field
type Quels montants sont mentionnés ?
key Return
wait ask-source-1 60
shot $OUT/ask-sheet-$appearance.png
colours ask-sheet 3
wait ask-footer 60
click ask-done
trigger Demander à mon Drive
wait ask-conversation 60
settle 300
shot $OUT/ask-empty-$appearance.png
click ask-field
type Quels documents parlent de budget ?
key Return
wait ask-source-1 60
wait ask-footer 60
settle 500
shot $OUT/ask-$appearance.png
colours ask-view 3
click model-picker
wait model-picker-menu 10
settle 300
shot $OUT/picker-$appearance.png
key Escape
$reveal
click browser-search
type budget
wait-text search-results 60 2 résultats
settle 1000
shot $OUT/search-results-$appearance.png
colours search-results 3
click search-results Par le sens
click browser-search
key Ctrl+A
type la mise en ligne du site
wait-text search-results 60 2 passages proches, du plus au moins proche
settle 1000
shot $OUT/search-meaning-$appearance.png
click search-results Par le sens
wait-text search-results 60 0 résultat
settle 500
shot $OUT/search-empty-$appearance.png
STEPS
done
