/*
 * Compares window focuses and stores the current one, leaving observe::assign to decide whether to
 * signal.
 */
#include "app/model/MenuBridge.h"

#include "app/model/Observation.h"

#include <tuple>

namespace nubo {

bool WindowFocus::operator==(const WindowFocus &other) const {
    const auto flags = [](const WindowFocus &f) {
        return std::tie(f.section, f.hasFolder, f.selectionCount, f.selectionHasTrashed, f.canGoBack,
                        f.canGoForward, f.locked, f.paused, f.finderReady);
    };
    // The folder stays out of the tie, whose plain == would treat two canonically equivalent
    // spellings of an identifier as different.
    return flags(*this) == flags(other) && observe::same(folderID, other.folderID);
}

MenuBridge::MenuBridge(QObject *parent)
    : QObject(parent) {}

MenuBridge::~MenuBridge() = default;

void MenuBridge::setFocus(const std::optional<WindowFocus> &focus) {
    observe::assign(this, m_focus, focus, &MenuBridge::focusChanged);
}

} // namespace nubo
