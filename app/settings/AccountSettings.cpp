/*
 * Builds the account tab and keeps its changing parts current by three separate paths. refresh()
 * copies the account and the lock setting into fixed rows, followMeta() swaps the content of
 * m_area between the core session list and the two second-family sections, and load() fetches the
 * core sessions that rebuildList() draws. The pointers to widgets inside m_area are reset together
 * whenever it is emptied, and which of them are null tells which variant is shown. Revocation and
 * sign-out are handed to the model as tasks, so they do not belong to the tab's keyed load.
 */
#include "app/settings/AccountSettings.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/settings/AIConsentSection.h"
#include "app/settings/DevicesSection.h"
#include "app/settings/SettingsParts.h"
#include "app/settings/SettingsTexts.h"
#include "app/shell/Confirmations.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/model/Listing.h"
#include "core/sharedconfig/SharedConfig.h"
#include "nextapi/ServerMeta.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace nubo {

// The model must not be null here, since its settings are used and its signals connected at once.
// Later methods test m_model, a QPointer that becomes null if the model is destroyed first.
AccountSettings::AccountSettings(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_load(new KeyedTask(model, this)) {
    setObjectName(QStringLiteral("account-settings"));
    auto *form = new GroupedForm;

    FormSection *account = form->addSection(QStringLiteral("Compte"));
    m_name = addValue(account, QStringLiteral("Nom"), QStringLiteral("account-name"));
    m_email = addValue(account, QStringLiteral("Courriel"), QStringLiteral("account-email"));
    // The computer's name is written once and its label is not kept, so refresh() does not update
    // it.
    addValue(account, QStringLiteral("Cet ordinateur"), QStringLiteral("device-name"))
        ->setText(SharedConfig::deviceName());

    FormSection *security = form->addSection(QStringLiteral("Sécurité"));
    AppSettings *stored = model->settings();
    m_lock = addSwitch(security, QStringLiteral("Verrouiller l’application avec le mot de passe de session"),
                       QStringLiteral("biometric-lock"), [stored](bool on) { stored->setBiometricLock(on); });
    addNote(security,
            QStringLiteral("Le jeton de session de cet ordinateur est gardé dans le trousseau. Le verrou "
                           "demande le mot de passe de votre session, par le système, à l’ouverture et "
                           "après une absence."));

    // This container holds the place between the security and sign-out sections, so followMeta()
    // can replace what is inside without touching the rest of the form.
    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("sessions-area"));
    m_area = new QVBoxLayout(area);
    m_area->setContentsMargins(0, 0, 0, 0);
    m_area->setSpacing(12);
    form->addWidget(area);

    FormSection *signOut = form->addSection(QString());
    QPushButton *button =
        addButton(signOut, QStringLiteral("Se déconnecter de cet ordinateur…"), QStringLiteral("sign-out"));
    button->setProperty("destructive", true);
    connect(button, &QPushButton::clicked, this, &AccountSettings::confirmSignOut);

    setSettingsPage(this, form);

    connect(model, &AppModel::accountChanged, this, &AccountSettings::refresh);
    connect(stored, &AppSettings::biometricLockChanged, this, &AccountSettings::refresh);
    connect(model, &AppModel::metaChanged, this, &AccountSettings::followMeta);
    // The signals report later changes only, so both methods run once by hand. They come last
    // because they write to the labels, the switch and m_area created above.
    refresh();
    followMeta();
}

AccountSettings::~AccountSettings() = default;

void AccountSettings::refresh() {
    if (!m_model) return;
    const std::optional<Account> &account = m_model->account();
    m_name->setText(account ? account->displayName : QStringLiteral("—"));
    m_email->setText(account ? account->email : QStringLiteral("—"));
    m_lock->setChecked(m_model->settings()->biometricLock());
}

void AccountSettings::followMeta() {
    if (!m_model) return;
    const bool second = m_model->meta().api >= 2;
    // Returns when the right variant is already in place. The second half covers the first call:
    // at API 1 second is false and m_consent is null, which looks like a match although nothing is
    // built yet, so m_coreSection is checked too. A move from API 2 to 3 changes nothing and keeps
    // the two sections.
    if (second == (m_consent != nullptr) && (second || m_coreSection)) return;
    // The pointers are reset with the rows they point to; a stale m_coreRows would make
    // rebuildList() write into a removed layout.
    clearRows(m_area);
    m_coreSection = nullptr;
    m_coreRows = nullptr;
    m_consent = nullptr;
    m_devices = nullptr;
    if (second) {
        m_consent = new AIConsentSection(m_model);
        m_devices = new DevicesSection(m_model);
        m_area->addWidget(m_consent);
        m_area->addWidget(m_devices);
        // m_coreRows stays null here, so a core load that ends later still updates m_sessions but
        // draws nothing.
        return;
    }
    m_coreSection = new FormSection(QStringLiteral("Appareils connectés"));
    m_coreSection->setObjectName(QStringLiteral("core-sessions"));
    auto *rows = new QWidget;
    m_coreRows = new QVBoxLayout(rows);
    m_coreRows->setContentsMargins(0, 0, 0, 0);
    m_coreRows->setSpacing(0);
    m_coreSection->addRow(rows);
    m_area->addWidget(m_coreSection);
    // Draws what m_sessions already holds, so a return to the core list need not wait for another
    // load.
    rebuildList();
}

void AccountSettings::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    load();
}

void AccountSettings::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Only the keyed load is cancelled; a revocation already handed to the model is not part of
    // it.
    m_load->cancel();
}

void AccountSettings::load() {
    const std::shared_ptr<APIClient> client = m_model ? m_model->api() : nullptr;
    if (!client) {
        // With neither sessions nor an error left, the list shows the "Chargement…" text.
        m_load->cancel();
        m_sessions.clear();
        m_error.reset();
        rebuildList();
        return;
    }
    const QPointer<AccountSettings> self(this);
    m_load->restart(QStringLiteral("sessions"), [self, client](CancellationToken token, quint64 generation) {
        return loading(self, client, token, generation);
    });
}

QCoro::Task<void> AccountSettings::loading(QPointer<AccountSettings> self, std::shared_ptr<APIClient> client,
                                           CancellationToken token, quint64 generation) {
    // The optional tells a failure from an answer with no sessions: an empty vector is still a
    // loaded result and clears the error.
    std::optional<std::vector<DeviceSession>> loaded;
    QString failure;
    try {
        QCoro::Task<std::vector<DeviceSession>> asked = client->sessions(token);
        loaded = co_await std::move(asked);
    } catch (...) {
        failure = DriveError::wrap(std::current_exception()).errorDescription();
    }
    // During the wait the tab may have closed or another load begun; an outdated answer must not
    // overwrite the newer one.
    if (!self || !self->m_load->isCurrent(generation)) co_return;
    if (loaded) {
        self->m_sessions = std::move(*loaded);
        self->m_error.reset();
    } else {
        // The sessions are left in place, so this text appears only if the list was already empty.
        self->m_error = failure;
    }
    self->rebuildList();
}

void AccountSettings::revoke(const DeviceSession &session) {
    if (!m_model) return;
    m_model->adopt(QStringLiteral("revoke session"),
                   revoking(QPointer<AccountSettings>(this), m_model->api(), session.id));
}

QCoro::Task<void> AccountSettings::revoking(QPointer<AccountSettings> self, std::shared_ptr<APIClient> client,
                                            QString id) {
    if (client) {
        try {
            QCoro::Task<void> asked = client->revokeSession(id);
            co_await std::move(asked);
        } catch (...) {
            // The reload shows the session still there.
        }
    }
    // Reached after success, failure or a missing client alike. The reload goes through m_load, so
    // its answer counts only while its generation is current.
    if (self) self->load();
}

void AccountSettings::rebuildList() {
    // Without the core rows only the signal is sent, since m_sessions or m_error may have changed
    // all the same.
    if (m_coreRows) {
        clearRows(m_coreRows);
        if (m_sessions.empty()) {
            auto *text = new NBOText(m_error.value_or(QStringLiteral("Chargement…")), NBOTheme::body(),
                                     NBOTheme::textSecondary());
            text->setObjectName(QStringLiteral("sessions-message"));
            m_coreRows->addWidget(contentRow(text));
        }
        for (size_t i = 0; i < m_sessions.size(); ++i) {
            const DeviceSession &session = m_sessions[i];
            // A line goes before each row but the first, so three sessions get two lines.
            if (i > 0) m_coreRows->addWidget(new Hairline);
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("session-row"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(formRowHorizontalMargin, formRowVerticalMargin, formRowHorizontalMargin,
                                     formRowVerticalMargin);
            line->addWidget(
                new NBOSymbol(settings::coreSessionSymbol(session), 18, NBOTheme::textSecondary(), row), 0,
                Qt::AlignVCenter);
            auto *column = new QVBoxLayout;
            column->setSpacing(2);
            auto *title = new NBOText(settings::coreSessionTitle(session), NBOTheme::body(),
                                      NBOTheme::textPrimary(), row);
            title->setObjectName(QStringLiteral("session-title"));
            title->setMaxLines(1);
            column->addWidget(title);
            auto *detail = new NBOText(settings::coreSessionDetail(session), NBOTheme::caption(),
                                       NBOTheme::textSecondary(), row);
            detail->setObjectName(QStringLiteral("session-detail"));
            column->addWidget(detail);
            line->addLayout(column, 1);
            // This computer's own session has no button; it is ended through the sign-out below,
            // which asks first.
            if (!session.current) {
                auto *button = new QPushButton(QStringLiteral("Révoquer"), row);
                button->setObjectName(QStringLiteral("revoke-session"));
                // In a dialog an auto-default button can be pressed by Enter, which must not
                // revoke a session.
                button->setAutoDefault(false);
                // The handler keeps its own copy of the session, as the next load replaces
                // m_sessions and would leave a reference dangling.
                connect(button, &QPushButton::clicked, this, [this, session] { revoke(session); });
                line->addWidget(button, 0, Qt::AlignVCenter);
            }
            m_coreRows->addWidget(row);
        }
    }
    emit sessionsChanged();
}

void AccountSettings::confirmSignOut() {
    // A second click while the box is open does nothing.
    if (!m_model || m_signOutBox) return;
    // The message counts the changes not sent as the box opens.
    m_signOutBox = Confirmations::makeBox(
        window(), QStringLiteral("confirm-sign-out"), QStringLiteral("Se déconnecter de Nubo ?"),
        settings::signOutMessage(m_model->pendingCount()), QStringLiteral("Se déconnecter"));
    QMessageBox *box = m_signOutBox;
    connect(box, &QMessageBox::finished, this, [this, box] {
        // Only a button with the destructive role confirms. If the box closes without a clicked
        // button, buttonRole() gives InvalidRole and the answer counts as no.
        const bool confirmed = box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole;
        box->deleteLater();
        // deleteLater() destroys the box only once control is back in the event loop, so the
        // pointer is cleared by hand to let the question be asked again at once.
        m_signOutBox = nullptr;
        // The model is tested again because it may have gone while the box was open.
        if (confirmed && m_model) m_model->adopt(QStringLiteral("sign out"), m_model->signOut());
    });
    // open() returns at once, unlike exec(), so the answer is handled in the lambda above,
    // connected beforehand.
    box->open();
}

} // namespace nubo
