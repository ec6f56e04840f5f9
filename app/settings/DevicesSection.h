#pragma once

#include "app/settings/SettingsParts.h"
#include "app/ui/SecondFamily.h"
#include "nextapi/NextAccount.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <vector>

class QVBoxLayout;

namespace nubo {

class AppModel;
class KeyedTask;
class NextClient;

// The section "Appareils connectés" of a server of the second family: every
// session signed in to the account, with its device or browser, its client,
// when it was last seen and how it signed in, and "Révoquer" for every
// session but this computer's. It loads when it shows and cancels the load
// when it goes; a later load keeps the rows until its answer replaces them
// (a failure replaces them by its text). A revocation is sent in a task of
// its own, its failure ignored, then the list loads again. Without the
// model's second-family client nothing changes.
class DevicesSection : public ServerSection {
    Q_OBJECT
public:
    explicit DevicesSection(AppModel *model, QWidget *parent = nullptr);
    ~DevicesSection() override;

    using Sessions = Loadable<std::vector<NextLoginSession>>;
    const Sessions &sessions() const { return m_sessions; }

    // Loads the list (the last load started wins).
    void load() override;
    // Revokes the session, then loads again; returns at once.
    void revoke(const NextLoginSession &session);

Q_SIGNALS:
    void sessionsChanged();

private:
    static QCoro::Task<void> loading(QPointer<DevicesSection> self, std::shared_ptr<NextClient> client,
                                     CancellationToken token, quint64 generation);
    static QCoro::Task<void> revoking(QPointer<DevicesSection> self, std::shared_ptr<NextClient> client,
                                      QString id);
    void setSessions(Sessions sessions);
    void rebuild();
    QWidget *row(const NextLoginSession &session);

    Sessions m_sessions;
};

} // namespace nubo
