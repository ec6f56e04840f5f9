#pragma once

#include "app/sharing/ShareTexts.h"
#include "core/model/DriveItem.h"
#include "core/model/ShareLink.h"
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

// The state of one share sheet and its operations on the server: the item's
// links as last loaded, whether the first load is still running, the text of
// the last failure, the addresses learned while the sheet is open (creation,
// renewal), the access histories shown, the creation form and whether a
// creation runs. Nothing of it outlives the sheet.
//
// The load is the sheet's one KeyedTask (the last started wins). Every other
// operation reads the model's core client when it starts and runs among the
// model's work to its end, touching the state after each await only while it
// still exists. Without a core client every operation does nothing.
class ShareState : public QObject {
    Q_OBJECT
public:
    ShareState(AppModel *model, DriveItem item, QObject *parent = nullptr);
    ~ShareState() override;

    const DriveItem &item() const { return m_item; }
    const std::vector<ShareLink> &links() const { return m_links; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    std::optional<QUrl> freshURL(const QString &linkId) const;
    // The history of a link while it is shown.
    std::optional<std::vector<ShareAccessEvent>> events(const QString &linkId) const;
    const QHash<QString, QUrl> &freshURLs() const { return m_freshURL; }
    const QHash<QString, std::vector<ShareAccessEvent>> &shownEvents() const { return m_events; }
    const ShareFields &fields() const { return m_fields; }
    void setFields(const ShareFields &fields);
    bool busy() const { return m_busy; }
    bool canCreate() const { return canCreateShare(m_fields, m_busy); }
    KeyedTask *loads() const { return m_loads; }

    // Reads the item's links again (the list stays in place meanwhile), then
    // has the model reload the account's links.
    void load();
    // Creates a link with the form as it is now: on success its address is
    // learned and copied, the label and the password are cleared (the
    // password switch off) and the list is reloaded.
    void create();
    // Copies the learned address of the link; without one, nothing.
    void copy(const ShareLink &link);
    // Gives the link a new address, learned and copied.
    void rotate(const ShareLink &link);
    // Revokes an active link; deletes any other for good. Then forgets its
    // address and reloads.
    void revoke(const ShareLink &link);
    // Hides a shown history; else loads it (a failure shows an empty one).
    void toggleHistory(const ShareLink &link);

Q_SIGNALS:
    // Any field changed.
    void changed();

private:
    static QCoro::Task<void> loading(QPointer<ShareState> self, std::shared_ptr<APIClient> api,
                                     DriveItem item, CancellationToken token, quint64 generation);
    static QCoro::Task<void> reload(QPointer<ShareState> self);
    static QCoro::Task<void> creating(QPointer<ShareState> self, std::shared_ptr<APIClient> api,
                                      DriveItem item, ShareSettings settings);
    static QCoro::Task<void> rotating(QPointer<ShareState> self, std::shared_ptr<APIClient> api,
                                      QString linkId);
    static QCoro::Task<void> revoking(QPointer<ShareState> self, std::shared_ptr<APIClient> api,
                                      QString linkId, bool purge);
    static QCoro::Task<void> fetchingHistory(QPointer<ShareState> self, std::shared_ptr<APIClient> api,
                                             QString linkId);
    std::shared_ptr<APIClient> api() const;
    void fail(const std::exception_ptr &error);

    QPointer<AppModel> m_model;
    DriveItem m_item;
    KeyedTask *m_loads;
    std::vector<ShareLink> m_links;
    bool m_loading = true;
    std::optional<QString> m_error;
    QHash<QString, QUrl> m_freshURL;
    QHash<QString, std::vector<ShareAccessEvent>> m_events;
    ShareFields m_fields;
    bool m_busy = false;
};

} // namespace nubo
