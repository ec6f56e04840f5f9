#pragma once

#include "core/model/DriveItem.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QPushButton;

namespace nubo {

class AppModel;
class FormPicker;
class LoginItem;
class MiniSwitch;
class NBOText;

// The settings' general tab: the file manager's location, starting at
// login, the tray icon, the floating drop zone and its destination, the
// desktop search index, and the rows about the application. Switches store
// their setting first, then ask the model (the location, the index: in a
// task of its own) or the drop zone's hook (at once). The login item's
// switch shows what the system reports, read when the tab is made and after
// each change made with it; a failed change shows its text below it.
class GeneralSettings : public QWidget {
    Q_OBJECT
public:
    // What the "À propos" rows show; the build's values when none.
    struct About {
        QString version;
        QString buildNumber;
    };
    GeneralSettings(AppModel *model, std::shared_ptr<LoginItem> loginItem, QWidget *parent = nullptr,
                    std::optional<About> about = std::nullopt);
    ~GeneralSettings() override;

    bool launchAtLogin() const { return m_launchAtLogin; }
    const std::optional<QString> &loginError() const { return m_loginError; }
    // Registers or unregisters the login item, then shows its real status.
    void setLaunchAtLogin(bool on);
    // The folders offered as the drop zone's destination: the direct
    // sub-folders of the mirror's root (at most 100000 children read); none
    // signed out, without a root or when the mirror cannot be read.
    std::vector<DriveItem> destinationFolders() const;

private:
    void refresh();
    void fillDestinations();

    QPointer<AppModel> m_model;
    std::shared_ptr<LoginItem> m_loginItem;
    bool m_launchAtLogin = false;
    std::optional<QString> m_loginError;
    MiniSwitch *m_finder;
    QWidget *m_waiting;
    QWidget *m_activate;
    NBOText *m_finderNote;
    QWidget *m_openRoot;
    MiniSwitch *m_login;
    NBOText *m_loginErrorText;
    MiniSwitch *m_menuBar;
    MiniSwitch *m_dropZone;
    QWidget *m_destinationRow;
    FormPicker *m_destination;
    MiniSwitch *m_spotlight;
};

} // namespace nubo
