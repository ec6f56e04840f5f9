#include "core/store/MetadataStore.h"

#include "core/model/NameRules.h"
#include "core/store/StoreKeys.h"
#include "core/store/StoreSchema.h"

#include <QUuid>

#include <filesystem>
#include <limits>
#include <system_error>

namespace nubo {

namespace storekeys {

std::optional<qint64> parseInteger(const QString &text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    // Accumulate negatively so that the most negative value fits too.
    qint64 value = 0;
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        if (value < (min + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == min) return std::nullopt;
    return -value;
}

} // namespace storekeys

using namespace storekeys;

MetadataStore::MetadataStore(const QString &path) {
    const std::filesystem::path file(path.toStdString());
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        throw std::filesystem::filesystem_error("cannot create the store's folder", file.parent_path(),
                                                error);
    m_db = std::make_shared<SQLiteDB>(path);
    m_db->transaction([this] { migrate(); });
    if (path == QLatin1String(":memory:")) return; // a database of its own, not shared
    try {
        m_reader = std::make_unique<SQLiteDB>(path, SQLiteDB::Access::ReadOnly);
    } catch (const SQLiteError &) {
        // The writer's connection serves the reads as well, only waiting
        // for its transactions.
    }
}

SQLiteDB &MetadataStore::reads() const {
    return m_reader && !m_db->inTransactionOnThisThread() ? *m_reader : *m_db;
}

void MetadataStore::migrate() {
    m_db->exec(schema::metaTable);
    const std::optional<qint64> version =
        parseInteger(meta(QString::fromLatin1(keySchema)).value_or(QStringLiteral("0")));
    if (!version || *version < 1) {
        m_db->exec(schema::version1);
        setMeta(QString::fromLatin1(keySchema), QString::number(schemaVersion));
        setMeta(QString::fromLatin1(keyGeneration),
                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        setMeta(QString::fromLatin1(keySeq), QStringLiteral("0"));
    } else if (*version < 2) {
        // Version 2: name keys are folded so that folding one again changes
        // nothing (case before marks, no leading byte order mark); a stored
        // key must be the key of its name, so those stored the old way are
        // computed again.
        recomputeNameKeys();
        setMeta(QString::fromLatin1(keySchema), QStringLiteral("2"));
    }
    // A listing that ended with the process before its end left the
    // indexes out, and a file made by an earlier version lacks those added
    // since; without a listing under way they are due.
    if (!meta(QString::fromLatin1(keyListing))) buildSortIndexes();
}

void MetadataStore::recomputeNameKeys() {
    std::vector<std::pair<QString, QString>> changed; // id, key
    m_db->forEachRow("SELECT id, name, name_key FROM items", {}, [&](const SQLRowView &row) {
        const QString key = NameRules::searchKey(row[1].text().value_or(QString()));
        if (row[2].text() != key) changed.emplace_back(row[0].text().value_or(QString()), key);
    });
    for (const auto &[id, key] : changed)
        m_db->run("UPDATE items SET name_key = ? WHERE id = ?", {key, id});
}

std::optional<QString> MetadataStore::meta(const QString &key) const {
    return reads().scalar(selectMeta, {key}).text();
}

void MetadataStore::setMeta(const QString &key, const std::optional<QString> &value) {
    if (value)
        m_db->run(upsertMeta, {key, *value});
    else
        m_db->run("DELETE FROM meta WHERE key = ?", {key});
}

namespace {
// A read that never fails: any failure gives absent.
std::optional<QString> quietMeta(const MetadataStore &store, const char *key) {
    try {
        return store.meta(QString::fromLatin1(key));
    } catch (const SQLiteError &) {
        return std::nullopt;
    }
}
} // namespace

QString MetadataStore::generation() const {
    return quietMeta(*this, keyGeneration).value_or(QString());
}

qint64 MetadataStore::cursor() const {
    const auto text = quietMeta(*this, keyCursor);
    return text ? parseInteger(*text).value_or(0) : 0;
}

void MetadataStore::setCursor(qint64 cursor) {
    setMeta(QString::fromLatin1(keyCursor), QString::number(cursor));
}

std::optional<QString> MetadataStore::rootID() const {
    return quietMeta(*this, keyRoot);
}

std::optional<Date> MetadataStore::lastSync() const {
    const auto text = quietMeta(*this, keyLastSync);
    if (!text || text->isEmpty() || text->front().isSpace() || text->back().isSpace()) return std::nullopt;
    bool ok = false;
    const double seconds = text->toDouble(&ok);
    if (!ok) return std::nullopt;
    return Date::fromSeconds(seconds);
}

qint64 MetadataStore::seq() const {
    const auto text = quietMeta(*this, keySeq);
    return text ? parseInteger(*text).value_or(0) : 0;
}

bool MetadataStore::isListing() const {
    return quietMeta(*this, keyListing).has_value();
}

void MetadataStore::setListing(bool listing) {
    m_db->transaction([&] {
        setMeta(QString::fromLatin1(keyListing),
                listing ? std::optional<QString>(QStringLiteral("1")) : std::nullopt);
        if (listing) {
            for (const schema::SortIndex &index : schema::sortIndex)
                if (!index.keptWhileListing) m_db->exec(std::string("DROP INDEX IF EXISTS ") + index.name);
        } else {
            buildSortIndexes();
        }
    });
}

void MetadataStore::buildSortIndexes() {
    // A table of a few hundred thousand rows sorts faster in memory, within
    // the processor's caches, than through temporary files; past that the
    // spilled sort wins and bounds the memory (SQLiteDB::execSpillingSorts).
    // The largest row number stands for the row count without counting.
    constexpr qint64 spilledFromRows = 300'000;
    const bool large = m_db->scalar("SELECT MAX(rowid) FROM items").intValue().value_or(0) > spilledFromRows;
    for (const schema::SortIndex &index : schema::sortIndex) {
        const std::string create =
            std::string("CREATE INDEX IF NOT EXISTS ") + index.name + ' ' + index.definition;
        if (large)
            m_db->execSpillingSorts(create);
        else
            m_db->exec(create);
    }
}

namespace storekeys {

qint64 ChangeCounter::next() {
    if (!m_last) {
        const SQLRows rows = m_db.query(selectMeta, {QString::fromLatin1(keySeq)});
        qint64 current = 0;
        if (!rows.empty()) {
            const SQLValue &value = rows.front()[0];
            const std::optional<qint64> parsed = value.text() ? parseInteger(*value.text()) : std::nullopt;
            if (!parsed)
                throw SQLiteError(
                    corruptCounterCode,
                    QStringLiteral("the change counter holds %1, not an integer").arg(value.debugString()));
            current = *parsed;
        }
        m_last = current;
    }
    // Wrapping round would hide every later change from the followers.
    if (*m_last == std::numeric_limits<qint64>::max())
        throw SQLiteError(counterFullCode, QStringLiteral("the change counter is at its largest value"));
    m_last = *m_last + 1;
    m_unstored = true;
    return *m_last;
}

void ChangeCounter::giveBack(qint64 stamp) {
    if (m_last && *m_last == stamp) m_last = stamp - 1;
}

void ChangeCounter::store() {
    if (!m_unstored) return;
    m_db.run(upsertMeta, {QString::fromLatin1(keySeq), QString::number(*m_last)});
    m_unstored = false;
}

void ChangeCounter::storeQuietly() noexcept {
    try {
        store();
    } catch (...) {
        // The failure on its way out says more than this one.
    }
}

} // namespace storekeys

} // namespace nubo
