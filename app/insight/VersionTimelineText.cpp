/*
 * Builds the French strings for a row of the version timeline, with no widgets and no state.
 * factsText joins date, size and size change, while originText joins author and note. The size
 * change goes through the header's sizeChangeIn template, which finds the version numbered one
 * less and hands both sizes and digests to sizeChangeBetween.
 */
#include "app/insight/VersionTimelineText.h"

#include "app/ui/Formatting.h"

#include <QRegularExpression>

namespace nubo::versiontimeline {

QString sizeChangeText(const VersionInfo &version, const std::vector<VersionInfo> &versions) {
    return sizeChangeIn(version, versions);
}

QString sizeChangeBetween(qint64 size, const QString &sha256, qint64 previousSize,
                          const QString &previousSha256) {
    // Sizes come from the server: a difference that does not fit tells nothing.
    qint64 change = 0;
    // The lowest 64-bit value fits but cannot be negated below: a size of -1 after one of 2^63-1
    // gives exactly -2^63.
    if (__builtin_sub_overflow(size, previousSize, &change) || change == std::numeric_limits<qint64>::min())
        return {};
    if (change == 0)
        return sha256 == previousSha256 ? QStringLiteral(" · identique à la précédente")
                                        : QStringLiteral(" · même taille");
    // With 500 bytes after 800, change is -300: the sign is written here and formatByteCount gets
    // 300.
    return QStringLiteral(" · ") + (change > 0 ? QStringLiteral("+") : QString(QChar(0x2212))) +
           formatByteCount(change > 0 ? change : -change);
}

QString noteText(const VersionInfo &version) {
    const QString note = version.note.value_or(QString());
    static const QString prefix = QStringLiteral("restored from version ");
    if (note.startsWith(prefix)) {
        const QString rest = note.mid(prefix.size());
        // toLongLong skips leading spaces, which the pattern refuses; the pattern accepts numbers
        // too long for 64 bits, which toLongLong refuses. Both must agree, or the note stays as it
        // came.
        static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
        bool ok = false;
        const qlonglong number = rest.toLongLong(&ok, 10);
        if (ok && whole.match(rest).hasMatch())
            return QStringLiteral("restauration de la version ") + QString::number(number);
    }
    return note;
}

QString authorText(const VersionInfo::Author &author) {
    if (author.me.value_or(false)) return QStringLiteral("Par vous");
    return QStringLiteral("Par ") + author.displayName.value_or(QStringLiteral("un membre"));
}

QString originText(const VersionInfo &version) {
    QString text =
        version.createdBy ? authorText(*version.createdBy) : QStringLiteral("Reçue par un lien de dépôt");
    if (version.note && !version.note->isEmpty()) text += QStringLiteral(" · ") + noteText(version);
    return text;
}

QString factsText(const VersionInfo &version, const std::vector<VersionInfo> &versions) {
    return formatAbbreviatedDateTime(version.createdAt) + QStringLiteral(" · ") +
           formatByteCount(version.size) + sizeChangeText(version, versions);
}

} // namespace nubo::versiontimeline
