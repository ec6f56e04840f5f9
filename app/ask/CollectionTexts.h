#pragma once

// Texts of the collection screens that count or describe files.

#include "nextapi/NextCollections.h"

namespace nubo {

// "0 fichier", "1 fichier", "2 fichiers": the plural from 2 on.
QString fileCountText(qint64 count);
// The line under a list cut short: "50 autres fichiers répondent à la
// règle."; empty when every matching file is listed.
QString remainderText(const CollectionItems &items);
// The trailing text of a file row: its size, " · ", and the day of its
// content (or of its change); nothing after " · " without either.
QString sizeAndDateText(const NextFile &file);
// The key of a collection's load: id, "|", its change as seconds, "|", the
// model's revision.
QString collectionLoadKey(const SmartCollection &collection, qint64 revision);

} // namespace nubo
