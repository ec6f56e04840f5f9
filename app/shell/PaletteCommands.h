#pragma once

#include "app/shell/CommandActions.h"
#include "app/shell/PaletteCommand.h"

#include <vector>

namespace nubo {

class AppModel;
class Navigator;

// Every command the palette offers a window now, in the palette's order:
// the selection's commands (only when every selected item is live), the
// section jumps, the folder moves, the file and window commands, the
// presentation, the sync and the application commands. A command whose
// condition fails is left out. Each command's action holds what it was built
// with (the items, the folder, the direction of a toggle). Reads only.
std::vector<PaletteCommand> paletteCommands(AppModel &model, Navigator &nav, const WindowActions &actions);

} // namespace nubo
