#pragma once

#include "core/model/DepositPortal.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace nubo {

class APIClient;
class AppModel;
class KeyedTask;

// The state of the deposit-link list and its operations on the server: the
// links as last loaded, whether no load has answered yet, the last failed
// load's text, the deposits of each link whose panel is open, and the
// address of each link renewed here.
//
// The load is one KeyedTask (a new load cancels the one running). The other
// operations read the model's core client when they start and run among the
// model's work, touching the state after each await only while it exists; a
// failed one shows the model's error banner (the error's description, else
// "échec") and changes nothing else.
class PortalsState : public QObject {
    Q_OBJECT
public:
    explicit PortalsState(AppModel *model, QObject *parent = nullptr);
    ~PortalsState() override;

    const std::vector<DepositPortal> &portals() const { return m_portals; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    // The deposits of a link while its panel is open.
    std::optional<std::vector<PortalSubmission>> submissions(const QString &linkId) const;
    std::optional<QUrl> fresh(const QString &linkId) const;
    KeyedTask *loads() const { return m_loads; }

    // Reads the links again; without a core client, nothing.
    void load();
    // Pauses (false) or reopens (true) the link, then reloads.
    void setActive(const DepositPortal &portal, bool active);
    // Gives the link a new address, shown under its row and copied.
    void rotate(const DepositPortal &portal);
    // Revokes the link, or with `purge` deletes it; then forgets its address and reloads.
    void revoke(const DepositPortal &portal, bool purge);
    // Closes an open panel; else fetches the link's deposits and opens it.
    void toggleSubmissions(const DepositPortal &portal);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> loading(QPointer<PortalsState> self, std::shared_ptr<APIClient> api,
                                     CancellationToken token, quint64 generation);
    static QCoro::Task<void> reload(QPointer<PortalsState> self);
    static QCoro::Task<void> activating(QPointer<PortalsState> self, std::shared_ptr<APIClient> api,
                                        QString id, bool active);
    static QCoro::Task<void> rotating(QPointer<PortalsState> self, std::shared_ptr<APIClient> api,
                                      QString id);
    static QCoro::Task<void> revoking(QPointer<PortalsState> self, std::shared_ptr<APIClient> api, QString id,
                                      bool purge);
    static QCoro::Task<void> fetchingSubmissions(QPointer<PortalsState> self, std::shared_ptr<APIClient> api,
                                                 QString id);
    std::shared_ptr<APIClient> api() const;
    void showFailure(const std::exception_ptr &error);
    void start(const QString &name, QCoro::Task<void> task);

    QPointer<AppModel> m_model;
    KeyedTask *m_loads;
    std::vector<DepositPortal> m_portals;
    bool m_loading = true;
    std::optional<QString> m_error;
    QHash<QString, std::vector<PortalSubmission>> m_submissions;
    QHash<QString, QUrl> m_fresh;
};

} // namespace nubo
