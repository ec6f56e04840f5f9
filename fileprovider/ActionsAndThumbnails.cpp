/*
 * Runs the host's custom actions on items and delivers thumbnails, both as coroutines that report
 * through a completion. An action identifier is reduced to a name, looked up in a table and handed
 * to a coroutine that turns the host's identifiers into server ids, changes pins, the clipboard or
 * a meta key, and signals the change before completing. Thumbnails are fetched one after another,
 * with an answer per item and one final completion. Failures of secondary steps, such as touching
 * a row or downloading one image, are swallowed so that the main work still finishes.
 */
#include "core/api/APIClient.h"
#include "core/store/MetadataStore.h"
#include "fileprovider/ErrorMapping.h"
#include "fileprovider/FileProviderExtension.h"
#include "fileprovider/ItemRules.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QStringList>

namespace nubo {

namespace {

using Action = FileProviderExtension::Action;

const QString uiRequestKey = QStringLiteral("ui_request");
const QString shareLabel = QStringLiteral("Créé depuis le gestionnaire de fichiers");

// The match is exact and case-sensitive; an unknown or empty name gives no action, which
// performAction reports as unsupported.
std::optional<Action> actionNamed(const QString &name) {
    static const std::pair<const char *, Action> names[] = {{"copyLink", Action::copyLink},
                                                            {"keepOffline", Action::keepOffline},
                                                            {"releaseOffline", Action::releaseOffline},
                                                            {"showVersions", Action::showVersions}};
    for (const auto &[text, action] : names) {
        if (name == QLatin1String(text)) return action;
    }
    return std::nullopt;
}

// Seconds as the shortest decimal text that reads back the same, always with
// a decimal point ("1700000000.0", "1700000000.25").
QString secondsText(double seconds) {
    // The 'f' format rules out an exponent, so looking for a point is enough to tell whether whole
    // seconds need ".0".
    QString text = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(u'.')) text += QStringLiteral(".0");
    return text;
}

void touchQuietly(MetadataStore &store, const QString &id) {
    try {
        store.touch({id});
    } catch (...) {
        // The host re-reads the item later anyway.
    }
}

QCoro::Task<void> copyLink(ServicesPtr services, StatePtr state, QString id, ProgressPtr progress,
                           CancellationToken token) {
    // The row comes from the server when it answers; on a transient failure refresh may return the
    // mirror's copy instead.
    const DriveItem item = co_await services->refresh(id, std::nullopt, token);
    ShareSettings settings;
    settings.label = shareLabel;
    const APIClient::CreatedShare created = co_await services->api()->createShare(item, settings, token);
    // The clipboard is cleared only once createShare has answered, so a failed request leaves its
    // former contents in place.
    state->pasteboard->clearContents();
    state->pasteboard->setString(created.url.toString());
    try {
        services->addSharedID(id);
    } catch (...) {
        // The link exists; the decoration shows once the application rewrites the key.
    }
    // Without this, an item built within the two seconds the cached set lives could still lack its
    // link mark. It therefore comes before the touch.
    services->invalidateSharedIDs();
    touchQuietly(*services->store(), id);
    progress->setCompletedUnitCount(1);
}

QCoro::Task<void> runAction(ServicesPtr services, ProgressPtr progress, CancellationToken token,
                            StatePtr state, Action action, QString actionName, QStringList identifiers,
                            fp::ErrorCompletion completion) {
    // The root must be known first, since serverID needs it to map the host's identifiers to
    // server ids.
    const QString root = co_await services->rootID(token);
    QStringList ids;
    for (const QString &identifier : identifiers)
        ids.append(serverID(identifier, root));
    MetadataStore &store = *services->store();
    switch (action) {
    case Action::keepOffline:
    case Action::releaseOffline:
        for (const QString &id : ids) {
            const bool pin = action == Action::keepOffline;
            // Items are handled one at a time, so if a later one throws, the pins already changed
            // stay changed.
            store.setPinned(id, pin);
            touchQuietly(store, id);
            // Only a release evicts, and the pin is dropped before the host is asked to evict.
            if (!pin && state->manager) {
                const HostAnswer evicted; // a refusal does not fail the action
                state->manager->evictItem(id, answering(evicted));
                co_await evicted;
            }
            progress->addCompletedUnits(1);
        }
        break;
    case Action::showVersions:
        if (!ids.isEmpty()) {
            // The request is kept under one key, so a newer one replaces it. Only the first item
            // counts: id "a1" at 1700000000 seconds is stored as "versions|a1|1700000000.0". It is
            // written before the application is opened, so that it is already there when the
            // application starts.
            store.setMeta(uiRequestKey, QStringLiteral("versions|") + ids.first() + u'|' +
                                            secondsText(Clock::shared()->now().secondsSince1970));
            if (state->launcher) {
                const HostAnswer opened; // an application that does not start fails nothing
                state->launcher->openApplication(true, answering(opened));
                co_await opened;
            }
        }
        break;
    case Action::copyLink:
        if (!ids.isEmpty()) {
            const QString first = ids.first();
            co_await copyLink(services, state, first, progress, token);
        }
        break;
    }
    // Each case ends here, even with nothing selected. An exception thrown above skips the signals
    // and this completion, leaving the answer to the error callback given to perform.
    co_await signalWorkingSet(state->manager);
    postChangeSignal();
    qCInfo(lcFileProvider, "custom action %s on %ld item(s)", qUtf8Printable(actionName),
           long(identifiers.size()));
    completion(std::nullopt);
}

QCoro::Task<void> runThumbnails(StatePtr state, ProgressPtr progress, CancellationToken token,
                                QStringList identifiers, fp::ThumbnailHandler perThumbnail,
                                fp::ErrorCompletion completion) {
    // Without services no thumbnail is answered at all: the final completion alone carries the
    // error.
    ServicesPtr services;
    try {
        services = state->lockedServices();
    } catch (...) {
        completion(bridgedError(std::current_exception()));
        co_return;
    }
    for (const QString &identifier : identifiers) {
        // Cancelling is noticed between items. The loop then stops, the remaining items get no
        // answer of their own, and the final completion still runs.
        if (token.isCancelled()) break;
        std::optional<DriveItem> item;
        try {
            item = services->store()->item(identifier);
        } catch (...) {
            // Counts as no thumbnail.
        }
        // An unknown item, an unreadable row and an item without a thumbnail are answered alike,
        // with neither image nor error, and cost no request.
        if (!item || !item->hasThumbnail) {
            perThumbnail(identifier, std::nullopt, std::nullopt);
            continue;
        }
        std::optional<QByteArray> image;
        try {
            const APIClient &api = *services->api();
            HTTPRequest request = api.thumbnailRequest(identifier);
            const APIClient::Answer answer = co_await api.data(std::move(request), std::nullopt, token);
            image = answer.body;
        } catch (...) {
            // A failed download looks like a missing thumbnail.
        }
        perThumbnail(identifier, image, std::nullopt);
        if (image) progress->addCompletedUnits(1);
    }
    completion(std::nullopt);
}

} // namespace

ProgressPtr FileProviderExtension::performAction(const QString &actionIdentifier,
                                                 const QStringList &identifiers,
                                                 fp::ErrorCompletion completion) {
    const QString prefix = actionPrefix();
    // An identifier without the prefix becomes an empty name, which matches nothing in the table.
    const QString name =
        actionIdentifier.startsWith(prefix) ? actionIdentifier.mid(prefix.size()) : QString();
    const std::optional<Action> action = actionNamed(name);
    if (!action) {
        completion(fp::ProviderError::general(fp::errorCode::featureUnsupported));
        return std::make_shared<fp::Progress>();
    }
    StatePtr state = m_state;
    const Action chosen = *action;
    // The completion is copied into both lambdas: runAction calls it on success, and the second
    // one passes on an error. The other values are captured by copy because the work outlasts this
    // call.
    return perform(
        m_state, identifiers.isEmpty() ? 1 : identifiers.size(),
        [state, chosen, name, identifiers, completion](ServicesPtr services, ProgressPtr progress,
                                                       CancellationToken token) {
            return runAction(std::move(services), std::move(progress), std::move(token), state, chosen, name,
                             identifiers, completion);
        },
        [completion](const fp::ProviderError &error) { completion(error); });
}

ProgressPtr FileProviderExtension::fetchThumbnails(const QStringList &identifiers, QSize,
                                                   fp::ThumbnailHandler perThumbnail,
                                                   fp::ErrorCompletion completion) {
    const CancellationToken token;
    ProgressPtr progress = cancellableProgress(identifiers.size(), token);
    // QCoro tasks start at once and run on after the returned task object is dropped, so the
    // result need not be kept. The coroutine takes its arguments by value for the same reason.
    runThumbnails(m_state, progress, token, identifiers, std::move(perThumbnail), std::move(completion));
    return progress;
}

} // namespace nubo
