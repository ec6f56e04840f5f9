#pragma once

#include "platform/Date.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace nubo {

class SQLiteDB;

// What the desktop search knows of one item: the attributes of its record.
struct SearchAttributes {
    QString contentType; // a MIME type name ("inode/directory" for a folder)
    QString title;
    QString displayName;
    std::optional<Date> contentCreationDate;
    std::optional<Date> contentModificationDate;
    std::optional<QString> kind; // the type's description for people
    QString containerTitle;
    QString containerDisplayName;
    QString path;
    std::optional<qint64> fileSize;
    QStringList keywords;

    auto fields() const {
        return std::tie(contentType, title, displayName, contentCreationDate, contentModificationDate, kind,
                        containerTitle, containerDisplayName, path, fileSize, keywords);
    }
    bool operator==(const SearchAttributes &other) const;
};

// One record of the index: an identifier unique in the index, the domain it
// belongs to (deleted together), and its attributes.
struct SearchableItem {
    QString uniqueIdentifier;
    QString domainIdentifier;
    SearchAttributes attributes;

    bool operator==(const SearchableItem &other) const;
};

// The searchable index the desktop search reads. Adding replaces a record
// with the same identifier. The writes run asynchronously and throw what
// went wrong; the reads answer at once and give nothing when the index cannot
// be read.
class SearchIndex {
public:
    virtual ~SearchIndex() = default;

    virtual bool isIndexingAvailable() = 0;
    virtual QCoro::Task<void> indexSearchableItems(std::vector<SearchableItem> items) = 0;
    virtual QCoro::Task<void> deleteSearchableItems(QStringList identifiers) = 0;
    virtual QCoro::Task<void> deleteSearchableItemsInDomains(QStringList domains) = 0;
    virtual QCoro::Task<void> deleteAllSearchableItems() = 0;

    // The records of `domain` whose title or keywords hold every term (as a
    // word or the start of one), best matches first, at most `limit`.
    virtual std::vector<SearchableItem> search(const QStringList &terms, const QString &domain, int limit) = 0;
    // The records with these identifiers, in that order; unknown ones are left out.
    virtual std::vector<SearchableItem> items(const QStringList &identifiers) = 0;

    // The full-text query for a user's terms: each term one quoted string
    // (inner quotes doubled, NUL removed) matching as a prefix, every term
    // required. Operators and punctuation in a term are only text. Empty
    // when no term holds anything.
    static QString matchExpression(const QStringList &terms);
};

// The index as one SQLite file (full-text search through FTS5), opened on
// first use; the file is shared with the search-provider process. Writes run
// on the thread pool. A file that cannot be opened or turns out damaged makes
// indexing unavailable; deleting everything then deletes the file and starts
// a new one.
class SQLiteSearchIndex : public SearchIndex {
public:
    explicit SQLiteSearchIndex(QString path);
    ~SQLiteSearchIndex() override;

    bool isIndexingAvailable() override;
    QCoro::Task<void> indexSearchableItems(std::vector<SearchableItem> items) override;
    QCoro::Task<void> deleteSearchableItems(QStringList identifiers) override;
    QCoro::Task<void> deleteSearchableItemsInDomains(QStringList domains) override;
    QCoro::Task<void> deleteAllSearchableItems() override;
    std::vector<SearchableItem> search(const QStringList &terms, const QString &domain, int limit) override;
    std::vector<SearchableItem> items(const QStringList &identifiers) override;

    const QString &path() const { return m_path; }

private:
    struct Shared;
    // The open connection, opening it when needed; null when unusable.
    std::shared_ptr<SQLiteDB> database();
    // Runs `body` in one transaction on the thread pool.
    QCoro::Task<void> write(std::function<void(SQLiteDB &)> body);

    QString m_path;
    std::shared_ptr<Shared> m_shared;
};

} // namespace nubo
