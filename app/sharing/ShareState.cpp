/*
 * Holds the data behind a share sheet and runs its server requests as coroutines. An operation
 * that needs the server takes the client, then starts a static coroutine that receives the state
 * as a QPointer, checks it after the request, stores the outcome and emits changed(). Loads go
 * through m_loads, where a newer one replaces the older; the other requests are handed to the
 * model by adopt(). Creating and revoking finish with reload(), so the list is what the server
 * returns and is never patched locally.
 */
#include "app/sharing/ShareState.h"

#include "app/model/AppModel.h"
#include "app/sharing/Pasteboard.h"
#include "app/ui/KeyedTask.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "platform/SignalWait.h"

namespace nubo {

namespace {

// A coroutine may come to report after the model is gone; the message is then dropped.
void showBanner(const QPointer<AppModel> &model, const QString &text) {
    if (model) model->setBanner(Banner::make(text, false));
}

} // namespace

ShareState::ShareState(AppModel *model, DriveItem item, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_item(std::move(item))
    , m_loads(new KeyedTask(model, this))
    , m_fields(ShareFields::initial()) {}

ShareState::~ShareState() = default;

std::optional<QUrl> ShareState::freshURL(const QString &linkId) const {
    const auto found = m_freshURL.constFind(linkId);
    if (found == m_freshURL.constEnd()) return std::nullopt;
    return *found;
}

// No value means the history is hidden, while an empty vector means it is shown and has no
// entries.
std::optional<std::vector<ShareAccessEvent>> ShareState::events(const QString &linkId) const {
    const auto found = m_events.constFind(linkId);
    if (found == m_events.constEnd()) return std::nullopt;
    return *found;
}

// The comparison stops an echo: a control that reports the value it was just given causes no
// further changed().
void ShareState::setFields(const ShareFields &fields) {
    if (fields == m_fields) return;
    m_fields = fields;
    emit changed();
}

std::shared_ptr<APIClient> ShareState::api() const {
    return m_model ? m_model->api() : nullptr;
}

void ShareState::fail(const std::exception_ptr &error) {
    m_error = DriveError::wrap(error).errorDescription();
    emit changed();
}

// ---- Loading ----

void ShareState::load() {
    // m_loading is not set again here. It is true from construction until the first result, so a
    // later reload leaves the rows on screen instead of the loading indicator.
    const std::shared_ptr<APIClient> client = api();
    if (!client) return;
    const QPointer<ShareState> self(this);
    const DriveItem item = m_item;
    m_loads->restart(item.id, [self, client, item](CancellationToken token, quint64 generation) {
        return loading(self, client, item, token, generation);
    });
}

// Static, with its arguments by value, because the coroutine's frame can outlive both the caller's
// variables and the state itself.
QCoro::Task<void> ShareState::loading(QPointer<ShareState> self, std::shared_ptr<APIClient> api,
                                      DriveItem item, CancellationToken token, quint64 generation) {
    std::optional<std::vector<ShareLink>> links;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::vector<ShareLink>> asked = api->shares(item, token);
        links = co_await std::move(asked);
    } catch (...) {
        // Kept rather than shown at once, so that the error of a superseded load is dropped by the
        // check below, just like its links.
        failure = std::current_exception();
    }
    if (!self || !self->m_loads->isCurrent(generation)) co_return;
    if (links) {
        self->m_links = std::move(*links);
        // Success also clears an error left by another operation. On failure the links already
        // loaded stay.
        self->m_error.reset();
    } else {
        self->m_error = DriveError::wrap(failure).errorDescription();
    }
    self->m_loading = false;
    emit self->changed();
    // The account's list and the file manager's marks follow.
    const QPointer<AppModel> model = self->m_model;
    if (model) {
        QCoro::Task<void> refreshed = model->refreshShares();
        co_await std::move(refreshed);
    }
}

QCoro::Task<void> ShareState::reload(QPointer<ShareState> self) {
    if (!self) co_return;
    self->load();
    // If load() started nothing, as without a client, no finished signal is to come and waiting
    // for it would never end.
    if (!self->m_loads->isRunning()) co_return;
    // Ends early when the state goes (the sheet closed).
    QPointer<KeyedTask> loads = self->m_loads;
    co_await awaitSignal(loads.data(), &KeyedTask::finished);
}

// ---- Creation ----

void ShareState::create() {
    const std::shared_ptr<APIClient> client = api();
    if (!client) return;
    // Set before changed() so that canCreate() is already false when the sheet updates its button,
    // which prevents a second creation.
    m_busy = true;
    emit changed();
    // shareSettings() takes a snapshot now; edits made while the request runs do not alter it.
    m_model->adopt(QStringLiteral("create share link"),
                   creating(QPointer<ShareState>(this), client, m_item, shareSettings(m_fields)));
}

QCoro::Task<void> ShareState::creating(QPointer<ShareState> self, std::shared_ptr<APIClient> api,
                                       DriveItem item, ShareSettings settings) {
    std::optional<APIClient::CreatedShare> created;
    std::exception_ptr failure;
    try {
        QCoro::Task<APIClient::CreatedShare> asked = api->createShare(item, settings);
        created = co_await std::move(asked);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!created) {
        // The form keeps its values.
        self->m_error = DriveError::wrap(failure).errorDescription();
        // Reset before the signal, so that one update shows the error and enables the button
        // again.
        self->m_busy = false;
        emit self->changed();
        co_return;
    }
    // Stored before the reload, so that the new link's row has its address as soon as the list
    // brings it.
    self->m_freshURL.insert(created->share.id, created->url);
    pasteboard::copyAddress(created->url);
    showBanner(self->m_model, QStringLiteral("Lien copié dans le presse-papiers."));
    // The switch goes off with the password because protection with an empty password would block
    // the next creation. Permission, expiry, limit and single use stay as chosen.
    self->m_fields.label.clear();
    self->m_fields.password.clear();
    self->m_fields.usePassword = false;
    emit self->changed();
    // m_busy stays true until the reload ends, so the button comes back only then.
    co_await reload(self);
    if (!self) co_return;
    self->m_busy = false;
    emit self->changed();
}

// ---- Row actions ----

void ShareState::copy(const ShareLink &link) {
    const std::optional<QUrl> address = freshURL(link.id);
    if (!address) return;
    pasteboard::copyAddress(*address);
    showBanner(m_model, QStringLiteral("Lien copié."));
}

void ShareState::rotate(const ShareLink &link) {
    const std::shared_ptr<APIClient> client = api();
    if (!client) return;
    m_model->adopt(QStringLiteral("renew share link"), rotating(QPointer<ShareState>(this), client, link.id));
}

QCoro::Task<void> ShareState::rotating(QPointer<ShareState> self, std::shared_ptr<APIClient> api,
                                       QString linkId) {
    std::optional<QUrl> address;
    std::exception_ptr failure;
    try {
        QCoro::Task<QUrl> asked = api->rotateShare(linkId);
        address = co_await std::move(asked);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!address) {
        // An address learned earlier stays.
        self->fail(failure);
        co_return;
    }
    // Replaces any earlier address under the same id. The links are not reloaded: the changed
    // address is enough for the sheet to rebuild its rows.
    self->m_freshURL.insert(linkId, *address);
    pasteboard::copyAddress(*address);
    showBanner(self->m_model, QStringLiteral("Nouvelle adresse copiée. L’ancienne ne fonctionne plus."));
    emit self->changed();
}

void ShareState::revoke(const ShareLink &link) {
    const std::shared_ptr<APIClient> client = api();
    if (!client) return;
    // An active link is revoked and stays listed; any other goes for good.
    m_model->adopt(QStringLiteral("revoke share link"),
                   revoking(QPointer<ShareState>(this), client, link.id, !link.isActive()));
}

QCoro::Task<void> ShareState::revoking(QPointer<ShareState> self, std::shared_ptr<APIClient> api,
                                       QString linkId, bool purge) {
    std::exception_ptr failure;
    try {
        QCoro::Task<void> asked = api->revokeShare(linkId, purge);
        co_await std::move(asked);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // After a failure the link may still be valid, so its address is kept and the list is left as
    // it is.
    if (failure) {
        self->fail(failure);
        co_return;
    }
    self->m_freshURL.remove(linkId);
    emit self->changed();
    co_await reload(self);
}

void ShareState::toggleHistory(const ShareLink &link) {
    const std::shared_ptr<APIClient> client = api();
    if (!client) return;
    // remove() both tells whether the history was shown and hides it: 1 means it was and the work
    // is done, 0 means it has to be fetched.
    if (m_events.remove(link.id) > 0) {
        emit changed();
        return;
    }
    m_model->adopt(QStringLiteral("share link history"),
                   fetchingHistory(QPointer<ShareState>(this), client, link.id));
}

QCoro::Task<void> ShareState::fetchingHistory(QPointer<ShareState> self, std::shared_ptr<APIClient> api,
                                              QString linkId) {
    std::vector<ShareAccessEvent> events;
    try {
        QCoro::Task<std::vector<ShareAccessEvent>> asked = api->shareEvents(linkId);
        events = co_await std::move(asked);
    } catch (...) {
        // Shown as an empty history.
    }
    if (!self) co_return;
    // Having an entry is what makes a history count as shown, so it is inserted even when empty;
    // m_error is not touched.
    self->m_events.insert(linkId, std::move(events));
    emit self->changed();
}

} // namespace nubo
