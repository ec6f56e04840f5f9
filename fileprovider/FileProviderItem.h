#pragma once

#include "core/model/DriveItem.h"
#include "platform/fileprovider/ProviderItem.h"

namespace nubo {

// The host's read-only view of one drive item: its mirror row plus the root
// folder's identifier, whether it is kept offline and whether it has a share
// link. Decides identity and parent (the root folder and the trash become the
// host's containers), type, versions, capabilities, content policy, the
// values the action rules test, and the decorations.
class FileProviderItem : public fp::ProviderItem {
public:
    FileProviderItem(DriveItem item, QString rootID, bool pinned, bool hasLink);

    const DriveItem &item() const { return m_item; }
    const QString &rootID() const { return m_rootID; }
    bool pinned() const { return m_pinned; }
    bool hasLink() const { return m_hasLink; }

    // The decoration identifiers: application identifier + ".fileprovider" + suffix.
    static QString blockedDecoration();
    static QString favoriteDecoration();
    static QString sharedDecoration();

    fp::ItemID itemIdentifier() const override;
    fp::ItemID parentItemIdentifier() const override;
    QString filename() const override;
    std::optional<fp::ContentType> contentType() const override;
    int capabilities() const override;
    std::optional<qint64> documentSize() const override;
    std::optional<Date> creationDate() const override;
    std::optional<Date> contentModificationDate() const override;
    fp::ItemVersion itemVersion() const override;
    int contentPolicy() const override;
    QVariantMap userInfo() const override;
    std::optional<QStringList> decorations() const override;
    bool isShared() const override { return m_hasLink; }
    bool isSharedByCurrentUser() const override { return m_hasLink; }

private:
    bool isRootFolder() const { return m_item.isRoot(); }

    DriveItem m_item;
    QString m_rootID;
    bool m_pinned;
    bool m_hasLink;
};

} // namespace nubo
