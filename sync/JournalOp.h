#pragma once

#include "platform/Date.h"
#include "platform/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace nubo {

class SQLRow;

// What a journalled operation does; the raw value is the text of `ops.kind`.
enum class OpKind { createFolder, rename, move, trash, restore, star, copy };

inline constexpr json::EnumName<OpKind> opKindNames[] = {
    {OpKind::createFolder, "createFolder"},
    {OpKind::rename, "rename"},
    {OpKind::move, "move"},
    {OpKind::trash, "trash"},
    {OpKind::restore, "restore"},
    {OpKind::star, "star"},
    {OpKind::copy, "copy"},
};

QString rawValue(OpKind kind);
// Absent for any text that names no kind (case-sensitive).
std::optional<OpKind> opKindFromRawValue(QStringView text);
size_t qHash(OpKind kind, size_t seed = 0);

template <> struct json::Codec<OpKind> : json::EnumCodec<OpKind, opKindNames> {
    static QString typeName() { return QStringLiteral("OpKind"); }
};

// What an operation needs to be replayed; stored as JSON in `ops.payload`.
// Identifiers may be local ones ("local-…") of folders not yet on the server.
struct OpPayload {
    std::vector<QString> ids;       // the items concerned, in the caller's order
    std::vector<QString> kinds;     // "folder" or "file", one per entry of `ids`
    std::optional<QString> parent;  // destination (move, copy) or parent (new folder)
    std::optional<QString> name;    // new name (rename) or chosen name (new folder)
    std::optional<bool> flag;       // favourite on or off (star)
    std::optional<QString> localID; // the local identifier of a new folder

    bool operator==(const OpPayload &) const = default;

    static constexpr const char *typeName = "OpPayload";
    // "ids" and "kinds" are required; the others are read when present.
    static OpPayload decode(const json::Reader &r);
    // Keys in the order ids, kinds, parent, name, flag, localID; absent values left out.
    void encode(json::Writer &w) const;

    // The compact JSON text stored in `ops.payload` ("{}" should encoding fail).
    QString toText() const;
    // Absent when the text is not a payload.
    static std::optional<OpPayload> fromText(const QString &text);
};

// One row of the `ops` table as read back.
struct JournalOp {
    QString id; // upper-case UUID with hyphens
    OpKind kind = OpKind::createFolder;
    OpPayload payload;
    QString state; // "pending", "done" or "failed"
    int attempts = 0;
    std::optional<QString> error; // French description of the last failure
    QString source = QStringLiteral("app");
    Date createdAt;
    Date updatedAt;

    bool operator==(const JournalOp &) const = default;

    // Absent when the row's kind is unknown or its payload does not decode.
    static std::optional<JournalOp> fromRow(const SQLRow &row);

    // The French one-line label shown in the transfer centre.
    QString summary() const;
};

} // namespace nubo
