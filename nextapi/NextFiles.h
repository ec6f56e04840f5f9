#pragma once

// The drive items of the second family: files, folders, breadcrumb steps and the place
// where a search hit matched. Read leniently: a file needs only its id and name, a
// folder only its id.

#include "nextapi/NextFields.h"

namespace nubo {

// Where a search hit matched. `snippet` encloses the matching passages between
// U+27E6 and U+27E7.
struct SearchMatch {
    QString where;
    std::optional<QString> snippet;
    std::optional<qint64> page;

    struct Run {
        QString text;
        bool matched = false;
        bool operator==(const Run &) const = default;
    };
    // The snippet split into plain and highlighted runs, marks removed, no run empty.
    std::vector<Run> snippetRuns() const;

    static auto jsonFields() {
        return std::tuple{fields::required(&SearchMatch::where, "where"),
                          fields::optional(&SearchMatch::snippet, "snippet"),
                          fields::optional(&SearchMatch::page, "page")};
    }
    NUBO_NEXT_RECORD(SearchMatch)
};

struct NextFile {
    QString id;
    QString name;
    std::optional<QString> folderId;
    qint64 size = 0;
    std::optional<QString> sha256;
    std::optional<QString> kind;
    bool starred = false;
    std::optional<Date> createdAt;
    std::optional<Date> updatedAt;
    std::optional<Date> contentAt;
    std::optional<Date> trashedAt;
    std::optional<QString> scan;
    bool thumb = false;
    std::vector<QString> tagIds;
    std::optional<qint64> versions;
    std::optional<qint64> rev;
    std::optional<QString> versionId;
    std::optional<qint64> versionSeq;
    std::optional<SearchMatch> match;
    std::optional<QString> dhash;

    // The extension of `name`, lower-cased; empty without one.
    QString fileExtension() const;
    // `contentAt` when present, else `updatedAt`.
    std::optional<Date> modified() const { return contentAt ? contentAt : updatedAt; }

    static auto jsonFields() {
        using F = NextFile;
        return std::tuple{fields::requiredId(&F::id, "id"),
                          fields::required(&F::name, "name"),
                          fields::optionalId(&F::folderId, "folderId"),
                          fields::defaulted(&F::size, "size", 0),
                          fields::optional(&F::sha256, "sha256"),
                          fields::optional(&F::kind, "kind"),
                          fields::defaulted(&F::starred, "starred", false),
                          fields::optional(&F::createdAt, "createdAt"),
                          fields::optional(&F::updatedAt, "updatedAt"),
                          fields::optional(&F::contentAt, "contentAt"),
                          fields::optional(&F::trashedAt, "trashedAt"),
                          fields::optional(&F::scan, "scan"),
                          fields::defaulted(&F::thumb, "thumb", false),
                          fields::defaultedIds(&F::tagIds, "tagIds", std::vector<QString>{}),
                          fields::optional(&F::versions, "versions"),
                          fields::optional(&F::rev, "rev"),
                          fields::optionalId(&F::versionId, "versionId"),
                          fields::optional(&F::versionSeq, "versionSeq"),
                          fields::optional(&F::match, "match"),
                          fields::optional(&F::dhash, "dhash")};
    }
    NUBO_NEXT_RECORD(NextFile)
};

struct NextFolder {
    QString id;
    QString name;
    std::optional<QString> parentId;
    bool starred = false;
    std::optional<Date> createdAt;
    std::optional<Date> updatedAt;
    std::optional<Date> trashedAt;
    std::optional<qint64> rev;
    std::optional<QString> workspaceName;
    std::optional<bool> isGrantRoot;
    std::optional<SearchMatch> match;

    // `workspaceName` when it is not empty, else `name`.
    QString displayName() const { return workspaceName && !workspaceName->isEmpty() ? *workspaceName : name; }

    static auto jsonFields() {
        using F = NextFolder;
        return std::tuple{fields::requiredId(&F::id, "id"),
                          fields::defaulted(&F::name, "name", QString()),
                          fields::optionalId(&F::parentId, "parentId"),
                          fields::defaulted(&F::starred, "starred", false),
                          fields::optional(&F::createdAt, "createdAt"),
                          fields::optional(&F::updatedAt, "updatedAt"),
                          fields::optional(&F::trashedAt, "trashedAt"),
                          fields::optional(&F::rev, "rev"),
                          fields::optional(&F::workspaceName, "workspaceName"),
                          fields::optional(&F::isGrantRoot, "isGrantRoot"),
                          fields::optional(&F::match, "match")};
    }
    NUBO_NEXT_RECORD(NextFolder)
};

// One folder of a breadcrumb path.
struct NextCrumb {
    QString id;
    QString name;

    static auto jsonFields() {
        return std::tuple{fields::requiredId(&NextCrumb::id, "id"), fields::required(&NextCrumb::name, "name")};
    }
    NUBO_NEXT_RECORD(NextCrumb)
};

} // namespace nubo
