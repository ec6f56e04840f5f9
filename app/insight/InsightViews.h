#pragma once

namespace nubo {

struct ShellViews;

// Registers the insight screens with the shell: the detail views of the
// sections "Stockage", "Activité" and "Administration".
void registerInsightViews(ShellViews &views);

} // namespace nubo
