#include "platform/fileprovider/ContentType.h"

#include <QMimeDatabase>

namespace nubo::fp {

namespace {

const QString dataName = QStringLiteral("application/octet-stream");
const QString folderName = QStringLiteral("inode/directory");
const QString linkName = QStringLiteral("inode/symlink");
const QString aliasName = QStringLiteral("application/x-nubo-alias");

bool isInodeType(const QString &name) {
    return name.startsWith(QStringLiteral("inode/"));
}

} // namespace

ContentType::ContentType(QString name)
    : m_name(std::move(name)) {}

ContentType ContentType::data() {
    return ContentType(dataName);
}
ContentType ContentType::folder() {
    return ContentType(folderName);
}
ContentType ContentType::directory() {
    return ContentType(folderName);
}
ContentType ContentType::symbolicLink() {
    return ContentType(linkName);
}
ContentType ContentType::aliasFile() {
    return ContentType(aliasName);
}

std::optional<ContentType> ContentType::forFilenameExtension(const QString &extension,
                                                             const ContentType &conformingTo) {
    if (extension.isEmpty()) return std::nullopt;
    const QMimeDatabase database;
    const QMimeType type =
        database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    ContentType found(type.name());
    if (!found.conformsTo(conformingTo)) return std::nullopt;
    return found;
}

bool ContentType::conformsTo(const ContentType &other) const {
    if (m_name == other.m_name) return true;
    if (other.m_name == dataName) return !isInodeType(m_name);
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForName(m_name);
    return type.isValid() && type.inherits(other.m_name);
}

} // namespace nubo::fp
