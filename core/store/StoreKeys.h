#pragma once

#include "core/store/SQLiteDB.h"

#include <QString>

#include <optional>
#include <type_traits>

// Internal to the store: the meta keys and the statements that read and
// write them.
namespace nubo::storekeys {

inline constexpr const char *keySchema = "schema";
inline constexpr const char *keyGeneration = "generation";
inline constexpr const char *keySeq = "seq";
inline constexpr const char *keyCursor = "cursor";
inline constexpr const char *keyRoot = "root";
inline constexpr const char *keyLastSync = "last_sync";
inline constexpr const char *keyListing = "listing";

inline constexpr const char *selectMeta = "SELECT value FROM meta WHERE key = ?";
inline constexpr const char *upsertMeta =
    "INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// SQLite's code for a damaged database, used when the change counter
// cannot be read as an integer.
inline constexpr int corruptCounterCode = 11;
// SQLite's code for a full database, used when the change counter has no
// next value.
inline constexpr int counterFullCode = 13;

// The change counter during one write of the mirror. The first stamp reads
// the counter (a missing key counts as 0; one that is not an integer fails
// the write, since starting the stamps over would hide later changes from
// every follower). The write holds the connection's lock inside a transaction
// from the first stamp to the last, so nothing else reads or changes the
// counter meanwhile: the stamps are counted here and the last one is stored
// once, at the end of the write and inside its transaction (see stamped()),
// which leaves the same counter after the write as storing every stamp would.
class ChangeCounter {
public:
    explicit ChangeCounter(SQLiteDB &db)
        : m_db(db) {}
    ChangeCounter(const ChangeCounter &) = delete;
    ChangeCounter &operator=(const ChangeCounter &) = delete;

    // The next stamp.
    qint64 next();
    // Whether the stored counter has been read (by a first next()).
    bool isRead() const { return m_last.has_value(); }
    // Takes back `stamp` when it is the last one given and no row kept it,
    // so that stamps stay dense.
    void giveBack(qint64 stamp);
    // Stores the last stamp given as the counter's value, unless it is stored.
    void store();
    // The same, ignoring a failure (on the way out of a failed write).
    void storeQuietly() noexcept;

private:
    SQLiteDB &m_db;
    std::optional<qint64> m_last; // read on the first stamp
    bool m_unstored = false;
};

// Runs `write` and then stores the counter's last stamp, inside the write's
// transaction. A failed write stores the stamps given so far all the same:
// inside an enclosing transaction that goes on after the failure, the counter
// then never stands below a stamp that a row carries; a transaction of the
// write's own rolls them back with everything else.
template <class Write> auto stamped(ChangeCounter &counter, Write &&write) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Write &>>) {
            write();
            counter.store();
        } else {
            auto result = write();
            counter.store();
            return result;
        }
    } catch (...) {
        counter.storeQuietly();
        throw;
    }
}

// A signed decimal integer: an optional "+" or "-", then one or more ASCII
// digits and nothing else, within 64 bits.
std::optional<qint64> parseInteger(const QString &text);

} // namespace nubo::storekeys
