/*
 * Turns rows of the conflicts table into values, hashes those values, and maps the user's choice
 * to and from its word. Reading is tolerant: an unreadable column becomes a default instead of an
 * error. The hash mixes in the fields one by one, so a field added to the struct has to be added
 * there by hand, while the defaulted equality picks it up by itself.
 */
#include "sync/SyncConflict.h"

#include "core/store/SQLiteDB.h"

#include <QHash>

namespace nubo {

namespace {

std::optional<Date> dateOf(const SQLValue &value) {
    if (auto seconds = value.doubleValue()) return Date::fromSeconds(*seconds);
    return std::nullopt;
}

} // namespace

SyncConflict SyncConflict::fromRow(const SQLRow &row) {
    SyncConflict c;
    c.id = row["id"].text().value_or(QString());
    c.itemID = row["item_id"].text().value_or(QString());
    c.itemName = row["item_name"].text().value_or(QString());
    c.copyID = row["copy_id"].text();
    c.copyName = row["copy_name"].text().value_or(QString());
    c.kind = row["kind"].text().value_or(QStringLiteral("content"));
    c.detail = row["detail"].text().value_or(QString());
    c.detectedAt = dateOf(row["detected_at"]).value_or(Date{});
    // Stays absent when unreadable, so such a row counts as open; the detection time above falls
    // back to a default Date instead.
    c.resolvedAt = dateOf(row["resolved_at"]);
    c.resolution = row["resolution"].text();
    return c;
}

size_t qHash(const SyncConflict &c, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, c.id);
    seed = combine(seed, c.itemID);
    seed = combine(seed, c.itemName);
    seed = combine(seed, c.copyID.value_or(QString()));
    // An absent and an empty copy id both hash as an empty string above; the flag tells them
    // apart, as equality does.
    seed = combine(seed, c.copyID.has_value());
    seed = combine(seed, c.copyName);
    seed = combine(seed, c.kind);
    seed = combine(seed, c.detail);
    seed = combine(seed, c.detectedAt.secondsSince1970);
    seed = combine(seed, c.resolvedAt ? c.resolvedAt->secondsSince1970 : -1.0);
    seed = combine(seed, c.resolvedAt.has_value());
    seed = combine(seed, c.resolution.value_or(QString()));
    return seed;
}

QString rawValue(ConflictChoice choice) {
    switch (choice) {
    case ConflictChoice::keepBoth:
        return QStringLiteral("keepBoth");
    case ConflictChoice::keepMine:
        return QStringLiteral("keepMine");
    case ConflictChoice::keepServer:
        return QStringLiteral("keepServer");
    }
    return {};
}

std::optional<ConflictChoice> conflictChoiceFromRawValue(QStringView text) {
    // Compares with rawValue(), so each word is spelled in one place; the match is case-sensitive,
    // and "KeepMine" gives nothing.
    for (ConflictChoice choice : allConflictChoices)
        if (text == rawValue(choice)) return choice;
    return std::nullopt;
}

} // namespace nubo
