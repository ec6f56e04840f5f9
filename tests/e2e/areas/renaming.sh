# Renaming against the server: renames the picture Photos/Logo.png in place
# and asks the server, through its search in the sync engine's family of
# calls, whether it has the new name and no longer the old one (renamed.sh).
# Light on a fresh profile, then dark on the same one, where the restarted
# demo server holds Logo.png again and the mirror follows it first.
for appearance in light dark; do
  e2e_run "$appearance" <<STEPS
double-click browser-table Photos
wait-text browser-table 60 Logo.png
click browser-table Logo.png
key Return
wait inline-rename 30
key Ctrl+A
type Logo du site.png
key Return
wait-text browser-table 60 Logo du site.png
check 60 bash $SOURCE/tests/e2e/renamed.sh Logo.png 'Logo du site.png'
STEPS
done
