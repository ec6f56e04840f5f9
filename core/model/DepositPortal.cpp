/*
 * Converts deposit links and the deposits received through them from the server's JSON, and writes
 * the settings sent to create or change a link. The two decode() functions fill a record member by
 * member from a json::Reader, while PortalSettings::encode() goes the other way into a
 * json::Writer. Equality and hashing rest on each record's fields() tuple, so a new member has to
 * be added to the struct, to fields() and to the decoder or encoder. The keys of PortalSettings
 * also exist as an enum, which is matched to its texts through one table in the header.
 */
#include "core/model/DepositPortal.h"

#include "core/model/RecordFields.h"

namespace nubo {

DepositPortal DepositPortal::decode(const json::Reader &r) {
    DepositPortal portal;
    portal.id = r.requiredId(QStringLiteral("id"));
    portal.folderId = r.requiredId(QStringLiteral("folderId"));
    // Read as optional, so that a link without a folder name still decodes; the folder's id above
    // is required.
    portal.folderName = r.optional<QString>(QStringLiteral("folderName"));
    portal.title = r.required<QString>(QStringLiteral("title"));
    portal.description = r.required<QString>(QStringLiteral("description"));
    portal.instructions = r.required<QString>(QStringLiteral("instructions"));
    portal.hasPassword = r.required<bool>(QStringLiteral("hasPassword"));
    portal.expiresAt = r.optional<Date>(QStringLiteral("expiresAt"));
    portal.active = r.required<bool>(QStringLiteral("active"));
    portal.revokedAt = r.optional<Date>(QStringLiteral("revokedAt"));
    portal.maxFileBytes = r.required<qint64>(QStringLiteral("maxFileBytes"));
    portal.maxTotalBytes = r.required<qint64>(QStringLiteral("maxTotalBytes"));
    portal.maxFilesPerSubmission = r.required<qint64>(QStringLiteral("maxFilesPerSubmission"));
    // Unlike the three limits above, this one may be absent, and absence stays distinct from a
    // limit of 0.
    portal.maxSubmissions = r.optional<qint64>(QStringLiteral("maxSubmissions"));
    portal.allowedExtensions = r.required<std::vector<QString>>(QStringLiteral("allowedExtensions"));
    portal.subfolderPerSubmission = r.required<bool>(QStringLiteral("subfolderPerSubmission"));
    portal.notifyOwner = r.required<bool>(QStringLiteral("notifyOwner"));
    portal.bytesReceived = r.required<qint64>(QStringLiteral("bytesReceived"));
    portal.submissions = r.required<qint64>(QStringLiteral("submissions"));
    portal.createdAt = r.required<Date>(QStringLiteral("createdAt"));
    // Kept as text instead of an enum, so a word this program does not know does not make the
    // whole link fail to decode.
    portal.state = r.required<QString>(QStringLiteral("state"));
    return portal;
}

bool DepositPortal::operator==(const DepositPortal &other) const {
    return record::sameFields(fields(), other.fields());
}

// Uses the tuple that operator== compares. A member left out of fields() would let two links that
// differ only there count as equal.
size_t qHash(const DepositPortal &p, size_t seed) {
    return record::hashFields(seed, p.fields());
}

PortalSubmission PortalSubmission::decode(const json::Reader &r) {
    PortalSubmission submission;
    submission.id = r.requiredId(QStringLiteral("id"));
    submission.ref = r.required<QString>(QStringLiteral("ref"));
    submission.status = r.required<QString>(QStringLiteral("status"));
    submission.name = r.required<QString>(QStringLiteral("name"));
    submission.email = r.required<QString>(QStringLiteral("email"));
    submission.reference = r.required<QString>(QStringLiteral("reference"));
    submission.createdAt = r.required<Date>(QStringLiteral("createdAt"));
    submission.completedAt = r.optional<Date>(QStringLiteral("completedAt"));
    // Optional here, whereas DepositPortal requires its folderId: a deposit can be described
    // without a folder.
    submission.folderId = r.optionalId(QStringLiteral("folderId"));
    submission.files = r.required<qint64>(QStringLiteral("files"));
    submission.placed = r.required<qint64>(QStringLiteral("placed"));
    submission.rejected = r.required<qint64>(QStringLiteral("rejected"));
    submission.bytes = r.required<qint64>(QStringLiteral("bytes"));
    return submission;
}

bool PortalSubmission::operator==(const PortalSubmission &other) const {
    return record::sameFields(fields(), other.fields());
}

size_t qHash(const PortalSubmission &s, size_t seed) {
    return record::hashFields(seed, s.fields());
}

// The names are spelled out here and not taken from portalSettingsKeyNames, so renaming a key
// means changing both places.
void PortalSettings::encode(json::Writer &w) const {
    w.addOptional(QStringLiteral("folderId"), folderId)
        .addOptional(QStringLiteral("title"), title)
        .addOptional(QStringLiteral("description"), description)
        .addOptional(QStringLiteral("instructions"), instructions)
        .addOptional(QStringLiteral("active"), active)
        .addOptional(QStringLiteral("maxFileBytes"), maxFileBytes)
        .addOptional(QStringLiteral("maxTotalBytes"), maxTotalBytes)
        .addOptional(QStringLiteral("maxFilesPerSubmission"), maxFilesPerSubmission)
        .addOptional(QStringLiteral("allowedExtensions"), allowedExtensions)
        .addOptional(QStringLiteral("subfolderPerSubmission"), subfolderPerSubmission)
        .addOptional(QStringLiteral("notifyOwner"), notifyOwner);
    // These two have a third state besides absent and set, namely cleared, which addOptional's
    // std::optional cannot express. They are written last although fields() holds them in the
    // middle; member order has no meaning in a JSON object.
    record::addTriState(w, QStringLiteral("password"), password);
    record::addTriState(w, QStringLiteral("expiresAt"), expiresAt);
}

// This and portalSettingsKeyFromRawValue() read the same table in opposite directions, so K::title
// gives "title" and "title" gives K::title. A new key needs its row there.
QString rawValue(PortalSettings::K key) {
    return json::enumText(key, portalSettingsKeyNames);
}

std::optional<PortalSettings::K> portalSettingsKeyFromRawValue(QStringView text) {
    return json::enumFromText(text, portalSettingsKeyNames);
}

// Hashes the key's text, not its number, so reordering the enum leaves the hashes unchanged for a
// given seed.
size_t qHash(PortalSettings::K key, size_t seed) {
    return ::qHash(rawValue(key), seed);
}

bool PortalSettings::operator==(const PortalSettings &other) const {
    return record::sameFields(fields(), other.fields());
}

} // namespace nubo
