#pragma once

#include "core/model/NameRules.h"
#include "platform/fileprovider/ContentType.h"
#include "platform/fileprovider/ProviderTypes.h"

namespace nubo {

// The name a cleaned name falls back to when nothing of it is left.
inline const QString fallbackName = QStringLiteral("sans-nom");

// Names match in the file manager's way: canonical composition, then lower case.
inline bool sameFinderName(const QString &a, const QString &b) {
    return NameRules::key(a) == NameRules::key(b);
}

// The server identifier that a host identifier stands for.
inline QString serverID(const fp::ItemID &identifier, const QString &rootID) {
    return identifier == fp::containers::root ? rootID : identifier;
}

inline bool isFolderType(const fp::ContentType &type) {
    return type == fp::ContentType::folder() || type.conformsTo(fp::ContentType::directory());
}

} // namespace nubo
