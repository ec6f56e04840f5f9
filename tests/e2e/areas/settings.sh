# Settings: opens the settings window from the command palette and shoots
# each tab (general-, sync-, notifications-, account-<appearance>.png).
# Light, on a server of API level 1: the account tab's own session list;
# revokes the other session and asks the server whether it lists this
# computer's session alone (account-revoked-light.png). Dark, on a server of
# level 2: the consent and the connected devices; turns the consent on and
# asks the server whether its providers report it (account-consent-dark.png).
settings_tabs() {
  local appearance=$1
  cat <<STEPS
key Ctrl+K
type Paramètres
key Return
wait settings-tabs 30
click settings-tab-bar
key Left
key Left
key Left
settle 800
shot $OUT/general-$appearance.png
colours settings-tabs 3
key Right
wait sync-settings 10
settle 500
shot $OUT/sync-$appearance.png
key Right
wait notification-settings 10
settle 500
shot $OUT/notifications-$appearance.png
key Right
STEPS
}

light_steps=$(
  settings_tabs light
  cat <<STEPS
wait revoke-session 30
settle 500
shot $OUT/account-light.png
click revoke-session
check 60 bash $SOURCE/tests/e2e/settings-check.sh sessions 1
settle 1500
wait session-row 10
shot $OUT/account-revoked-light.png
STEPS
)
e2e_run light --demo-api 1 <<<"$light_steps"

dark_steps=$(
  settings_tabs dark
  cat <<STEPS
wait device-row 30
wait ai-external-toggle 30
settle 500
shot $OUT/account-dark.png
click ai-external-toggle
check 60 bash $SOURCE/tests/e2e/settings-check.sh consent
settle 1500
wait ai-external-toggle 10
shot $OUT/account-consent-dark.png
STEPS
)
e2e_run dark <<<"$dark_steps"
