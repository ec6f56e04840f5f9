#pragma once

namespace nubo {

struct ShellViews;

// The version history sheets of a file: the timeline on a server of API
// level 2 or more, the plain list below.
void registerVersionViews(ShellViews &views);

} // namespace nubo
