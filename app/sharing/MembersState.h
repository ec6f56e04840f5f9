#pragma once

#include "app/ui/SecondFamily.h"
#include "core/model/DriveItem.h"
#include "nextapi/NextActivity.h"
#include "nextapi/NextMembers.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace nubo {

class AppModel;
class KeyedTask;
class NextClient;

// The state of one folder members sheet and its operations on the server:
// the members as loaded, the folder's recent activity, the e-mail and
// workspace fields, the role chosen for the next addition, whether an
// addition runs and the text of the last failed action.
//
// The load is the sheet's one KeyedTask: a new load cancels the one running,
// so the last started is the one that sets what the sheet shows; it ends with
// the state. Every action reads the model's second-family client when it
// starts and runs among the model's work with the client and the ids it
// took, to its end even when the sheet closed; it touches the state after
// each await only while the state still exists, and ends, when it
// succeeded, with a full reload.
class MembersState : public QObject {
    Q_OBJECT
public:
    // The activity asked for, and the events shown of it.
    static constexpr int activityLimit = 12;
    static constexpr int shownActivity = 8;

    MembersState(AppModel *model, DriveItem folder, QObject *parent = nullptr);
    ~MembersState() override;

    const DriveItem &folder() const { return m_folder; }
    const Loadable<FolderMembers> &members() const { return m_members; }
    const std::vector<ActivityEvent> &activity() const { return m_activity; }
    const QString &email() const { return m_email; }
    void setEmail(const QString &email);
    GrantRole role() const { return m_role; }
    void setRole(GrantRole role);
    const QString &workspace() const { return m_workspace; }
    void setWorkspace(const QString &workspace);
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    KeyedTask *loads() const { return m_loads; }

    // The add button's enabling: no addition runs and the address holds "@".
    bool canAdd() const;
    // The workspace name as stored on the server: the loaded folder's, empty
    // when it has none or while the members are not loaded.
    QString storedWorkspace() const;
    // "Enregistrer" is enabled while the field, without the spaces and tabs at
    // its ends, differs from the stored name.
    bool canSaveWorkspace() const;

    // Reads the members, then the activity (limit 12). Without a client, nothing.
    void load();
    // Grants the chosen role to the account with the typed address (its
    // spaces and tabs at the ends removed), whatever the field holds and even
    // while an addition runs: the client refuses an empty address itself.
    void add();
    void changeRole(const FolderMember &member, GrantRole role);
    void remove(const FolderMember &member);
    // Stores the field's name without the spaces and tabs at its ends; an
    // empty name clears the stored one.
    void saveWorkspace();

Q_SIGNALS:
    void membersChanged();
    void activityChanged();
    // The fields, the chosen role, `busy` or `error` changed.
    void changed();

private:
    static QCoro::Task<void> loading(QPointer<MembersState> self, std::shared_ptr<NextClient> client,
                                     QString folderId, CancellationToken token, quint64 generation);
    static QCoro::Task<void> adding(QPointer<MembersState> self, std::shared_ptr<NextClient> client,
                                    QString folderId, QString address, GrantRole role);
    template <class T>
    static QCoro::Task<void> thenReload(QPointer<MembersState> self, std::optional<QCoro::Task<T>> request);
    // load(), then waits until the loads end.
    static QCoro::Task<void> reload(QPointer<MembersState> self);

    void setBusy(bool busy);
    void setError(std::optional<QString> error);

    QPointer<AppModel> m_model;
    DriveItem m_folder;
    KeyedTask *m_loads;
    Loadable<FolderMembers> m_members;
    std::vector<ActivityEvent> m_activity;
    QString m_email;
    GrantRole m_role = GrantRole::viewer;
    QString m_workspace;
    bool m_busy = false;
    std::optional<QString> m_error;
};

} // namespace nubo
