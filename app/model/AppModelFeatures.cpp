// The server's features and the lists that depend on them, deposit notices,
// and the key window's focus published to the menu commands.

#include "app/model/AppModel.h"

#include "app/model/AppModelState.h"
#include "app/model/AppSettings.h"
#include "app/model/MenuBridge.h"
#include "app/model/Navigator.h"
#include "core/api/APIClient.h"
#include "core/store/MetadataStore.h"
#include "nextapi/NextClient.h"
#include "platform/Clock.h"
#include "sync/NextEventSource.h"
#include "sync/SyncEngine.h"

#include <QSettings>

#include <algorithm>

namespace nubo {

// Keeps the model's view of the server's features, collections, grants and deposit notices, and
// publishes the window focus to the menu bridge. The three refreshes are coroutines that copy the
// session's clients first and, after waiting, write to the model only while d->next is still the
// same client. refreshMeta() sets the features that the two list refreshes test, so it runs before
// them. For the focus, signals of the model, the settings and the followed navigator lead to
// scheduleFocus(), which queues a single publishFocus().
struct AppModel::Features {
    // The session's parts an operation started with are still the model's.
    static bool sameNext(const QPointer<AppModel> &self, const std::shared_ptr<NextClient> &next) {
        // Comparing the pointers also catches a sign-out followed by a new sign-in during a wait:
        // the model is alive then, but the answer belongs to the former session.
        return self && self->d->next == next;
    }

    static QCoro::Task<void> refreshMeta(QPointer<AppModel> self) {
        if (!self) co_return;
        const std::shared_ptr<NextClient> next = self->d->next;
        const std::shared_ptr<APIClient> api = self->d->api;
        const std::shared_ptr<SyncEngine> engine = self->d->engine;
        if (!next || !api || !engine) co_return;
        std::optional<ServerMeta> meta;
        try {
            meta = co_await next->meta();
        } catch (const std::exception &) {
            meta.reset(); // features, lists and the event source stay as they are
        }
        if (!meta || !sameNext(self, next)) co_return;
        // Read before setMeta() replaces the old features; afterwards the two values could no
        // longer differ.
        const bool hadEvents = self->d->meta.has(ServerMeta::Feature::events);
        const bool hasEvents = meta->has(ServerMeta::Feature::events);
        self->setMeta(*meta);
        // The event source is replaced only when the feature appears or disappears, so a repeated
        // refresh leaves a running source alone. When the feature goes away, the engine is given a
        // null source.
        if (hasEvents != hadEvents) {
            std::shared_ptr<RemoteEventSource> source;
            if (hasEvents) source = std::make_shared<NextEventSource>(api, 60);
            SyncEngine *e = engine.get();
            try {
                // The lambda holds the shared_ptr, so the engine outlives the hop even if the
                // session ends meanwhile.
                auto call = hop(e, [engine, source] { engine->setEventSource(source); });
                co_await std::move(call);
            } catch (const ActorGoneError &) {
                co_return;
            }
            if (!sameNext(self, next)) co_return;
        }
        // Comes after setMeta(), since both list refreshes return at once when their feature is
        // not in d->meta.
        co_await self->refreshCollections();
        if (!sameNext(self, next)) co_return;
        co_await self->refreshSharedWithMe();
    }

    static QCoro::Task<void> refreshCollections(QPointer<AppModel> self) {
        if (!self) co_return;
        const std::shared_ptr<NextClient> next = self->d->next;
        if (!next || !self->d->meta.has(ServerMeta::Feature::collections)) co_return;
        std::optional<std::vector<SmartCollection>> list;
        try {
            auto read = next::collections(*next);
            list = co_await std::move(read);
        } catch (const std::exception &) {
            list.reset();
        }
        // A failed read leaves the former list in place, while an empty answer does replace it.
        if (list && sameNext(self, next)) self->setCollections(*list);
    }

    static QCoro::Task<void> refreshSharedWithMe(QPointer<AppModel> self) {
        if (!self) co_return;
        const std::shared_ptr<NextClient> next = self->d->next;
        if (!next || !self->d->meta.has(ServerMeta::Feature::collab)) co_return;
        std::optional<std::vector<SharedGrant>> list;
        try {
            auto read = next::sharedWithMe(*next);
            list = co_await std::move(read);
        } catch (const std::exception &) {
            list.reset();
        }
        if (list && sameNext(self, next)) self->setGrants(*list);
    }

    // The stored ids, in their order; anything but a list of texts reads as none.
    static QStringList storedIds(const QVariant &value) {
        QStringList ids;
        if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QVariantList) return ids;
        // Elements that are not strings are dropped one by one; the rest of the list is kept.
        for (const QVariant &each : value.toList())
            if (each.typeId() == QMetaType::QString) ids.append(each.toString());
        return ids;
    }

    static QCoro::Task<void> checkDeposits(QPointer<AppModel> self) {
        if (!self || !self->d->settings->notifyDeposits()) co_return;
        const std::shared_ptr<APIClient> api = self->d->api;
        if (!api) co_return;
        const Date now = Clock::shared()->now();
        // At most one request a minute: a difference of exactly 60 seconds still returns, 61 goes
        // on.
        if (!(now.secondsSince(self->d->lastDepositCheck) > 60)) co_return;
        // Set before the request, not after it, so that a second call made while this one is
        // suspended returns at the test above.
        self->setLastDepositCheck(now);
        std::optional<std::vector<ServerNotification>> notices;
        try {
            notices = co_await api->notifications();
        } catch (const std::exception &) {
            notices.reset(); // the next attempt waits another minute
        }
        if (!notices || !self) co_return;

        const std::unique_ptr<QSettings> defaults = self->d->env.defaults();
        // False until a list has been stored. That first pass records the deposits without
        // announcing them; otherwise a new installation would announce the server's whole backlog.
        const bool known = defaults->contains(seenNotificationsKey());
        const QStringList stored = storedIds(defaults->value(seenNotificationsKey()));
        QSet<QString> seen(stored.cbegin(), stored.cend());
        // The ids of this answer come first when the list is cut: dropping one
        // the server still returns would announce its deposit again.
        QStringList latest;
        for (const ServerNotification &notice : *notices) {
            if (notice.kind != QLatin1String("request.submission")) continue;
            // Recorded even when already seen or read, because latest decides which ids survive
            // the cut below.
            if (!latest.contains(notice.id)) latest.append(notice.id);
            if (seen.contains(notice.id)) continue;
            // Inserting at once also covers an id that comes twice in the same answer: the second
            // one is skipped as seen.
            seen.insert(notice.id);
            if (known && !notice.read) self->notifyDeposit(notice);
        }
        // The ids of this answer first, then older ones while there is room. If the limit were 3,
        // an answer of d, c and a stored list of c, b, a would give d, c, b: c is not repeated and
        // a falls out.
        QStringList kept = latest.mid(0, seenNotificationsLimit);
        for (const QString &id : stored) {
            if (kept.size() >= seenNotificationsLimit) break;
            if (!kept.contains(id)) kept.append(id);
        }
        defaults->setValue(seenNotificationsKey(), kept);
        defaults->sync();
    }
};

bool AppModel::isAdmin() const {
    // Without an account the answer is false.
    return d->account && d->account->role == QLatin1String("admin");
}

QCoro::Task<void> AppModel::refreshMeta() {
    return Features::refreshMeta(QPointer<AppModel>(this));
}

QCoro::Task<void> AppModel::refreshCollections() {
    return Features::refreshCollections(QPointer<AppModel>(this));
}

QCoro::Task<void> AppModel::refreshSharedWithMe() {
    return Features::refreshSharedWithMe(QPointer<AppModel>(this));
}

QCoro::Task<void> AppModel::checkDeposits() {
    return Features::checkDeposits(QPointer<AppModel>(this));
}

// ---- the key window's focus ----

std::optional<WindowFocus> AppModel::windowFocus() const {
    if (d->phase != Phase::signedIn) return std::nullopt;
    // With no active window navigator, the model's primary one stands in, the same choice as in
    // followFocusNavigator().
    const Navigator *navigator = d->activeNav ? d->activeNav.data() : d->nav;
    WindowFocus focus;
    focus.section = navigator->section();
    focus.folderID = navigator->folderID();
    if (d->store && focus.section == SidebarItem::drive) {
        try {
            // In the drive section, a folder counts as present once the mirror knows its root; a
            // mirror that cannot be read counts as having none.
            focus.hasFolder = d->store->meta(QStringLiteral("root")).has_value();
        } catch (const std::exception &) {
            focus.hasFolder = false;
        }
    }
    // The commands act on the selected items the mirror holds: an id it does
    // not hold (yet, while it is listed again from the beginning) is not
    // counted, so that they are not offered for nothing.
    if (d->store) {
        for (const QString &id : navigator->selection()) {
            try {
                const std::optional<DriveItem> found = d->store->item(id);
                if (!found) continue;
                ++focus.selectionCount;
                // One trashed item is enough to set this, and no later item clears it.
                if (found->isTrashed()) focus.selectionHasTrashed = true;
            } catch (const std::exception &) {
                // an unreadable row is not counted
            }
        }
    }
    focus.canGoBack = navigator->canGoBack();
    focus.canGoForward = navigator->canGoForward();
    focus.locked = d->locked;
    focus.paused = d->settings->syncPaused();
    focus.finderReady = d->finderRegistered && d->finderEnabled;
    return focus;
}

void AppModel::publishFocus() {
    // The first call makes the connections and later calls only publish. Until that first call, no
    // signal leads to scheduleFocus().
    if (!d->focusFollowed) {
        d->focusFollowed = true;
        const auto follow = [this](auto sender, auto signal) {
            connect(sender, signal, this, &AppModel::scheduleFocus);
        };
        follow(this, &AppModel::phaseChanged);
        follow(this, &AppModel::storeChanged);
        follow(this, &AppModel::lockedChanged);
        follow(this, &AppModel::finderRegisteredChanged);
        follow(this, &AppModel::finderEnabledChanged);
        follow(this, &AppModel::revisionChanged); // trashed state and the root live in the mirror
        follow(d->settings, &AppSettings::syncPausedChanged);
        // The links must move to the new navigator before the focus is scheduled, or its later
        // changes would go unnoticed.
        connect(this, &AppModel::activeNavChanged, this, [this] {
            followFocusNavigator();
            scheduleFocus();
        });
        followFocusNavigator();
    }
    std::optional<WindowFocus> focus = windowFocus();
    // Publishing only a real difference spares the menus needless updates. The empty focus of a
    // signed-out model is compared and published in the same way.
    if (!(d->menuBridge->focus() == focus)) d->menuBridge->setFocus(focus);
}

void AppModel::followFocusNavigator() {
    Navigator *navigator = d->activeNav ? d->activeNav.data() : d->nav;
    // Following the same navigator again would double its connections.
    if (d->focusNavigator == navigator) return;
    for (const QMetaObject::Connection &link : d->focusNavigatorLinks)
        disconnect(link);
    d->focusNavigatorLinks.clear();
    d->focusNavigator = navigator;
    const auto follow = [this, navigator](auto signal) {
        d->focusNavigatorLinks.push_back(connect(navigator, signal, this, &AppModel::scheduleFocus));
    };
    follow(&Navigator::sectionChanged);
    follow(&Navigator::folderIDChanged);
    follow(&Navigator::selectionChanged);
    follow(&Navigator::backStackChanged);
    follow(&Navigator::forwardStackChanged);
    // A window's navigator that goes away leaves the primary one in use.
    if (navigator != d->nav) {
        d->focusNavigatorLinks.push_back(connect(navigator, &QObject::destroyed, this, [this] {
            // Cleared first, so that the early return in followFocusNavigator() cannot mistake the
            // dying navigator for the one to follow.
            d->focusNavigator.clear();
            followFocusNavigator();
            scheduleFocus();
        }));
    }
}

void AppModel::scheduleFocus() {
    // Signals that arrive in a burst share one publication: a click that changes both section and
    // folder publishes once, with both values settled.
    if (d->focusQueued) return;
    d->focusQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Reset before publishing, so that a change signalled during publishFocus() queues
            // another pass instead of being lost.
            d->focusQueued = false;
            publishFocus();
        },
        Qt::QueuedConnection);
}

} // namespace nubo
