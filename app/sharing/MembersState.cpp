/*
 * Turns the sheet's calls into server requests and brings the answers back as signals. An action
 * builds a static coroutine that holds a QPointer to the state and gives it to AppModel::adopt().
 * Once the request succeeds, the coroutine awaits reload(), which calls load() and waits for the
 * KeyedTask to finish. loading() then publishes in two steps, the members first and the activity
 * second, so the list does not wait for the slower or failing half.
 */
#include "app/sharing/MembersState.h"

#include "app/model/AppModel.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/TextBlock.h"
#include "nextapi/NextClient.h"
#include "nextapi/NextError.h"
#include "platform/SignalWait.h"
#include "platform/Text.h"

namespace nubo {

MembersState::MembersState(AppModel *model, DriveItem folder, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_folder(std::move(folder))
    , m_loads(new KeyedTask(model, this)) {}

MembersState::~MembersState() = default;

// Like the other setters, returns early on an equal value, so a changed() handler that writes the
// same text back into the state does not start an endless exchange of signals.
void MembersState::setEmail(const QString &email) {
    if (email == m_email) return;
    m_email = email;
    emit changed();
}

void MembersState::setRole(GrantRole role) {
    if (role == m_role) return;
    m_role = role;
    emit changed();
}

void MembersState::setWorkspace(const QString &workspace) {
    if (workspace == m_workspace) return;
    m_workspace = workspace;
    emit changed();
}

void MembersState::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    emit changed();
}

void MembersState::setError(std::optional<QString> error) {
    if (error == m_error) return;
    m_error = std::move(error);
    emit changed();
}

// A bare "@" is enough here; whether the address belongs to an account is found out by the request
// in adding().
bool MembersState::canAdd() const {
    return !m_busy && m_email.contains(u'@');
}

QString MembersState::storedWorkspace() const {
    const FolderMembers *loaded = m_members.value();
    return loaded ? loaded->folder.workspaceName.value_or(QString()) : QString();
}

// Only the field is trimmed for the comparison. With "Photos" stored, typing "  Photos " leaves
// the button disabled; with no name stored, a field of spaces compares as empty against empty and
// does too.
bool MembersState::canSaveWorkspace() const {
    return !text::sameText(trimmedSpacesAndTabs(m_workspace), storedWorkspace());
}

// ---- Loading ----

void MembersState::load() {
    const std::shared_ptr<NextClient> client = m_model ? m_model->next() : nullptr;
    if (!client) return;
    const QPointer<MembersState> self(this);
    const QString folderId = m_folder.id;
    // The task captures copies and a QPointer, never the bare object, because it can resume after
    // the state was deleted.
    m_loads->restart(folderId, [self, client, folderId](CancellationToken token, quint64 generation) {
        return loading(self, client, folderId, token, generation);
    });
}

QCoro::Task<void> MembersState::loading(QPointer<MembersState> self, std::shared_ptr<NextClient> client,
                                        QString folderId, CancellationToken token, quint64 generation) {
    // Tests self before m_loads, which is reached through it. The generation catches an answer
    // that arrives although a newer load has started: without it the older answer could overwrite
    // the newer one.
    const auto current = [&self, generation] { return self && self->m_loads->isCurrent(generation); };
    std::optional<FolderMembers> loaded;
    QString failure;
    try {
        QCoro::Task<FolderMembers> asked = next::members(*client, folderId, token);
        loaded = co_await std::move(asked);
    } catch (...) {
        failure = userMessage(std::current_exception());
    }
    if (!current()) co_return;
    if (loaded) {
        // The field shows the stored name again, whatever it held.
        self->m_workspace = loaded->folder.workspaceName.value_or(QString());
        // The workspace name has to be copied out before this move, which leaves the loaded value
        // unusable. Both members are set before any signal, so a listener comparing the field with
        // storedWorkspace() sees values of the same load.
        self->m_members = Loadable<FolderMembers>::ready(std::move(*loaded));
        emit self->changed();
    } else {
        // A failed load replaces the members shown so far with the error text, but leaves the
        // typed workspace name alone. The activity is still asked for afterwards.
        self->m_members = Loadable<FolderMembers>::failed(failure);
    }
    emit self->membersChanged();

    std::vector<ActivityEvent> events;
    try {
        QCoro::Task<ActivityPage> asked =
            next::folderActivity(*client, folderId, std::nullopt, activityLimit, token);
        events = (co_await std::move(asked)).events;
    } catch (...) {
        // Without the activity, the section goes: no message.
    }
    // Checked a second time because the activity request was another suspension, during which the
    // state may have gone or a new load begun. After a failed request, events is still empty, and
    // storing it clears the earlier activity.
    if (!current()) co_return;
    self->m_activity = std::move(events);
    emit self->activityChanged();
}

QCoro::Task<void> MembersState::reload(QPointer<MembersState> self) {
    if (!self) co_return;
    self->load();
    // Without a client, load() starts nothing; awaiting finished() with no load running could then
    // wait for a signal that never comes.
    if (!self->m_loads->isRunning()) co_return;
    // Ends early when the state goes (the sheet closed).
    QPointer<KeyedTask> loads = self->m_loads;
    co_await awaitSignal(loads.data(), &KeyedTask::finished);
}

// ---- Actions ----

void MembersState::add() {
    const std::shared_ptr<NextClient> client = m_model ? m_model->next() : nullptr;
    if (!client) return;
    // Set before the coroutine is created, so that the setBusy(false) at its end always comes
    // later, even if it fails without suspending.
    setBusy(true);
    setError(std::nullopt);
    const QPointer<MembersState> self(this);
    QCoro::Task<void> adding =
        MembersState::adding(self, client, m_folder.id, trimmedSpacesAndTabs(m_email), m_role);
    m_model->adopt(QStringLiteral("add member"), std::move(adding));
}

// The address, the role and the client are parameters by value, so they live in the coroutine's
// frame: typing or choosing another role during the request changes nothing about it, and the
// shared pointer keeps the client alive.
QCoro::Task<void> MembersState::adding(QPointer<MembersState> self, std::shared_ptr<NextClient> client,
                                       QString folderId, QString address, GrantRole role) {
    std::optional<QString> failure;
    try {
        QCoro::Task<FolderMember> asked = next::addMember(*client, folderId, address, role, std::nullopt);
        co_await std::move(asked);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const NextError wrapped = NextError::wrap(error);
        // Status 404 from the server gets its own sentence about the address; other failures keep
        // the usual text.
        failure = wrapped.kind() == NextError::Kind::server && wrapped.status() == 404
                      ? QStringLiteral("Aucun autre compte de ce serveur n’a cette adresse.")
                      : userMessage(error);
    }
    if (!self) co_return;
    if (failure) {
        // The field keeps what was typed.
        self->setError(failure);
        self->setBusy(false);
        co_return;
    }
    // The field is emptied before the reload, not after, so an address typed while the list is
    // being read again is kept. Busy stays on until that reload has ended.
    self->setEmail(QString());
    co_await reload(self);
    if (self) self->setBusy(false);
}

// Shared end of the role, removal and workspace actions, whose requests differ in result type; the
// result itself is dropped, as the reload reads the members anew. An empty request means there was
// no client and goes straight to reload().
template <class T>
QCoro::Task<void> MembersState::thenReload(QPointer<MembersState> self,
                                           std::optional<QCoro::Task<T>> request) {
    if (request) {
        std::optional<QString> failure;
        try {
            co_await std::move(*request);
        } catch (...) {
            failure = userMessage(std::current_exception());
        }
        if (failure) {
            // Nothing is reloaded: the list stays as it was.
            if (self) self->setError(failure);
            co_return;
        }
    }
    co_await reload(self);
}

void MembersState::changeRole(const FolderMember &member, GrantRole role) {
    const std::shared_ptr<NextClient> client = m_model ? m_model->next() : nullptr;
    std::optional<QCoro::Task<FolderMember>> request;
    if (client) request = next::updateMember(*client, m_folder.id, member.userId, role);
    QCoro::Task<void> action = thenReload(QPointer<MembersState>(this), std::move(request));
    if (m_model) m_model->adopt(QStringLiteral("change member role"), std::move(action));
}

void MembersState::remove(const FolderMember &member) {
    const std::shared_ptr<NextClient> client = m_model ? m_model->next() : nullptr;
    std::optional<QCoro::Task<void>> request;
    if (client) request = next::removeMember(*client, m_folder.id, member.userId);
    QCoro::Task<void> action = thenReload(QPointer<MembersState>(this), std::move(request));
    if (m_model) m_model->adopt(QStringLiteral("remove member"), std::move(action));
}

// A field holding "  Équipe " sends "Équipe"; one holding only spaces sends nullopt. After success
// the reload puts the stored name in the field, which disables saving again.
void MembersState::saveWorkspace() {
    const QString name = trimmedSpacesAndTabs(m_workspace);
    const std::shared_ptr<NextClient> client = m_model ? m_model->next() : nullptr;
    std::optional<QCoro::Task<NextFolder>> request;
    if (client)
        request =
            next::setWorkspaceName(*client, m_folder.id, name.isEmpty() ? std::nullopt : std::optional(name));
    QCoro::Task<void> action = thenReload(QPointer<MembersState>(this), std::move(request));
    if (m_model) m_model->adopt(QStringLiteral("save workspace name"), std::move(action));
}

} // namespace nubo
