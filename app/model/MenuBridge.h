#pragma once

#include "app/model/SidebarItem.h"

#include <QObject>
#include <QString>

#include <optional>

namespace nubo {

// What the menu commands need to know about the key main window.
struct WindowFocus {
    SidebarItem section = SidebarItem::drive;
    std::optional<QString> folderID;
    bool hasFolder = false;           // the drive section, with the mirror's root known
    int selectionCount = 0;           // the selected items the mirror holds
    bool selectionHasTrashed = false; // a selected id names a trashed item of the mirror
    bool canGoBack = false;
    bool canGoForward = false;
    bool locked = false;
    bool paused = false;
    bool finderReady = false; // the Finder location is registered and enabled

    bool operator==(const WindowFocus &other) const;
};

// Publishes the key window's focus to the menu commands: `focus` is none
// while signed out. The model writes it only when it changes; focusChanged
// tells the commands. Used on the GUI thread only.
class MenuBridge : public QObject {
    Q_OBJECT
public:
    explicit MenuBridge(QObject *parent = nullptr);
    ~MenuBridge() override;

    const std::optional<WindowFocus> &focus() const { return m_focus; }
    void setFocus(const std::optional<WindowFocus> &focus);

Q_SIGNALS:
    void focusChanged();

private:
    std::optional<WindowFocus> m_focus;
};

} // namespace nubo
