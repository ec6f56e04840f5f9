/*
 * Builds the browser's toolbar once, then keeps it in step with the application. The constructor
 * creates the buttons and menus, records them in m_items under their labels, connects their
 * signals and ends with refresh(). From then on control runs two ways: a click calls the
 * navigator, the settings, a commands function or m_source.setSort, while signals from the
 * navigator, the model and its settings lead to refresh(), which sets what is visible, enabled and
 * checked. Labels are lookup keys as well as text, so a button's label must be spelt the same
 * wherever it is used.
 */
#include "app/shell/BrowserToolbar.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/CommandActions.h"
#include "app/shell/CommandKeys.h"
#include "app/ui/Appearance.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"
#include "nextapi/ServerMeta.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace nubo {

namespace {

// refresh() looks items up by label and dereferences the result at once, so a label that differs
// from the one given at creation ends in a null pointer.
const QString addLabel = QStringLiteral("Ajouter");
const QString presentationLabel = QStringLiteral("Présentation");

// A symbol as an icon in the secondary text colour of the appearance.
QIcon symbolIcon(const QString &symbol) {
    // The colour is resolved when the icon is made, so a later change of appearance needs a new
    // icon.
    return symbols::tintedIcon(symbol, 16, NBOTheme::textSecondary().resolved());
}

// The order here is the order in the menu. A key left out would have no entry, and refresh() would
// leave the whole key group unchecked while that key is in force.
const std::pair<BrowserSort, const char16_t *> sortNames[] = {
    {BrowserSort::name, u"Nom"},
    {BrowserSort::modified, u"Date de modification"},
    {BrowserSort::size, u"Taille"},
    {BrowserSort::kind, u"Type"},
};

} // namespace

// The functions in `source` are kept for the toolbar's lifetime, so whatever they capture must
// live as long. Connections use `this` as context and end with it.
BrowserToolbar::BrowserToolbar(QToolBar *bar, AppModel *model, Navigator *nav, Source source, QAction *leading,
                               QAction *trailing, QObject *parent)
    : QObject(parent)
    , m_bar(bar)
    , m_model(model)
    , m_nav(nav)
    , m_source(std::move(source)) {
    setObjectName(QStringLiteral("browser-toolbar-items"));
    // Settled before anything is added, while the first action is still one the bar already had.
    // Both navigation buttons then go in before that same action, which keeps "Précédent" ahead of
    // "Suivant". On an empty bar `leading` stays null and they are appended.
    if (!leading && !bar->actions().isEmpty()) leading = bar->actions().first();

    // Navigation
    connect(addButton(bar, leading, QStringLiteral("Précédent"), QStringLiteral("chevron.left"),
                      withShortcut(QStringLiteral("Dossier précédent"), CommandKey::back)),
            &QToolButton::clicked, this, [this] {
                if (m_nav) m_nav->goBack();
            });
    connect(addButton(bar, leading, QStringLiteral("Suivant"), QStringLiteral("chevron.right"),
                      withShortcut(QStringLiteral("Dossier suivant"), CommandKey::forward)),
            &QToolButton::clicked, this, [this] {
                if (m_nav) m_nav->goForward();
            });

    // First group
    QToolButton *add = addButton(bar, trailing, addLabel, QStringLiteral("plus"),
                                 withShortcut(QStringLiteral("Téléverser"), CommandKey::upload) +
                                     withShortcut(QStringLiteral(" — maintenir pour créer un dossier"), CommandKey::newFolder));
    // The button is the menu's parent because setMenu() does not take ownership.
    m_addMenu = new QMenu(add);
    m_addMenu->setObjectName(QStringLiteral("toolbar-add-menu"));
    QAction *newFolder = m_addMenu->addAction(symbolIcon(QStringLiteral("folder.badge.plus")),
                                              QStringLiteral("Nouveau dossier"));
    QAction *uploadEntry = m_addMenu->addAction(symbolIcon(QStringLiteral("arrow.up.doc")),
                                                QStringLiteral("Téléverser des fichiers ou des dossiers…"));
    m_portal = m_addMenu->addAction(symbolIcon(QStringLiteral("tray.and.arrow.down")),
                                    QStringLiteral("Créer un lien de dépôt vers ce dossier…"));
    add->setMenu(m_addMenu);
    // With DelayedPopup a short press still emits clicked, which uploads, and only holding the
    // button opens the menu. InstantPopup would leave no click to upload with.
    add->setPopupMode(QToolButton::DelayedPopup);
    connect(add, &QToolButton::clicked, this, &BrowserToolbar::upload);
    connect(uploadEntry, &QAction::triggered, this, &BrowserToolbar::upload);
    connect(newFolder, &QAction::triggered, this, [this] {
        // Asked again at the moment of the choice, so the sheet gets the folder shown now and not
        // the one of the last refresh().
        const std::optional<QString> folder = m_source.currentFolderID();
        if (m_nav && folder) m_nav->setSheet(SheetKind::newFolder(*folder));
    });
    connect(m_portal, &QAction::triggered, this, [this] {
        const std::optional<QString> folder = m_source.currentFolderID();
        if (!m_nav || !m_model || !folder) return;
        // This sheet needs the whole item, not just its id. An id the model cannot resolve opens
        // nothing; refresh() hides the entry in that same case.
        if (std::optional<DriveItem> item = m_model->item(*folder)) m_nav->setSheet(SheetKind::portal(*item));
    });
    connect(addButton(bar, trailing, QStringLiteral("Vider la corbeille"), QStringLiteral("trash.slash"),
                      QStringLiteral("Vider la corbeille")),
            &QToolButton::clicked, this, [this] {
                // Only sets the navigator's confirmation flag; no deletion starts from here.
                if (m_nav) m_nav->setConfirmEmptyTrash(true);
            });
    connect(addButton(bar, trailing, QStringLiteral("Télécharger"), QStringLiteral("arrow.down.circle"),
                      withShortcut(QStringLiteral("Télécharger la sélection"), CommandKey::download)),
            &QToolButton::clicked, this, [this] {
                // The selection is read afresh on the click and tested again, whatever enabled
                // state the last refresh() left.
                const std::vector<DriveItem> items = m_source.selection();
                if (m_model && !items.empty()) commands::download(*m_model, items);
            });
    connect(addButton(bar, trailing, QStringLiteral("Partager"), QStringLiteral("link"),
                      withShortcut(QStringLiteral("Créer ou gérer un lien de partage"), CommandKey::share)),
            &QToolButton::clicked, this, [this] {
                const std::vector<DriveItem> items = m_source.selection();
                // front() relies on the size test: with none or several items selected there is no
                // single item to share.
                if (m_nav && items.size() == 1) m_nav->setSheet(SheetKind::share(items.front()));
            });

    // Second group: the picker, an exclusive pair of buttons.
    auto *picker = new QWidget;
    picker->setObjectName(QStringLiteral("toolbar-presentation"));
    picker->setToolTip(plainToolTip(withShortcut(QStringLiteral("Liste"), CommandKey::listView) +
                                                 withShortcut(QStringLiteral(" ou grille"), CommandKey::gridView)));
    picker->setAccessibleName(presentationLabel);
    auto *pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    m_presentation = new QButtonGroup(picker);
    m_presentation->setExclusive(true);
    // The ids follow the order of the list below: "Liste" is 0, "Grille" is 1. The idClicked
    // handler and refresh() both count on this, so reordering the pairs would swap the two views.
    int id = 0;
    for (const auto &[label, symbol] : {std::pair{QStringLiteral("Liste"), QStringLiteral("list.bullet")},
                                        std::pair{QStringLiteral("Grille"), QStringLiteral("square.grid.2x2")}}) {
        auto *segment = new QToolButton(picker);
        segment->setObjectName(QStringLiteral("toolbar-") + label.toLower());
        segment->setText(label);
        segment->setAccessibleName(label);
        // Kept on the button so that the appearance handler can draw the icon again from the
        // symbol's name.
        segment->setProperty("symbol", symbol);
        segment->setIcon(symbolIcon(symbol));
        segment->setCheckable(true);
        segment->setAutoRaise(true);
        segment->setToolTip(picker->toolTip());
        m_presentation->addButton(segment, id++);
        pickerLayout->addWidget(segment);
    }
    // idClicked comes from clicks only, not from setChecked(). The new setting returns through
    // gridViewChanged to refresh().
    connect(m_presentation, &QButtonGroup::idClicked, this, [this](int chosen) {
        if (m_model) m_model->settings()->setGridView(chosen == 1);
    });
    // Recorded by hand since the picker is a plain widget holding two buttons: place() finds it by
    // its label, but button() returns null for it. The bar takes ownership of the widget.
    m_items.append({presentationLabel, picker, trailing ? bar->insertWidget(trailing, picker) : bar->addWidget(picker)});

    // The sort menu: two exclusive groups under their sections.
    QToolButton *sort = addButton(bar, trailing, QStringLiteral("Trier"), QStringLiteral("arrow.up.arrow.down"),
                                  QStringLiteral("Ordre de tri"));
    m_sortMenu = new QMenu(sort);
    m_sortMenu->setObjectName(QStringLiteral("toolbar-sort-menu"));
    m_sortMenu->addSection(QStringLiteral("Trier par"));
    // Keys and directions need separate groups because a group allows one check in all: in a
    // shared one, choosing "Croissant" would uncheck "Taille".
    m_sortKeys = new QActionGroup(m_sortMenu);
    m_sortKeys->setExclusive(true);
    for (const auto &[key, name] : sortNames) {
        QAction *entry = m_sortMenu->addAction(QString::fromUtf16(name));
        entry->setCheckable(true);
        // Stored as an int, which refresh() compares and chooseSort() casts back: "Taille" holds
        // 2, the position of BrowserSort::size in the enum.
        entry->setData(int(key));
        m_sortKeys->addAction(entry);
    }
    m_sortMenu->addSection(QStringLiteral("Ordre"));
    m_sortOrders = new QActionGroup(m_sortMenu);
    m_sortOrders->setExclusive(true);
    for (const auto &[name, ascending] : {std::pair{QStringLiteral("Croissant"), true},
                                          std::pair{QStringLiteral("Décroissant"), false}}) {
        QAction *entry = m_sortMenu->addAction(name);
        entry->setCheckable(true);
        entry->setData(ascending);
        m_sortOrders->addAction(entry);
    }
    // triggered arrives after the group has moved its check, so chooseSort() can read the new
    // state from both groups.
    connect(m_sortKeys, &QActionGroup::triggered, this, &BrowserToolbar::chooseSort);
    connect(m_sortOrders, &QActionGroup::triggered, this, &BrowserToolbar::chooseSort);
    sort->setMenu(m_sortMenu);
    sort->setPopupMode(QToolButton::InstantPopup);

    connect(addButton(bar, trailing, QStringLiteral("Demander à mon Drive"), QStringLiteral("sparkles"),
                      withShortcut(QStringLiteral("Demander à mon Drive"), CommandKey::askDrive)),
            &QToolButton::clicked, this, [] { commands::askDrive(); });
    connect(addButton(bar, trailing, QStringLiteral("Commandes"), QStringLiteral("command"),
                      withShortcut(QStringLiteral("Palette de commandes"), CommandKey::palette)),
            &QToolButton::clicked, this, [this] {
                if (m_nav) m_nav->setShowPalette(true);
            });
    connect(addButton(bar, trailing, QStringLiteral("Informations"), QStringLiteral("sidebar.trailing"),
                      withShortcut(QStringLiteral("Afficher les informations"), CommandKey::info)),
            &QToolButton::clicked, this, [this] {
                // Flips the navigator's present value, so a change made elsewhere is taken into
                // account.
                if (m_nav) m_nav->setShowInspector(!m_nav->showInspector());
            });

    if (nav) {
        // The braced list compiles only while these signals share one type; a signal with other
        // parameters needs its own connect().
        for (auto signal : {&Navigator::sectionChanged, &Navigator::folderIDChanged, &Navigator::selectionChanged,
                            &Navigator::backStackChanged, &Navigator::forwardStackChanged})
            connect(nav, signal, this, &BrowserToolbar::refresh);
    }
    if (model) {
        for (auto signal : {&AppModel::revisionChanged, &AppModel::storeChanged, &AppModel::metaChanged})
            connect(model, signal, this, &BrowserToolbar::refresh);
        connect(model->settings(), &AppSettings::gridViewChanged, this, &BrowserToolbar::refresh);
    }
    // Renews the icons of the buttons in the bar. An item is either a button itself or the picker,
    // whose buttons are its children, so the list joins the children with the cast item. The cast
    // gives null for the picker, hence the test of `b`.
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, [this] {
        for (const Item &item : m_items)
            for (QToolButton *b : item.widget->findChildren<QToolButton *>() << qobject_cast<QToolButton *>(item.widget))
                if (b && b->property("symbol").isValid()) b->setIcon(symbolIcon(b->property("symbol").toString()));
    });
    // Must stay last: refresh() uses the buttons, the menus and both action groups without
    // checking that they exist.
    refresh();
}

BrowserToolbar::~BrowserToolbar() = default;

// The button is created without a parent and passes to the bar when inserted. Successive calls
// with the same `before` line up in call order, each new button landing just ahead of that action.
// The action the bar returns is kept for place().
QToolButton *BrowserToolbar::addButton(QToolBar *bar, QAction *before, const QString &label, const QString &symbol,
                                       const QString &help) {
    auto *button = new QToolButton;
    button->setText(label);
    button->setAccessibleName(label);
    button->setProperty("symbol", symbol);
    button->setIcon(symbolIcon(symbol));
    button->setToolTip(plainToolTip(help));
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    QAction *place = before ? bar->insertWidget(before, button) : bar->addWidget(button);
    m_items.append({label, button, place});
    return button;
}

// Linear search by exact label. Null means either an unknown label or an item that is not a tool
// button, such as the picker.
QToolButton *BrowserToolbar::button(const QString &label) const {
    for (const Item &item : m_items)
        if (item.label == label) return qobject_cast<QToolButton *>(item.widget);
    return nullptr;
}

QAction *BrowserToolbar::place(const QString &label) const {
    for (const Item &item : m_items)
        if (item.label == label) return item.place;
    return nullptr;
}

// Walks the bar's actions and not m_items, so the labels come out in the order on screen. Actions
// that belong to others match no item and are skipped; once the bar is gone the list is empty.
QStringList BrowserToolbar::shownLabels() const {
    QStringList out;
    if (!m_bar) return out;
    for (QAction *action : m_bar->actions())
        for (const Item &item : m_items)
            if (item.place == action && action->isVisible()) out.append(item.label);
    return out;
}

// Does nothing once the model or the navigator is gone, leaving the items as they were.
void BrowserToolbar::refresh() {
    if (!m_model || !m_nav) return;
    // A source function that was not supplied counts as no folder, or as an empty selection.
    const std::optional<QString> folder = m_source.currentFolderID ? m_source.currentFolderID() : std::nullopt;
    const std::vector<DriveItem> selection = m_source.selection ? m_source.selection() : std::vector<DriveItem>{};
    const bool trash = m_nav->section() == SidebarItem::trash;
    button(QStringLiteral("Précédent"))->setEnabled(m_nav->canGoBack());
    button(QStringLiteral("Suivant"))->setEnabled(m_nav->canGoForward());
    place(addLabel)->setVisible(folder.has_value());
    // A folder can be known by id and still be absent from the model; then "Ajouter" shows without
    // this entry.
    m_portal->setVisible(folder && m_model->item(*folder).has_value());
    place(QStringLiteral("Vider la corbeille"))->setVisible(trash);
    // The && keeps the mirror from being queried outside the trash.
    button(QStringLiteral("Vider la corbeille"))->setEnabled(trash && commands::trashHoldsItems(*m_model));
    place(QStringLiteral("Télécharger"))->setVisible(!trash);
    button(QStringLiteral("Télécharger"))->setEnabled(!selection.empty());
    place(QStringLiteral("Partager"))->setVisible(!trash);
    // With two items selected, "Télécharger" is enabled and this one is not.
    button(QStringLiteral("Partager"))->setEnabled(selection.size() == 1);
    place(QStringLiteral("Demander à mon Drive"))->setVisible(m_model->meta().has(ServerMeta::Feature::ai));

    // Programmatic checks write nothing back.
    {
        const QSignalBlocker blockPicker(m_presentation);
        // Only the wanted segment is checked; the exclusive group unchecks the other.
        m_presentation->button(m_model->settings()->gridView() ? 1 : 0)->setChecked(true);
    }
    if (m_source.sort) {
        const SortSelection chosen = m_source.sort();
        const QSignalBlocker blockKeys(m_sortKeys);
        const QSignalBlocker blockOrders(m_sortOrders);
        // Each entry is compared with the sort in force: for {size, false}, "Taille" and
        // "Décroissant" end up checked and the rest unchecked.
        for (QAction *entry : m_sortKeys->actions()) entry->setChecked(entry->data().toInt() == int(chosen.key));
        for (QAction *entry : m_sortOrders->actions()) entry->setChecked(entry->data().toBool() == chosen.ascending);
    }
}

// Shared by the click on "Ajouter" and the menu's upload entry. Without a folder it stops before
// any chooser opens.
void BrowserToolbar::upload() {
    // The folder shown when the toolbar was last read.
    const std::optional<QString> folder = m_source.currentFolderID ? m_source.currentFolderID() : std::nullopt;
    if (m_model && folder) commands::uploadInto(*m_model, *folder);
}

// Serves both groups: starts from the sort in force and overwrites each half with that group's
// checked entry. With {name, true} in force, choosing "Taille" sends {size, true}, so the
// direction survives a change of key. A group with nothing checked leaves its half alone.
void BrowserToolbar::chooseSort() {
    if (!m_source.sort || !m_source.setSort) return;
    SortSelection chosen = m_source.sort();
    if (QAction *key = m_sortKeys->checkedAction()) chosen.key = BrowserSort(key->data().toInt());
    if (QAction *order = m_sortOrders->checkedAction()) chosen.ascending = order->data().toBool();
    m_source.setSort(chosen);
}

} // namespace nubo
