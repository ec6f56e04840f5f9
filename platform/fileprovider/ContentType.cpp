/*
 * Finds the MIME type of a file-name extension and decides whether one type conforms to another.
 * Questions go to the shared MIME database, and the answers are kept in two process-wide caches
 * that threads may share. The extension cache holds the type before the conformity check, so one
 * entry serves whatever type the caller requires.
 */
#include "platform/fileprovider/ContentType.h"

#include <QHash>
#include <QMimeDatabase>

#include <mutex>
#include <utility>

namespace nubo::fp {

namespace {

const QString dataName = QStringLiteral("application/octet-stream");
const QString folderName = QStringLiteral("inode/directory");
const QString linkName = QStringLiteral("inode/symlink");
const QString aliasName = QStringLiteral("application/x-nubo-alias");

bool isInodeType(const QString &name) {
    return name.startsWith(QStringLiteral("inode/"));
}

// What the type database answered, kept: a listing asks the same few
// questions for every item, and each answer costs a search of the database
// under its lock.
template <class Key, class Value> class Answers {
public:
    // The lock is released while `ask` runs, so a slow search holds up no other thread. Two
    // threads missing the same key may therefore both ask, and the later insert replaces the
    // earlier.
    template <class Ask> Value get(const Key &key, Ask ask) {
        {
            std::lock_guard lock(m_lock);
            if (const auto found = m_answers.constFind(key); found != m_answers.cend()) return found.value();
        }
        const Value answer = ask();
        std::lock_guard lock(m_lock);
        // Bounds the memory: an insert that finds 4096 answers drops them all and starts again
        // with one.
        if (m_answers.size() >= 4096) m_answers.clear();
        m_answers.insert(key, answer);
        return answer;
    }

private:
    std::mutex m_lock;
    QHash<Key, Value> m_answers;
};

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
    static Answers<QString, QString> names; // empty: no type
    const QString name = names.get(extension, [&] {
        const QMimeDatabase database;
        // Matches by name alone, "txt" being asked as "x.txt", so no such file needs to exist.
        const QMimeType type =
            database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
        // The database gives its default type for an unknown extension. That counts as no type,
        // and the empty name is cached too, so the search is not repeated.
        return !type.isValid() || type.isDefault() ? QString() : type.name();
    });
    if (name.isEmpty()) return std::nullopt;
    ContentType found(name);
    if (!found.conformsTo(conformingTo)) return std::nullopt;
    return found;
}

bool ContentType::conformsTo(const ContentType &other) const {
    if (m_name == other.m_name) return true;
    // Decided by rule without the database, which lets types unknown to it conform to data:
    // "text/plain" does, "inode/directory" does not.
    if (other.m_name == dataName) return !isInodeType(m_name);
    static Answers<std::pair<QString, QString>, bool> inherits;
    // The pair is ordered because inheritance runs one way; a name the database does not know
    // inherits from nothing.
    return inherits.get({m_name, other.m_name}, [&] {
        const QMimeDatabase database;
        const QMimeType type = database.mimeTypeForName(m_name);
        return type.isValid() && type.inherits(other.m_name);
    });
}

} // namespace nubo::fp
