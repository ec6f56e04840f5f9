/*
 * Builds the French texts of the application's local notifications from plain values, without
 * showing them. Each builder returns an identifier, a title and a body. Sync errors, quota and
 * batches use fixed identifiers, while conflicts and deposits append the ID they are given, so
 * that separate events stay distinct. Deposit data is loosely typed JSON, so missing or mistyped
 * members fall back to defaults instead of failing.
 */
#include "app/model/LocalNotifications.h"

#include "app/model/AppModel.h"
#include "core/model/ShownText.h"

#include <cmath>
#include <limits>

namespace nubo::localNotification {

namespace {

QString quoted(const QString &name) {
    return quotedName(name);
}

// Gives a pointer into `data`, valid only while that object lives unchanged, or null when the key
// is absent.
const JSONValue *member(const JSONValue::Object &data, const char *key) {
    const auto found = data.find(QString::fromLatin1(key));
    return found == data.end() ? nullptr : &found->second;
}

} // namespace

LocalNotification syncError(const QString &transferName, const std::optional<QString> &error) {
    // A missing error and an empty one both give the generic reason.
    const QString reason = error && !error->isEmpty() ? *error : QStringLiteral("échec répété");
    return {QStringLiteral("sync-error"), QStringLiteral("Erreur de synchronisation persistante"),
            quoted(transferName) + QStringLiteral(" : ") + reason + QStringLiteral(". Nubo continue d’essayer.")};
}

LocalNotification quota(const QString &transferName) {
    return {QStringLiteral("quota"), QStringLiteral("Espace de stockage insuffisant"),
            quoted(transferName) + QStringLiteral(" n’a pas pu être envoyé : Nubo est plein.")};
}

LocalNotification conflict(const QString &conflictID, const QString &itemName) {
    return {QStringLiteral("conflict-") + conflictID, QStringLiteral("Conflit de versions"),
            quoted(itemName) + QStringLiteral(" a été modifié sur deux appareils. Les deux versions sont conservées ; "
                                              "choisissez laquelle garder.")};
}

// Turns a JSON number into a count by dropping the fraction: 3.9 gives 3 and -2.5 gives -2.
// Non-numbers, NaN and infinities give 0.
qint64 depositCount(const JSONValue &placed) {
    const std::optional<double> number = placed.numberValue();
    if (!number || !std::isfinite(*number)) return 0;
    // 2^63 is exactly representable; everything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    // Converting a double outside the range of qint64 is undefined behaviour, so both ends are
    // handled before the cast.
    if (*number >= limit) return std::numeric_limits<qint64>::max();
    if (*number <= -limit) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(std::trunc(*number));
}

LocalNotification deposit(const QString &noticeID, const JSONValue::Object &data) {
    QString depositor = QStringLiteral("Quelqu’un");
    // An absent, non-string or empty name keeps the anonymous wording.
    if (const JSONValue *name = member(data, "name"))
        if (const std::optional<QString> text = name->string(); text && !text->isEmpty()) depositor = shownName(*text);
    const JSONValue *placed = member(data, "placed");
    const qint64 count = placed ? depositCount(*placed) : 0;
    QString title = QStringLiteral("un portail");
    // Any string replaces the default here, even an empty one.
    if (const JSONValue *link = member(data, "title"))
        if (const std::optional<QString> text = link->string()) title = *text;
    return {QStringLiteral("deposit-") + noticeID, QStringLiteral("Nouveau dépôt reçu"),
            depositor + QStringLiteral(" a déposé ") + QString::number(count) + QStringLiteral(" fichier(s) dans ") +
                quoted(title) + u'.'};
}

// Single transfers are named, larger sets only counted. The order matters: the last case takes
// whatever the earlier ones left, so 0 uploads with 2 downloads reads "0 envoyé(s), 2
// téléchargé(s)".
std::optional<LocalNotification> batch(const FinishedBatch &finished) {
    const int uploads = finished.uploads;
    const int downloads = finished.downloads;
    const QString id = QStringLiteral("batch");
    if (uploads == 1 && downloads == 0)
        return LocalNotification{id, QStringLiteral("Téléversement terminé"),
                                 quoted(finished.lastName) + QStringLiteral(" est sur Nubo.")};
    if (uploads == 0 && downloads == 1)
        return LocalNotification{id, QStringLiteral("Téléchargement terminé"),
                                 quoted(finished.lastName) + QStringLiteral(" est dans Téléchargements.")};
    if (uploads >= 2 && downloads == 0)
        return LocalNotification{id, QStringLiteral("Téléversements terminés"),
                                 QString::number(uploads) + QStringLiteral(" fichiers sont sur Nubo.")};
    // Widened before adding, so that two large int counts cannot overflow.
    if (qint64(uploads) + downloads > 0)
        return LocalNotification{id, QStringLiteral("Transferts terminés"),
                                 QString::number(uploads) + QStringLiteral(" envoyé(s), ") +
                                     QString::number(downloads) + QStringLiteral(" téléchargé(s).")};
    // Nothing was transferred, so there is nothing to announce.
    return std::nullopt;
}

} // namespace nubo::localNotification
