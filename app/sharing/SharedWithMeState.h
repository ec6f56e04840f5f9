#pragma once

#include "app/ui/SecondFamily.h"
#include "nextapi/NextGrants.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QMimeData;

namespace nubo {

class AppModel;
class KeyedTask;

// The state of "Partagés avec moi": the open grant (none: the grant list),
// the folder shown inside it (none: the grant's own folder), that folder's
// listing, the selected rows, the one-line note, the rename and new-folder
// requests, the uploads under way by file name and whether a drop hovers.
//
// It lives in a std::shared_ptr: the tasks it starts (loads, upload batches,
// item actions) hold it by value, so that they end on the state they began
// on even when the screen has gone. Every setter signals only a change.
class SharedWithMeState : public QObject, public std::enable_shared_from_this<SharedWithMeState> {
    Q_OBJECT
public:
    // The item being renamed and the name typed so far.
    struct Renaming {
        QString id;
        QString name;
        bool operator==(const Renaming &) const = default;
    };

    // The size of each chunk an upload sends.
    static constexpr qint64 uploadChunkSize = 4'194'304;

    static std::shared_ptr<SharedWithMeState> create(AppModel *model);
    ~SharedWithMeState() override;

    AppModel *model() const { return m_model.data(); }

    const std::optional<SharedGrant> &grant() const { return m_grant; }
    void setGrant(const std::optional<SharedGrant> &grant);
    const std::optional<QString> &folderID() const { return m_folderID; }
    void setFolderID(const std::optional<QString> &folderID);
    const Loadable<SharedListing> &listing() const { return m_listing; }
    void setListing(const Loadable<SharedListing> &listing);
    const QSet<QString> &selection() const { return m_selection; }
    void setSelection(const QSet<QString> &selection);
    const std::optional<QString> &note() const { return m_note; }
    void setNote(const std::optional<QString> &note);
    const std::optional<Renaming> &renaming() const { return m_renaming; }
    void setRenaming(const std::optional<Renaming> &renaming);
    bool newFolder() const { return m_newFolder; }
    void setNewFolder(bool newFolder);
    const QString &newName() const { return m_newName; }
    void setNewName(const QString &newName);
    // Progress from 0 to 1 by file name, in the names' plain order.
    const QMap<QString, double> &uploads() const { return m_uploads; }
    void setUpload(const QString &name, double fraction);
    void removeUpload(const QString &name);
    bool dropTargeted() const { return m_dropTargeted; }
    // Stores `targeted` only while the open grant can upload; false otherwise.
    void setDropTargeted(bool targeted);

    // The load of the listing (for tests: whether one runs).
    KeyedTask *loads() const { return m_loads; }

    // Refreshes the model's grants (when the screen shows).
    void refreshGrants();
    // Enters `grant` at its own folder: selection emptied, note cleared,
    // listing loading, then a load.
    void open(const SharedGrant &grant);
    // Loads the listing of the open folder. Nothing without a grant or a
    // second-family client, and nothing for a grant that cannot list; the
    // listing shown stays until the answer replaces it (a 404 reads as the
    // withdrawn share). A newer load cancels the one running.
    void reload();
    // The same, ended when the load ends.
    static QCoro::Task<void> reloaded(std::shared_ptr<SharedWithMeState> self);
    // Shows the crumb's folder: the grant's own folder is none.
    void openCrumb(const NextCrumb &crumb);
    // Leaves the grant for the list and refreshes the grants; the rest stays
    // until the next open().
    void backToList();

    // The text of a listing that failed with `error`.
    static QString listingFailure(std::exception_ptr error);

    // ---- Uploads ----

    // A drop on the content area: the local files it names become a batch
    // into the grant's folder on screen. Refused (false) for a grant that
    // cannot upload and for a drop without local files.
    bool acceptDrop(const QMimeData *data, bool fromThisProcess, const SharedGrant &grant);
    // The files the user picks (folders left out) become a batch.
    void chooseFiles(const SharedGrant &grant);
    // Sends the files one after the other into the folder on screen when each
    // starts, each in chunks of uploadChunkSize, with its progress under its
    // name; a failed file leaves its note and the batch goes on. Then the
    // banner of a drop box when nothing failed last, and a reload. Nothing at
    // all for an empty batch or without a second-family client.
    void upload(const QStringList &files, const SharedGrant &grant);

Q_SIGNALS:
    void grantChanged();
    void folderIDChanged();
    void listingChanged();
    void selectionChanged();
    void noteChanged();
    void renamingChanged();
    void newFolderChanged();
    void newNameChanged();
    void uploadsChanged();
    void dropTargetedChanged();

private:
    explicit SharedWithMeState(AppModel *model);
    static QCoro::Task<void> loading(std::shared_ptr<SharedWithMeState> self,
                                     std::shared_ptr<NextClient> next, QString grantId,
                                     std::optional<QString> folderID, CancellationToken token,
                                     quint64 generation);
    static QCoro::Task<void> refreshing(QPointer<AppModel> model);
    static QCoro::Task<void> uploading(std::shared_ptr<SharedWithMeState> self, QStringList files,
                                       SharedGrant grant, std::optional<QString> folder,
                                       CancellationToken token);

    QPointer<AppModel> m_model;
    KeyedTask *m_loads;
    std::optional<SharedGrant> m_grant;
    std::optional<QString> m_folderID;
    Loadable<SharedListing> m_listing;
    QSet<QString> m_selection;
    std::optional<QString> m_note;
    std::optional<Renaming> m_renaming;
    bool m_newFolder = false;
    QString m_newName;
    QMap<QString, double> m_uploads;
    bool m_dropTargeted = false;
};

} // namespace nubo
