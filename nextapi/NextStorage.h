/*
 * Declares the records for storage use and duplicates, and the three calls that fetch them.
 * StorageOverview sums up the whole account, StorageFolder breaks down one folder, and Duplicates
 * lists groups of files found under a DuplicateMode. As in the search records, jsonFields ties
 * members to JSON keys, and a std::optional member is listed as optional. The id() methods give
 * list entries an identity derived from their own data, so they hold no extra state and change
 * when that data changes.
 */
#pragma once

// Storage analytics of the account and of one folder, and the duplicate finder.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextFiles.h"

namespace nubo {

// The nested types exist only as parts of this answer. All ten top-level keys are required, while
// a few values inside the parts may be absent.
struct StorageOverview {
    struct Quota {
        qint64 limit = 0;
        qint64 used = 0;
        // Absent when the server gives no figure; use a default only where "unknown" and 0 may be
        // shown alike.
        std::optional<qint64> uploading;

        static auto jsonFields() {
            return std::tuple{fields::required(&Quota::limit, "limit"),
                              fields::required(&Quota::used, "used"),
                              fields::optional(&Quota::uploading, "uploading")};
        }
        NUBO_NEXT_RECORD(Quota)
    };
    struct Counts {
        qint64 files = 0;
        qint64 folders = 0;
        qint64 versions = 0;
        qint64 trashedFiles = 0;

        static auto jsonFields() {
            return std::tuple{fields::required(&Counts::files, "files"),
                              fields::required(&Counts::folders, "folders"),
                              fields::required(&Counts::versions, "versions"),
                              fields::required(&Counts::trashedFiles, "trashedFiles")};
        }
        NUBO_NEXT_RECORD(Counts)
    };
    struct Kind {
        QString kind;
        qint64 files = 0;
        qint64 bytes = 0;

        // The kind's text is the identity, so entries are told apart only while each kind appears
        // once in `byKind`.
        const QString &id() const { return kind; }

        static auto jsonFields() {
            return std::tuple{fields::required(&Kind::kind, "kind"), fields::required(&Kind::files, "files"),
                              fields::required(&Kind::bytes, "bytes")};
        }
        NUBO_NEXT_RECORD(Kind)
    };
    struct FolderShare {
        NextFolder folder;
        qint64 files = 0;
        qint64 bytes = 0;
        std::optional<bool> direct; // counts only what lies directly in the folder

        // One folder may appear twice: for its whole tree and, with "-direct", for its own content.
        QString id() const {
            // An absent `direct` counts as false: folder "f1" gives "f1" both when absent and when
            // false, and "f1-direct" when true. The result may be a newly built string, so it is
            // returned by value, unlike the ids that refer to a member.
            return direct.value_or(false) ? folder.id + QStringLiteral("-direct") : folder.id;
        }

        static auto jsonFields() {
            return std::tuple{fields::required(&FolderShare::folder, "folder"),
                              fields::required(&FolderShare::files, "files"),
                              fields::required(&FolderShare::bytes, "bytes"),
                              fields::optional(&FolderShare::direct, "direct")};
        }
        NUBO_NEXT_RECORD(FolderShare)
    };
    struct Day {
        QString date; // a calendar day, read with the family's date rule
        qint64 bytes = 0;
        qint64 versions = 0;

        // Uses the date text as received, without parsing it, so two spellings of one day would be
        // two identities.
        const QString &id() const { return date; }

        static auto jsonFields() {
            return std::tuple{fields::required(&Day::date, "date"), fields::required(&Day::bytes, "bytes"),
                              fields::required(&Day::versions, "versions")};
        }
        NUBO_NEXT_RECORD(Day)
    };
    // Totals only. Inside StorageOverview this name hides nubo::Duplicates, declared further down,
    // which carries the groups themselves; outside, write StorageOverview::Duplicates to mean this
    // one.
    struct Duplicates {
        qint64 groups = 0;
        // May be absent although `reclaimableBytes` is always required, so neither can stand in
        // for the other.
        std::optional<qint64> duplicateBytes;
        qint64 reclaimableBytes = 0;

        static auto jsonFields() {
            return std::tuple{fields::required(&Duplicates::groups, "groups"),
                              fields::optional(&Duplicates::duplicateBytes, "duplicateBytes"),
                              fields::required(&Duplicates::reclaimableBytes, "reclaimableBytes")};
        }
        NUBO_NEXT_RECORD(Duplicates)
    };

    Quota quota;
    qint64 liveBytes = 0;
    qint64 trashBytes = 0;
    qint64 oldVersionBytes = 0;
    Counts counts;
    // The four lists keep the order in which they arrive; nothing here sorts them or merges
    // entries.
    std::vector<Kind> byKind;
    std::vector<FolderShare> byFolder;
    std::vector<NextFile> largest;
    std::vector<Day> growth;
    Duplicates duplicates;

    static auto jsonFields() {
        using F = StorageOverview;
        return std::tuple{fields::required(&F::quota, "quota"),
                          fields::required(&F::liveBytes, "liveBytes"),
                          fields::required(&F::trashBytes, "trashBytes"),
                          fields::required(&F::oldVersionBytes, "oldVersionBytes"),
                          fields::required(&F::counts, "counts"),
                          fields::required(&F::byKind, "byKind"),
                          fields::required(&F::byFolder, "byFolder"),
                          fields::required(&F::largest, "largest"),
                          fields::required(&F::growth, "growth"),
                          fields::required(&F::duplicates, "duplicates")};
    }
    NUBO_NEXT_RECORD(StorageOverview)
};

// One folder's breakdown.
struct StorageFolder {
    // One shape for two figures of the same folder, `total` and `direct`, which are read from
    // separate keys and not derived from each other or from `children`.
    struct Sum {
        qint64 files = 0;
        qint64 bytes = 0;

        static auto jsonFields() {
            return std::tuple{fields::required(&Sum::files, "files"), fields::required(&Sum::bytes, "bytes")};
        }
        NUBO_NEXT_RECORD(Sum)
    };
    struct Child {
        NextFolder folder;
        qint64 files = 0;
        qint64 bytes = 0;

        // The plain folder id is enough here, since a child has no "direct" variant as FolderShare
        // does. The reference points into this record and must not outlive it.
        const QString &id() const { return folder.id; }

        static auto jsonFields() {
            return std::tuple{fields::required(&Child::folder, "folder"),
                              fields::required(&Child::files, "files"),
                              fields::required(&Child::bytes, "bytes")};
        }
        NUBO_NEXT_RECORD(Child)
    };

    NextFolder folder;
    // Each list is required, so an empty one has to arrive as an empty list and not as a missing
    // key.
    std::vector<NextCrumb> breadcrumbs;
    Sum total;
    Sum direct;
    std::vector<Child> children;
    std::vector<NextFile> files;

    static auto jsonFields() {
        using F = StorageFolder;
        return std::tuple{
            fields::required(&F::folder, "folder"),     fields::required(&F::breadcrumbs, "breadcrumbs"),
            fields::required(&F::total, "total"),       fields::required(&F::direct, "direct"),
            fields::required(&F::children, "children"), fields::required(&F::files, "files")};
    }
    NUBO_NEXT_RECORD(StorageFolder)
};

// What the duplicate finder compares: identical contents or images that look alike.
enum class DuplicateMode { exact, similarImages };
// The wire text is not the enumerator's spelling: similarImages is written "similar-images". Both
// conversions below use this table, so a new mode needs an entry here.
inline constexpr json::EnumName<DuplicateMode> duplicateModeNames[] = {
    {DuplicateMode::exact, "exact"}, {DuplicateMode::similarImages, "similar-images"}};
// Absent for text outside the table; "similarImages", the C++ spelling, is not in it.
inline std::optional<DuplicateMode> duplicateModeFromRawValue(QStringView text) {
    return json::enumFromText(text, duplicateModeNames);
}
// Gives the text that the duplicates call sends as "mode", such as "similar-images".
inline QString rawValue(DuplicateMode mode) {
    return json::enumText(mode, duplicateModeNames);
}

// Only `files` is required, so one record can describe groups of either mode; test each other
// member before use.
struct DuplicateGroup {
    // Also decides the identity: when present, id() returns it and ignores `files`.
    std::optional<QString> sha256;
    std::optional<qint64> size;
    std::optional<bool> distinctNames;
    std::optional<qint64> maxDistance;
    std::vector<NextFile> files;

    // `sha256` when present (even empty), else the files' ids joined with "+".
    QString id() const;

    static auto jsonFields() {
        using F = DuplicateGroup;
        return std::tuple{fields::optional(&F::sha256, "sha256"), fields::optional(&F::size, "size"),
                          fields::optional(&F::distinctNames, "distinctNames"),
                          fields::optional(&F::maxDistance, "maxDistance"),
                          fields::required(&F::files, "files")};
    }
    NUBO_NEXT_RECORD(DuplicateGroup)
};

struct Duplicates {
    // Plain text here, not a DuplicateMode. Convert it with duplicateModeFromRawValue and handle
    // the absent result, since the key may be missing or hold a name outside the table.
    std::optional<QString> mode;
    // A number in the answer, while the request sends its distance as decimal text.
    std::optional<qint64> distance;
    std::vector<DuplicateGroup> groups;

    static auto jsonFields() {
        return std::tuple{fields::optional(&Duplicates::mode, "mode"),
                          fields::optional(&Duplicates::distance, "distance"),
                          fields::required(&Duplicates::groups, "groups")};
    }
    NUBO_NEXT_RECORD(Duplicates)
};

namespace next {

// GET /storage/overview.
QCoro::Task<StorageOverview> storageOverview(NextClient client, Token token = Token::none());
// GET /storage/folder/{id} ("root" for the top of the drive).
QCoro::Task<StorageFolder> storageFolder(NextClient client, QString folderId, Token token = Token::none());
// GET /duplicates; without a distance the server applies its own.
QCoro::Task<Duplicates> duplicates(NextClient client, DuplicateMode mode,
                                   std::optional<qint64> distance = std::nullopt,
                                   Token token = Token::none());

} // namespace next

} // namespace nubo
