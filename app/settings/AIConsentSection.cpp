/*
 * Loads the AI providers of a second-family server, draws them as rows and sends the account's
 * consent to external ones. loading() stores either a list or an error text and then calls
 * rebuild(), while sending() posts the consent and awaits loading(), so the switch ends on the
 * server's answer. Both are static coroutines that hold the section through a QPointer, because it
 * may be destroyed while they wait. rebuild() draws from m_providers and m_error alone, so each
 * change to them has to be followed by a rebuild.
 */
#include "app/settings/AIConsentSection.h"

#include "app/model/AppModel.h"
#include "app/settings/SettingsParts.h"
#include "app/settings/SettingsTexts.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/SecondFamily.h"
#include "nextapi/NextAccount.h"
#include "nextapi/NextClient.h"

#include <QVBoxLayout>

namespace nubo {

AIConsentSection::AIConsentSection(AppModel *model, QWidget *parent)
    : ServerSection(QStringLiteral("Nubo AI"), model, parent) {
    setObjectName(QStringLiteral("ai-consent-section"));
    rebuild();
}

AIConsentSection::~AIConsentSection() = default;

void AIConsentSection::load() {
    const std::shared_ptr<NextClient> client = m_model ? m_model->next() : nullptr;
    if (!client) {
        // Without a client the old list and the old error both go, and the section falls back to
        // "Chargement…" rather than showing values no server stands behind.
        m_load->cancel();
        m_providers.reset();
        m_error.reset();
        rebuild();
        return;
    }
    const QPointer<AIConsentSection> self(this);
    m_load->restart(QStringLiteral("providers"), [self, client](CancellationToken token, quint64 generation) {
        return loading(self, client, token, generation);
    });
}

QCoro::Task<void> AIConsentSection::loading(QPointer<AIConsentSection> self,
                                            std::shared_ptr<NextClient> client, CancellationToken token,
                                            std::optional<quint64> generation) {
    std::optional<AIProviders> loaded;
    QString failure;
    try {
        QCoro::Task<AIProviders> asked = next::aiProviders(*client, token);
        loaded = co_await std::move(asked);
    } catch (...) {
        failure = userMessage(std::current_exception());
    }
    // The section may have gone, or a newer load started, during the wait. self is tested first
    // because m_load is reached through it. Without a generation the result counts as long as the
    // section exists.
    if (!self || (generation && !self->m_load->isCurrent(*generation))) co_return;
    if (loaded) {
        self->m_providers = std::move(loaded);
        self->m_error.reset();
    } else {
        // m_providers stays as it was, so a failed reload keeps the rows already shown.
        self->m_error = failure;
    }
    self->rebuild();
}

void AIConsentSection::setExternal(bool allowed) {
    if (!m_model) return;
    m_model->adopt(QStringLiteral("external AI consent"),
                   sending(QPointer<AIConsentSection>(this), m_model->next(), allowed));
}

QCoro::Task<void> AIConsentSection::sending(QPointer<AIConsentSection> self,
                                            std::shared_ptr<NextClient> client, bool allowed) {
    if (client) {
        QString failure;
        try {
            // The account's consent alone: the body carries "aiExternal" and nothing else.
            QCoro::Task<void> asked = next::setExternalAI(*client, allowed);
            co_await std::move(asked);
        } catch (...) {
            failure = userMessage(std::current_exception());
        }
        if (!self) co_return;
        if (!failure.isEmpty()) {
            // With a list present, the rebuild redraws the switch from the old consent; a reload
            // that succeeds then clears this text.
            self->m_error = failure;
            self->rebuild();
        }
        // The reload belongs to this task, which runs to its end.
        QCoro::Task<void> reloading = loading(self, client, CancellationToken::none(), std::nullopt);
        // With no token and no generation this load stands apart from m_load: cancelling or
        // restarting the keyed load neither stops it nor discards its result.
        co_await std::move(reloading);
    } else if (self) {
        // load() asks the model for a client again, so it clears the section or, if a client has
        // appeared since, fetches the list.
        self->load();
    }
}

void AIConsentSection::rebuild() {
    clearRows(rows());
    if (!m_providers) {
        auto *text = new NBOText(m_error.value_or(QStringLiteral("Chargement…")), NBOTheme::body(),
                                 NBOTheme::textSecondary());
        text->setObjectName(QStringLiteral("ai-message"));
        rows()->addWidget(contentRow(text));
        emit stateChanged();
        return;
    }
    auto *local =
        new NBOText(settings::localModels(*m_providers), NBOTheme::body(), NBOTheme::textSecondary());
    local->setObjectName(QStringLiteral("ai-local-models"));
    local->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rows()->addWidget(new FormRow(QStringLiteral("Modèle local"), local));
    rows()->addWidget(new Hairline);
    auto *toggle = new ReportingSwitch;
    toggle->setObjectName(QStringLiteral("ai-external-toggle"));
    // A server answer without external data shows the switch off, and a click then sends true.
    toggle->setChecked(m_providers->external && m_providers->external->account);
    // The switch still holds the value shown when clicked() arrives, hence the negation: shown off
    // sends true. A plain checkable button would already have toggled, and the same line would
    // send the old value.
    connect(toggle, &QAbstractButton::clicked, this, [this, toggle] { setExternal(!toggle->isChecked()); });
    rows()->addWidget(
        new FormRow(QStringLiteral("Autoriser les fournisseurs externes pour mon compte"), toggle));
    auto *note = new NBOText(settings::externalExplanation(*m_providers), NBOTheme::caption(),
                             NBOTheme::textSecondary());
    note->setObjectName(QStringLiteral("ai-explanation"));
    rows()->addWidget(contentRow(note));
    emit stateChanged();
}

} // namespace nubo
