/*
 * Carries a journalled operation between memory and its row in ops, and words it in French for
 * display. Going out, toText() runs encode(); coming back, fromRow() reads the kind first, then
 * the payload through fromText() and decode(). An unknown kind or an undecodable payload yields an
 * absent value rather than an exception, so a caller can drop that row and read on.
 */
#include "sync/JournalOp.h"

#include "core/store/SQLiteDB.h"

#include <QHashFunctions>

namespace nubo {

QString rawValue(OpKind kind) {
    return json::enumText(kind, opKindNames);
}

std::optional<OpKind> opKindFromRawValue(QStringView text) {
    return json::enumFromText(text, opKindNames);
}

size_t qHash(OpKind kind, size_t seed) {
    // The leading :: is needed: inside the namespace this function's own name hides Qt's overload
    // for int.
    return ::qHash(static_cast<int>(kind), seed);
}

OpPayload OpPayload::decode(const json::Reader &r) {
    OpPayload payload;
    payload.ids = r.required<std::vector<QString>>(QStringLiteral("ids"));
    payload.kinds = r.required<std::vector<QString>>(QStringLiteral("kinds"));
    payload.parent = r.optional<QString>(QStringLiteral("parent"));
    payload.name = r.optional<QString>(QStringLiteral("name"));
    payload.flag = r.optional<bool>(QStringLiteral("flag"));
    payload.localID = r.optional<QString>(QStringLiteral("localID"));
    return payload;
}

void OpPayload::encode(json::Writer &w) const {
    // Both lists are written even when empty, as for a new folder, because decode() requires the
    // keys.
    w.add(QStringLiteral("ids"), ids);
    w.add(QStringLiteral("kinds"), kinds);
    w.addOptional(QStringLiteral("parent"), parent);
    w.addOptional(QStringLiteral("name"), name);
    w.addOptional(QStringLiteral("flag"), flag);
    w.addOptional(QStringLiteral("localID"), localID);
}

QString OpPayload::toText() const {
    try {
        return QString::fromUtf8(json::encode(*this));
    } catch (const std::exception &) {
        return QStringLiteral("{}");
    }
}

std::optional<OpPayload> OpPayload::fromText(const QString &text) {
    try {
        return json::decode<OpPayload>(text.toUtf8());
    } catch (const json::DecodingError &) {
        return std::nullopt;
    }
}

namespace {

QString textOr(const SQLValue &value, const QString &fallback) {
    return value.text().value_or(fallback);
}

// A time column: integer or real seconds since 1970, anything else the epoch.
Date dateOf(const SQLValue &value) {
    return Date::fromSeconds(value.doubleValue().value_or(0.0));
}

// "élément" or "éléments" after the count: plural from 2 on.
QString countedItems(qsizetype count) {
    return QString::number(count) + (count >= 2 ? QStringLiteral(" éléments") : QStringLiteral(" élément"));
}

QString quoted(const std::optional<QString> &text) {
    // A missing name shows as empty quotation marks.
    return QStringLiteral("« ") + text.value_or(QString()) + QStringLiteral(" »");
}

} // namespace

std::optional<JournalOp> JournalOp::fromRow(const SQLRow &row) {
    const std::optional<QString> kindText = row["kind"].text();
    const std::optional<OpKind> kind = kindText ? opKindFromRawValue(*kindText) : std::nullopt;
    if (!kind) return std::nullopt;
    // A payload that is not text becomes {}, which lacks the required lists, so such a row is
    // rejected like one with broken JSON.
    std::optional<OpPayload> payload = OpPayload::fromText(textOr(row["payload"], QStringLiteral("{}")));
    if (!payload) return std::nullopt;

    JournalOp op;
    op.id = textOr(row["id"], QString());
    op.kind = *kind;
    op.payload = std::move(*payload);
    op.state = textOr(row["state"], QString());
    op.attempts = int(row["attempts"].intValue().value_or(0));
    // Kept optional, so NULL stays distinct from an empty description.
    op.error = row["error"].text();
    op.source = textOr(row["source"], QStringLiteral("app"));
    op.createdAt = dateOf(row["created_at"]);
    op.updatedAt = dateOf(row["updated_at"]);
    return op;
}

QString JournalOp::summary() const {
    // The count comes from the payload's list: 1 id gives "Déplacer 1 élément", 3 give "Déplacer 3
    // éléments".
    const qsizetype count = qsizetype(payload.ids.size());
    switch (kind) {
    case OpKind::createFolder:
        return QStringLiteral("Créer le dossier ") + quoted(payload.name);
    case OpKind::rename:
        return QStringLiteral("Renommer en ") + quoted(payload.name);
    case OpKind::move:
        return QStringLiteral("Déplacer ") + countedItems(count);
    case OpKind::trash:
        return QStringLiteral("Mettre ") + countedItems(count) + QStringLiteral(" à la corbeille");
    case OpKind::restore:
        return QStringLiteral("Restaurer ") + countedItems(count);
    case OpKind::star:
        // A missing flag reads as off and gives the removal label.
        return payload.flag.value_or(false) ? QStringLiteral("Ajouter aux favoris")
                                            : QStringLiteral("Retirer des favoris");
    case OpKind::copy:
        return QStringLiteral("Dupliquer ") + countedItems(count);
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn when a
    // new kind has no label.
    return QString();
}

} // namespace nubo
