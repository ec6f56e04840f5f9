/*
 * Builds the general tab and keeps its switches in step with the stored settings. A click writes
 * the setting and, where more is needed, starts the task or hook that applies it; the settings'
 * change signals lead back to refresh(), which sets the widgets from the stored values. Opening at
 * login is different: its state is read from the LoginItem and cached in m_launchAtLogin and
 * m_loginError. fillDestinations() rebuilds the folder picker when the store or its revision
 * changes and ends in refresh(), which restores the selection. refresh() touches widgets of
 * several sections, so it must not run before the form is complete.
 */
#include "app/settings/GeneralSettings.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/SpotlightIndexer.h"
#include "app/settings/LoginItem.h"
#include "app/settings/SettingsParts.h"
#include "app/settings/SettingsTexts.h"
#include "app/shell/CommandActions.h"
#include "app/ui/Components.h"
#include "core/sharedconfig/SharedConfig.h"
#include "core/store/MetadataStore.h"
#include "platform/BuildConfig.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace nubo {

namespace {

// Passed to children() for the root's content. Files count towards it as well, because the folders
// are picked out only afterwards.
constexpr qint64 destinationLimit = 100000;

} // namespace

GeneralSettings::GeneralSettings(AppModel *model, std::shared_ptr<LoginItem> loginItem, QWidget *parent,
                                 std::optional<About> about)
    : QWidget(parent)
    , m_model(model)
    , m_loginItem(std::move(loginItem)) {
    setObjectName(QStringLiteral("general-settings"));
    // Reads the member, since the parameter has been moved from. Without a login item the switch
    // stays off.
    m_launchAtLogin = m_loginItem && m_loginItem->enabled();
    AppSettings *stored = model->settings();
    auto *form = new GroupedForm;

    FormSection *finder = form->addSection(QStringLiteral("Gestionnaire de fichiers"));
    m_finder =
        addSwitch(finder, QStringLiteral("Afficher Nubo dans le gestionnaire de fichiers"),
                  QStringLiteral("finder-integration"), [this](bool on) {
                      if (!m_model) return;
                      // The setting is written first because applyFinderIntegration() receives no
                      // value and can learn the choice only through the model.
                      m_model->settings()->setFinderIntegration(on);
                      m_model->adopt(QStringLiteral("finder integration"), m_model->applyFinderIntegration());
                  });
    // Registered but not switched on: no system pane approves it here, Nubo does it.
    m_waiting = new QWidget;
    auto *waitingLine = new QHBoxLayout(m_waiting);
    waitingLine->setContentsMargins(0, 0, 0, 0);
    waitingLine->setSpacing(6);
    waitingLine->addWidget(
        new NBOSymbol(QStringLiteral("exclamationmark.circle"), 14, NBOTheme::warning(), m_waiting), 0,
        Qt::AlignTop);
    auto *waitingText =
        new NBOText(QStringLiteral("L’emplacement Nubo n’est pas actif : Nubo l’ajoute à votre "
                                   "gestionnaire de fichiers dès que vous l’activez."),
                    NBOTheme::callout(), NBOTheme::warning(), m_waiting);
    waitingText->setObjectName(QStringLiteral("finder-waiting"));
    waitingLine->addWidget(waitingText, 1);
    // Up to here m_waiting is the inner content; from here on it is the row that addRow()
    // returned, so hiding it in refresh() takes the whole row away and not just its text.
    m_waiting = finder->addRow(contentRow(m_waiting));
    QPushButton *activate =
        addButton(finder, QStringLiteral("Activer l’emplacement"), QStringLiteral("finder-activate"));
    // addButton() returns the button itself, while refresh() has to hide its row, found two
    // parents up. This depends on how addButton() nests its widgets, so a change there must be
    // followed here and for m_openRoot.
    m_activate = activate->parentWidget()->parentWidget();
    connect(activate, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->adopt(QStringLiteral("enable finder location"), m_model->enableFinderLocation());
    });
    // Created empty; refresh() chooses the text according to whether the location is active.
    m_finderNote = addNote(finder, QString(), QStringLiteral("finder-note"));
    QPushButton *openRoot = addButton(finder, QStringLiteral("Ouvrir Nubo dans le gestionnaire de fichiers"),
                                      QStringLiteral("finder-open"));
    m_openRoot = openRoot->parentWidget()->parentWidget();
    connect(openRoot, &QPushButton::clicked, this, [this] {
        if (m_model) commands::openRootInFinder(*m_model);
    });

    FormSection *startup = form->addSection(QStringLiteral("Démarrage"));
    m_login = addSwitch(startup, QStringLiteral("Ouvrir Nubo à l’ouverture de session"),
                        QStringLiteral("launch-at-login"), [this](bool on) { setLaunchAtLogin(on); });
    // The row starts without text and refresh() shows it only while a login error is held.
    m_loginErrorText = addNote(startup, QString(), QStringLiteral("login-error"), NBOTheme::warning());
    m_menuBar = addSwitch(startup, QStringLiteral("Afficher l’icône dans la barre de menus"),
                          QStringLiteral("show-menu-bar-icon"),
                          [stored](bool on) { stored->setShowMenuBarIcon(on); });
    addNote(startup, QStringLiteral(
                         "Avec l’icône de la barre de menus, Nubo continue de synchroniser quand sa fenêtre "
                         "est fermée."));

    FormSection *desktop = form->addSection(QStringLiteral("Bureau et recherche"));
    m_dropZone = addSwitch(desktop, QStringLiteral("Zone de dépôt flottante sur le bureau"),
                           QStringLiteral("drop-zone"), [this](bool on) {
                               if (!m_model) return;
                               // Written before the hook is called, because updateDropZone() is
                               // given the model and not the new value.
                               m_model->settings()->setDropZone(on);
                               const std::shared_ptr<WindowHooks> &hooks = m_model->environment().windows;
                               // Both the hooks object and the function inside it may be absent;
                               // the setting is stored either way.
                               if (hooks && hooks->updateDropZone) hooks->updateDropZone(*m_model);
                           });
    m_destination = new FormPicker;
    m_destination->setObjectName(QStringLiteral("drop-zone-folder"));
    m_destination->setMinimumWidth(180);
    // activated() comes only from a user's choice. With currentIndexChanged(), the clear() and
    // addItem() calls in fillDestinations() would also land here and overwrite the stored folder
    // with the first entry.
    connect(m_destination, &QComboBox::activated, this, [this](int index) {
        if (!m_model || index < 0) return;
        const QString id = m_destination->itemData(index).toString();
        // The first entry, "Mon Drive", carries an empty id, which is stored as no folder at all.
        m_model->settings()->setDropZoneFolderID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });
    m_destinationRow = desktop->addRow(new FormRow(QStringLiteral("Destination"), m_destination));
    addNote(desktop,
            QStringLiteral("Une petite tuile reste au-dessus des fenêtres : glissez-y des fichiers depuis "
                           "n’importe quelle application. Elle se déplace à la souris et ne prend jamais le "
                           "focus."));
    m_spotlight = addSwitch(
        desktop, QStringLiteral("Retrouver mes éléments dans la recherche du bureau (noms seulement)"),
        QStringLiteral("spotlight-index"), [this](bool on) {
            if (!m_model) return;
            m_model->settings()->setSpotlightIndex(on);
            SpotlightIndexer *indexer = m_model->spotlight();
            // Switching on starts a run over the model and switching off resets the index; either
            // way the work is a task handed to the model, and the click returns without waiting.
            m_model->adopt(QStringLiteral("search index"), on ? indexer->run(m_model) : indexer->reset());
        });
    addNote(
        desktop,
        QStringLiteral("Seuls le nom, le type, les dates et l’emplacement sont indexés sur cet ordinateur — "
                       "jamais le contenu des fichiers. L’index est effacé si vous décochez cette case ou "
                       "vous déconnectez."));

    FormSection *aboutSection = form->addSection(QStringLiteral("À propos"));
    // A caller may pass its own version and build number; otherwise both come from the build.
    const About shown =
        about.value_or(About{QString::fromUtf8(build::version), QString::fromUtf8(build::buildNumber)});
    addValue(aboutSection, QStringLiteral("Version"), QStringLiteral("about-version"))
        ->setText(settings::versionText(shown.version, shown.buildNumber));
    // Written once from the default server address and not updated by refresh().
    addValue(aboutSection, QStringLiteral("Serveur"), QStringLiteral("about-server"))
        ->setText(settings::serverHost(SharedConfig::defaultServerURL()));
    addNote(aboutSection,
            QStringLiteral("Les fichiers sont chiffrés en transit (TLS) et au repos sur le serveur. Ce "
                           "n’est pas un chiffrement de bout en bout : le serveur Strato détient les "
                           "clés."));

    setSettingsPage(this, form);

    // The loop works because these signals share one type, which the braced list needs to deduce
    // its element type. A signal with other parameters needs a connect() of its own, as do those
    // of AppModel, a different class.
    for (auto changed : {&AppSettings::finderIntegrationChanged, &AppSettings::showMenuBarIconChanged,
                         &AppSettings::dropZoneChanged, &AppSettings::dropZoneFolderIDChanged,
                         &AppSettings::spotlightIndexChanged})
        connect(stored, changed, this, &GeneralSettings::refresh);
    for (auto changed : {&AppModel::finderRegisteredChanged, &AppModel::finderEnabledChanged})
        connect(model, changed, this, &GeneralSettings::refresh);
    connect(model, &AppModel::storeChanged, this, &GeneralSettings::fillDestinations);
    connect(model, &AppModel::revisionChanged, this, &GeneralSettings::fillDestinations);
    // The first fill also runs refresh(), so every switch and conditional row gets its state here,
    // once all the widgets exist.
    fillDestinations();
}

GeneralSettings::~GeneralSettings() = default;

void GeneralSettings::setLaunchAtLogin(bool on) {
    // Without a login item nothing is registered, and the refresh() below puts the switch back to
    // the cached state.
    if (m_loginItem) {
        try {
            if (on)
                m_loginItem->registerItem();
            else
                m_loginItem->unregisterItem();
            // Reached only if the call did not throw, so an earlier error disappears with the next
            // success.
            m_loginError.reset();
        } catch (const std::exception &error) {
            m_loginError = QString::fromUtf8(error.what());
        }
        // The state is read back rather than taken from the request. If registerItem() throws and
        // enabled() then gives false, the switch returns to off and the error row explains why.
        m_launchAtLogin = m_loginItem->enabled();
    }
    refresh();
}

std::vector<DriveItem> GeneralSettings::destinationFolders() const {
    const std::shared_ptr<MetadataStore> store = m_model ? m_model->store() : nullptr;
    if (!store) return {};
    try {
        const std::optional<QString> root = store->meta(QStringLiteral("root"));
        // Until the store knows its root there is nothing to list, and the picker offers "Mon
        // Drive" alone.
        if (!root) return {};
        std::vector<DriveItem> folders;
        for (DriveItem &item : store->children(*root, destinationLimit, 0))
            if (item.kind == ItemKind::folder) folders.push_back(std::move(item));
        return folders;
    } catch (...) {
        // A store that fails to read is treated like an empty one, so the exception does not reach
        // the signal that asked for the refill.
        return {};
    }
}

void GeneralSettings::fillDestinations() {
    m_destination->clear();
    // Added before the folders, so the root remains a choice even when no folder can be read.
    m_destination->addItem(QStringLiteral("Mon Drive"), QString());
    for (const DriveItem &folder : destinationFolders())
        m_destination->addItem(folder.name, folder.id);
    // clear() dropped the selection, and refresh() finds it again by id rather than by position.
    // If the stored folder was third and is now fifth, the fifth is selected.
    refresh();
}

void GeneralSettings::refresh() {
    if (!m_model) return;
    const AppSettings *stored = m_model->settings();
    const bool registered = m_model->finderRegistered();
    // Enabled counts only together with registered. Not registered shows the fallback note alone,
    // registered but not enabled adds the warning and the activation button, and both together
    // show the button that opens the root.
    const bool active = registered && m_model->finderEnabled();
    m_finder->setChecked(stored->finderIntegration());
    m_waiting->setVisible(registered && !active);
    m_activate->setVisible(registered && !active);
    m_finderNote->setText(
        active ? QStringLiteral("Nubo est un emplacement du gestionnaire de fichiers : ouvrez, "
                                "modifiez et enregistrez vos fichiers depuis vos applications, les "
                                "changements sont synchronisés.")
               : QStringLiteral("Sans l’emplacement du gestionnaire de fichiers, les fichiers se "
                                "consultent et se téléchargent depuis l’application ; la "
                                "disponibilité hors ligne n’est pas gérée."));
    m_openRoot->setVisible(active);
    m_login->setChecked(m_launchAtLogin);
    m_loginErrorText->setText(m_loginError.value_or(QString()));
    // The note's parent is hidden too, so that no empty row is left when there is no error.
    m_loginErrorText->parentWidget()->setVisible(m_loginError.has_value());
    m_menuBar->setChecked(stored->showMenuBarIcon());
    m_dropZone->setChecked(stored->dropZone());
    // The destination matters only while the drop zone is on; hiding its row leaves the stored
    // folder unchanged.
    m_destinationRow->setVisible(stored->dropZone());
    // A stored folder that is not offered selects nothing.
    m_destination->setCurrentIndex(m_destination->findData(stored->dropZoneFolderID().value_or(QString())));
    m_spotlight->setChecked(stored->spotlightIndex());
}

} // namespace nubo
