/*
 * Keeps the list of deposit links, the received deposits of the opened ones and the addresses just
 * renewed, and emits changed when they alter. Loading goes through a KeyedTask, so that a newer
 * load replaces an older one, while the actions are coroutines adopted by the model. Each
 * coroutine holds the object through a QPointer and tests it again after waiting, because it may
 * be destroyed before the answer comes. Failed actions show a banner; a failed load is kept in
 * m_error.
 */
#include "app/sharing/PortalsState.h"

#include "app/model/AppModel.h"
#include "app/sharing/Pasteboard.h"
#include "app/ui/KeyedTask.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "platform/SignalWait.h"

namespace nubo {

PortalsState::PortalsState(AppModel *model, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_loads(new KeyedTask(model, this)) {}

PortalsState::~PortalsState() = default;

// No value means the panel is closed; an empty list means it is open with nothing received.
// Callers must keep the two apart.
std::optional<std::vector<PortalSubmission>> PortalsState::submissions(const QString &linkId) const {
    const auto found = m_submissions.constFind(linkId);
    if (found == m_submissions.constEnd()) return std::nullopt;
    return *found;
}

std::optional<QUrl> PortalsState::fresh(const QString &linkId) const {
    const auto found = m_fresh.constFind(linkId);
    if (found == m_fresh.constEnd()) return std::nullopt;
    return *found;
}

std::shared_ptr<APIClient> PortalsState::api() const {
    return m_model ? m_model->api() : nullptr;
}

void PortalsState::showFailure(const std::exception_ptr &error) {
    const QString description = DriveError::wrap(error).errorDescription();
    // A banner always has some text: "échec" stands in when the error has no description.
    if (m_model)
        m_model->setBanner(Banner::make(description.isEmpty() ? QStringLiteral("échec") : description, true));
}

void PortalsState::start(const QString &name, QCoro::Task<void> task) {
    if (m_model) m_model->adopt(name, std::move(task));
}

// ---- Loading ----

void PortalsState::load() {
    const std::shared_ptr<APIClient> client = api();
    if (!client) return;
    const QPointer<PortalsState> self(this);
    m_loads->restart(QStringLiteral("portals"), [self, client](CancellationToken token, quint64 generation) {
        return loading(self, client, token, generation);
    });
}

QCoro::Task<void> PortalsState::loading(QPointer<PortalsState> self, std::shared_ptr<APIClient> api,
                                        CancellationToken token, quint64 generation) {
    std::optional<std::vector<DepositPortal>> portals;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::vector<DepositPortal>> asked = api->portals(token);
        portals = co_await std::move(asked);
    } catch (...) {
        failure = std::current_exception();
    }
    // An answer counts only if no newer load has begun. If load is called twice, the first answer
    // is dropped here and cannot overwrite the second.
    if (!self || !self->m_loads->isCurrent(generation)) co_return;
    if (portals) {
        self->m_portals = std::move(*portals);
        self->m_error.reset();
    } else {
        // The rows already listed stay.
        self->m_error = DriveError::wrap(failure).errorDescription();
    }
    // Reached after success and failure alike, so a failed load does not leave the list waiting.
    self->m_loading = false;
    emit self->changed();
}

// Lets an action stay unfinished until the list has been refreshed.
QCoro::Task<void> PortalsState::reload(QPointer<PortalsState> self) {
    if (!self) co_return;
    self->load();
    // load returns at once when there is no client. Waiting for finished with nothing running
    // could then go on forever.
    if (!self->m_loads->isRunning()) co_return;
    QPointer<KeyedTask> loads = self->m_loads;
    co_await awaitSignal(loads.data(), &KeyedTask::finished);
}

// ---- Actions ----

void PortalsState::setActive(const DepositPortal &portal, bool active) {
    start(QStringLiteral("pause or reopen deposit link"),
          activating(QPointer<PortalsState>(this), api(), portal.id, active));
}

QCoro::Task<void> PortalsState::activating(QPointer<PortalsState> self, std::shared_ptr<APIClient> api,
                                           QString id, bool active) {
    if (api) {
        std::exception_ptr failure;
        try {
            PortalSettings settings;
            // Only active is set, so the other settings keep their default state in the request.
            settings.active = active;
            QCoro::Task<DepositPortal> asked = api->updatePortal(id, settings);
            co_await std::move(asked);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (self) self->showFailure(failure);
            // A refused change leaves the list as it was, so there is nothing to reload.
            co_return;
        }
    }
    co_await reload(self);
}

void PortalsState::rotate(const DepositPortal &portal) {
    const std::shared_ptr<APIClient> client = api();
    if (!client) return;
    start(QStringLiteral("renew deposit link"), rotating(QPointer<PortalsState>(this), client, portal.id));
}

// Does not reload the list: the new address is stored under the link's id, replacing any earlier
// one, and fresh then returns it.
QCoro::Task<void> PortalsState::rotating(QPointer<PortalsState> self, std::shared_ptr<APIClient> api,
                                         QString id) {
    std::optional<QUrl> address;
    std::exception_ptr failure;
    try {
        QCoro::Task<QUrl> asked = api->rotatePortal(id);
        address = co_await std::move(asked);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!address) {
        self->showFailure(failure);
        co_return;
    }
    self->m_fresh.insert(id, *address);
    pasteboard::copyAddress(*address);
    if (self->m_model)
        self->m_model->setBanner(
            Banner::make(QStringLiteral("Nouvelle adresse copiée. L’ancienne ne fonctionne plus."), false));
    emit self->changed();
}

void PortalsState::revoke(const DepositPortal &portal, bool purge) {
    start(QStringLiteral("revoke deposit link"),
          revoking(QPointer<PortalsState>(this), api(), portal.id, purge));
}

QCoro::Task<void> PortalsState::revoking(QPointer<PortalsState> self, std::shared_ptr<APIClient> api,
                                         QString id, bool purge) {
    if (api) {
        std::exception_ptr failure;
        try {
            QCoro::Task<void> asked = api->revokePortal(id, purge);
            co_await std::move(asked);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (self) self->showFailure(failure);
            co_return;
        }
    }
    if (!self) co_return;
    // A revoked link's address must no longer be offered, so it is dropped before the reload. The
    // signal is sent only if there was one to drop.
    if (self->m_fresh.remove(id) > 0) emit self->changed();
    co_await reload(self);
}

void PortalsState::toggleSubmissions(const DepositPortal &portal) {
    // Removing doubles as the test: if an entry was there the panel was open, and it is now closed
    // without a request.
    if (m_submissions.remove(portal.id) > 0) {
        emit changed();
        return;
    }
    const std::shared_ptr<APIClient> client = api();
    if (!client) {
        // Without a client the panel still opens, on an empty list.
        m_submissions.insert(portal.id, {});
        emit changed();
        return;
    }
    start(QStringLiteral("received deposits"),
          fetchingSubmissions(QPointer<PortalsState>(this), client, portal.id));
}

QCoro::Task<void> PortalsState::fetchingSubmissions(QPointer<PortalsState> self,
                                                    std::shared_ptr<APIClient> api, QString id) {
    std::optional<std::vector<PortalSubmission>> received;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::vector<PortalSubmission>> asked = api->portalSubmissions(id);
        received = co_await std::move(asked);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!received) {
        // The panel stays closed.
        self->showFailure(failure);
        co_return;
    }
    // Storing the entry is what opens the panel, so it opens when the answer arrives and not at
    // the click.
    self->m_submissions.insert(id, std::move(*received));
    emit self->changed();
}

} // namespace nubo
