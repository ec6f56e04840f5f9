#pragma once

#include <QString>

#include <optional>

// Internal to the store: the meta keys and the statements that read and
// write them.
namespace nubo::storekeys {

inline constexpr const char *keySchema = "schema";
inline constexpr const char *keyGeneration = "generation";
inline constexpr const char *keySeq = "seq";
inline constexpr const char *keyCursor = "cursor";
inline constexpr const char *keyRoot = "root";
inline constexpr const char *keyLastSync = "last_sync";

inline constexpr const char *selectMeta = "SELECT value FROM meta WHERE key = ?";
inline constexpr const char *upsertMeta =
    "INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// SQLite's code for a damaged database, used when the change counter
// cannot be read as an integer.
inline constexpr int corruptCounterCode = 11;

// A signed decimal integer: an optional "+" or "-", then one or more ASCII
// digits and nothing else, within 64 bits.
std::optional<qint64> parseInteger(const QString &text);

} // namespace nubo::storekeys
