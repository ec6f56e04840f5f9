// Signing this machine in: by a device code approved in a browser, or by a
// passkey; both end in finishSignIn(), which starts the session.

#include "app/model/AppModel.h"

#include "app/model/AppModelState.h"
#include "app/model/PasskeyPresenter.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/sharedconfig/SharedConfig.h"
#include "platform/Clock.h"

#include <algorithm>

namespace nubo {

// These are static coroutines that hold a QPointer to the model instead of running on `this`, so a
// sign-in suspended in a network wait may outlive the model. After each wait `self` can have
// become null, and it must be tested again before the model is touched.
struct AppModel::SignIn {
    static QCoro::Task<void> finishSignIn(QPointer<AppModel> self) {
        if (!self) co_return;
        const std::shared_ptr<APIClient> api = self->d->api;
        if (!api) co_return;
        const AuthAnswer answer = co_await askAuthState(api);
        if (!self) co_return;
        if (answer.failure) {
            self->setLoginError(answer.failure->errorDescription());
            co_return;
        }
        // Dereferenced without a test: askAuthState() has to fill `state` whenever it leaves
        // `failure` empty.
        const AuthState &state = *answer.state;
        if (state.authenticated && state.user) {
            auto start = self->startSession(*state.user, state.quota);
            co_await std::move(start);
            co_return;
        }
        // Reached when the server answered but knows no signed-in user, so no session starts and
        // the login error says so.
        self->setLoginError(DriveError::unauthenticated().errorDescription());
    }

    static QCoro::Task<void> signInWithPasskey(QPointer<AppModel> self) {
        // `signingIn` keeps out a second passkey sign-in while one runs. From setSigningIn(true)
        // on, a return with the model still there has to clear it, or the next attempt stops here.
        if (!self || self->d->signingIn) co_return;
        const std::shared_ptr<APIClient> api = self->d->api;
        if (!api) co_return;
        self->setSigningIn(true);
        self->setLoginError(std::nullopt);
        std::optional<DriveError> failure;
        try {
            const PasskeyChallenge challenge = co_await api->loginChallenge();
            if (!self) co_return;
            auto asked = self->d->passkeys->assertion(challenge);
            const PasskeyAssertion assertion = co_await std::move(asked);
            auto verified = api->completeLogin(challenge, assertion, SharedConfig::deviceName());
            co_await std::move(verified);
        } catch (const std::exception &error) {
            failure = DriveError::wrap(error);
        }
        if (!self) co_return;
        if (failure) {
            // The user who gave up sees nothing.
            if (!(*failure == DriveError::cancelled())) self->setLoginError(failure->errorDescription());
            self->setSigningIn(false);
            co_return;
        }
        // The flag stays set during this wait too, so a new attempt is refused until the session
        // start or its error has been dealt with.
        co_await self->finishSignIn();
        if (self) self->setSigningIn(false);
    }

    // The device-code sign-in whose token is `token`; it writes to the model
    // only while it is the model's current one.
    static bool current(const QPointer<AppModel> &self, const CancellationToken &token) {
        // cancelDeviceLink() empties `linkTask` and a newer startDeviceLink() puts another token
        // there. In both cases the older coroutine gets false and leaves the link and the error of
        // its successor alone.
        return self && self->d->linkTask && *self->d->linkTask == token;
    }

    // `group` ends it with the model.
    static QCoro::Task<void> deviceLink(QPointer<AppModel> self, std::shared_ptr<APIClient> api,
                                        CancellationToken token, CancellationToken group) {
        // Passes the group's cancellation on to `token`, so the calls below need to watch one
        // token only. It must live as long as the coroutine.
        const CancelRegistration withModel(group, [token] { token.cancel(); });
        std::optional<DriveError> failure;
        try {
            const DeviceLinkStart start = co_await api->startDeviceLink(SharedConfig::deviceName(), token);
            if (!current(self, token)) co_return;
            self->setLink(start);
            // In seconds as doubles, so that no answer overflows the clock.
            const double deadline = Clock::shared()->now().secondsSince1970 + double(start.expiresInS);
            // At least one second between polls: an interval of 0 from the server becomes 1, while
            // 5 stays 5.
            const double interval = std::max(1.0, double(start.intervalS));
            // The deadline is tested before the sleep, so the last poll may fall after it: with
            // 600 s and an interval of 5, a round begun at 599 s polls at about 604 s.
            while (!token.isCancelled() && Clock::shared()->now().secondsSince1970 < deadline) {
                co_await sleep(interval, token);
                const DeviceLinkStatus status = co_await api->pollDeviceLink(start.deviceCode, token);
                if (!current(self, token)) co_return;
                switch (status) {
                case DeviceLinkStatus::pending:
                    // Goes on with the while loop, not the switch.
                    continue;
                case DeviceLinkStatus::denied:
                    self->setLink(std::nullopt);
                    self->setLoginError(QStringLiteral("La demande a été refusée dans le navigateur."));
                    co_return;
                case DeviceLinkStatus::expired:
                    self->setLink(std::nullopt);
                    self->setLoginError(QStringLiteral("Le code a expiré. Recommencez."));
                    co_return;
                case DeviceLinkStatus::approved:
                    self->setLink(std::nullopt);
                    co_await self->finishSignIn();
                    co_return;
                }
            }
        } catch (const std::exception &error) {
            failure = DriveError::wrap(error);
        }
        // Reached by the deadline, a cancellation or an exception. A passed deadline takes the
        // code away without an error message.
        if (!current(self, token)) co_return;
        self->setLink(std::nullopt);
        if (failure && !(*failure == DriveError::cancelled()))
            self->setLoginError(failure->errorDescription());
    }
};

QCoro::Task<void> AppModel::signInWithPasskey() {
    return SignIn::signInWithPasskey(QPointer<AppModel>(this));
}

QCoro::Task<void> AppModel::finishSignIn() {
    return SignIn::finishSignIn(QPointer<AppModel>(this));
}

void AppModel::startDeviceLink() {
    // While a code is shown, a further request changes nothing.
    if (!d->api || d->link) return;
    setLoginError(std::nullopt);
    // A sign-in whose code is not shown yet gives way to this one.
    if (d->linkTask) d->linkTask->cancel();
    const CancellationToken token;
    // Stored before the spawn, because deviceLink() compares its own token with this one before it
    // writes to the model.
    d->linkTask = token;
    const QPointer<AppModel> self(this);
    const std::shared_ptr<APIClient> api = d->api;
    spawn(QStringLiteral("device link"), [self, api, token](CancellationToken group) {
        return SignIn::deviceLink(self, api, token, group);
    });
}

void AppModel::cancelDeviceLink() {
    if (d->linkTask) d->linkTask->cancel();
    // With the token gone, current() is false for the cancelled coroutine, so it can't write after
    // the link is cleared here.
    d->linkTask.reset();
    setLink(std::nullopt);
}

bool AppModel::hasLinkTask() const {
    // Remains true after a sign-in has ended by itself, since deviceLink() doesn't empty
    // `linkTask`.
    return d->linkTask.has_value();
}

} // namespace nubo
