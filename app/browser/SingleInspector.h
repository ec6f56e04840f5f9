#pragma once

#include "app/browser/BrowserWidgets.h"
#include "core/model/DriveItem.h"
#include "core/model/Listing.h"
#include "core/model/ShareLink.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace nubo {

class APIClient;
class AppModel;
class Navigator;

// A tile of the inspector's action row: a symbol over a one-line title, both
// in the accent colour, on a rounded surface with a hairline edge. The title
// shrinks to three quarters of its size before it is elided.
class InspectorTile : public HoverButton {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol)

public:
    InspectorTile(const QString &title, const QString &symbol, QWidget *parent = nullptr);
    const QString &symbol() const { return m_symbol; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
};

// What the inspector shows of one item: a header (thumbnail, name, kind,
// pills), four action tiles, and the cards "Informations", "Sur ce Mac",
// "Partage", "Versions", "Intégrité" and "Activité", each under its
// condition, with the button that asks questions about the item. Everything
// but the file's versions is read again from the item, the model and the
// mirror whenever they change; the versions come from the server, loaded
// whenever the load key (the item, its current version, the connectivity)
// changes. Actions go to the model or open a sheet through the navigator.
class SingleInspector : public QScrollArea {
    Q_OBJECT

public:
    // The activity section of an item (registered by the insight views);
    // without one the card shows a placeholder with the section's name.
    using ActivityFactory = std::function<QWidget *(AppModel &model, const DriveItem &item, QWidget *parent)>;
    static void setActivityFactory(ActivityFactory factory);

    SingleInspector(AppModel *model, Navigator *nav, const DriveItem &item, QWidget *parent = nullptr);
    ~SingleInspector() override;

    // The initial value of a details state: the holder's value when there is
    // one, none otherwise.
    static std::optional<FileDetails> seedDetails(const std::optional<FileDetails> *holder = nullptr);
    // The text of the "Antivirus" row for a scan value; unknown values as they are.
    static QString scanLabel(const QString &scan);

    const DriveItem &item() const { return m_item; }
    // Shows another item (or the same one as it changed), keeping the
    // per-view state; a new load key reloads the details. The item as it is
    // shown already changes nothing.
    void setItem(const DriveItem &item);

    // The item's share links in the model's order, and the active ones.
    std::vector<ShareLink> itemShares() const;
    std::vector<ShareLink> activeShares() const;
    // The item's id, "|", its version id, "|", and whether the model is online.
    QString loadKey() const;

    const std::optional<FileDetails> &details() const { return m_details; }
    const std::optional<QString> &detailsError() const { return m_detailsError; }

    // Builds the content again now (changes of the model are shown at the
    // next turn of the event loop).
    void rebuild();

private:
    void scheduleRebuild();
    void followItem();
    void reloadIfNeeded();
    void startLoad();
    static QCoro::Task<void> loadDetails(QPointer<SingleInspector> self, std::shared_ptr<APIClient> api, QString id,
                                         quint64 generation, CancellationToken token);
    static QCoro::Task<void> keepOffline(QPointer<AppModel> model, QPointer<SingleInspector> view, DriveItem item,
                                         bool keep);

    QWidget *header();
    QWidget *tiles();
    QWidget *informationCard();
    QWidget *localCard();
    QWidget *askButton();
    QWidget *sharingCard();
    QWidget *versionsCard();
    QWidget *integrityCard();
    QWidget *activityCard();

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    DriveItem m_item;
    std::optional<FileDetails> m_details;
    std::optional<QString> m_detailsError;
    QString m_loadedKey;
    quint64 m_generation = 0;
    CancellationToken m_token;
    QPointer<QWidget> m_content;
    // The item's activity section, kept across rebuilds of the content so
    // that it neither loads again nor shows its progress.
    QPointer<QWidget> m_activity;
    bool m_rebuildQueued = false;
};

} // namespace nubo
