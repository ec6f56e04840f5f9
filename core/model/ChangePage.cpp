#include "core/model/ChangePage.h"

#include "core/model/RecordFields.h"

namespace nubo {

ChangePage::Deleted ChangePage::Deleted::decode(const json::Reader &r) {
    Deleted deleted;
    deleted.id = r.requiredId(QStringLiteral("id"));
    deleted.type = r.required<ItemKind>(QStringLiteral("type"));
    deleted.rev = r.required<qint64>(QStringLiteral("rev"));
    return deleted;
}

bool ChangePage::Deleted::operator==(const Deleted &other) const {
    return record::sameFields(fields(), other.fields());
}

size_t qHash(const ChangePage::Deleted &deleted, size_t seed) {
    return record::hashFields(seed, deleted.fields());
}

ChangePage ChangePage::decode(const json::Reader &r) {
    ChangePage page;
    page.items = r.required<std::vector<DriveItem>>(QStringLiteral("items"));
    page.deleted = r.required<std::vector<Deleted>>(QStringLiteral("deleted"));
    page.cursor = r.required<qint64>(QStringLiteral("cursor"));
    page.more = r.required<bool>(QStringLiteral("more"));
    page.head = r.required<qint64>(QStringLiteral("head"));
    page.rootId = r.requiredId(QStringLiteral("rootId"));
    return page;
}

SyncCursor SyncCursor::decode(const json::Reader &r) {
    SyncCursor cursor;
    cursor.head = r.required<qint64>(QStringLiteral("head"));
    cursor.rootId = r.requiredId(QStringLiteral("rootId"));
    return cursor;
}

} // namespace nubo
