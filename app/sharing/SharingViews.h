#pragma once

namespace nubo {

struct ShellViews;

// Registers the sharing views with the window shell: the sheets
// "MembersSheet" for a folder's members, "PortalSheet" for a new deposit link
// and "ShareSheet" for an item's share links, and the account's share links
// as the detail view of "Partagés par moi", the deposit links as that of
// "Liens de dépôt", and the grants received as that of "Partagés avec moi".
void registerSharingViews(ShellViews &views);

} // namespace nubo
