#pragma once

#include "platform/Date.h"

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace nubo {

class SQLRow;

// One row of the `conflicts` table: the device's version of a file met a newer
// change on the server, and the device's version was kept as a separate file
// (the conflict copy) beside the server's item.
struct SyncConflict {
    QString id;                    // upper-case UUID, 36 characters
    QString itemID;                // the server item in conflict
    QString itemName;              // its name when the conflict was recorded
    std::optional<QString> copyID; // the conflict copy; absent when there is none
    QString copyName;              // empty without a copy
    QString kind = QStringLiteral("content");
    QString detail; // a French sentence for the user, possibly empty
    Date detectedAt;
    std::optional<Date> resolvedAt;    // absent while open
    std::optional<QString> resolution; // the resolution word; absent while open

    bool isOpen() const { return !resolvedAt.has_value(); }

    // Reads a `SELECT *` row; never fails (unreadable columns take defaults).
    static SyncConflict fromRow(const SQLRow &row);

    bool operator==(const SyncConflict &) const = default;
};

size_t qHash(const SyncConflict &conflict, size_t seed = 0);

// How the user settles a conflict.
enum class ConflictChoice { keepBoth, keepMine, keepServer };

inline constexpr std::array<ConflictChoice, 3> allConflictChoices = {
    ConflictChoice::keepBoth, ConflictChoice::keepMine, ConflictChoice::keepServer};

// "keepBoth", "keepMine", "keepServer"; exactly these words read back.
QString rawValue(ConflictChoice choice);
std::optional<ConflictChoice> conflictChoiceFromRawValue(QStringView text);

} // namespace nubo
