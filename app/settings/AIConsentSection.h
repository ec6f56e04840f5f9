#pragma once

#include "app/settings/SettingsParts.h"
#include "nextapi/NextAI.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace nubo {

class AppModel;
class KeyedTask;
class NextClient;

// The section "Nubo AI" of a server of the second family: the local models
// the server offers, the account's consent to external providers and what
// it means under the server's policy. The consent switch never moves by
// itself: a click sends the opposite of the value shown in a task of its own
// (which runs to its end), then the list loads again and the switch shows
// what the server says. The list loads when the section shows and the load
// is cancelled when it goes; a failed load keeps the list and its text shows
// only while no list was received.
class AIConsentSection : public ServerSection {
    Q_OBJECT
public:
    explicit AIConsentSection(AppModel *model, QWidget *parent = nullptr);
    ~AIConsentSection() override;

    const std::optional<AIProviders> &providers() const { return m_providers; }
    const std::optional<QString> &error() const { return m_error; }

    void load() override;
    // Sends the consent, then loads again; returns at once.
    void setExternal(bool allowed);

Q_SIGNALS:
    void stateChanged();

private:
    // One load; `generation` set: the keyed load, whose result only counts while current.
    static QCoro::Task<void> loading(QPointer<AIConsentSection> self, std::shared_ptr<NextClient> client,
                                     CancellationToken token, std::optional<quint64> generation);
    static QCoro::Task<void> sending(QPointer<AIConsentSection> self, std::shared_ptr<NextClient> client,
                                     bool allowed);
    void rebuild();

    std::optional<AIProviders> m_providers;
    std::optional<QString> m_error;
};

} // namespace nubo
