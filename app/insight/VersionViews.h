#pragma once

namespace nubo {

struct ShellViews;

// The version history sheet of a file on a server of API level 2 or more.
void registerVersionViews(ShellViews &views);

} // namespace nubo
