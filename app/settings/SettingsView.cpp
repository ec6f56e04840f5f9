/*
 * Stacks the settings tabs and a locked page in one fixed-size widget and shows one or the other
 * by the model's lock state. Each tab carries its tag as data on the tab bar, so restoring,
 * selecting and storing a tab compare tags, not positions or labels. The constructor restores the
 * remembered tab before it listens for tab changes; after that a change runs through tabChosen,
 * which stores the tag and renames the window. Locking, unlocking and showing the view also end in
 * showTitle, which reads the page the stack shows at that moment.
 */
#include "app/settings/SettingsView.h"

#include "app/model/AppModel.h"
#include "app/settings/AccountSettings.h"
#include "app/settings/GeneralSettings.h"
#include "app/settings/LoginItem.h"
#include "app/settings/SyncSettings.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"

#include <QPushButton>
#include <QStackedLayout>
#include <QTabWidget>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr int settingsWidth = 600;
constexpr int settingsHeight = 580;

// Null for a tag without a branch here; the constructor then skips that tab, so a new entry in
// tabList needs its branch too.
QWidget *tabContent(const QString &tag, AppModel *model, const std::shared_ptr<LoginItem> &loginItem) {
    if (tag == QLatin1String("general")) return new GeneralSettings(model, loginItem);
    if (tag == QLatin1String("sync")) return new SyncSettings(model);
    if (tag == QLatin1String("notifications")) return new NotificationSettings(model);
    if (tag == QLatin1String("account")) return new AccountSettings(model);
    return nullptr;
}

// What shows in place of the tabs while the application is locked.
QWidget *lockedPage(QWidget *parent) {
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("settings-locked"));
    auto *column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new NBOSymbol(QStringLiteral("lock"), 40, NBOTheme::textSecondary(), page), 0,
                      Qt::AlignHCenter);
    auto *title =
        new NBOText(QStringLiteral("Nubo est verrouillé"), NBOTheme::title(), NBOTheme::textPrimary(), page);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto *open = new QPushButton(actionText(QStringLiteral("Ouvrir Nubo")), page);
    open->setObjectName(QStringLiteral("settings-open-nubo"));
    open->setProperty("accent", true);
    // The page is the connection's context, so the connection ends with it.
    QObject::connect(open, &QPushButton::clicked, page, [] { AppDelegate::showMainWindow(); });
    column->addWidget(open, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

} // namespace

const std::vector<SettingsView::Tab> &SettingsView::tabList() {
    static const std::vector<Tab> tabs{
        {QStringLiteral("general"), QStringLiteral("Général"), QStringLiteral("gearshape")},
        {QStringLiteral("sync"), QStringLiteral("Synchronisation"),
         QStringLiteral("arrow.triangle.2.circlepath")},
        {QStringLiteral("notifications"), QStringLiteral("Notifications"), QStringLiteral("bell")},
        {QStringLiteral("account"), QStringLiteral("Compte"), QStringLiteral("person.crop.circle")},
    };
    return tabs;
}

// `model` must not be null: the sync and notifications tabs read its settings while they are being
// built.
SettingsView::SettingsView(AppModel *model, QWidget *parent, std::unique_ptr<QSettings> store,
                           std::shared_ptr<LoginItem> loginItem)
    : QWidget(parent)
    , m_model(model)
    , m_store(store ? std::move(store) : std::make_unique<QSettings>()) {
    setObjectName(QStringLiteral("settings-view"));
    setFixedSize(settingsWidth, settingsHeight);
    m_pages = new QStackedLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settings-tabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->tabBar()->setObjectName(QStringLiteral("settings-tab-bar"));
    if (!loginItem) loginItem = std::make_shared<AutostartLoginItem>();
    for (const Tab &tab : tabList()) {
        QWidget *content = tabContent(tab.tag, model, loginItem);
        if (!content) continue;
        const int index = m_tabs->addTab(content, tab.label);
        // The tag follows the tab as bar data, since a skipped entry would make tab positions
        // differ from those in tabList.
        m_tabs->tabBar()->setTabData(index, tab.tag);
        // The symbols in the text's colour of the appearance of the moment.
        const auto paint = [tabs = m_tabs, index, symbol = tab.symbol] {
            tabs->setTabIcon(index, symbols::tintedIcon(symbol, 14, NBOTheme::textPrimary().resolved()));
        };
        // Painted once now, then again at each appearance change, because the icon is tinted with
        // a colour resolved when it is made.
        paint();
        connect(Appearance::shared(), &Appearance::changed, m_tabs, paint);
    }
    m_pages->addWidget(m_tabs);
    m_locked = lockedPage(this);
    m_pages->addWidget(m_locked);

    // The stored tab, else the general one (the stored text stays as it is).
    const QString stored = m_store->value(storeKey(), defaultTag()).toString();
    // Stored "account" gives index 3. A stored tag without a tab leaves -1, and the second loop
    // then finds "general" at 0.
    int index = -1;
    for (int i = 0; i < m_tabs->count(); ++i)
        if (m_tabs->tabBar()->tabData(i).toString() == stored) index = i;
    if (index < 0)
        for (int i = 0; i < m_tabs->count(); ++i)
            if (m_tabs->tabBar()->tabData(i).toString() == defaultTag()) index = i;
    m_tabs->setCurrentIndex(std::max(index, 0));
    // Connected after the selection above, which would otherwise reach tabChosen and overwrite the
    // stored tag just by opening the window.
    connect(m_tabs, &QTabWidget::currentChanged, this, &SettingsView::tabChosen);
    connect(model, &AppModel::lockedChanged, this, &SettingsView::followLock);
    // lockedChanged tells later changes only, so the state at opening is applied by hand.
    followLock();
}

SettingsView::~SettingsView() = default;

QString SettingsView::currentTag() const {
    return m_tabs->tabBar()->tabData(m_tabs->currentIndex()).toString();
}

bool SettingsView::selectTag(const QString &tag) {
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (m_tabs->tabBar()->tabData(i).toString() != tag) continue;
        // Qt emits no currentChanged when the index stays the same, so tabChosen is called
        // directly. When an unknown stored tag has opened "general", choosing "general" this way
        // still stores it.
        if (m_tabs->currentIndex() == i)
            tabChosen(i);
        else
            m_tabs->setCurrentIndex(i);
        return true;
    }
    return false;
}

bool SettingsView::showsLockedPage() const {
    return m_pages->currentWidget() == m_locked;
}

void SettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The window holds the view alone, at the view's fixed size.
    if (QWidget *shown = window(); shown != this) shown->setFixedSize(settingsWidth, settingsHeight);
    showTitle();
}

void SettingsView::followLock() {
    // A model already destroyed counts as unlocked.
    const bool locked = m_model && m_model->locked();
    // The page changes before showTitle runs, since the title depends on the page shown.
    m_pages->setCurrentWidget(locked ? m_locked : static_cast<QWidget *>(m_tabs));
    showTitle();
}

void SettingsView::tabChosen(int index) {
    const QString tag = m_tabs->tabBar()->tabData(index).toString();
    // An index without a tab, such as -1, has no tag and must not replace the stored one.
    if (tag.isEmpty()) return;
    m_store->setValue(storeKey(), tag);
    // Written out at once instead of at QSettings' next flush.
    m_store->sync();
    showTitle();
}

void SettingsView::showTitle() {
    QWidget *shown = window();
    // Without a parent window() is the view itself, and there is no host window to name.
    if (shown == this) return;
    shown->setWindowTitle(showsLockedPage() ? QStringLiteral("Nubo")
                                            : m_tabs->tabText(m_tabs->currentIndex()));
}

} // namespace nubo
