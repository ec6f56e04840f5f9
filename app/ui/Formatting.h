#pragma once

#include "platform/Date.h"

#include <QString>

#include <vector>

namespace nubo {

struct DriveItem;

// The one French byte formatter of the application, in the file style:
// powers of 1000, a decimal comma, "octet" for 0 and 1 and "octets" up to
// 999, then "Ko" without decimals, "Mo" with one, "Go" and "To" with two,
// trailing zeros dropped ("1,5 Mo", "2 Go"). The number and its unit are
// joined by a no-break space; thousands of "To" are grouped by narrow
// no-break spaces. Negative counts keep their sign.
QString formatByteCount(qint64 bytes);

// A remaining or elapsed time: "12 s", "3 min", "1 h 05", "2 j"; "—" for a
// negative, infinite or undefined time. Times beyond 2^63 s saturate.
QString formatDuration(double seconds);

// A transfer speed: the whole bytes per second through formatByteCount, then
// "/s"; the empty text below 1 byte per second and for an undefined speed.
// Speeds beyond 2^63 bytes per second saturate.
QString formatSpeed(double bytesPerSecond);

// The type of an item as the browser and the inspector name it: "Dossier",
// the French description of the file's type with its first letter
// upper-cased, "Document" without an extension, else "Fichier " and the
// extension in upper case. Descriptions follow the default locale, which the
// application sets to French.
QString kindLabel(const DriveItem &item);

// How a command or a sheet names the items it acts on: "« name »" for one,
// "N éléments" for any other count.
QString itemsLabel(const std::vector<DriveItem> &items);

// A date in the local time zone, the French abbreviated way: "12 janv. 2024".
QString formatAbbreviatedDate(Date date);
// The same with the short time: "12 janv. 2024 à 14:05".
QString formatAbbreviatedDateTime(Date date);
// A day in the local time zone, the French complete way, without time:
// "lundi 3 mars 2025".
QString formatCompleteDate(Date date);
// How far `date` lies from now (the kit's clock), in named French words with
// wide units: the largest calendar unit that differs, in the local time zone
// ("il y a 5 minutes", "dans 3 heures", "hier", "avant-hier", "la semaine
// dernière", "le mois prochain", "l’année dernière", "maintenant"). A date
// that is no number counts as now; dates beyond a few hundred thousand
// years saturate.
QString formatRelativeDate(Date date);
QString formatRelativeDate(Date date, Date now);

// `value` truncated toward zero to a whole number, saturating at the ends of
// the 64-bit range; not a number gives 0.
qint64 saturatingTruncate(double value);

} // namespace nubo
