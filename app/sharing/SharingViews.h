#pragma once

namespace nubo {

struct ShellViews;

// Registers the sharing sheets with the window shell: "MembersSheet" for a
// folder's members and "PortalSheet" for a new deposit link.
void registerSharingViews(ShellViews &views);

} // namespace nubo
