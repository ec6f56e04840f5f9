#include "app/insight/StorageView.h"

#include "app/insight/InsightWidgets.h"
#include "app/insight/StorageCenter.h"
#include "app/insight/StorageTexts.h"
#include "app/model/Navigator.h"
#include "app/shell/Confirmations.h"
#include "app/shell/ShellViews.h"
#include "app/shell/SidebarFooter.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemThumbnail.h"
#include "app/ui/ItemViews.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/TextBlock.h"
#include "core/model/ShownText.h"
#include "nextapi/ServerMeta.h"
#include "sync/SyncStatus.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace nubo {

namespace {

QPushButton *cardButton(const QString &title) {
    auto *button = new QPushButton(actionText(title));
    button->setAutoDefault(false);
    return button;
}

} // namespace

StorageView::StorageView(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_task(new KeyedTask(model, this)) {
    m_chrome = new WindowChrome(this);
    m_chrome->setTitle(QStringLiteral("Stockage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new ScreenColumn(maxWidth, inset, spacing, this);
    layout->addWidget(m_page);

    const QPointer<StorageView> self(this);
    const auto follow = [this, self] {
        m_task->ensure(QString::number(m_model ? m_model->revision() : 0),
                       [self](CancellationToken token, quint64) { return load(self, std::move(token)); });
        render();
    };
    connect(model, &AppModel::revisionChanged, this, follow);
    for (auto signal :
         {&AppModel::metaChanged, &AppModel::onlineChanged, &AppModel::quotaChanged, &AppModel::statusChanged,
          &AppModel::pendingInFinderChanged, &AppModel::finderRegisteredChanged,
          &AppModel::finderEnabledChanged, &AppModel::nextChanged})
        connect(model, signal, this, &StorageView::render);
    reload();
    follow();
}

StorageView::~StorageView() = default;

void StorageView::reload() {
    if (!m_model) return;
    // Each read looks the mirror up anew; a failed one keeps its figures.
    if (const std::shared_ptr<MetadataStore> store = m_model->store()) {
        try {
            m_counts = store->counts();
        } catch (const std::exception &) {
        }
    }
    if (const std::shared_ptr<MetadataStore> store = m_model->store()) {
        try {
            m_local = store->localUsage();
        } catch (const std::exception &) {
        }
    }
    m_largest.clear();
    if (const std::shared_ptr<MetadataStore> store = m_model->store()) {
        try {
            m_largest = store->largestFiles(largestCount);
        } catch (const std::exception &) {
            m_largest.clear();
        }
    }
    m_cache = m_model->cacheDiskUsage();
    render();
}

QCoro::Task<void> StorageView::load(QPointer<StorageView> self, CancellationToken token) {
    if (!self || !self->m_model) co_return;
    self->reload();
    if (token.isCancelled()) co_return;
    co_await self->m_model->refreshAccount();
}

bool StorageView::showsAnalytics() const {
    return m_model && m_model->meta().has(ServerMeta::Feature::storage) && m_model->online();
}

QList<SectionCard *> StorageView::cards() const {
    return m_page->widget()->findChildren<SectionCard *>();
}

void StorageView::render() {
    if (!m_model) return;
    const bool analytics = showsAnalytics();
    // The analytics keep their state while they stay; the other cards are drawn anew.
    QVBoxLayout *column = m_page->column();
    for (int i = column->count() - 1; i >= 0; --i) {
        QWidget *widget = column->itemAt(i)->widget();
        if (widget && widget == m_center && analytics) continue;
        delete column->takeAt(i);
        if (widget && widget == m_center) m_center = nullptr;
        if (widget) {
            widget->hide();
            widget->deleteLater();
        }
    }
    if (analytics && !m_center) m_center = new StorageCenter(m_model, m_nav, m_page->widget());
    if (analytics) {
        if (column->indexOf(m_center) < 0) column->insertWidget(0, m_center);
    } else {
        column->addWidget(serverCard());
    }
    column->addWidget(libraryCard());
    column->addWidget(computerCard());
    if (!analytics) column->addWidget(largestCard());
}

QWidget *StorageView::serverCard() {
    auto *section = new SectionCard(QStringLiteral("Sur Strato"), QStringLiteral("server.rack"));
    const std::optional<Quota> &quota = m_model->quota();
    if (quota && quota->limit > 0) {
        section->add(new QuotaBar(quota->used, quota->limit));
        section->add(
            figureRow({new FigureTile(QStringLiteral("Utilisé"), formatByteCount(quota->used)),
                       new FigureTile(QStringLiteral("Disponible"),
                                      formatByteCount(storage::available(quota->used, quota->limit))),
                       new FigureTile(QStringLiteral("Total"), formatByteCount(quota->limit))}));
        section->add(
            line(QStringLiteral("L’espace utilisé compte chaque contenu une fois, versions et corbeille "
                                "comprises."),
                 NBOTheme::caption(), NBOTheme::textSecondary()));
    } else {
        section->add(line(QStringLiteral("Espace indisponible hors ligne."), NBOTheme::body(),
                          NBOTheme::textSecondary()));
    }
    return section;
}

QWidget *StorageView::libraryCard() {
    auto *section = new SectionCard(QStringLiteral("Bibliothèque"), QStringLiteral("folder"));
    section->add(figureRow({new FigureTile(QStringLiteral("Fichiers"), countText(m_counts.files)),
                            new FigureTile(QStringLiteral("Dossiers"), countText(m_counts.folders)),
                            new FigureTile(QStringLiteral("Taille"), formatByteCount(m_counts.bytes)),
                            new FigureTile(QStringLiteral("Corbeille"), countText(m_counts.trashed))}));
    const SyncStatus &status = m_model->status();
    const qint64 transfers =
        qint64(status.transfers.running) + qint64(status.transfers.queued) + qint64(status.transfers.paused);
    section->add(figureRow(
        {new FigureTile(QStringLiteral("Transferts en attente"), countText(transfers)),
         new FigureTile(QStringLiteral("Opérations en attente"), countText(status.pendingOperations)),
         new FigureTile(QStringLiteral("En attente dans le gestionnaire de fichiers"),
                        countText(m_model->pendingInFinder()))}));
    return section;
}

QWidget *StorageView::computerCard() {
    auto *section = new SectionCard(QStringLiteral("Sur cet ordinateur"), QStringLiteral("laptopcomputer"));
    section->add(
        figureRow({new FigureTile(QStringLiteral("Copies locales"), countText(m_local.files)),
                   new FigureTile(QStringLiteral("Taille locale"), formatByteCount(m_local.bytes)),
                   new FigureTile(QStringLiteral("Dont épinglées"), formatByteCount(m_local.pinnedBytes)),
                   new FigureTile(QStringLiteral("Cache"), formatByteCount(m_cache))}));
    if (!(m_model->finderRegistered() && m_model->finderEnabled())) {
        auto *note =
            new TitleLabel(QStringLiteral("info.circle"),
                           QStringLiteral("L’emplacement Nubo du gestionnaire de fichiers n’est pas actif : "
                                          "aucune copie locale n’est gérée. Activez-le dans Paramètres › "
                                          "Général."),
                           NBOTheme::callout(), NBOTheme::textSecondary());
        section->add(note);
    }
    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    m_free = cardButton(QStringLiteral("Libérer l’espace des copies non épinglées…"));
    m_free->setEnabled(storage::available(m_local.pinnedBytes, m_local.bytes) > 0);
    connect(m_free, &QPushButton::clicked, this, &StorageView::confirmFree);
    m_clear = cardButton(QStringLiteral("Vider le cache d’aperçus"));
    m_clear->setEnabled(m_cache != 0);
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (!m_model) return;
        m_model->clearCache();
        reload();
    });
    m_offline = cardButton(QStringLiteral("Gérer les éléments hors ligne"));
    connect(m_offline, &QPushButton::clicked, this, [this] {
        if (m_nav) m_nav->setSection(SidebarItem::offline);
    });
    row->addWidget(m_free);
    row->addWidget(m_clear);
    row->addWidget(m_offline);
    row->addStretch(1);
    section->add(buttons);
    section->add(
        line(QStringLiteral("« Libérer l’espace » retire seulement la copie de cet ordinateur : les fichiers "
                            "restent sur Nubo et se retéléchargent à l’ouverture. Les éléments épinglés et "
                            "les modifications pas encore envoyées ne sont jamais retirés."),
             NBOTheme::caption(), NBOTheme::textSecondary()));
    return section;
}

QWidget *StorageView::largestCard() {
    auto *section =
        new SectionCard(QStringLiteral("Fichiers les plus volumineux"), QStringLiteral("chart.bar"));
    if (m_largest.empty())
        section->add(line(QStringLiteral("Aucun fichier."), NBOTheme::body(), NBOTheme::textSecondary()));
    for (const DriveItem &item : m_largest) {
        auto *holder = new QWidget;
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new ItemThumbnail(m_model, item, 18, holder), 0, Qt::AlignVCenter);
        auto *name = line(shownName(item.name), NBOTheme::body(), NBOTheme::textPrimary(), 1);
        name->setElideMode(Qt::ElideMiddle);
        row->addWidget(name, 0, Qt::AlignVCenter);
        row->addWidget(new ItemBadges(m_model, item, holder), 0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addWidget(line(formatByteCount(item.size), NBOTheme::callout(), NBOTheme::textSecondary(), 1), 0,
                       Qt::AlignVCenter);
        auto *show = new QPushButton(actionText(QStringLiteral("Afficher")), holder);
        show->setAutoDefault(false);
        show->setFont(NBOTheme::callout());
        connect(show, &QPushButton::clicked, this, [this, item] { showInBrowser(item); });
        row->addWidget(show, 0, Qt::AlignVCenter);
        holder->setAccessibleName(item.name);
        section->add(holder);
    }
    return section;
}

void StorageView::confirmFree() {
    if (m_freeBox) return;
    const qint64 freeable = storage::available(m_local.pinnedBytes, m_local.bytes);
    m_freeBox = Confirmations::makeBox(
        window(), QStringLiteral("storage-free"), QStringLiteral("Libérer l’espace local ?"),
        QStringLiteral("Les copies locales non épinglées seront retirées de cet "
                       "ordinateur. Les fichiers restent sur Nubo."),
        QStringLiteral("Libérer ") + formatByteCount(freeable));
    connect(m_freeBox, &QMessageBox::buttonClicked, this, [this](QAbstractButton *button) {
        if (m_freeBox && m_freeBox->buttonRole(button) == QMessageBox::DestructiveRole) freeLocalSpace();
    });
    connect(m_freeBox, &QMessageBox::finished, m_freeBox, &QObject::deleteLater);
    m_freeBox->open();
}

void StorageView::freeLocalSpace() {
    if (!m_model) return;
    // The model holds the task: its banner comes also after the user left.
    m_model->adopt(QStringLiteral("free local space"), free(m_model, QPointer<StorageView>(this)));
}

QCoro::Task<void> StorageView::free(QPointer<AppModel> model, QPointer<StorageView> view) {
    if (!model) co_return;
    QStringList ids;
    if (const std::shared_ptr<MetadataStore> store = model->store()) {
        try {
            ids = store->evictableIDs();
        } catch (const std::exception &) {
            ids.clear();
        }
    }
    const AppModel::EvictionCounts counts = co_await model->evictUnchanged(ids);
    if (!model) co_return;
    model->setBanner(Banner::make(storage::freedBanner(counts), false));
    if (view) view->reload();
}

void StorageView::showInBrowser(const DriveItem &item) {
    if (!m_model || !m_nav) return;
    std::optional<QString> root;
    if (const std::shared_ptr<MetadataStore> store = m_model->store()) {
        try {
            root = store->meta(QStringLiteral("root"));
        } catch (const std::exception &) {
            root.reset();
        }
    }
    std::optional<QString> folder = item.parentID;
    if (folder && root && *folder == *root) folder.reset();
    m_nav->navigate(folder, Navigator::Direction::deeper);
    m_nav->setSelection({item.id});
}

} // namespace nubo
