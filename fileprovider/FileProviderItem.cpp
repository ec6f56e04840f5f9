/*
 * Translates one mirror row into the values the host asks for, computed on each call from the
 * fields set at construction. Identity and parent swap server identifiers for the host's root and
 * trash containers, while capabilities, user info and decorations narrow what a trashed item or
 * the root offers. The version strings combine the row with the pin and link flags, and a
 * modification request later reads the content part back as its base.
 */
#include "fileprovider/FileProviderItem.h"

#include "platform/BuildConfig.h"

namespace nubo {

namespace {

constexpr int rootCapabilities = fp::capability::read | fp::capability::write;
// A trashed item can be moved out or removed, but not edited, renamed or trashed again.
constexpr int trashedCapabilities = fp::capability::read | fp::capability::reparent | fp::capability::remove;
constexpr int liveCapabilities = fp::capability::read | fp::capability::write | fp::capability::reparent |
                                 fp::capability::rename | fp::capability::trash | fp::capability::remove |
                                 fp::capability::evict;

QString decoration(const char *suffix) {
    return QString::fromUtf8(build::appId) + QStringLiteral(".fileprovider") + QLatin1String(suffix);
}

// The text after the last "." of a name; empty when there is none.
QString pathExtension(const QString &name) {
    // "a.tar.gz" gives "gz", and "README" gives an empty text.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

} // namespace

FileProviderItem::FileProviderItem(DriveItem item, QString rootID, bool pinned, bool hasLink)
    : m_item(std::move(item))
    , m_rootID(std::move(rootID))
    , m_pinned(pinned)
    , m_hasLink(hasLink) {}

QString FileProviderItem::blockedDecoration() {
    static const QString id = decoration(".blocked");
    return id;
}

QString FileProviderItem::favoriteDecoration() {
    static const QString id = decoration(".favorite");
    return id;
}

QString FileProviderItem::sharedDecoration() {
    static const QString id = decoration(".shared");
    return id;
}

fp::ItemID FileProviderItem::itemIdentifier() const {
    return m_item.id == m_rootID ? fp::containers::root : m_item.id;
}

// The order matters: a trash root goes under the trash container even if its row still names a
// parent, while an item deeper in a trashed folder keeps that folder as its parent. A row without
// a parent falls back to the root.
fp::ItemID FileProviderItem::parentItemIdentifier() const {
    if (isRootFolder()) return fp::containers::root;
    if (m_item.trashRoot) return fp::containers::trash;
    if (!m_item.parentID || *m_item.parentID == m_rootID) return fp::containers::root;
    return *m_item.parentID;
}

QString FileProviderItem::filename() const {
    return isRootFolder() ? QStringLiteral("Nubo") : m_item.name;
}

std::optional<fp::ContentType> FileProviderItem::contentType() const {
    if (m_item.isFolder()) return fp::ContentType::folder();
    // An extension without a known type gives plain data, so a file's type is never empty.
    return fp::ContentType::forFilenameExtension(pathExtension(m_item.name), fp::ContentType::data())
        .value_or(fp::ContentType::data());
}

int FileProviderItem::capabilities() const {
    if (isRootFolder()) return rootCapabilities;
    if (m_item.isTrashed()) return trashedCapabilities;
    return liveCapabilities;
}

std::optional<qint64> FileProviderItem::documentSize() const {
    if (m_item.isFolder()) return std::nullopt;
    return m_item.size;
}

std::optional<Date> FileProviderItem::creationDate() const {
    return m_item.createdAt;
}

std::optional<Date> FileProviderItem::contentModificationDate() const {
    return m_item.isFolder() ? m_item.updatedAt : m_item.contentAt;
}

// A folder's content version is constant, so only its metadata version moves. The flags stand
// beside rev so that pinning or linking alone also changes the version: rev 7, pinned, no link
// gives "7|1|0".
fp::ItemVersion FileProviderItem::itemVersion() const {
    const QString content =
        m_item.isFolder() ? QStringLiteral("folder") : m_item.versionID.value_or(m_item.sha256);
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    const QString metadata = QString::number(m_item.rev) + u'|' + flag(m_pinned) + u'|' + flag(m_hasLink);
    return {content.toUtf8(), metadata.toUtf8()};
}

int FileProviderItem::contentPolicy() const {
    return m_pinned ? fp::contentPolicy::downloadEagerlyAndKeep : fp::contentPolicy::inherited;
}

QVariantMap FileProviderItem::userInfo() const {
    const bool live = !m_item.isTrashed() && !isRootFolder();
    return {{QStringLiteral("scan"), m_item.scan},
            {QStringLiteral("pinned"), m_pinned ? 1 : 0},
            {QStringLiteral("file"), m_item.isFolder() ? 0 : 1},
            {QStringLiteral("live"), live ? 1 : 0}};
}

std::optional<QStringList> FileProviderItem::decorations() const {
    if (isRootFolder() || m_item.isTrashed()) return std::nullopt;
    QStringList list;
    // Infected hides the star; the link mark is independent, so an infected, starred, linked file
    // shows blocked and shared.
    if (m_item.scan == QLatin1String("infected"))
        list.append(blockedDecoration());
    else if (m_item.starred)
        list.append(favoriteDecoration());
    if (m_hasLink) list.append(sharedDecoration());
    if (list.isEmpty()) return std::nullopt;
    return list;
}

} // namespace nubo
