/*
 * Lays out the sync and notifications tabs as forms and keeps their controls in step with the
 * settings and the model. A user's choice runs a callback that writes the setting (or, for the
 * pause, hands it to the model); the settings' and the model's change signals lead to refresh(),
 * which reads the values again and rewrites the controls. Limits, energy and concurrency choices
 * also go through applyLimits, so that the model applies them after they are stored. Both
 * constructors build their controls first, then connect the signals, then call refresh() for the
 * first fill.
 */
#include "app/settings/SyncSettings.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/settings/SettingsParts.h"
#include "app/settings/SettingsTexts.h"
#include "app/shell/CommandActions.h"
#include "app/shell/SyncStatusIcon.h"
#include "app/shell/SyncStatusText.h"
#include "app/ui/Components.h"
#include "sync/PowerState.h"
#include "sync/SyncStatus.h"
#include "sync/TransferPolicy.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace nubo {

namespace {

// The rate entries: "Sans limite" then the table.
std::vector<std::pair<int, QString>> rateEntries() {
    // The entry 0 is added by hand because the table holds only real limits. The first half of a
    // pair is the value to store, the second its label: a rate of 512 gives {512, "512 Ko/s"}.
    std::vector<std::pair<int, QString>> entries{{0, settings::rateLabel(0)}};
    for (int kb : settings::rateChoices())
        entries.emplace_back(kb, settings::rateLabel(kb));
    return entries;
}

std::vector<std::pair<int, QString>> parallelEntries() {
    // Same shape as the rates, but here 0 stands for the automatic choice, not for the absence of
    // a limit.
    std::vector<std::pair<int, QString>> entries{{0, settings::parallelLabel(0)}};
    for (int count : settings::parallelChoices())
        entries.emplace_back(count, settings::parallelLabel(count));
    return entries;
}

// Selects the entry holding `value`; none when the table lacks it.
void showValue(FormPicker *picker, int value) {
    // findData gives -1 for a value outside the table, and index -1 clears the selection. Setting
    // the index from code does not emit activated, the signal picker() listens to, so showing a
    // value never stores one.
    picker->setCurrentIndex(picker->findData(value));
}

void applyLimits(AppModel *model) {
    // The call carries no value, so callers must write the setting before they come here. The null
    // test covers a model destroyed before the tab.
    if (model) model->adopt(QStringLiteral("apply bandwidth limits"), model->applyBandwidthLimits());
}

} // namespace

// `model` must not be null: its settings and status are read here without a test. Later code goes
// through m_model, which turns null when the model is destroyed.
SyncSettings::SyncSettings(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model) {
    setObjectName(QStringLiteral("sync-settings"));
    auto *form = new GroupedForm;
    AppSettings *stored = model->settings();

    FormSection *state = form->addSection(QStringLiteral("État"));
    auto *stateValue = new QWidget;
    auto *stateRow = new QHBoxLayout(stateValue);
    stateRow->setContentsMargins(0, 0, 0, 0);
    m_icon = new SyncStatusIcon(model->status(), 14, stateValue);
    // Starts empty, like the other value texts; refresh() at the end of the constructor fills it.
    m_state = new NBOText(QString(), NBOTheme::body(), NBOTheme::textSecondary(), stateValue);
    m_state->setObjectName(QStringLiteral("sync-state"));
    m_state->setMaxLines(1);
    stateRow->addWidget(m_icon, 0, Qt::AlignVCenter);
    stateRow->addWidget(m_state, 0, Qt::AlignVCenter);
    state->addRow(new FormRow(QStringLiteral("Synchronisation"), stateValue));
    m_detail = addValue(state, QStringLiteral("Détail"), QStringLiteral("sync-detail"));
    m_pause = addSwitch(state, QStringLiteral("Mettre la synchronisation en pause"),
                        QStringLiteral("sync-pause"), [this](bool paused) {
                            if (m_model) m_model->adopt(QStringLiteral("pause"), m_model->setPaused(paused));
                        });
    m_syncNow = addButton(state, QStringLiteral("Synchroniser maintenant"), QStringLiteral("sync-now"));
    // Reachable only while synchronisation is not paused, since refresh() disables the button
    // during a pause.
    connect(m_syncNow, &QPushButton::clicked, this, [this] {
        if (m_model) commands::syncNow(*m_model);
    });

    FormSection *bandwidth = form->addSection(QStringLiteral("Bande passante"));
    // The callback may use m_model without a test because picker() checks it before calling. `kb`
    // is the entry's value, not its position: choosing "Sans limite" stores 0.
    m_upload = picker(rateEntries(), QStringLiteral("upload-limit"), [this](int kb) {
        m_model->settings()->setUploadLimitKB(kb);
        applyLimits(m_model);
    });
    bandwidth->addRow(new FormRow(QStringLiteral("Envoi"), m_upload));
    m_download = picker(rateEntries(), QStringLiteral("download-limit"), [this](int kb) {
        m_model->settings()->setDownloadLimitKB(kb);
        applyLimits(m_model);
    });
    bandwidth->addRow(new FormRow(QStringLiteral("Réception"), m_download));

    FormSection *energy = form->addSection(QStringLiteral("Énergie"));
    m_power = addSwitch(energy, QStringLiteral("Ménager la batterie"), QStringLiteral("respect-power"),
                        [this](bool on) {
                            m_model->settings()->setRespectPower(on);
                            applyLimits(m_model);
                        });
    addNote(energy,
            QStringLiteral("En mode Économie d’énergie, ou sous 10 % de batterie, seuls les transferts que "
                           "vous demandez passent, un à la fois ; le reste attend. Sous 20 %, deux "
                           "transferts au plus."));
    m_powerNow = new NBOText(QString(), NBOTheme::body(), NBOTheme::textSecondary());
    m_powerNow->setObjectName(QStringLiteral("power-now"));
    m_powerNow->setMaxLines(1);
    // The whole row is kept, not just its text, so that refresh() can hide the label "Maintenant"
    // along with the value.
    m_powerRow = energy->addRow(new FormRow(QStringLiteral("Maintenant"), m_powerNow));

    FormSection *parallel = form->addSection(QStringLiteral("Transferts simultanés"));
    // The chosen count is stored as it is, 0 for automatic; the number really allowed comes back
    // through the model's policy and shows under "En ce moment".
    m_parallel = picker(parallelEntries(), QStringLiteral("parallel-transfers"), [this](int count) {
        m_model->settings()->setParallelTransfers(count);
        applyLimits(m_model);
    });
    parallel->addRow(new FormRow(QStringLiteral("Nombre"), m_parallel));
    addNote(parallel,
            QStringLiteral("En automatique, Nubo ajoute des transferts (jusqu’à 6) tant que le débit total "
                           "augmente, en retire quand les échecs se répètent, et se limite sur un partage "
                           "de connexion ou en mode Données réduites."));
    m_concurrencyNow = addValue(parallel, QStringLiteral("En ce moment"), QStringLiteral("concurrency-now"));

    setSettingsPage(this, form);

    // The signals can share one list because their signatures are the same. They all lead to the
    // one refresh(), which reads everything again, so it need not know which setting changed.
    for (auto changed : {&AppSettings::syncPausedChanged, &AppSettings::uploadLimitKBChanged,
                         &AppSettings::downloadLimitKBChanged, &AppSettings::parallelTransfersChanged,
                         &AppSettings::respectPowerChanged})
        connect(stored, changed, this, &SyncSettings::refresh);
    // These cover what moves without the user: the state and event channel, the allowed
    // concurrency and the power source.
    for (auto changed : {&AppModel::statusChanged, &AppModel::policyChanged, &AppModel::powerChanged})
        connect(model, changed, this, &SyncSettings::refresh);
    // The signals report changes only, so the present values are shown once by hand.
    refresh();
}

// Builds a combo box whose items carry their value as item data. The choice is read back from that
// data and showValue() searches it, so neither side depends on the order of the entries.
FormPicker *SyncSettings::picker(const std::vector<std::pair<int, QString>> &entries, const QString &name,
                                 const std::function<void(int)> &chosen) {
    auto *picker = new FormPicker;
    picker->setObjectName(name);
    for (const auto &[value, label] : entries)
        picker->addItem(label, value);
    picker->setMinimumWidth(180);
    // The user's choice only: showing a stored value changes nothing.
    connect(picker, &QComboBox::activated, this, [this, picker, chosen](int index) {
        // The guard here serves the callbacks, which use m_model unchecked. `chosen` is captured
        // by copy, since the reference passed in may not outlive this call.
        if (m_model && index >= 0) chosen(picker->itemData(index).toInt());
    });
    return picker;
}

void SyncSettings::refresh() {
    // With the model gone the controls keep what they last showed.
    if (!m_model) return;
    const AppSettings *stored = m_model->settings();
    const SyncStatus &status = m_model->status();
    m_icon->setStatus(status);
    m_state->setText(syncStatusDetailText(status));
    m_detail->setText(syncStatusShortText(status));
    m_pause->setChecked(stored->syncPaused());
    // A paused synchronisation cannot be started by hand; the button comes back with the refresh
    // that follows the end of the pause.
    m_syncNow->setEnabled(!stored->syncPaused());
    showValue(m_upload, stored->uploadLimitKB());
    showValue(m_download, stored->downloadLimitKB());
    m_power->setChecked(stored->respectPower());
    // No text means nothing to report, as on mains power without the power saver: the row is
    // hidden and its text emptied, so no old message remains.
    const std::optional<QString> power = settings::powerNow(m_model->power());
    m_powerRow->setVisible(power.has_value());
    m_powerNow->setText(power.value_or(QString()));
    showValue(m_parallel, stored->parallelTransfers());
    // The number comes from the policy in force, not from the stored choice: with 0 stored
    // (automatic) and a policy of 3, it reads "3 simultanés".
    m_concurrencyNow->setText(settings::concurrencyNow(m_model->policy().concurrency, status.events));
}

// As in the sync tab, `model` must not be null here. The switches write straight to the settings
// and start no work in the model.
NotificationSettings::NotificationSettings(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model) {
    setObjectName(QStringLiteral("notification-settings"));
    auto *form = new GroupedForm;
    AppSettings *stored = model->settings();
    FormSection *section = form->addSection(QString());
    m_transfers =
        addSwitch(section, QStringLiteral("Transferts terminés (une notification par lot)"),
                  QStringLiteral("notify-transfers"), [stored](bool on) { stored->setNotifyTransfers(on); });
    m_conflicts = addSwitch(section, QStringLiteral("Conflits à régler"), QStringLiteral("notify-conflicts"),
                            [stored](bool on) { stored->setNotifyConflicts(on); });
    m_deposits =
        addSwitch(section, QStringLiteral("Nouveaux dépôts reçus"), QStringLiteral("notify-deposits"),
                  [stored](bool on) { stored->setNotifyDeposits(on); });
    // The section's footer, outside its box.
    auto *footer =
        new NBOText(QStringLiteral("Les erreurs de synchronisation persistantes et le manque d’espace sont "
                                   "toujours signalés. Le style et le son se règlent dans les paramètres "
                                   "de notification du bureau."),
                    NBOTheme::caption(), NBOTheme::textSecondary());
    footer->setObjectName(QStringLiteral("notifications-footer"));
    form->addWidget(footer);

    setSettingsPage(this, form);

    // A setting changed elsewhere moves its switch here too.
    for (auto changed : {&AppSettings::notifyTransfersChanged, &AppSettings::notifyConflictsChanged,
                         &AppSettings::notifyDepositsChanged})
        connect(stored, changed, this, &NotificationSettings::refresh);
    refresh();
}

// Reads the settings through m_model, so nothing is touched once the model is gone.
void NotificationSettings::refresh() {
    if (!m_model) return;
    const AppSettings *stored = m_model->settings();
    m_transfers->setChecked(stored->notifyTransfers());
    m_conflicts->setChecked(stored->notifyConflicts());
    m_deposits->setChecked(stored->notifyDeposits());
}

} // namespace nubo
