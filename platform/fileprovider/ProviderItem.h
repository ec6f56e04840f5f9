#pragma once

#include "platform/fileprovider/ContentType.h"
#include "platform/fileprovider/ProviderTypes.h"

#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace nubo::fp {

// One item as the host sees it. The host reads these values at any time and
// from any thread, so implementations are immutable snapshots.
class ProviderItem {
public:
    virtual ~ProviderItem() = default;

    virtual ItemID itemIdentifier() const = 0;
    virtual ItemID parentItemIdentifier() const = 0;
    virtual QString filename() const = 0;
    // Absent when the item does not say (a template may leave it out).
    virtual std::optional<ContentType> contentType() const { return std::nullopt; }
    virtual int capabilities() const { return capability::read; }
    // Absent for folders.
    virtual std::optional<qint64> documentSize() const { return std::nullopt; }
    virtual std::optional<Date> creationDate() const { return std::nullopt; }
    virtual std::optional<Date> contentModificationDate() const { return std::nullopt; }
    virtual ItemVersion itemVersion() const { return {}; }
    virtual int contentPolicy() const { return contentPolicy::inherited; }
    // Values the host's action rules may test.
    virtual QVariantMap userInfo() const { return {}; }
    // Identifiers of the badges the host draws; absent for none.
    virtual std::optional<QStringList> decorations() const { return std::nullopt; }
    virtual bool isShared() const { return false; }
    virtual bool isSharedByCurrentUser() const { return false; }
};

// A plain item made of values: what the host hands to a creation or a
// modification, and what tests build.
class TemplateItem : public ProviderItem {
public:
    ItemID identifier;
    ItemID parent = containers::root;
    QString name;
    std::optional<ContentType> type;

    ItemID itemIdentifier() const override { return identifier; }
    ItemID parentItemIdentifier() const override { return parent; }
    QString filename() const override { return name; }
    std::optional<ContentType> contentType() const override { return type; }
};

} // namespace nubo::fp
