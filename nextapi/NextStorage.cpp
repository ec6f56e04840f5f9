#include "nextapi/NextStorage.h"

#include <QStringList>

namespace nubo {

QString DuplicateGroup::id() const {
    if (sha256) return *sha256;
    QStringList ids;
    for (const NextFile &file : files)
        ids.append(file.id);
    return ids.join(u'+');
}

} // namespace nubo
