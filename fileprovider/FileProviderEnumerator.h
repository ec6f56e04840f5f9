#pragma once

#include "core/store/MetadataStore.h"
#include "fileprovider/DriveServices.h"
#include "platform/fileprovider/Enumeration.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nubo {

// Lists one container from the mirror and reports the mirror's changes since
// a sync anchor ("<mirror generation>:<change sequence>"). Pages are 500
// rows; page tokens are decimal offsets.
class FileProviderEnumerator : public fp::ItemEnumerator {
public:
    struct Scope {
        enum class Kind { folder, workingSet, trash };
        Kind kind = Kind::folder;
        QString folder; // folder only: a server identifier, or "root" while the root is unknown

        static Scope forFolder(QString id) { return {Kind::folder, std::move(id)}; }
        bool operator==(const Scope &) const = default;
    };

    static constexpr int pageSize = 500;
    // The folder text that stands for the root before its identifier is known.
    static inline const QString rootPlaceholder = QStringLiteral("root");

    FileProviderEnumerator(Scope scope, std::shared_ptr<DriveServices> services);

    const Scope &scope() const { return m_scope; }

    void enumerateItems(std::shared_ptr<fp::EnumerationObserver> observer, const fp::Page &page) override;
    void enumerateChanges(std::shared_ptr<fp::ChangeObserver> observer,
                          const fp::SyncAnchor &anchor) override;
    void currentSyncAnchor(const std::function<void(std::optional<fp::SyncAnchor>)> &completion) override;

    fp::SyncAnchor makeAnchor(qint64 seq) const;
    std::optional<qint64> parseAnchor(const fp::SyncAnchor &anchor) const;
    // The offset a page token stands for: 0 for anything but a decimal number.
    static qint64 pageOffset(const fp::Page &page);

    // Mirror rows as host items: journal-local items and those under a
    // journal-local parent, and the root folder, are left out.
    static fp::ItemList makeItems(const DriveServices &services, const std::vector<DriveItem> &rows);

    // A folder's rows as its first page's listing gave them, page by page in
    // the pages' order, while they are the mirror's rows: the pages after it
    // take theirs from here instead of reading them back, and each page's
    // memory goes with it.
    struct Stream;
    struct Listed {
        QString folderID;
        qint64 seq = -1; // the mirror's change they stand for; -1: none held
        std::vector<std::vector<DriveItem>> pages;
        qint64 handed = 0; // the rows before this offset were handed out
        // While the listing still arrives: its state, whose full pages may
        // be handed out before its end.
        std::shared_ptr<Stream> stream;
    };

private:
    Scope m_scope;
    std::shared_ptr<DriveServices> m_services;
    // Where the last page of a folder ended, for the page after it.
    std::shared_ptr<MetadataStore::ChildrenCursor> m_cursor =
        std::make_shared<MetadataStore::ChildrenCursor>();
    std::shared_ptr<Listed> m_listed = std::make_shared<Listed>();
};

// Reads one of the host's own item sets, page after page, and hands the
// gathered identifiers to `finish` once (also after an error). It keeps
// itself alive until then.
class Collector : public fp::EnumerationObserver, public std::enable_shared_from_this<Collector> {
public:
    static void collect(std::shared_ptr<fp::ItemEnumerator> enumerator,
                        std::function<void(QStringList)> finish);

    void didEnumerate(const fp::ItemList &items) override;
    void finishEnumerating(const std::optional<fp::Page> &next) override;
    void finishEnumeratingWithError(const fp::ProviderError &error) override;

private:
    Collector(std::shared_ptr<fp::ItemEnumerator> enumerator, std::function<void(QStringList)> finish);
    void end();

    std::shared_ptr<fp::ItemEnumerator> m_enumerator;
    QStringList m_ids;
    std::function<void(QStringList)> m_finish;
    std::shared_ptr<Collector> m_keep;
};

} // namespace nubo
