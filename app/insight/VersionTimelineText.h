#pragma once

#include "nextapi/NextVersions.h"

#include <QString>

#include <vector>

// The texts of a row of a file's version timeline.
namespace nubo::versiontimeline {

// " · " and the change of size against the version numbered just before
// (wherever it stands in the list): "+12 Ko", "−1,2 Ko" (U+2212), " · même
// taille", " · identique à la précédente"; empty when that version is gone.
QString sizeChangeText(const VersionInfo &version, const std::vector<VersionInfo> &versions);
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
