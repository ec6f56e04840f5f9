#pragma once

namespace nubo {

struct ShellViews;

// Registers the transfer centre (the detail view of the sections transfers
// and downloads), the conflicts list and the conflict sheet with the shell.
void registerTransferViews(ShellViews &views);

} // namespace nubo
