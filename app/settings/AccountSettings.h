#pragma once

#include "core/model/DeviceSession.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace nubo {

class AIConsentSection;
class APIClient;
class AppModel;
class DevicesSection;
class FormSection;
class KeyedTask;
class MiniSwitch;
class NBOText;

// The settings' account tab: who is signed in and this computer's name, the
// application lock, the sessions and the sign-out. Below API 2 the sessions
// are the tab's own list over the core family; from 2 on, the consent
// section then the connected devices over the second family, switched
// whenever the server's features change while the tab is open. The core
// list loads whenever the tab shows (whatever the version) and the load is
// cancelled when it goes; a failed load keeps the list, and its text shows
// only while the list is empty. The sign-out asks first, in the shell's
// confirmation box, with a warning when changes are not sent yet.
class AccountSettings : public QWidget {
    Q_OBJECT
public:
    explicit AccountSettings(AppModel *model, QWidget *parent = nullptr);
    ~AccountSettings() override;

    const std::vector<DeviceSession> &sessions() const { return m_sessions; }
    const std::optional<QString> &error() const { return m_error; }
    // The two sections of a server of the second family; none below API 2.
    AIConsentSection *consentSection() const { return m_consent; }
    DevicesSection *devicesSection() const { return m_devices; }
    // The sign-out confirmation while it is open.
    QMessageBox *signOutBox() const { return m_signOutBox; }

    void load();
    // Revokes the session, then loads again; returns at once.
    void revoke(const DeviceSession &session);
    // Opens the sign-out confirmation.
    void confirmSignOut();

Q_SIGNALS:
    void sessionsChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static QCoro::Task<void> loading(QPointer<AccountSettings> self, std::shared_ptr<APIClient> client,
                                     CancellationToken token, quint64 generation);
    static QCoro::Task<void> revoking(QPointer<AccountSettings> self, std::shared_ptr<APIClient> client,
                                      QString id);
    void refresh();
    void followMeta();
    void rebuildList();

    QPointer<AppModel> m_model;
    KeyedTask *m_load;
    std::vector<DeviceSession> m_sessions;
    std::optional<QString> m_error;
    NBOText *m_name;
    NBOText *m_email;
    MiniSwitch *m_lock;
    QVBoxLayout *m_area;
    FormSection *m_coreSection = nullptr;
    QVBoxLayout *m_coreRows = nullptr;
    AIConsentSection *m_consent = nullptr;
    DevicesSection *m_devices = nullptr;
    QPointer<QMessageBox> m_signOutBox;
};

} // namespace nubo
