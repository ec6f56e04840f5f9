#pragma once

namespace nubo {

struct ShellViews;

// Registers the smart collections' screen, their editor, the tidy-up
// suggestions and the colour of a collection with the shell.
void registerCollectionViews(ShellViews &views);

} // namespace nubo
