/*
 * Serves the second REST family of the test server from memory: sessions, search, sharing by
 * grants, uploads, collections, storage reports, versions and canned administration and AI
 * answers. The constructor registers the routes; each one checks the token, then runs its handler
 * under the mutex of one shared State. Helpers that look something up for a handler mostly send
 * the refusal themselves and return null or false, and the handler then just returns. Account
 * records live in the server's DriveState under a second mutex; where both are held, the State's
 * is taken first. The public methods seed and read the same State under the same mutex, so they
 * must not be called while it is held.
 */
#include "testserver/NextEndpointRoutes.h"

#include "testserver/ContentStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <mutex>

namespace nubo::testserver {

namespace {

// UTC in one fixed form with milliseconds, such as "2024-05-01T08:30:00.000Z". Times in this form
// sort correctly as text, and their first ten characters are the day; the journal and the storage
// report rely on both.
QString now() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// What a grant can be. In grantFor a viewer may list, an editor may list, write and upload, and an
// uploader may only upload.
const QStringList roles = {"viewer", "editor", "uploader"};

// A word as the search by meaning compares it: lower-case, without accents,
// its first five letters (so that "budgets" and "budgétaire" meet).
QString stem(const QString &word) {
    QString folded;
    // Decomposition splits "é" into "e" and a separate accent mark, so that dropping the marks
    // leaves the bare letter.
    for (const QChar c : word.toLower().normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing) folded.append(c);
    // "budgets" and "budgétaire" both end as "budge". Words that merely start alike meet too:
    // "compteur" and "comptable" both give "compt".
    return folded.left(5);
}

// The stems of a text's words of three letters or more, short function words left out.
QStringList stems(const QString &text) {
    static const QStringList skipped = {"les", "des",  "une",   "dans",   "pour", "est", "que",
                                        "qui", "sur",  "par",   "avec",   "aux",  "ces", "son",
                                        "ses", "quel", "quels", "quelle", "quoi"};
    QStringList found;
    for (const QString &word :
         text.split(QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}]+")), Qt::SkipEmptyParts)) {
        // Tested on the word as written, before it is cut to a stem, so the list above has to hold
        // whole words in lower case.
        if (word.size() < 3 || skipped.contains(word.toLower())) continue;
        const QString s = stem(word);
        // Each stem counts once, so a word repeated in a question does not weigh more in the score
        // of the search by meaning.
        if (!found.contains(s)) found.append(s);
    }
    return found;
}

// Whether a file's content reads as text passages (documents, notes, tables).
bool readsAsText(const QString &name) {
    // Only the part after the last dot decides, in any case of letters. The search by meaning
    // skips the files for which this is false.
    const QString extension = QFileInfo(name).suffix().toLower();
    return extension == u"md" || extension == u"txt" || extension == u"csv";
}

// The kind of a file as the rules and the search filter name it.
QString kindOf(const QString &name) {
    // An extension stands in one list only, so the order in which the map is searched does not
    // matter. Keep it that way when adding one, or the kind whose name sorts first would win.
    static const std::map<QString, QStringList> kinds = {
        {"image", {"png", "jpg", "jpeg", "gif", "heic", "webp"}},
        {"pdf", {"pdf"}},
        {"document", {"doc", "docx", "odt", "md", "rtf"}},
        {"sheet", {"xls", "xlsx", "ods", "csv"}},
        {"video", {"mp4", "mov", "mkv"}},
        {"audio", {"mp3", "wav", "flac", "m4a"}},
        {"archive", {"zip", "tar", "gz", "7z"}},
        {"text", {"txt", "log"}},
    };
    // For "backup.tar.gz" this is "gz", hence "archive". A name without a dot has an empty suffix
    // and ends as "other".
    const QString extension = QFileInfo(name).suffix().toLower();
    for (const auto &[kind, extensions] : kinds) {
        if (extensions.contains(extension)) return kind;
    }
    return QStringLiteral("other");
}

// One state of a file's content. The content is a reference into the server's store, so a restored
// version can share the bytes of an older one.
struct Version {
    QString id;
    // Counts up within a file: addVersion takes the last number plus one. Seeded versions may
    // leave gaps, so it is not the same as the position in the list.
    qint64 seq = 0;
    BlobRef content;
    QString createdAt;
    QString note;
    QString authorId; // empty: through a deposit link
};

// A file with its whole history. Its owner is the account whose drive holds it, which for an
// upload through a grant differs from the author of the version.
struct File {
    QString id;
    QString name;
    QString folderId;
    QString owner;
    bool starred = false;
    QString createdAt;
    QString updatedAt;
    // Empty while the file is live; a time marks it as trashed, and the record stays in the map
    // either way.
    QString trashedAt;
    std::vector<Version> versions; // the last one is current

    // Needs at least one version, since back() on an empty vector is undefined. addFile creates a
    // file with one; a seeded file has to bring at least one of its own.
    const Version &current() const { return versions.back(); }
    QJsonObject json() const {
        // The "versions" member is a count, while "versionSeq" is the number of the current
        // version: a file seeded with versions 3 and 7 answers 2 and 7. The "thumb" member stays
        // false here, and guestFile turns it on.
        QJsonObject o{{"id", id},
                      {"name", name},
                      {"folderId", folderId},
                      {"size", current().content->size()},
                      {"sha256", current().content->sha256()},
                      {"kind", kindOf(name)},
                      {"starred", starred},
                      {"createdAt", createdAt},
                      {"updatedAt", updatedAt},
                      {"thumb", false},
                      {"tagIds", QJsonArray()},
                      {"versions", qint64(versions.size())},
                      {"versionId", current().id},
                      {"versionSeq", current().seq}};
        if (!trashedAt.isEmpty()) o.insert("trashedAt", trashedAt);
        return o;
    }
};

// A folder knows only its parent; children are found by going through the whole map. No time of
// change is kept, so the JSON gives the creation time for both dates.
struct Folder {
    QString id;
    QString name;
    QString parentId; // empty for "root"
    QString owner;
    // Set when a member is added or through the workspace route. Empty means no name, and the JSON
    // then leaves the member out.
    QString workspaceName;
    QString createdAt;
    QString trashedAt;

    QJsonObject json() const {
        QJsonObject o{{"id", id},
                      {"name", name},
                      {"starred", false},
                      {"createdAt", createdAt},
                      {"updatedAt", createdAt}};
        if (!parentId.isEmpty()) o.insert("parentId", parentId);
        if (!workspaceName.isEmpty()) o.insert("workspaceName", workspaceName);
        if (!trashedAt.isEmpty()) o.insert("trashedAt", trashedAt);
        return o;
    }
};

// Gives one account a role on one folder and on what lies below it. The members route refuses a
// second grant for the same folder and account, whereas seedGrant does not look for one.
struct Grant {
    QString id;
    QString folderId;
    QString userId;
    QString role;
    QString createdAt;
};

// An upload through a grant. It starts as "active" and becomes "completed", which sets fileId, or
// "aborted"; the record stays in the list afterwards. Chunks are taken only while it is active.
struct Upload {
    QString id;
    QString owner;
    QString grantId;
    QString folderId;
    QString name;
    qint64 size = 0;
    // Shared, so that a handler can hold on to the spool while the state's lock is let go during a
    // transfer.
    std::shared_ptr<UploadSpool> received; // the bytes received
    QString status = QStringLiteral("active");
    QString onConflict;
    QString createdAt;
    QString updatedAt;
    QString fileId;

    QJsonObject json() const {
        // The "received" member is the number of bytes accepted so far, which is also the offset
        // that the next chunk has to name.
        QJsonObject o{{"id", id},
                      {"name", name},
                      {"size", size},
                      {"received", received->size()},
                      {"status", status},
                      {"folderId", folderId},
                      {"createdAt", createdAt},
                      {"updatedAt", updatedAt}};
        if (!grantId.isEmpty()) o.insert("grantId", grantId);
        if (!fileId.isEmpty()) o.insert("fileId", fileId);
        return o;
    }
};

// One line of the journal. It keeps the target's name as it was at the time, so a later rename
// does not alter older entries. An empty actorId is shown as the system.
struct Event {
    QString id;
    QString at;
    QString action;
    QString actorId;
    QString targetType;
    QString targetId;
    QString targetName;
    QString folderId; // where it happened, for folder and grant journals
    bool viaGrant = false;
    QJsonObject meta; // what the journal says besides (the role of a member's grant)
};

} // namespace

// All that the routes and the seeding methods share, guarded by its mutex. Entries of a std::map
// stay where they are when others are added, so the helpers can hand out pointers to them for as
// long as the lock is held and the entry is not erased. Listings come in the order of the ids as
// text, in which "d10" stands before "d2".
struct NextEndpointRoutes::State {
    DriveServer *server = nullptr;
    mutable std::mutex mutex;
    // One counter for all kinds of ids, raised by reserveIds when seeded data brings ids of its
    // own.
    qint64 nextId = 1;
    std::map<QString, Folder> folders;
    std::map<QString, File> files;
    std::map<QString, Grant> grants;
    std::map<QString, Upload> uploads;
    std::map<QString, QJsonObject> collections;
    std::map<QString, QList<QJsonObject>> sessions; // by account
    std::vector<Event> events;                      // oldest first
    std::map<QString, QByteArray> thumbnails;       // content digest -> its thumbnail (JPEG)
    bool semantic = false;                          // the search by meaning answers
    NextEndpointRoutes::SuggestionProposer proposer; // the demo's proposals
    // Called by the route wrapper after the lock has been released, once for each id in
    // versionsChanged.
    std::function<void(const QString &)> versionObserver;
    QStringList versionsChanged; // files whose versions a request changed, for the observer

    // With the counter at 5, a folder gets "d5" and the file made after it "f6": the numbers are
    // unique across prefixes, not consecutive within one.
    QString newId(const QString &prefix) { return prefix + QString::number(nextId++); }

    // A file as a guest sees it: with "thumb" when a thumbnail was seeded for its content.
    QJsonObject guestFile(const File &file) const {
        // Looked up by the digest of the current content, so a new version loses the thumbnail
        // unless one was seeded for its bytes too.
        QJsonObject o = file.json();
        if (thumbnails.contains(file.current().content->sha256())) o.insert("thumb", true);
        return o;
    }

    // An empty parent means the root. The parent is not looked up here; the route that creates
    // folders for guests has checked it before the call.
    QString addFolder(const QString &name, const QString &parentId, const QString &owner) {
        const QString id = newId("d");
        folders[id] =
            Folder{id, name, parentId.isEmpty() ? QStringLiteral("root") : parentId, owner, {}, now(), {}};
        return id;
    }

    // Creates the file together with version 1, which keeps the rule that a file has at least one
    // version. The owner is whose drive it lands in, the author who brought the content; an upload
    // through a grant passes two different accounts. The event is left to the caller.
    QString addFile(const QString &name, BlobRef content, const QString &folderId, const QString &owner,
                    const QString &authorId) {
        const QString id = newId("f");
        File file{id,    name,  folderId.isEmpty() ? QStringLiteral("root") : folderId,
                  owner, false, now(),
                  now(), {},    {}};
        file.versions.push_back({newId("v"), 1, std::move(content), now(), {}, authorId});
        files[id] = file;
        return id;
    }

    // Appends, so the new version becomes the current one. The number follows the last version and
    // not the count: after versions 3 and 7 comes 8. Pointers and references to the file's
    // versions may dangle afterwards, because the vector can move.
    void addVersion(File &file, BlobRef content, const QString &note, const QString &authorId) {
        file.versions.push_back(
            {newId("v"), file.versions.back().seq + 1, std::move(content), now(), note, authorId});
        file.updatedAt = now();
    }

    // Appending with the current time keeps the events oldest first, the order that activityPage
    // reads backwards and seedEvent searches.
    void record(const QString &action, const QString &actorId, const QString &type, const QString &id,
                const QString &name, const QString &folderId, bool viaGrant = false, QJsonObject meta = {}) {
        events.push_back({newId("e"), now(), action, actorId, type, id, name, folderId, viaGrant, std::move(meta)});
    }

    // Whether `folderId` is `ancestor` or lies below it.
    bool within(QString folderId, const QString &ancestor) const {
        // Climbs from parent to parent. With "d3" in "d2" in "root", "d3" is within "root" and
        // within itself, but "root" is not within "d3", because the root's empty parent ends the
        // climb. Trashed folders count like others. The chain of parents must not form a loop, or
        // the climb would not end.
        while (!folderId.isEmpty()) {
            if (folderId == ancestor) return true;
            const auto it = folders.find(folderId);
            if (it == folders.end()) return false;
            folderId = it->second.parentId;
        }
        return false;
    }

    // The path from top down to the folder, both included, built at the front because the climb
    // starts at the bottom. Stopping at top keeps the names above a shared folder from a guest; an
    // empty top climbs to the last ancestor found.
    std::vector<QJsonObject> crumbs(QString folderId, const QString &top) const {
        std::vector<QJsonObject> path;
        while (!folderId.isEmpty()) {
            const auto it = folders.find(folderId);
            if (it == folders.end()) break;
            path.insert(path.begin(), QJsonObject{{"id", it->second.id}, {"name", it->second.name}});
            if (folderId == top) break;
            folderId = it->second.parentId;
        }
        return path;
    }

    // Pointers into the map, in the order of the ids, to be used only while the lock is held. Only
    // the file's own trashedAt counts: a file in a trashed folder is still live here.
    std::vector<const File *> liveFiles(const QString &owner) const {
        std::vector<const File *> list;
        for (const auto &[id, file] : files) {
            if (file.owner == owner && file.trashedAt.isEmpty()) list.push_back(&file);
        }
        return list;
    }
};

namespace {

using EndpointState = NextEndpointRoutes::State;
using Handler = std::function<void(EndpointState &, Call &)>;

// Keeps the order of the list; the route helpers collect in vectors and turn them into JSON only
// at the end.
QJsonArray array(const std::vector<QJsonObject> &objects) {
    QJsonArray a;
    for (const QJsonObject &o : objects)
        a.append(o);
    return a;
}

QJsonObject ok() {
    return {{"ok", true}};
}

// The account record of `id`: display name and e-mail.
QJsonObject account(DriveServer &server, const QString &id) {
    // Takes the drive's mutex itself and returns a copy, so it must not be called with that mutex
    // held: std::mutex does not lock twice in one thread. An unknown id gives an empty object.
    DriveState &drive = server.state();
    std::lock_guard lock(drive.mutex);
    return drive.accounts.value(id);
}

QString displayName(DriveServer &server, const QString &id) {
    return account(server, id).value("display_name").toString();
}

// A body member that must be a string; refuses the call otherwise.
bool stringMember(Call &call, const QString &key, QString &out, bool required = true) {
    const QJsonValue value = call.json.value(key);
    if (value.isString()) {
        out = value.toString();
        return true;
    }
    // An optional member may be missing or null; out then keeps the value the caller gave it. A
    // member of another type is refused in either case.
    if (!required && (value.isUndefined() || value.isNull())) return true;
    call.sendError(400, "bad_request", key + " must be a string");
    return false;
}

// The grant of the path for the caller, or a refusal; `need` is "list", "write" or "upload".
const Grant *grantFor(EndpointState &state, Call &call, const QString &need) {
    // A grant of somebody else gets the same 404 as an unknown one, so the answer does not tell
    // them apart.
    const auto it = state.grants.find(call.param("grant"));
    if (it == state.grants.end() || it->second.userId != call.accountId) {
        call.sendError(404, "not_found", "no such grant");
        return nullptr;
    }
    const QString &role = it->second.role;
    // A need other than "list" and "write" is taken as "upload", which both editor and uploader
    // have.
    const bool allowed = need == "list"    ? role != "uploader"
                         : need == "write" ? role == "editor"
                                           : role != "viewer";
    if (!allowed) {
        call.sendError(403, "forbidden", "the grant's role does not allow this");
        return nullptr;
    }
    // Points into the map of grants. It holds until the grant is erased, so after the lock was let
    // go it has to be fetched again.
    return &it->second;
}

// Pages a journal: newest first, after the event `before`.
QJsonObject activityPage(const EndpointState &state, Call &call, const std::function<bool(const Event &)> &keep) {
    const QString before = call.query("before");
    // A missing or unreadable limit becomes 0: the page is then empty, and "more" still tells
    // whether there was something to show.
    const qint64 limit = std::max<qint64>(call.query("limit").toLongLong(), 0);
    std::vector<QJsonObject> page;
    bool started = before.isEmpty();
    bool more = false;
    for (auto it = state.events.rbegin(); it != state.events.rend(); ++it) {
        if (!keep(*it)) continue;
        // Skips the newer events up to and including the one named by before. If that id is not
        // among the events kept by the filter, the paging never starts, and the page is empty with
        // "more" false.
        if (!started) {
            started = it->id == before;
            continue;
        }
        // Checked only once a further fitting event turns up, so "more" is true exactly when
        // another page has something. With events e1 to e5, before=e4 and limit=2, the page holds
        // e3 and e2, and e1 sets "more".
        if (qint64(page.size()) == limit) {
            more = true;
            break;
        }
        // The name is looked up now and not when the event happened, so a renamed account shows
        // its present name in old entries.
        QJsonObject actor{{"kind", it->actorId.isEmpty() ? "system" : "user"}};
        if (!it->actorId.isEmpty()) {
            actor.insert("userId", it->actorId);
            actor.insert("displayName", displayName(*state.server, it->actorId));
            actor.insert("me", it->actorId == call.accountId);
        }
        QJsonObject event{
            {"id", it->id},
            {"at", it->at},
            {"action", it->action},
            {"actor", actor},
            {"target",
             QJsonObject{{"type", it->targetType}, {"id", it->targetId}, {"name", it->targetName}}}};
        QJsonObject meta = it->meta;
        // Joins what the event already says, so a role and the way through a grant can stand side
        // by side.
        if (it->viaGrant) meta.insert("via", "grant");
        if (!meta.isEmpty()) event.insert("meta", meta);
        page.push_back(event);
    }
    return {{"events", array(page)}, {"more", more}};
}

// Whether a file matches one rule condition; false with `error` set for a rule the
// server does not know.
bool matches(const EndpointState &state, const File &file, const QJsonObject &condition, QString &error) {
    const QString field = condition.value("field").toString();
    const QString op = condition.value("op").toString();
    const QJsonValue value = condition.value("value");
    // Compares without regard to case. An operator it does not know sets error, which makes
    // evaluate refuse the request instead of treating the file as no match.
    const auto compareText = [&](const QString &actual) {
        const QString wanted = value.toString();
        if (op == "contains") return actual.contains(wanted, Qt::CaseInsensitive);
        if (op == "is") return actual.compare(wanted, Qt::CaseInsensitive) == 0;
        if (op == "isNot") return actual.compare(wanted, Qt::CaseInsensitive) != 0;
        error = "unknown operator " + op;
        return false;
    };
    if (field == "name") return compareText(file.name);
    if (field == "ext") return compareText(QFileInfo(file.name).suffix());
    if (field == "kind") return compareText(kindOf(file.name));
    if (field == "starred") return file.starred == value.toBool();
    if (field == "folder") return compareText(file.folderId);
    // Reads the whole content for each file that is tried, and compares it as UTF-8 text.
    if (field == "text") return compareText(QString::fromUtf8(file.current().content->readAll()));
    // Another operator than these two falls through to the end and is reported as unknown; the
    // dates below do the same.
    if (field == "size") {
        const qint64 size = file.current().content->size();
        if (op == "gt") return size > value.toDouble();
        if (op == "lt") return size < value.toDouble();
    }
    if (field == "modified" || field == "created") {
        // Within the last n days of now; after or before a day (a bare date or a full one).
        const QDateTime at = QDateTime::fromString(field == "modified" ? file.updatedAt : file.createdAt, Qt::ISODate);
        // A value of 7 means changed or created no earlier than 604,800 seconds before now.
        if (op == "within" && value.isDouble())
            return at >= QDateTime::currentDateTimeUtc().addSecs(qint64(-value.toDouble() * 86400));
        // Ten characters are a bare date such as "2024-05-01", taken as midnight UTC; anything
        // else is read as a full time.
        const QDateTime bound = value.toString().size() == 10
                                    ? QDateTime(QDate::fromString(value.toString(), Qt::ISODate), QTime(0, 0), Qt::UTC)
                                    : QDateTime::fromString(value.toString(), Qt::ISODate);
        // After a bare date means after that whole day: for "2024-05-01" the bound moves to 2 May
        // 00:00. A full time is used as it stands.
        if (bound.isValid() && op == "gt") return at >= bound.addDays(value.toString().size() == 10 ? 1 : 0);
        if (bound.isValid() && op == "lt") return at < bound;
    }
    // No file of this server is shared by link or tagged.
    if (field == "shared" && op == "is") return value.toBool() == false;
    if (field == "untagged" && op == "is") return value.toBool() == true;
    // Without tags on any file, "is" matches nothing and "isNot" matches everything, whatever tag
    // the rule names.
    if (field == "tag" && (op == "is" || op == "isNot")) return op == "isNot";
    Q_UNUSED(state);
    error = "unknown rule " + field + " " + op;
    return false;
}

// The caller's files that `rule` matches, or a refusal.
std::optional<std::vector<QJsonObject>> evaluate(const EndpointState &state, Call &call, const QJsonObject &rule) {
    const bool any = rule.value("match").toString() == "any";
    const QJsonArray conditions = rule.value("conditions").toArray();
    std::vector<const File *> matched;
    for (const File *file : state.liveFiles(call.accountId)) {
        // The start value that the conditions cannot spoil: true when all must hold, false when
        // one is enough. A rule without conditions therefore matches every live file under "all"
        // and none under "any".
        bool result = !any;
        for (const QJsonValue &condition : conditions) {
            QString error;
            const bool hit = matches(state, *file, condition.toObject(), error);
            // One condition that the server does not know refuses the whole rule. The refusal is
            // sent here, so a caller that gets nothing back only has to return.
            if (!error.isEmpty()) {
                call.sendError(400, "bad_rule", error);
                return std::nullopt;
            }
            result = any ? (result || hit) : (result && hit);
        }
        if (result) matched.push_back(file);
    }
    const QJsonObject sort = rule.value("sort").toObject();
    // Any direction but "asc" sorts downwards, so a rule without a sort lists the files changed
    // last first.
    const bool ascending = sort.value("dir").toString() == "asc";
    // A word that is not "name", "size" or "created" sorts by the time of the last change.
    const QString by = sort.value("by").toString("updated");
    std::stable_sort(matched.begin(), matched.end(), [&](const File *a, const File *b) {
        const auto key = [&](const File *f) -> QVariant {
            if (by == "name") return f->name;
            if (by == "size") return qint64(f->current().content->size());
            if (by == "created") return f->createdAt;
            return f->updatedAt;
        };
        const int order = QVariant::compare(key(a), key(b)) == QPartialOrdering::Less ? -1 : 1;
        return ascending ? order < 0 : order > 0;
    });
    // Turned into JSON only after sorting, which works on the pointers.
    std::vector<QJsonObject> files;
    for (const File *file : matched)
        files.push_back(file->json());
    return files;
}

// The total counts all matches and not just the page: 5 files with limit 2 and offset 4 give one
// file and a total of 5. A negative offset starts at the first file, and both numbers are sent
// back as they came.
QJsonObject itemsPage(const std::vector<QJsonObject> &files, qint64 limit, qint64 offset) {
    std::vector<QJsonObject> page;
    for (qint64 i = std::max<qint64>(offset, 0); i < qint64(files.size()) && qint64(page.size()) < limit; ++i)
        page.push_back(files[std::size_t(i)]);
    return {{"files", array(page)}, {"total", qint64(files.size())}, {"limit", limit}, {"offset", offset}};
}

// Checks the shape only. Fields and operators are looked at when the rule is run over the files,
// in matches().
bool validRule(Call &call, const QJsonValue &rule) {
    if (rule.isObject() && rule.toObject().value("match").isString() &&
        rule.toObject().value("conditions").isArray())
        return true;
    call.sendError(400, "bad_request", "rule must have match and conditions");
    return false;
}

} // namespace

NextEndpointRoutes::NextEndpointRoutes(DriveServer &server)
    : m_state(std::make_shared<EndpointState>()) {
    m_state->server = &server;
    const QString dev = server.devAccountId();
    // The one folder that exists from the start, and where items without a parent go. Its empty
    // parentId is what ends the climbs in within() and crumbs().
    m_state->folders["root"] = Folder{"root", "Nubo", {}, dev, {}, now(), {}};
    // The routes stay registered in the server, so their handlers hold the state themselves; it
    // lives on even when this object goes first.
    const std::shared_ptr<EndpointState> shared = m_state;

    // Every route: a known token, then the handler under the state's lock.
    // A route that streams its body reads it with Call::receiveBody, which lets
    // the lock go while the body arrives.
    const auto on = [&server, shared](const QByteArray &method, const QString &pattern, bool jsonBody,
                                      Handler handler, DriveServer::Body body = DriveServer::Body::whole) {
        server.route(
            method, "/api/v1" + pattern,
            [shared, jsonBody, handler](Call &call) {
                // Both checks answer for themselves and run before the lock is taken, so a refused
                // call does not wait for the others.
                if (!call.requireToken()) return;
                if (jsonBody && !call.requireJsonObject()) return;
                std::unique_lock lock(shared->mutex);
                // Lets a handler's long transfers release this very lock for the time they take.
                // Whatever the handler looked up before such a transfer has to be looked up again
                // after it.
                call.heldLock = &lock;
                handler(*shared, call);
                // Without an observer the ids stay in the list, and go out after the first request
                // that finishes once one has been set.
                if (shared->versionsChanged.isEmpty() || !shared->versionObserver) return;
                // Emptied under the lock, so that two requests ending together cannot report the
                // same change twice.
                const QStringList changed = std::exchange(shared->versionsChanged, {});
                const std::function<void(const QString &)> observer = shared->versionObserver;
                // The observer may call back into this object, for instance file() or content(),
                // which take the same mutex; calling it with the lock held would block the thread
                // for good.
                lock.unlock();
                for (const QString &fileId : changed)
                    observer(fileId);
            },
            DriveServer::Family::next, body);
    };

    // ---- Sessions and account ----

    on("GET", "/account/sessions", false, [](EndpointState &state, Call &call) {
        // The list of an account is made up when it is first read and kept from then on, so a
        // session deleted from it stays away unless the list runs empty.
        QList<QJsonObject> &sessions = state.sessions[call.accountId];
        if (sessions.isEmpty()) {
            QJsonObject current{
                {"id", state.newId("s")},
                {"createdAt", now()},
                {"lastSeenAt", now()},
                {"ip", "127.0.0.1"},
                {"userAgent", QString::fromStdString(call.request.get_header_value("User-Agent"))},
                {"method", "token"},
                {"kind", "device"},
                {"current", true}};
            // A header "linux/1.2 (x86)" has its slash at 5 and " (" at 9, which gives platform
            // "linux", version "1.2" and os "x86" without the closing bracket. A header of another
            // form leaves the "client" member out.
            const QString client = QString::fromStdString(call.request.get_header_value("X-NBO-Client"));
            const qsizetype slash = client.indexOf(u'/');
            const qsizetype paren = client.indexOf(QStringLiteral(" ("));
            if (slash > 0 && paren > slash)
                current.insert("client", QJsonObject{{"platform", client.left(slash)},
                                                     {"version", client.mid(slash + 1, paren - slash - 1)},
                                                     {"os", client.mid(paren + 2).chopped(1)}});
            sessions.append(current);
            // A second session that is not the caller's, in a sparser form: a bare date for the
            // last use, and neither kind nor client. It gives a client something to revoke and an
            // uneven record to read.
            sessions.append(QJsonObject{{"id", state.newId("s")},
                                        {"createdAt", "2024-05-01T08:30:00Z"},
                                        {"lastSeenAt", "2024-05-02"},
                                        {"ip", "192.0.2.7"},
                                        {"userAgent", "Firefox"},
                                        {"method", "passkey"},
                                        {"current", false}});
        }
        QJsonArray list;
        for (const QJsonObject &session : sessions)
            list.append(session);
        // The answer is a JSON array, while Call::send takes an object, so the response is filled
        // in by hand.
        call.response.status = 200;
        call.response.set_content(QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString(),
                                  "application/json");
    });

    on("DELETE", "/account/sessions/{id}", false, [](EndpointState &state, Call &call) {
        QList<QJsonObject> &sessions = state.sessions[call.accountId];
        // The comparison of sizes below tells whether the id was found. Only the entry in the list
        // goes: the bearer tokens are not touched, so the caller's own token keeps working.
        const qsizetype before = sessions.size();
        sessions.removeIf([&](const QJsonObject &s) { return s.value("id").toString() == call.param("id"); });
        if (sessions.size() == before) return call.sendError(404, "not_found", "no such session");
        call.send(200, ok());
    });

    on("PATCH", "/account", true, [](EndpointState &state, Call &call) {
        // All members are checked before the first is written, so a refused request leaves the
        // account unchanged.
        for (const char *key : {"displayName", "locale"}) {
            if (call.json.contains(key) && !call.json.value(key).isString())
                return call.sendError(400, "bad_request", QString::fromLatin1(key) + " must be a string");
        }
        if (call.json.contains("aiExternal") && !call.json.value("aiExternal").isBool())
            return call.sendError(400, "bad_request", "aiExternal must be a boolean");
        DriveState &drive = state.server->state();
        // The second mutex, taken inside the state's. Code that holds this one must not wait for
        // the state's, or the two could block each other.
        std::lock_guard lock(drive.mutex);
        QJsonObject &record = drive.accounts[call.accountId];
        if (call.json.contains("displayName")) record.insert("display_name", call.json.value("displayName"));
        if (call.json.contains("locale")) record.insert("locale", call.json.value("locale"));
        // Read again by the AI providers route, where it decides whether the external provider can
        // be used.
        if (call.json.contains("aiExternal")) record.insert("ai_external", call.json.value("aiExternal"));
        call.send(200, ok());
    });

    // ---- Search ----

    on("GET", "/search", false, [](EndpointState &state, Call &call) {
        const QString q = call.query("q");
        // A missing scope means "all": names of folders and files, and contents of files.
        const QString in = call.query("in").isEmpty() ? QStringLiteral("all") : call.query("in");
        if (!QStringList{"name", "content", "all"}.contains(in))
            return call.sendError(400, "bad_request", "bad scope");
        // Puts the first hit between the brackets U+27E6 and U+27E7 and keeps the text's own
        // letters: "plan" in "Mon Plan.md" marks "Plan" with its capital.
        const auto mark = [&](const QString &text) {
            const qsizetype at = text.indexOf(q, 0, Qt::CaseInsensitive);
            return text.left(at) + QChar(0x27E6) + text.mid(at, q.size()) + QChar(0x27E7) +
                   text.mid(at + q.size());
        };
        std::vector<QJsonObject> folders;
        std::vector<QJsonObject> files;
        // Folders have nothing but a name to search, so the scope "content" lists none. The root
        // is left out as well.
        if (in != "content") {
            for (const auto &[id, folder] : state.folders) {
                if (folder.owner != call.accountId || id == "root" || !folder.trashedAt.isEmpty()) continue;
                if (!folder.name.contains(q, Qt::CaseInsensitive)) continue;
                QJsonObject o = folder.json();
                o.insert("match", QJsonObject{{"where", "name"}, {"snippet", mark(folder.name)}});
                folders.push_back(o);
            }
        }
        for (const File *file : state.liveFiles(call.accountId)) {
            const QString text = QString::fromUtf8(file->current().content->readAll());
            QJsonObject match;
            // Under "all" a hit in the name comes before one in the content, and a file is listed
            // once even when both hold the text.
            if (in != "content" && file->name.contains(q, Qt::CaseInsensitive))
                match = {{"where", "name"}, {"snippet", mark(file->name)}};
            else if (in != "name" && text.contains(q, Qt::CaseInsensitive))
                match = {{"where", "content"}, {"snippet", mark(text.left(200))}, {"page", 1}};
            else
                continue;
            // The filters from here on narrow the files only; folders that match by name are
            // listed whatever filter is given. Both size bounds are inclusive.
            if (call.query("starred") == "1" && !file->starred) continue;
            if (!call.query("kind").isEmpty() && kindOf(file->name) != call.query("kind")) continue;
            const qint64 size = file->current().content->size();
            if (!call.query("minSize").isEmpty() && size < call.query("minSize").toLongLong()) continue;
            if (!call.query("maxSize").isEmpty() && size > call.query("maxSize").toLongLong()) continue;
            QJsonObject o = file->json();
            o.insert("match", match);
            files.push_back(o);
        }
        call.send(200, {{"folders", array(folders)}, {"files", array(files)}});
    });

    on("GET", "/search/semantic", false, [](EndpointState &state, Call &call) {
        // Switched off is not an error: the client gets 200 and reads from "available" that it has
        // to do without.
        if (!state.semantic) return call.send(200, {{"available", false}, {"hits", QJsonArray()}});
        // Closeness is the share of the sentence's words (by their stems)
        // that a line of a document, or its name, holds; each file gives its
        // closest line, closest first.
        const QStringList asked = stems(call.query("q"));
        // Without a limit twenty hits are sent. They are cut only after sorting, so the closest
        // ones are kept.
        const qint64 limit = call.query("limit").isEmpty() ? 20 : call.query("limit").toLongLong();
        struct Hit {
            double score;
            QJsonObject file;
            QString text;
        };
        std::vector<Hit> hits;
        for (const File *file : state.liveFiles(call.accountId)) {
            // A question of nothing but short or skipped words has no stems and finds nothing,
            // which also keeps the division below away from zero.
            if (asked.isEmpty() || !readsAsText(file->name)) continue;
            // Words of the name count for each line. Asked for "budget vacances", a line with only
            // "Budget" scores 0.5, but 1.0 in a file called "vacances.md".
            const QStringList named = stems(QFileInfo(file->name).completeBaseName());
            Hit best{0, {}, {}};
            const QString text = QString::fromUtf8(file->current().content->readAll());
            for (const QString &line : text.split(u'\n')) {
                // Cuts heading and list marks, so "## Budget" is shown as "Budget". A line made of
                // such marks alone becomes empty and is skipped.
                const QString passage =
                    line.trimmed().remove(QRegularExpression(QStringLiteral("^[#\\-\\s]+")));
                if (passage.isEmpty()) continue;
                const QStringList held = stems(passage);
                int shared = 0;
                for (const QString &word : asked)
                    if (held.contains(word) || named.contains(word)) ++shared;
                const double score = double(shared) / double(asked.size());
                // Only a higher score replaces the passage, so of several equally close lines the
                // first is shown, and a file without a shared word stays at 0 and is left out.
                if (score > best.score) best = {score, file->json(), passage};
            }
            if (best.score > 0) hits.push_back(best);
        }
        // Stable, so files with the same score keep the order of their ids and the answer does not
        // vary between calls.
        std::stable_sort(hits.begin(), hits.end(),
                         [](const Hit &a, const Hit &b) { return a.score > b.score; });
        QJsonArray answer;
        for (const Hit &hit : hits) {
            if (answer.size() >= limit) break;
            answer.append(QJsonObject{
                {"file", hit.file}, {"score", hit.score}, {"passage", QJsonObject{{"text", hit.text}}}});
        }
        call.send(200, {{"available", true}, {"hits", answer}});
    });

    on("GET", "/files/{id}/text", false, [](EndpointState &state, Call &call) {
        const auto it = state.files.find(call.param("id"));
        // A file of another account is answered like one that does not exist. Trash makes no
        // difference here.
        if (it == state.files.end() || it->second.owner != call.accountId)
            return call.sendError(404, "not_found", "no such file");
        const QString text = QString::fromUtf8(it->second.current().content->readAll());
        // Any content is read as UTF-8 and called one page. The count is in QString's units, so an
        // accented letter that takes two bytes in the file counts as one.
        call.send(200, {{"status", "ready"},
                        {"source", "plain"},
                        {"pages", 1},
                        {"chars", qint64(text.size())},
                        {"excerpt", text.left(100)}});
    });

    on("GET", "/index/status", false, [](EndpointState &state, Call &call) {
        // There is no indexing behind this: each live file of the caller counts as ready and none
        // as pending.
        const qint64 ready = qint64(state.liveFiles(call.accountId).size());
        call.send(200, {{"content", QJsonObject{{"enabled", true},
                                                {"ready", ready},
                                                {"pending", 0},
                                                {"failed", 0},
                                                {"unsupported", 0},
                                                {"empty", 0}}},
                        {"semantic", QJsonObject{{"available", state.semantic}}}});
    });

    // ---- Members ----

    on("POST", "/collab/resolve", true, [](EndpointState &state, Call &call) {
        QString email;
        if (!stringMember(call, "email", email)) return;
        DriveState &drive = state.server->state();
        // Held while the records are walked. Sending the answer inside the loop is fine, because
        // it takes its values from the record before the lock goes.
        std::lock_guard lock(drive.mutex);
        for (const QJsonObject &record : std::as_const(drive.accounts)) {
            // Spaces around the address and the case of its letters do not matter.
            if (record.value("email").toString().compare(email.trimmed(), Qt::CaseInsensitive) == 0)
                return call.send(
                    200, {{"userId", record.value("id")}, {"displayName", record.value("display_name")}});
        }
        call.sendError(404, "not_found", "no account with this address");
    });

    // The caller's own folder of the path, or a refusal.
    const auto ownFolder = [](EndpointState &state, Call &call) -> Folder * {
        const auto it = state.folders.find(call.param("folder"));
        // A trashed folder cannot be shared or have its members changed. It is answered as missing
        // before the owner is looked at, while a live folder of somebody else gets a 403.
        if (it == state.folders.end() || !it->second.trashedAt.isEmpty()) {
            call.sendError(404, "not_found", "no such folder");
            return nullptr;
        }
        if (it->second.owner != call.accountId) {
            call.sendError(403, "forbidden", "not the owner of this folder");
            return nullptr;
        }
        return &it->second;
    };
    // Joins a grant with the account it names. It reaches account(), which takes the drive's
    // mutex, so it has to be called after that mutex is released.
    const auto member = [](EndpointState &state, const Grant &grant) {
        const QJsonObject record = account(*state.server, grant.userId);
        return QJsonObject{{"grantId", grant.id},
                           {"userId", grant.userId},
                           {"displayName", record.value("display_name")},
                           {"email", record.value("email")},
                           {"role", grant.role},
                           {"createdAt", grant.createdAt}};
    };
    // Unlike the other helpers it sends no refusal: adding a member wants null here, while
    // changing or removing one answers 404 on null.
    const auto grantOf = [](EndpointState &state, const QString &folderId, const QString &userId) -> Grant * {
        for (auto &[id, grant] : state.grants) {
            if (grant.folderId == folderId && grant.userId == userId) return &grant;
        }
        return nullptr;
    };

    // The caller has to own the folder; a member cannot list the others through this route.
    on("GET", "/folders/{folder}/members", false, [ownFolder, member](EndpointState &state, Call &call) {
        const Folder *folder = ownFolder(state, call);
        if (!folder) return;
        std::vector<QJsonObject> members;
        for (const auto &[id, grant] : state.grants) {
            if (grant.folderId == folder->id) members.push_back(member(state, grant));
        }
        call.send(200, {{"folder", folder->json()}, {"members", array(members)}});
    });

    on("POST", "/folders/{folder}/members", true, [ownFolder, member, grantOf](EndpointState &state, Call &call) {
        Folder *folder = ownFolder(state, call);
        QString email;
        QString role;
        QString workspace;
        // Each check answers when it fails and the rest are then not run, so one refusal goes out
        // and not several. The workspace name may be missing.
        if (!folder || !stringMember(call, "email", email) || !stringMember(call, "role", role) ||
            !stringMember(call, "workspaceName", workspace, false))
            return;
        if (!roles.contains(role)) return call.sendError(400, "bad_request", "unknown role " + role);
        QString userId;
        {
            DriveState &drive = state.server->state();
            // Lives only for this block. The call to member() at the end locks the same mutex
            // again and would block if this lock were still held.
            std::lock_guard lock(drive.mutex);
            for (const QJsonObject &record : std::as_const(drive.accounts)) {
                if (record.value("email").toString().compare(email.trimmed(), Qt::CaseInsensitive) == 0)
                    userId = record.value("id").toString();
            }
        }
        if (userId.isEmpty()) return call.sendError(404, "not_found", "no account with this address");
        // The owner already has the folder, and a grant for them would list it among the things
        // shared with them.
        if (userId == call.accountId)
            return call.sendError(400, "invalid_request", "the owner cannot be a member");
        // A change of role goes through PATCH; adding twice is refused so that a folder and
        // account pair keeps one grant.
        if (grantOf(state, folder->id, userId))
            return call.sendError(409, "already_member", "already a member");
        // A name that is sent replaces the old one, and null or an empty text clears it. Without
        // the member the folder keeps the name it has.
        if (call.json.contains("workspaceName")) folder->workspaceName = workspace;
        const Grant grant{state.newId("g"), folder->id, userId, role, now()};
        state.grants[grant.id] = grant;
        // The folder is both the target and the place, so the event shows in the folder's own
        // journal and in those of the folders above it.
        state.record("collab.member_added", call.accountId, "folder", folder->id, folder->name, folder->id, false,
                     {{"role", role}});
        call.send(200, member(state, grant));
    });

    on("PATCH", "/folders/{folder}/members/{user}", true,
       [ownFolder, member, grantOf](EndpointState &state, Call &call) {
           const Folder *folder = ownFolder(state, call);
           QString role;
           if (!folder || !stringMember(call, "role", role)) return;
           if (!roles.contains(role)) return call.sendError(400, "bad_request", "unknown role " + role);
           Grant *grant = grantOf(state, folder->id, call.param("user"));
           if (!grant) return call.sendError(404, "not_found", "not a member");
           // Changed in place: the grant keeps its id and its date, so a guest's paths go on
           // working under the new role. grantFor reads the role on each call, so it takes effect
           // with the next one.
           grant->role = role;
           state.record("collab.member_updated", call.accountId, "folder", folder->id, folder->name, folder->id,
                        false, {{"role", role}});
           call.send(200, member(state, *grant));
       });

    on("DELETE", "/folders/{folder}/members/{user}", false, [ownFolder, grantOf](EndpointState &state, Call &call) {
        const Folder *folder = ownFolder(state, call);
        if (!folder) return;
        const Grant *grant = grantOf(state, folder->id, call.param("user"));
        if (!grant) return call.sendError(404, "not_found", "not a member");
        // From here on the grant pointer dangles, while the folder's stays good. Calls that name
        // the erased grant get a 404 from grantFor.
        state.grants.erase(grant->id);
        state.record("collab.member_removed", call.accountId, "folder", folder->id, folder->name, folder->id);
        call.send(200, ok());
    });

    on("PATCH", "/folders/{folder}/workspace", true, [ownFolder](EndpointState &state, Call &call) {
        Folder *folder = ownFolder(state, call);
        if (!folder) return;
        const QJsonValue name = call.json.value("name");
        // A missing member is neither text nor null, so it is refused; clearing the name has to be
        // asked for with null or an empty text.
        if (!name.isString() && !name.isNull())
            return call.sendError(400, "bad_request", "name must be a string or null");
        folder->workspaceName = name.toString();
        Q_UNUSED(state);
        call.send(200, folder->json());
    });

    // ---- Grants ----

    on("GET", "/collab/outgoing", false, [](EndpointState &state, Call &call) {
        std::vector<QJsonObject> shares;
        for (const auto &[id, folder] : state.folders) {
            if (folder.owner != call.accountId) continue;
            // A folder is listed once with the number of its grants, however many there are, and
            // not at all without one.
            const auto count = std::count_if(state.grants.begin(), state.grants.end(),
                                             [&](const auto &g) { return g.second.folderId == id; });
            if (count > 0) shares.push_back({{"folder", folder.json()}, {"members", qint64(count)}});
        }
        call.response.status = 200;
        call.response.set_content(QJsonDocument(array(shares)).toJson(QJsonDocument::Compact).toStdString(),
                                  "application/json");
    });

    on("GET", "/shared-with-me", false, [](EndpointState &state, Call &call) {
        std::vector<QJsonObject> list;
        for (const auto &[id, grant] : state.grants) {
            if (grant.userId != call.accountId) continue;
            // Throws for a folder that is not there. Folders are only marked as trashed and not
            // erased, so this holds as long as seedGrant is given an existing folder.
            const Folder &folder = state.folders.at(grant.folderId);
            QJsonObject shared{{"id", folder.id}, {"name", folder.name}, {"updatedAt", folder.createdAt}};
            if (!folder.workspaceName.isEmpty()) shared.insert("workspaceName", folder.workspaceName);
            list.push_back({{"grantId", grant.id},
                            {"role", grant.role},
                            {"owner", QJsonObject{{"displayName", displayName(*state.server, folder.owner)}}},
                            {"folder", shared},
                            {"createdAt", grant.createdAt}});
        }
        call.response.status = 200;
        call.response.set_content(QJsonDocument(array(list)).toJson(QJsonDocument::Compact).toStdString(),
                                  "application/json");
    });

    on("GET", "/shared/{grant}/children", false, [](EndpointState &state, Call &call) {
        const Grant *grant = grantFor(state, call, "list");
        if (!grant) return;
        // Without a folderId the listing starts at the shared folder itself.
        const QString folderId = call.query("folderId").isEmpty() ? grant->folderId : call.query("folderId");
        // Both tests are needed: within() says yes to two equal ids before it looks the folder up,
        // and at() below throws for an unknown one.
        if (!state.folders.contains(folderId) || !state.within(folderId, grant->folderId))
            return call.sendError(404, "not_found", "no such folder in this grant");
        std::vector<QJsonObject> folders;
        std::vector<QJsonObject> files;
        for (const auto &[id, folder] : state.folders) {
            if (folder.parentId == folderId && folder.trashedAt.isEmpty()) folders.push_back(folder.json());
        }
        for (const auto &[id, file] : state.files) {
            if (file.folderId == folderId && file.trashedAt.isEmpty()) files.push_back(state.guestFile(file));
        }
        QJsonObject listed = state.folders.at(folderId).json();
        // Tells the client that there is nothing to go up to from here; the breadcrumbs start at
        // this folder too.
        if (folderId == grant->folderId) listed.insert("isGrantRoot", true);
        call.send(200, {{"grantId", grant->id},
                        {"role", grant->role},
                        {"folder", listed},
                        {"breadcrumbs", array(state.crumbs(folderId, grant->folderId))},
                        {"folders", array(folders)},
                        {"files", array(files)}});
    });

    // The file of the path inside the grant, or a refusal.
    const auto grantFile = [](EndpointState &state, Call &call, const Grant &grant) -> File * {
        const auto it = state.files.find(call.param("file"));
        // Here a trashed file counts as missing. A trashed folder on the way up to the grant's
        // folder does not matter, since within() does not look at that.
        if (it == state.files.end() || !it->second.trashedAt.isEmpty() ||
            !state.within(it->second.folderId, grant.folderId)) {
            call.sendError(404, "not_found", "no such file in this grant");
            return nullptr;
        }
        return &it->second;
    };

    on("GET", "/shared/{grant}/files/{file}", false, [grantFile](EndpointState &state, Call &call) {
        const Grant *grant = grantFor(state, call, "list");
        // When grantFor has refused, the file is not looked for, so no second refusal is written
        // over the first. The other guest routes for files follow the same pattern.
        const File *file = grant ? grantFile(state, call, *grant) : nullptr;
        if (!file) return;
        call.send(200, {{"grantId", grant->id},
                        {"role", grant->role},
                        {"file", state.guestFile(*file)},
                        {"path", array(state.crumbs(file->folderId, grant->folderId))}});
    });

    on("GET", "/shared/{grant}/files/{file}/content", false, [grantFile](EndpointState &state, Call &call) {
        const Grant *grant = grantFor(state, call, "list");
        const File *file = grant ? grantFile(state, call, *grant) : nullptr;
        if (!file) return;
        const BlobRef blob = file->current().content;
        const qint64 size = blob->size();
        // The range is answered here, so httplib must not cut the body again.
        const_cast<httplib::Request &>(call.request).ranges.clear();
        const std::string range = call.request.get_header_value("Range");
        call.response.status = 200;
        qint64 from = 0;
        // Only the open form counts: "bytes=100-" yields "100", and for a file of 500 bytes the
        // answer is 206 with "bytes 100-499/500". Other forms get the whole content with 200. This
        // is enough for resuming a download that broke off.
        if (range.rfind("bytes=", 0) == 0 && !range.empty() && range.back() == '-') {
            from = QByteArray::fromStdString(range.substr(6, range.size() - 7)).toLongLong();
            call.response.status = 206;
            call.response.set_header(
                "Content-Range",
                QStringLiteral("bytes %1-%2/%3").arg(from).arg(size - 1).arg(size).toStdString());
        }
        // Keeps the length below from going negative when the start lies beyond the end; nothing
        // is then left to send.
        from = std::clamp<qint64>(from, 0, size);
        sendContent(call.response, blob, from, size - from);
    });

    on("GET", "/shared/{grant}/files/{file}/preview/{kind}", false, [grantFile](EndpointState &state, Call &call) {
        const Grant *grant = grantFor(state, call, "list");
        const File *file = grant ? grantFile(state, call, *grant) : nullptr;
        if (!file) return;
        if (call.param("kind") != "thumb") return call.sendError(404, "not_found", "no such preview");
        call.response.status = 200;
        // Found by the digest of the content, so files with equal bytes share one seeded
        // thumbnail.
        const auto drawn = state.thumbnails.find(file->current().content->sha256());
        if (drawn != state.thumbnails.end())
            return call.response.set_content(drawn->second.toStdString(), "image/jpeg");
        // Stands in when none was seeded: a few bytes with the file's name that differ from file
        // to file, not a picture that can be drawn.
        call.response.set_content(std::string("\x89PNG preview of ") + file->name.toStdString(), "image/png");
    });

    on("POST", "/shared/{grant}/folders", true, [](EndpointState &state, Call &call) {
        const Grant *grant = grantFor(state, call, "write");
        QString parent;
        QString name;
        QString onConflict;
        if (!grant || !stringMember(call, "parentId", parent, false) || !stringMember(call, "name", name) ||
            !stringMember(call, "onConflict", onConflict))
            return;
        // Without a parent the folder goes directly into the shared one.
        if (parent.isEmpty()) parent = grant->folderId;
        if (!state.within(parent, grant->folderId)) return call.sendError(404, "not_found", "no such folder");
        // What a guest creates belongs to the owner of the shared folder and not to the guest, so
        // it shows up in the owner's searches and storage figures.
        const QString owner = state.folders.at(grant->folderId).owner;
        const QString id = state.addFolder(name, parent, owner);
        // The journal names the guest as the one who acted; the last argument marks that it
        // happened through the grant.
        state.record("folder.created", call.accountId, "folder", id, name, parent, true);
        call.send(200, state.folders.at(id).json());
    });

    on("PATCH", "/shared/{grant}/items/{item}", true, [](EndpointState &state, Call &call) {
        const Grant *grant = grantFor(state, call, "write");
        QString name;
        QString parent;
        if (!grant || !stringMember(call, "name", name, false) ||
            !stringMember(call, "parentId", parent, false))
            return;
        // The new place must lie inside the grant as well, or a guest could move things out into
        // other folders of the owner.
        if (!parent.isEmpty() && !state.within(parent, grant->folderId))
            return call.sendError(404, "not_found", "no such folder");
        const QString item = call.param("item");
        // The path does not say what the item is. Files are tried first, then folders; their ids
        // come from one counter, so they differ unless seeded alike. The "type" in the answer
        // tells the client which it was.
        if (const auto file = state.files.find(item);
            file != state.files.end() && state.within(file->second.folderId, grant->folderId)) {
            // Only what was sent is changed, so the same route renames, moves or does both. An
            // empty text counts as not sent.
            if (!name.isEmpty()) file->second.name = name;
            if (!parent.isEmpty()) file->second.folderId = parent;
            // Recorded after the change, with the new name and folder. A move without a new name
            // is journaled under the same action.
            state.record("file.renamed", call.accountId, "file", item, file->second.name,
                         file->second.folderId, true);
            QJsonObject answer = file->second.json();
            answer.insert("type", "file");
            return call.send(200, answer);
        }
        // The shared folder itself is left out: a guest can rename what is in it, but not the
        // folder that the grant names.
        if (const auto folder = state.folders.find(item);
            folder != state.folders.end() && item != grant->folderId && state.within(item, grant->folderId)) {
            if (!name.isEmpty()) folder->second.name = name;
            if (!parent.isEmpty()) folder->second.parentId = parent;
            QJsonObject answer = folder->second.json();
            answer.insert("type", "folder");
            return call.send(200, answer);
        }
        call.sendError(404, "not_found", "no such item in this grant");
    });

    on("POST", "/shared/{grant}/trash", true, [](EndpointState &state, Call &call) {
        const Grant *grant = grantFor(state, call, "write");
        if (!grant) return;
        if (!call.json.value("fileIds").isArray() || !call.json.value("folderIds").isArray())
            return call.sendError(400, "bad_request", "fileIds and folderIds must be arrays");
        // Ids that are unknown or lie outside the grant are passed over, and the answer is still
        // 200.
        for (const QJsonValue &id : call.json.value("fileIds").toArray()) {
            const auto it = state.files.find(id.toString());
            if (it != state.files.end() && state.within(it->second.folderId, grant->folderId))
                it->second.trashedAt = now();
        }
        for (const QJsonValue &id : call.json.value("folderIds").toArray()) {
            const auto it = state.folders.find(id.toString());
            // The shared folder itself cannot be trashed through its grant. Only the named folder
            // gets the mark; the files and folders in it keep an empty trashedAt.
            if (it != state.folders.end() && it->first != grant->folderId &&
                state.within(it->first, grant->folderId))
                it->second.trashedAt = now();
        }
        call.send(200, ok());
    });

    // ---- Activity ----

    on("GET", "/activity", false, [](EndpointState &state, Call &call) {
        // What the caller did anywhere, and what anyone did in a folder the caller owns. An event
        // whose folder is unknown shows only to the one who acted.
        call.send(200, activityPage(state, call, [&](const Event &e) {
                      const auto folder = state.folders.find(e.folderId);
                      return e.actorId == call.accountId ||
                             (folder != state.folders.end() && folder->second.owner == call.accountId);
                  }));
    });
    on("GET", "/files/{id}/activity", false, [](EndpointState &state, Call &call) {
        if (!state.files.contains(call.param("id"))) return call.sendError(404, "not_found", "no such file");
        // Events are matched by their target, so the journal follows the file through moves and
        // renames.
        call.send(200,
                  activityPage(state, call, [&](const Event &e) { return e.targetId == call.param("id"); }));
    });
    on("GET", "/folders/{id}/activity", false, [](EndpointState &state, Call &call) {
        if (!state.folders.contains(call.param("id")))
            return call.sendError(404, "not_found", "no such folder");
        // Takes in the folders below. An event keeps the folder in which it happened, but where
        // that folder hangs is read from the tree as it is now.
        call.send(200, activityPage(state, call, [&](const Event &e) {
                      return state.within(e.folderId, call.param("id"));
                  }));
    });
    on("GET", "/shared/{grant}/activity", false, [](EndpointState &state, Call &call) {
        const Grant *grant = grantFor(state, call, "list");
        if (!grant) return;
        // The guest sees what happened in the shared folder and below, whoever did it, and nothing
        // from above it.
        const QString top = grant->folderId;
        call.send(200,
                  activityPage(state, call, [&](const Event &e) { return state.within(e.folderId, top); }));
    });

    // ---- Uploads ----

    on("GET", "/uploads", false, [](EndpointState &state, Call &call) {
        const QString wanted = call.query("state");
        // A missing limit reads as 0 and gives an empty list, so a client has to send one. The
        // same goes for the state, which is a status or "all".
        const qint64 limit = call.query("limit").toLongLong();
        std::vector<QJsonObject> list;
        for (const auto &[id, upload] : state.uploads) {
            if (upload.owner != call.accountId || (wanted != "all" && upload.status != wanted)) continue;
            if (qint64(list.size()) >= limit) break;
            list.push_back(upload.json());
        }
        call.send(200, {{"uploads", array(list)}});
    });

    on("POST", "/shared/{grant}/uploads", true, [](EndpointState &state, Call &call) {
        // Asks for "upload", so an uploader may start one although listing the folder is refused
        // to that role.
        const Grant *grant = grantFor(state, call, "upload");
        QString folderId;
        QString name;
        QString onConflict;
        if (!grant || !stringMember(call, "folderId", folderId, false) || !stringMember(call, "name", name) ||
            !stringMember(call, "onConflict", onConflict, false))
            return;
        const QJsonValue size = call.json.value("size");
        // Zero is accepted: an empty file needs no chunk and can be completed at once.
        if (!size.isDouble() || size.toDouble() < 0)
            return call.sendError(400, "bad_request", "size must be a count");
        if (folderId.isEmpty()) folderId = grant->folderId;
        // Checked when the upload starts; the folder is then kept in the record and used when it
        // is completed.
        if (!state.within(folderId, grant->folderId))
            return call.sendError(404, "not_found", "no such folder");
        Upload upload;
        upload.id = state.newId("u");
        upload.owner = call.accountId;
        upload.grantId = grant->id;
        upload.folderId = folderId;
        upload.name = name;
        upload.size = size.toInteger();
        upload.onConflict = onConflict;
        upload.createdAt = upload.updatedAt = now();
        // Made with the server's content store, so that seal() can later turn the received bytes
        // into stored content.
        upload.received = std::make_shared<UploadSpool>(state.server->contents());
        // The map gets a copy, but the spool is shared with it, so both speak of the same received
        // bytes.
        state.uploads[upload.id] = upload;
        call.send(200, upload.json());
    });

    // The caller's upload of the path inside the grant, or a refusal. While a
    // chunk of it is arriving the call waits until that chunk is decided.
    const auto grantUpload = [](EndpointState &state, Call &call) -> Upload * {
        // Each turn looks up the grant and the upload anew, because others may run while the call
        // waits: the grant can be gone by then, or its role changed.
        for (;;) {
            if (!grantFor(state, call, "upload")) return nullptr;
            const auto it = state.uploads.find(call.param("id"));
            // The upload has to belong to both the grant in the path and the caller, so two guests
            // of one folder do not see each other's uploads.
            if (it == state.uploads.end() || it->second.grantId != call.param("grant") ||
                it->second.owner != call.accountId) {
                call.sendError(404, "not_found", "no such upload");
                return nullptr;
            }
            if (!it->second.received->busy()) return &it->second;
            // A reference of its own, so that the spool outlasts the wait whatever becomes of the
            // record.
            const std::shared_ptr<UploadSpool> spool = it->second.received;
            spool->waitIdle(call);
        }
    };

    on("GET", "/shared/{grant}/uploads/{id}", false, [grantUpload](EndpointState &state, Call &call) {
        // After a broken transfer a client reads "received" here to learn the offset from which to
        // go on.
        if (const Upload *upload = grantUpload(state, call)) call.send(200, upload->json());
    });

    // The chunk's body goes straight to the upload's file as it arrives, hashed on
    // the way; it counts once its digest and its length have been checked.
    on(
        "PATCH", "/shared/{grant}/uploads/{id}", false,
        [grantUpload](EndpointState &state, Call &call) {
            Upload *upload = grantUpload(state, call);
            if (!upload) return;
            // A completed or aborted upload takes no more bytes; the message names the status it
            // is in.
            if (upload->status != "active")
                return call.sendError(409, "not_active", "the upload is " + upload->status);
            bool numeric = false;
            const qint64 offset = call.query("offset").toLongLong(&numeric);
            // Held across the transfer below, during which the state's lock is let go.
            const std::shared_ptr<UploadSpool> spool = upload->received;
            // Chunks come strictly one after the other. With 1,000 bytes held only offset 1000 is
            // taken; 500, 2000 or no number at all gets a 409 that tells the client to go on from
            // 1000.
            if (!numeric || offset != spool->size()) {
                call.send(409, {{"error", "offset_mismatch"},
                                {"message", "the upload holds another number of bytes"},
                                {"received", spool->size()}});
                return;
            }
            const UploadSpool::Chunk chunk = spool->receive(call, upload->size, true);
            if (!chunk.arrived) return; // the connection failed: nobody to answer
            // The record may have changed while the lock was away, so the pointer from before is
            // not used again, and a guest whose grant was removed meanwhile is refused.
            upload = grantUpload(state, call);
            if (!upload) return;
            // A missing header reads as empty text and is refused like a wrong digest, so the
            // client has to send one with each chunk.
            if (QString::fromStdString(call.request.get_header_value("X-Chunk-SHA256")) != chunk.sha256)
                return call.sendError(400, "chunk_digest", "the chunk does not match its X-Chunk-SHA256");
            if (!chunk.fits)
                return call.sendError(400, "too_large", "the chunk goes beyond the announced size");
            // The refusals above return before this, so a refused chunk adds nothing and can be
            // sent again at the same offset.
            spool->accept(chunk);
            upload->updatedAt = now();
            call.send(200, upload->json());
        },
        DriveServer::Body::stream);

    on("POST", "/shared/{grant}/uploads/{id}/complete", true, [grantUpload](EndpointState &state, Call &call) {
        Upload *upload = grantUpload(state, call);
        QString digest;
        if (!upload || !stringMember(call, "sha256", digest, false)) return;
        if (upload->status != "active")
            return call.sendError(409, "not_active", "the upload is " + upload->status);
        // The size announced at the start has to be reached exactly before the file is made.
        if (upload->received->size() != upload->size)
            return call.sendError(409, "incomplete", "the upload holds fewer bytes than announced");
        // The digest of the whole content is optional. An upload that fails this check stays
        // active.
        if (!digest.isEmpty() && digest != upload->received->sha256())
            return call.sendError(400, "digest_mismatch", "the content does not match sha256");
        // Present for certain: grantUpload has just found this grant under the id in the path and
        // compared it with the upload's.
        const Grant &grant = state.grants.at(upload->grantId);
        const QString owner = state.folders.at(grant.folderId).owner;
        // The file goes to the owner of the shared folder, with the guest as author of its first
        // version. An existing file in the folder is not touched.
        const QString fileId =
            state.addFile(upload->name, upload->received->seal(), upload->folderId, owner, call.accountId);
        // From now on further chunks and a second completion are refused with a 409.
        upload->status = "completed";
        upload->fileId = fileId;
        state.record("file.uploaded", call.accountId, "file", fileId, upload->name, upload->folderId, true);
        call.send(200, {{"id", upload->id},
                        {"status", upload->status},
                        {"file", state.files.at(fileId).json()},
                        {"created", true}});
    });

    on("DELETE", "/shared/{grant}/uploads/{id}", false, [grantUpload](EndpointState &state, Call &call) {
        Upload *upload = grantUpload(state, call);
        if (!upload) return;
        // The record stays and is listed as aborted; it is not erased, so a later chunk gets a 409
        // and not a 404.
        upload->status = "aborted";
        Q_UNUSED(state);
        call.send(200, ok());
    });

    // ---- Collections ----

    const auto collectionOf = [](EndpointState &state, Call &call) -> QJsonObject * {
        const auto it = state.collections.find(call.param("id"));
        // The owner is kept inside the stored JSON. A collection of another account is answered
        // like a missing one.
        if (it == state.collections.end() || it->second.value("owner").toString() != call.accountId) {
            call.sendError(404, "not_found", "no such collection");
            return nullptr;
        }
        return &it->second;
    };
    // The "owner" member is for this server's own checks and must not reach the client, so each
    // answer passes through here.
    const auto publicCollection = [](const QJsonObject &stored) {
        QJsonObject o = stored;
        o.remove("owner");
        return o;
    };

    on("GET", "/collections", false, [publicCollection](EndpointState &state, Call &call) {
        std::vector<QJsonObject> list;
        for (const auto &[id, collection] : state.collections) {
            if (collection.value("owner").toString() != call.accountId) continue;
            QJsonObject o = publicCollection(collection);
            // Counted afresh for each listing, since a collection stores its rule and not its
            // files. A rule that cannot be run refuses the whole list, and evaluate has then
            // already answered.
            const auto files = evaluate(state, call, collection.value("rule").toObject());
            if (!files) return;
            o.insert("count", qint64(files->size()));
            list.push_back(o);
        }
        call.response.status = 200;
        call.response.set_content(QJsonDocument(array(list)).toJson(QJsonDocument::Compact).toStdString(),
                                  "application/json");
    });

    on("POST", "/collections", true, [publicCollection](EndpointState &state, Call &call) {
        QString name;
        // The name is checked first; only the first thing wrong is reported.
        if (!stringMember(call, "name", name) || !validRule(call, call.json.value("rule"))) return;
        const QString id = state.newId("c");
        QJsonObject collection{{"id", id},           {"name", name},       {"rule", call.json.value("rule")},
                               {"createdAt", now()}, {"updatedAt", now()}, {"owner", call.accountId}};
        // Optional: a value that is not text is left out without an error.
        for (const char *key : {"icon", "color"}) {
            if (call.json.value(key).isString()) collection.insert(key, call.json.value(key));
        }
        state.collections[id] = collection;
        call.send(200, publicCollection(collection));
    });

    on("PATCH", "/collections/{id}", true, [collectionOf, publicCollection](EndpointState &state, Call &call) {
        QJsonObject *collection = collectionOf(state, call);
        if (!collection) return;
        // Looked at before the loop writes, so a malformed rule leaves the collection as it was.
        if (call.json.contains("rule") && !validRule(call, call.json.value("rule"))) return;
        // Only these four are copied from the body, so a request cannot change the id, the owner
        // or the creation date.
        for (const char *key : {"name", "icon", "color", "rule"}) {
            if (call.json.contains(key)) collection->insert(key, call.json.value(key));
        }
        collection->insert("updatedAt", now());
        call.send(200, publicCollection(*collection));
    });

    on("DELETE", "/collections/{id}", false, [collectionOf](EndpointState &state, Call &call) {
        // Sends the 404 itself; the erase below runs only for the caller's own collection.
        if (!collectionOf(state, call)) return;
        state.collections.erase(call.param("id"));
        call.send(200, ok());
    });

    on("GET", "/collections/{id}/items", false, [collectionOf, publicCollection](EndpointState &state, Call &call) {
        const QJsonObject *collection = collectionOf(state, call);
        if (!collection) return;
        const auto files = evaluate(state, call, collection->value("rule").toObject());
        if (!files) return;
        QJsonObject page =
            itemsPage(*files, call.query("limit").toLongLong(), call.query("offset").toLongLong());
        page.insert("collection", publicCollection(*collection));
        call.send(200, page);
    });

    on("POST", "/collections/preview", true, [](EndpointState &state, Call &call) {
        if (!validRule(call, call.json.value("rule"))) return;
        // Unlike in the items route the limit is required here. Nothing is stored: the rule is run
        // as it came, to show what a collection would hold.
        if (!call.json.value("limit").isDouble())
            return call.sendError(400, "bad_request", "limit must be a number");
        const auto files = evaluate(state, call, call.json.value("rule").toObject());
        if (!files) return;
        const qint64 limit = call.json.value("limit").toInteger();
        std::vector<QJsonObject> page(files->begin(),
                                      files->begin() + std::min<qint64>(limit, qint64(files->size())));
        call.send(200, {{"files", array(page)}, {"total", qint64(files->size())}});
    });

    // ---- Storage and duplicates ----

    on("GET", "/storage/overview", false, [](EndpointState &state, Call &call) {
        qint64 live = 0;
        qint64 oldVersions = 0;
        qint64 trash = 0;
        qint64 versions = 0;
        qint64 trashed = 0;
        std::map<QString, std::pair<qint64, qint64>> byKind;
        std::map<QString, std::pair<qint64, qint64>> byFolder;
        std::map<QString, std::vector<const File *>> bySha;
        std::vector<const File *> largest;
        // The bytes and versions added per day over the last 90 days.
        std::map<QString, std::pair<qint64, qint64>> byDay;
        // A day such as "2024-05-01". Dates in this form compare correctly as text, so no parsing
        // is needed below.
        const QString since = QDateTime::currentDateTimeUtc().addDays(-90).toString(Qt::ISODate).left(10);
        for (const auto &[id, file] : state.files) {
            if (file.owner != call.accountId) continue;
            // Runs before the trash is sorted out, because growth counts all bytes that were
            // added, older versions and files trashed since included.
            for (const Version &version : file.versions) {
                const QString day = version.createdAt.left(10);
                if (day < since) continue;
                byDay[day].first += version.content->size();
                byDay[day].second += 1;
            }
            const qint64 size = file.current().content->size();
            versions += qint64(file.versions.size());
            // All versions but the last. A live file with versions of 10, 20 and 30 bytes adds 30
            // to the old versions here and 30 to the live bytes below.
            for (std::size_t i = 0; i + 1 < file.versions.size(); ++i)
                oldVersions += file.versions[i].content->size();
            // The current version of a trashed file counts as trash only; leaving the turn here
            // keeps the file out of the kinds, folders, duplicates and largest files.
            if (!file.trashedAt.isEmpty()) {
                trash += size;
                ++trashed;
                continue;
            }
            live += size;
            byKind[kindOf(file.name)].first += 1;
            byKind[kindOf(file.name)].second += size;
            byFolder[file.folderId].first += 1;
            byFolder[file.folderId].second += size;
            bySha[file.current().content->sha256()].push_back(&file);
            largest.push_back(&file);
        }
        // The list holds all live files of the caller, so besides the ten largest it also gives
        // the file count in the answer.
        std::stable_sort(largest.begin(), largest.end(), [](const File *a, const File *b) {
            return a->current().content->size() > b->current().content->size();
        });
        QJsonArray kinds;
        for (const auto &[kind, sum] : byKind)
            kinds.append(QJsonObject{{"kind", kind}, {"files", sum.first}, {"bytes", sum.second}});
        QJsonArray folders;
        // Only files that lie directly in a folder are summed, as "direct" says. Folders without
        // live files do not appear.
        for (const auto &[folderId, sum] : byFolder)
            folders.append(QJsonObject{{"folder", state.folders.at(folderId).json()},
                                       {"files", sum.first},
                                       {"bytes", sum.second},
                                       {"direct", true}});
        QJsonArray growth;
        for (const auto &[day, sum] : byDay)
            growth.append(QJsonObject{{"date", day}, {"bytes", sum.first}, {"versions", sum.second}});
        QJsonArray top;
        for (std::size_t i = 0; i < largest.size() && i < 10; ++i)
            top.append(largest[i]->json());
        qint64 groups = 0;
        qint64 reclaimable = 0;
        for (const auto &[sha, copies] : bySha) {
            // Three files of 100 bytes with the same content make one group with 200 bytes to
            // reclaim, since one copy has to stay.
            if (copies.size() < 2) continue;
            ++groups;
            reclaimable += qint64(copies.size() - 1) * copies.front()->current().content->size();
        }
        const qint64 folderCount =
            std::count_if(state.folders.begin(), state.folders.end(), [&](const auto &f) {
                return f.second.owner == call.accountId && f.first != "root" && f.second.trashedAt.isEmpty();
            });
        // The quota is a fixed 10 GiB. What is used is live, trash and old versions together, with
        // equal contents counted once for each file that has them.
        call.send(200,
                  {{"quota", QJsonObject{{"limit", qint64(10) << 30}, {"used", live + trash + oldVersions}}},
                   {"liveBytes", live},
                   {"trashBytes", trash},
                   {"oldVersionBytes", oldVersions},
                   {"counts", QJsonObject{{"files", qint64(largest.size())},
                                          {"folders", folderCount},
                                          {"versions", versions},
                                          {"trashedFiles", trashed}}},
                   {"byKind", kinds},
                   {"byFolder", folders},
                   {"largest", top},
                   {"growth", growth},
                   {"duplicates", QJsonObject{{"groups", groups},
                                              {"duplicateBytes", reclaimable},
                                              {"reclaimableBytes", reclaimable}}}});
    });

    on("GET", "/storage/folder/{id}", false, [](EndpointState &state, Call &call) {
        const auto it = state.folders.find(call.param("id"));
        if (it == state.folders.end() || it->second.owner != call.accountId)
            return call.sendError(404, "not_found", "no such folder");
        const QString top = it->first;
        // Counts live files and their bytes, directly in the folder or anywhere below it. It walks
        // all files on each call, which happens once per child and twice for the folder itself.
        const auto sum = [&](const QString &folderId, bool directOnly) {
            qint64 files = 0;
            qint64 bytes = 0;
            for (const auto &[id, file] : state.files) {
                if (!file.trashedAt.isEmpty()) continue;
                if (directOnly ? file.folderId != folderId : !state.within(file.folderId, folderId)) continue;
                ++files;
                bytes += file.current().content->size();
            }
            return std::make_pair(files, bytes);
        };
        QJsonArray children;
        for (const auto &[id, folder] : state.folders) {
            if (folder.parentId != top || !folder.trashedAt.isEmpty()) continue;
            // A child's figures take in what lies below it. A folder with 2 files of its own and
            // one child holding 3 gives a total of 5, a direct count of 2 and 3 for the child.
            const auto [files, bytes] = sum(id, false);
            children.append(QJsonObject{{"folder", folder.json()}, {"files", files}, {"bytes", bytes}});
        }
        std::vector<QJsonObject> files;
        for (const auto &[id, file] : state.files) {
            if (file.folderId == top && file.trashedAt.isEmpty()) files.push_back(file.json());
        }
        const auto [totalFiles, totalBytes] = sum(top, false);
        const auto [directFiles, directBytes] = sum(top, true);
        call.send(200, {{"folder", it->second.json()},
                        {"breadcrumbs", array(state.crumbs(top, {}))},
                        {"total", QJsonObject{{"files", totalFiles}, {"bytes", totalBytes}}},
                        {"direct", QJsonObject{{"files", directFiles}, {"bytes", directBytes}}},
                        {"children", children},
                        {"files", array(files)}});
    });

    on("GET", "/duplicates", false, [](EndpointState &state, Call &call) {
        const QString mode = call.query("mode");
        if (mode != "exact" && mode != "similar-images")
            return call.sendError(400, "bad_request", "unknown mode");
        QJsonObject answer{{"mode", mode}};
        // Only sent back: the grouping below goes by names and does not measure a distance.
        if (!call.query("distance").isEmpty()) answer.insert("distance", call.query("distance").toLongLong());
        QJsonArray groups;
        if (mode == "exact") {
            // Files with the same digest have the same bytes, whatever they are called. Trashed
            // files are left out.
            std::map<QString, std::vector<const File *>> bySha;
            for (const File *file : state.liveFiles(call.accountId))
                bySha[file->current().content->sha256()].push_back(file);
            for (const auto &[sha, copies] : bySha) {
                if (copies.size() < 2) continue;
                QJsonArray files;
                bool distinct = false;
                for (const File *copy : copies) {
                    files.append(copy->json());
                    // True as soon as one copy is named differently from the first, in letters or
                    // in case.
                    distinct = distinct || copy->name != copies.front()->name;
                }
                groups.append(QJsonObject{{"sha256", sha},
                                          {"size", copies.front()->current().content->size()},
                                          {"distinctNames", distinct},
                                          {"files", files}});
            }
        }
        if (mode == "similar-images") {
            // Images that look alike, as this server tells them: pictures whose
            // names differ only by a suffix in parentheses ("Plage (copie).jpg").
            std::map<QString, std::vector<const File *>> byStem;
            static const QRegularExpression suffix(QStringLiteral("\\s*\\([^)]*\\)$"));
            for (const File *file : state.liveFiles(call.accountId)) {
                if (kindOf(file->name) != "image") continue;
                // "Plage (copie).jpg" becomes "plage (copie)" and then "plage", so it meets
                // "Plage.png". A dot is there for certain, because kindOf saw the extension of an
                // image.
                QString stem = file->name.left(file->name.lastIndexOf(u'.')).toLower();
                stem.remove(suffix);
                byStem[stem].push_back(file);
            }
            for (const auto &[stem, images] : byStem) {
                if (images.size() < 2) continue;
                QJsonArray files;
                for (const File *image : images)
                    files.append(image->json());
                // A fixed figure, as no pictures are compared.
                groups.append(QJsonObject{{"maxDistance", 6}, {"files", files}});
            }
        }
        answer.insert("groups", groups);
        call.send(200, answer);
    });

    // ---- Versions ----

    const auto ownFile = [](EndpointState &state, Call &call) -> File * {
        const auto it = state.files.find(call.param("file"));
        // A file of another account is answered like a missing one, so a guest cannot reach
        // versions through these routes. The owner's trashed files are found.
        if (it == state.files.end() || it->second.owner != call.accountId) {
            call.sendError(404, "not_found", "no such file");
            return nullptr;
        }
        return &it->second;
    };
    // Looks only through the given file, so the id of another file's version is refused. The
    // pointer goes into the file's vector and is lost when a version is added.
    const auto versionOf = [](File &file, Call &call) -> const Version * {
        for (const Version &version : file.versions) {
            if (version.id == call.param("version")) return &version;
        }
        call.sendError(404, "not_found", "no such version");
        return nullptr;
    };

    on("GET", "/files/{file}/versions", false, [ownFile](EndpointState &state, Call &call) {
        const File *file = ownFile(state, call);
        if (!file) return;
        QJsonArray versions;
        // Newest first, although they are stored oldest first.
        for (auto it = file->versions.rbegin(); it != file->versions.rend(); ++it) {
            QJsonObject v{{"id", it->id},
                          {"seq", it->seq},
                          {"size", it->content->size()},
                          {"sha256", it->content->sha256()},
                          {"createdAt", it->createdAt},
                          {"current", it->id == file->current().id}};
            if (!it->note.isEmpty()) v.insert("note", it->note);
            // A version that came in through a deposit link has no author, and the member is then
            // left out.
            if (!it->authorId.isEmpty())
                v.insert("createdBy", QJsonObject{{"userId", it->authorId},
                                                  {"displayName", displayName(*state.server, it->authorId)},
                                                  {"me", it->authorId == call.accountId}});
            versions.append(v);
        }
        call.send(200,
                  {{"fileId", file->id}, {"currentVersionId", file->current().id}, {"versions", versions}});
    });

    on("GET", "/files/{file}/versions/{version}/content", false,
       [ownFile, versionOf](EndpointState &state, Call &call) {
           File *file = ownFile(state, call);
           // When ownFile has refused, the version is not looked for, so only one refusal is sent.
           const Version *version = file ? versionOf(*file, call) : nullptr;
           if (!version) return;
           call.response.status = 200;
           sendContent(call.response, version->content);
       });

    on("POST", "/files/{file}/versions/{version}/restore", true,
       [ownFile, versionOf](EndpointState &state, Call &call) {
           File *file = ownFile(state, call);
           const Version *version = file ? versionOf(*file, call) : nullptr;
           if (!version) return;
           // Taken before the new version is added: growing the vector may move it, and the
           // version pointer would then dangle. The note is made first for the same reason.
           const BlobRef content = version->content;
           const QString note = QStringLiteral("restored from version %1").arg(version->seq);
           // Restoring adds and does not go back: with versions 1, 2 and 3, restoring 1 makes
           // version 4 with the content of 1, and 2 and 3 stay in the history.
           state.addVersion(*file, content, note, call.accountId);
           state.record("file.version_restored", call.accountId, "file", file->id, file->name,
                        file->folderId);
           // Picked up by the route wrapper, which tells the observer once the lock is released.
           state.versionsChanged.append(file->id);
           call.send(200, file->json());
       });

    // ---- Administration and AI ----

    // The report of the node, for administrators only: others are told that
    // there is no such thing, as the real server does.
    on("GET", "/admin/system", false, [](EndpointState &state, Call &call) {
        // The role stands in the account record; accounts made by addAccount are plain users and
        // get the 404.
        if (account(*state.server, call.accountId).value("role").toString() != "admin")
            return call.sendError(404, "not_found", "no such route");
        // The number of files on this server goes into a few places of the report. The rest is
        // fixed, and mixes good and failing parts so that a client has both to show.
        const qint64 files = qint64(state.files.size());
        call.send(200,
                  {{"version", "nubo-testserver"},
                   {"features", QJsonArray{"events", "ai", "storage", "activity"}},
                   {"events", QJsonObject{{"streams", 2}, {"owners", 1}}},
                   {"worker", QJsonObject{{"alive", true}, {"heartbeatAgeS", 12.0}, {"pid", 4242}}},
                   {"jobs", QJsonArray{QJsonObject{{"kind", "preview"}, {"status", "queued"}, {"count", files},
                                                   {"oldestAgeS", 95.0}},
                                       QJsonObject{{"kind", "index"}, {"status", "done"}, {"count", 128}},
                                       QJsonObject{{"kind", "ocr"}, {"status", "failed"}, {"count", 2}}}},
                   {"previewFailures", QJsonArray{QJsonObject{{"kind", "heic"},
                                                              {"count", 3},
                                                              {"lastError", "decoder missing"}}}},
                   {"converter", QJsonObject{{"available", true}, {"path", "/usr/bin/soffice"}}},
                   {"textkit", QJsonObject{{"available", true}, {"contextual", true}}},
                   {"antivirusSignatures",
                    QJsonObject{{"engine", "ClamAV 1.0"}, {"signatures", 8702311}, {"ageS", 5400.0}}},
                   {"index", QJsonObject{{"enabled", true},
                                         {"ocr", true},
                                         {"byStatus", QJsonObject{{"indexed", files}, {"pending", 4}, {"failed", 1}}},
                                         {"semantic", QJsonObject{{"available", true},
                                                                  {"model", "multilingual-e5-small"},
                                                                  {"dim", 384}}}}},
                   {"backup", QJsonObject{{"dir", "/var/backups/nubo"},
                                          {"last", QJsonObject{{"ok", true},
                                                               {"ageS", 30000.0},
                                                               {"dumpBytes", 48234496},
                                                               {"blobs", files}}},
                                          {"restoreTest", QJsonObject{{"ok", true}, {"ageS", 86400.0}, {"files", 40}}},
                                          {"verify", QJsonObject{{"ok", false},
                                                                 {"ageS", 172800.0},
                                                                 {"sampled", 200},
                                                                 {"mismatch", 0},
                                                                 {"missing", 1},
                                                                 {"error", "1 objet manquant"}}},
                                          {"offNode", QJsonObject{{"ok", true},
                                                                  {"ageS", 3600.0},
                                                                  {"host", "sauvegarde.nubo.test"}}}}}});
    });

    on("GET", "/ai/providers", false, [](EndpointState &state, Call &call) {
        // False until the account turns it on with PATCH /account. The local provider can be used
        // either way, the external one only with this consent.
        const bool consent = account(*state.server, call.accountId).value("ai_external").toBool();
        const QJsonArray models{
            QJsonObject{{"id", "small"}, {"label", "Small"}, {"creator", "Atelier Strato"}}};
        call.send(200, {{"enabled", true},
                        {"externalAllowed", consent},
                        {"external", QJsonObject{{"server", true}, {"account", consent}}},
                        {"default", QJsonObject{{"provider", "local"}, {"model", "small"}}},
                        {"providers", QJsonArray{QJsonObject{{"id", "local"},
                                                             {"label", "Serveur"},
                                                             {"local", true},
                                                             {"configured", true},
                                                             {"usable", true},
                                                             {"models", models}},
                                                 QJsonObject{{"id", "cloud"},
                                                             {"label", "Cloud"},
                                                             {"local", false},
                                                             {"configured", true},
                                                             {"usable", consent},
                                                             {"models", QJsonArray()}}}}});
    });

    on("POST", "/ai/suggest", true, [](EndpointState &state, Call &call) {
        if (!call.json.value("fileIds").isArray())
            return call.sendError(400, "bad_request", "fileIds must be an array");
        QJsonArray suggestions;
        for (const QJsonValue &id : call.json.value("fileIds").toArray()) {
            const auto it = state.files.find(id.toString());
            // Unknown files and those of others are passed over, so there can be fewer suggestions
            // than ids.
            if (it == state.files.end() || it->second.owner != call.accountId) continue;
            // Runs with the state's lock held, so a proposer must not call this object's own
            // methods, which would wait for the same mutex. It gets what it needs as arguments.
            if (state.proposer) {
                suggestions.append(state.proposer(it->first, it->second.name, it->second.folderId));
                continue;
            }
            // Without a proposer each file gets the same simple advice: its name in lower case,
            // and its kind as the category.
            suggestions.append(QJsonObject{{"fileId", it->first},
                                           {"name", it->second.name.toLower()},
                                           {"category", kindOf(it->second.name)},
                                           {"reason", "lower-case names sort together"}});
        }
        QJsonObject answer{{"suggestions", suggestions}};
        // Sends back the provider and model that were asked for, or the local defaults; the choice
        // does not change the suggestions.
        answer.insert("provider",
                      call.json.value("provider").isString() ? call.json.value("provider") : "local");
        answer.insert("model", call.json.value("model").isString() ? call.json.value("model") : "small");
        call.send(200, answer);
    });
}

NextEndpointRoutes::~NextEndpointRoutes() = default;

// Works on the server's DriveState alone, so it takes that mutex and not the state's. The new
// account has no folder or file here; it can be given a grant, and its token works for requests at
// once.
TestAccount NextEndpointRoutes::addAccount(const QString &displayName, const QString &email) {
    DriveState &drive = m_state->server->state();
    std::lock_guard lock(drive.mutex);
    const QString id = drive.newId(QStringLiteral("acct-"));
    drive.accounts.insert(
        id,
        QJsonObject{
            {"id", id}, {"email", email}, {"display_name", displayName}, {"role", "user"}, {"locale", "fr"}});
    return {id, drive.issueToken(id)};
}

// Switches what the search by meaning and the index status report, from the next request on.
void NextEndpointRoutes::setSemanticSearch(bool available) {
    std::lock_guard lock(m_state->mutex);
    m_state->semantic = available;
}

// An empty proposer brings back the built-in suggestions.
void NextEndpointRoutes::setSuggestionProposer(SuggestionProposer proposer) {
    std::lock_guard lock(m_state->mutex);
    m_state->proposer = std::move(proposer);
}

// Adds a folder to the dev account's drive and returns its id; an empty parent means the root. No
// event is recorded.
QString NextEndpointRoutes::addFolder(const QString &name, const QString &parentId) {
    std::lock_guard lock(m_state->mutex);
    return m_state->addFolder(name, parentId, m_state->server->devAccountId());
}

QString NextEndpointRoutes::addFile(const QString &name, const QByteArray &content, const QString &folderId) {
    std::lock_guard lock(m_state->mutex);
    const QString dev = m_state->server->devAccountId();
    const QString id = m_state->addFile(name, m_state->server->contents()->add(content), folderId, dev, dev);
    // Read back from the stored file, because an empty folderId has become "root" there and the
    // event needs the real place.
    const File &file = m_state->files.at(id);
    m_state->record("file.uploaded", dev, "file", id, name, file.folderId);
    return id;
}

void NextEndpointRoutes::addVersion(const QString &fileId, const QByteArray &content) {
    // Unlike the restore route this leaves no event and does not tell the observer. An unknown
    // file id throws std::out_of_range.
    std::lock_guard lock(m_state->mutex);
    m_state->addVersion(m_state->files.at(fileId), m_state->server->contents()->add(content), {},
                        m_state->server->devAccountId());
}

QByteArray NextEndpointRoutes::content(const QString &fileId) const {
    // Only the reference is copied under the lock; the bytes are read after it is released, so a
    // large file does not hold up requests. An unknown id gives the same empty result as an empty
    // file.
    BlobRef blob;
    {
        std::lock_guard lock(m_state->mutex);
        const auto it = m_state->files.find(fileId);
        if (it != m_state->files.end()) blob = it->second.current().content;
    }
    return blob ? blob->readAll() : QByteArray();
}

// Names of the live files directly in the folder, whoever owns them, sorted so that they can be
// compared with a fixed list. The root has to be named as "root".
QStringList NextEndpointRoutes::fileNames(const QString &folderId) const {
    std::lock_guard lock(m_state->mutex);
    QStringList names;
    for (const auto &[id, file] : m_state->files) {
        if (file.folderId == folderId && file.trashedAt.isEmpty()) names.append(file.name);
    }
    names.sort();
    return names;
}

void NextEndpointRoutes::seedFolder(const QString &id, const QString &name, const QString &parentId,
                                    const QString &createdAt, const QString &trashedAt, const QString &owner) {
    // The caller picks the id, and an existing folder with that id is replaced. The parent is
    // stored as given: here an empty one makes a folder without a parent, not one under the root
    // as in addFolder.
    std::lock_guard lock(m_state->mutex);
    m_state->folders[id] = Folder{id,        name,     parentId, owner.isEmpty() ? m_state->server->devAccountId() : owner,
                                  {},        createdAt, trashedAt};
}

void NextEndpointRoutes::seedFile(const SeedFile &seed) {
    std::lock_guard lock(m_state->mutex);
    const QString owner = seed.owner.isEmpty() ? m_state->server->devAccountId() : seed.owner;
    File file{seed.id,        seed.name,      seed.folderId,  owner, seed.starred,
              seed.createdAt, seed.updatedAt, seed.trashedAt, {}};
    qint64 seq = 0;
    for (const SeedVersion &version : seed.versions) {
        // An explicit number counts, a missing one follows the version before: 0, 0, 5, 0 become
        // 1, 2, 5, 6. The versions have to come oldest first, as the last one becomes the current.
        seq = version.seq > 0 ? version.seq : seq + 1;
        // An author that is not set means the owner; one that is set but empty stays empty and
        // marks a version from a deposit link.
        file.versions.push_back({version.id.isEmpty() ? m_state->newId("v") : version.id, seq,
                                 m_state->server->contents()->add(version.content), version.createdAt,
                                 version.note, version.author.value_or(owner)});
    }
    // Replaces a file that already has this id, with its whole history.
    m_state->files[seed.id] = file;
}

// Puts a grant in place without the checks of the members route: neither the role nor the folder
// is looked at, and no event is recorded. An empty date means now.
QString NextEndpointRoutes::seedGrant(const QString &folderId, const QString &userId, const QString &role,
                                      const QString &createdAt) {
    std::lock_guard lock(m_state->mutex);
    const Grant grant{m_state->newId("g"), folderId, userId, role, createdAt.isEmpty() ? now() : createdAt};
    m_state->grants[grant.id] = grant;
    return grant.id;
}

void NextEndpointRoutes::seedThumbnail(const QByteArray &content, const QByteArray &jpeg) {
    std::lock_guard lock(m_state->mutex);
    // The key must have the form in which stored contents give their digest, hexadecimal text, or
    // guestFile and the preview route would not find it. The file itself may be added before or
    // after.
    m_state->thumbnails[QString::fromLatin1(
        QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())] = jpeg;
}

std::optional<NextEndpointRoutes::SeedFile> NextEndpointRoutes::file(const QString &id) const {
    std::lock_guard lock(m_state->mutex);
    const auto found = m_state->files.find(id);
    if (found == m_state->files.end()) return std::nullopt;
    const File &file = found->second;
    // A copy that no longer depends on the state. It keeps the ids, numbers and authors of the
    // versions, an empty author included, so seedFile can rebuild the same file from it.
    SeedFile seed{file.id,      file.name, file.folderId, file.createdAt, file.updatedAt, file.trashedAt,
                  file.starred, {},        file.owner};
    for (const Version &version : file.versions)
        seed.versions.append({version.content->readAll(), version.createdAt, version.note, version.id,
                              version.seq, version.authorId});
    return seed;
}

// The observer runs on the server's threads after the lock is released, so it may use this object,
// but calls for different requests can overlap.
void NextEndpointRoutes::setVersionObserver(std::function<void(const QString &fileId)> observer) {
    std::lock_guard lock(m_state->mutex);
    m_state->versionObserver = std::move(observer);
}

void NextEndpointRoutes::seedEvent(const QString &at, const QString &action, const QString &actorId,
                                   const QString &targetType, const QString &targetId, const QString &targetName,
                                   const QString &folderId) {
    std::lock_guard lock(m_state->mutex);
    std::vector<Event> &events = m_state->events;
    // Finds the place by time, which keeps the journal oldest first; an event of the same time
    // goes after those already there. The time has to be written in the same form as now(), since
    // it is compared as text. The id still comes from the counter, so ids need not follow the
    // order of time; paging goes by position.
    const auto place = std::upper_bound(events.begin(), events.end(), at,
                                        [](const QString &when, const Event &event) { return when < event.at; });
    events.insert(place,
                  {m_state->newId("e"), at, action, actorId, targetType, targetId, targetName, folderId, false, {}});
}

void NextEndpointRoutes::reserveIds(qint64 next) {
    std::lock_guard lock(m_state->mutex);
    // Only ever raises the counter: at 5, a call with 100 makes it 100 and a call with 3 leaves
    // it. After seeding an id such as "f7", reserving 8 keeps new ids from meeting it.
    m_state->nextId = std::max(m_state->nextId, next);
}

} // namespace nubo::testserver
