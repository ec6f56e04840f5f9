#pragma once

#include "nextapi/NextVersions.h"

#include <QString>

#include <algorithm>
#include <limits>
#include <vector>

// The texts of a row of a file's version timeline.
namespace nubo::versiontimeline {

// " · " and the change of size against the version numbered just before
// (wherever it stands in the list): "+12 Ko", "−1,2 Ko" (U+2212), " · même
// taille", " · identique à la précédente"; empty when that version is gone.
QString sizeChangeText(const VersionInfo &version, const std::vector<VersionInfo> &versions);
// The same between a version of `size` bytes and digest `sha256` and the
// version before it; empty when the difference does not fit 64 bits.
QString sizeChangeBetween(qint64 size, const QString &sha256, qint64 previousSize,
                          const QString &previousSha256);
// The same for any list of version records with `seq`, `size` and `sha256`.
template <class Version> QString sizeChangeIn(const Version &version, const std::vector<Version> &versions) {
    // The lowest number has no number before it (and taking one from it overflows).
    if (version.seq == std::numeric_limits<qint64>::min()) return {};
    const auto previous = std::find_if(versions.begin(), versions.end(),
                                       [&](const Version &other) { return other.seq == version.seq - 1; });
    if (previous == versions.end()) return {};
    return sizeChangeBetween(version.size, version.sha256, previous->size, previous->sha256);
}
// The server's note, "restored from version N" read as "restauration de la
// version N" when N is a whole decimal number of 64 bits.
QString noteText(const VersionInfo &version);
// "Par vous", "Par <name>" or "Par un membre".
QString authorText(const VersionInfo::Author &author);
// The author (or "Reçue par un lien de dépôt"), then " · " and the note when there is one.
QString originText(const VersionInfo &version);
// "<date> · <size><change>".
QString factsText(const VersionInfo &version, const std::vector<VersionInfo> &versions);

} // namespace nubo::versiontimeline
