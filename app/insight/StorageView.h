#pragma once

#include "app/model/AppModel.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"

#include <QPointer>
#include <QWidget>

#include <vector>

#include <QMessageBox>
class QPushButton;

namespace nubo {

class KeyedTask;
class Navigator;
class ScreenColumn;
class SectionCard;
class StorageCenter;
class WindowChrome;

// The storage screen: what the server holds for the account (its storage
// analytics while the server offers them and the client is online, else the
// known quota and the mirror's largest files), what the mirror knows of the
// drive, and what this computer keeps (local copies, pinned copies, the
// cache), with freeing the unpinned copies (confirmed first), emptying the
// preview cache and the offline items. The figures of the mirror are read
// again at each change of the model's revision.
class StorageView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 820;
    static constexpr int inset = 20;
    static constexpr int spacing = 18;
    static constexpr qint64 largestCount = 12;

    StorageView(AppModel *model, Navigator *nav, QWidget *parent = nullptr);
    ~StorageView() override;

    // Reads the mirror's counts, local usage and largest files, and the cache.
    void reload();
    // Asks to free the unpinned local copies (the confirmation).
    void confirmFree();
    // Frees them: in a task of the model, which reports in a banner.
    void freeLocalSpace();
    // Shows an item of the largest files in the browser.
    void showInBrowser(const DriveItem &item);

    const MetadataStore::Counts &counts() const { return m_counts; }
    const MetadataStore::LocalUsage &local() const { return m_local; }
    qint64 cache() const { return m_cache; }
    const std::vector<DriveItem> &largest() const { return m_largest; }
    StorageCenter *center() const { return m_center; }
    QMessageBox *freeBox() const { return m_freeBox; }
    QList<SectionCard *> cards() const;
    QPushButton *freeButton() const { return m_free; }
    QPushButton *cacheButton() const { return m_clear; }
    QPushButton *offlineButton() const { return m_offline; }

private:
    static QCoro::Task<void> load(QPointer<StorageView> self, CancellationToken token);
    static QCoro::Task<void> free(QPointer<AppModel> model, QPointer<StorageView> view);
    bool showsAnalytics() const;
    void render();
    QWidget *serverCard();
    QWidget *libraryCard();
    QWidget *computerCard();
    QWidget *largestCard();

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    MetadataStore::Counts m_counts;
    MetadataStore::LocalUsage m_local;
    qint64 m_cache = 0;
    std::vector<DriveItem> m_largest;

    KeyedTask *m_task;
    WindowChrome *m_chrome;
    ScreenColumn *m_page;
    QPointer<StorageCenter> m_center;
    QPointer<QMessageBox> m_freeBox;
    QPushButton *m_free = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_offline = nullptr;
};

} // namespace nubo
