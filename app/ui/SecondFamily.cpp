/*
 * Turns what the server sends into the French texts, symbols, colours and drive items that views
 * show. An error is first brought to one type, NextError, whose code then picks the sentence, so
 * different failures share a single table. Journal events take a similar path: the action string
 * picks a symbol and a sentence, and small readers of the event's meta fill in names and counts,
 * with a fallback for a missing key. The last functions work with the model: they build a drive
 * item from a server file, open and select an item in the browser, and spell out where an item
 * lies. Apart from constant tables built on first use, no state is kept between calls.
 */
#include "app/ui/SecondFamily.h"

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/ui/Formatting.h"
#include "core/model/DriveError.h"
#include "core/model/DriveItem.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "nextapi/NextActivity.h"
#include "nextapi/NextError.h"
#include "nextapi/NextFiles.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <QHash>

#include <cmath>
#include <system_error>

namespace nubo {

namespace {

// Any failure as a second-family error, the way the views read it.
NextError asNextError(std::exception_ptr error) {
    // Rethrowing a null pointer is undefined behaviour, so this check has to come before the try
    // block.
    if (!error) return NextError::invalidResponse(QStringLiteral("unknown failure"));
    try {
        // Rethrowing is how the concrete type behind an exception_ptr is recovered. The handlers
        // are tried in order, so the specific ones must stay above std::exception, which would
        // otherwise catch a std::system_error first and lose its error code.
        std::rethrow_exception(error);
    } catch (const NextError &next) {
        // Already the right type: it passes through with its code and any retry delay, which
        // userMessage() needs for its choice.
        return next;
    } catch (const CancelledError &) {
        // CancelledError is a type of the platform layer. Mapping it here lets userMessage() treat
        // a cancelled task like any other coded error.
        return NextError::cancelled();
    } catch (const DriveError &drive) {
        // The drive error's own description travels inside the NextError as its detail, since a
        // drive error has no code that the table of messages could be searched for.
        return NextError::invalidResponse(drive.errorDescription());
    } catch (const std::system_error &system) {
        // A transport failure (the classification the drive libraries use).
        const DriveError wrapped = DriveError::wrap(system.code());
        // Being offline keeps a kind of its own, so that the user reads the advice to retry once
        // the connection is back instead of a raw system message. Other system errors fall through
        // to the next line.
        if (wrapped.kind() == DriveError::Kind::offline) return NextError::offline(wrapped.detail());
        // Read in the locale's encoding, unlike the what() of other exceptions below, because the
        // text of a system error can come from the C library.
        return NextError::invalidResponse(QString::fromLocal8Bit(system.what()));
    } catch (const std::exception &other) {
        return NextError::invalidResponse(QString::fromUtf8(other.what()));
    } catch (...) {
        // Something that does not derive from std::exception carries no readable text, so it gets
        // the same fixed wording as a null pointer.
        return NextError::invalidResponse(QStringLiteral("unknown failure"));
    }
}

// Maps an error code to the sentence shown for it. Keys must match the codes exactly, in lower
// case with underscores. Codes that mean the same to the user repeat the same sentence, as
// "provider_unreachable" and "provider_unavailable" do. "busy" is absent on purpose: its text
// depends on the error's delay and is built by busyMessage().
const QHash<QString, QString> &messages() {
    // Built on the first call and then shared. The iterators that userMessage() takes from it stay
    // valid because the table is const.
    static const QHash<QString, QString> table = {
        {QStringLiteral("offline"), QStringLiteral("Serveur injoignable. Réessayez une fois la connexion revenue.")},
        {QStringLiteral("unauthenticated"), QStringLiteral("La session est terminée. Reconnectez-vous.")},
        {QStringLiteral("forbidden"),
         QStringLiteral("Votre rôle dans ce dossier partagé ne permet pas cette action.")},
        {QStringLiteral("not_found"),
         QStringLiteral("Introuvable : l’élément a été supprimé, déplacé, ou l’accès a été retiré.")},
        {QStringLiteral("rate_limited"),
         QStringLiteral("Trop de demandes en peu de temps : réessayez dans un instant.")},
        {QStringLiteral("too_many_streams"),
         QStringLiteral("Le serveur a atteint son nombre maximal de connexions en direct ; la synchronisation "
                        "continue par vérification périodique.")},
        {QStringLiteral("too_many_pending_uploads"),
         QStringLiteral("Trop d’envois inachevés dans ce dossier partagé : terminez-les ou attendez leur "
                        "expiration (24 h).")},
        {QStringLiteral("ai_unavailable"), QStringLiteral("Aucun modèle n’est configuré sur ce serveur.")},
        {QStringLiteral("ai_external_disabled"),
         QStringLiteral("Les fournisseurs externes ne sont pas autorisés (réglage du serveur ou de votre compte).")},
        {QStringLiteral("provider_not_configured"),
         QStringLiteral("Ce fournisseur n’est pas configuré sur le serveur.")},
        {QStringLiteral("provider_unknown"), QStringLiteral("Ce modèle n’est pas proposé par le serveur.")},
        {QStringLiteral("model_unknown"), QStringLiteral("Ce modèle n’est pas proposé par le serveur.")},
        {QStringLiteral("ai_bad_answer"), QStringLiteral("Le modèle a répondu dans un format inutilisable.")},
        {QStringLiteral("provider_auth"),
         QStringLiteral("Le serveur n’a pas pu s’authentifier auprès du fournisseur du modèle.")},
        {QStringLiteral("provider_unreachable"), QStringLiteral("Le fournisseur du modèle ne répond pas.")},
        {QStringLiteral("provider_unavailable"), QStringLiteral("Le fournisseur du modèle ne répond pas.")},
        {QStringLiteral("provider_rate_limited"),
         QStringLiteral("Le fournisseur du modèle limite les demandes : réessayez plus tard.")},
        {QStringLiteral("provider_refused"), QStringLiteral("Le modèle a refusé de répondre à cette question.")},
        {QStringLiteral("already_member"), QStringLiteral("Cette personne a déjà accès à ce dossier.")},
        {QStringLiteral("root_immutable"), QStringLiteral("Le dossier racine ne peut pas être partagé.")},
        {QStringLiteral("name_conflict"), QStringLiteral("Ce nom est déjà pris.")},
        {QStringLiteral("too_many_collections"),
         QStringLiteral("Vous avez atteint le nombre maximal de collections (100).")},
        {QStringLiteral("invalid_request"), QStringLiteral("Demande refusée par le serveur (valeur invalide).")},
        {QStringLiteral("quota_exceeded"), QStringLiteral("Espace insuffisant chez le propriétaire du dossier.")},
    };
    return table;
}

// Builds the sentence for the code "busy". With a delay of 12.7 seconds the fraction is dropped
// and the text ends in " : réessayez dans 12 s."; without a delay it ends in " : réessayez dans un
// instant."
QString busyMessage(const NextError &error) {
    QString text = QStringLiteral("Le modèle du serveur est occupé");
    const std::optional<double> delay = error.retryAfterSeconds();
    // A delay that is no finite number counts as none.
    if (delay && std::isfinite(*delay))
        text += QStringLiteral(" : réessayez dans ") + QString::number(saturatingTruncate(*delay)) +
                QStringLiteral(" s");
    else
        text += QStringLiteral(" : réessayez dans un instant");
    // The full stop is added here once, for both endings, so neither branch may bring its own.
    return text + u'.';
}

// A missing key gives none, which callers take as "no detail to show" and not as an error.
std::optional<QString> metaText(const QString &key, const NextJSON::Object &meta) {
    const auto it = meta.constFind(key);
    if (it == meta.constEnd()) return std::nullopt;
    return it->string();
}

// Reads the role of a membership event. An absent role compares unequal to each literal, so it
// ends at "?" just like a role this function does not know.
QString roleWord(const NextJSON::Object &meta) {
    const std::optional<QString> role = metaText(QStringLiteral("role"), meta);
    if (role == QStringLiteral("viewer")) return QStringLiteral("Lecture");
    if (role == QStringLiteral("editor")) return QStringLiteral("Modification");
    if (role == QStringLiteral("uploader")) return QStringLiteral("Dépôt seulement");
    return QStringLiteral("?");
}

// The count as plain digits, for use inside a sentence; through metaCount() a missing key reads as
// "0".
QString count(const QString &key, const NextJSON::Object &meta) {
    return QString::number(metaCount(key, meta));
}

} // namespace

// The order of the steps matters: convert, then handle "busy", then look the code up, and fall
// back to the error's own description last. A new server code therefore still shows something
// before it has an entry in the table.
QString userMessage(std::exception_ptr error) {
    const NextError next = asNextError(error);
    const QString code = next.code();
    if (code == QStringLiteral("busy")) return busyMessage(next);
    const auto known = messages().constFind(code);
    if (known != messages().constEnd()) return *known;
    return next.errorDescription();
}

// For callers that hold a caught reference and no exception_ptr. std::make_exception_ptr copies by
// static type, so passing `error` directly would slice it to a bare std::exception and
// asNextError() would no longer recognise it. Hence one cast for each type that asNextError()
// tells apart; a type added there needs a cast here too.
QString userMessage(const std::exception &error) {
    // A copy of the concrete error, by its dynamic type.
    if (const auto *next = dynamic_cast<const NextError *>(&error)) return userMessage(std::make_exception_ptr(*next));
    if (const auto *drive = dynamic_cast<const DriveError *>(&error))
        return userMessage(std::make_exception_ptr(*drive));
    if (const auto *cancelled = dynamic_cast<const CancelledError *>(&error))
        return userMessage(std::make_exception_ptr(*cancelled));
    if (const auto *system = dynamic_cast<const std::system_error *>(&error))
        return userMessage(std::make_exception_ptr(*system));
    // For the remaining types only the what() text survives, wrapped in a std::runtime_error;
    // asNextError() then handles it in its std::exception branch.
    return userMessage(std::make_exception_ptr(std::runtime_error(error.what())));
}

// count() above also calls this one, through its declaration in the header. Truncation means that
// 2.9 reads as 2, and the saturating conversion keeps a huge number within the range of qint64,
// where a plain cast would be undefined.
qint64 metaCount(const QString &key, const NextJSON::Object &meta) {
    const auto it = meta.constFind(key);
    if (it == meta.constEnd()) return 0;
    const std::optional<double> number = it->doubleValue();
    return number ? saturatingTruncate(*number) : 0;
}

// A part appears from 1 upwards and takes its plural "s" from 2. With files = 1 and folders = 0
// the result is "1 fichier"; " et " is added by the join only when both parts are there.
QString countsSummary(const NextJSON::Object &meta) {
    QStringList parts;
    const qint64 files = metaCount(QStringLiteral("files"), meta);
    const qint64 folders = metaCount(QStringLiteral("folders"), meta);
    if (files >= 1) parts << QString::number(files) + QStringLiteral(" fichier") + (files > 1 ? QStringLiteral("s") : QString());
    if (folders >= 1) parts << QString::number(folders) + QStringLiteral(" dossier") + (folders > 1 ? QStringLiteral("s") : QString());
    return parts.join(QStringLiteral(" et "));
}

// Picks the row by exact action name. The details come from the event's meta, whose keys differ by
// action: "from", "files", "folders", "placed", "role" or "all".
ActivityPresentation activityPresentation(const ActivityEvent &event) {
    // An event without meta is read as one with an empty object, so the branches below need no
    // null check: counts become 0, texts none and roles "?".
    const NextJSON::Object meta = event.meta.value_or(NextJSON::Object());
    const QString &action = event.action;
    // The symbol is a name for the views to resolve into an icon, not text for the user.
    auto row = [](const char *symbol, QString text) {
        return ActivityPresentation{QString::fromUtf8(symbol), std::move(text)};
    };
    if (action == u"file.uploaded") return row("arrow.up.doc", QStringLiteral("Fichier ajouté"));
    if (action == u"file.version_added") return row("doc.badge.plus", QStringLiteral("Nouvelle version"));
    if (action == u"file.version_restored")
        return row("clock.arrow.circlepath",
                   QStringLiteral("Version ") + count(QStringLiteral("from"), meta) + QStringLiteral(" restaurée"));
    if (action == u"file.version_deleted") return row("minus.circle", QStringLiteral("Version supprimée"));
    if (action == u"file.renamed" || action == u"folder.renamed") {
        // Here "from" holds the former name, while for a restored version the same key holds a
        // number. Without it the shorter sentence is used.
        if (const std::optional<QString> from = metaText(QStringLiteral("from"), meta))
            return row("pencil", QStringLiteral("Renommé (avant : ") + quotedName(*from) + QStringLiteral(")"));
        return row("pencil", QStringLiteral("Renommé"));
    }
    if (action == u"ai.suggested") return row("sparkles", QStringLiteral("Suggestions de rangement demandées"));
    if (action == u"file.downloaded") return row("arrow.down.circle", QStringLiteral("Téléchargé"));
    if (action == u"folder.created") return row("folder.badge.plus", QStringLiteral("Dossier créé"));
    if (action == u"items.moved") return row("folder", QStringLiteral("Déplacement de ") + countsSummary(meta));
    if (action == u"items.copied")
        return row("plus.square.on.square", QStringLiteral("Copie de ") + countsSummary(meta));
    if (action == u"items.trashed") return row("trash", QStringLiteral("Mise à la corbeille de ") + countsSummary(meta));
    if (action == u"items.restored")
        return row("arrow.uturn.backward", QStringLiteral("Restauration de ") + countsSummary(meta));
    if (action == u"items.purged") {
        const auto all = meta.constFind(QStringLiteral("all"));
        // Only a true "all" means that the whole trash was emptied. If it is false, missing or not
        // a boolean, the purge is described by its counts.
        if (all != meta.constEnd() && all->boolValue() == true)
            return row("trash.slash", QStringLiteral("Corbeille vidée"));
        return row("trash.slash", QStringLiteral("Suppression définitive de ") + countsSummary(meta));
    }
    if (action == u"zip.downloaded")
        return row("archivebox", QStringLiteral("Archive téléchargée (") + count(QStringLiteral("files"), meta) +
                                     QStringLiteral(" fichiers)"));
    if (action == u"share.created") return row("link.badge.plus", QStringLiteral("Lien de partage créé"));
    if (action == u"share.updated") return row("link", QStringLiteral("Lien de partage modifié"));
    if (action == u"share.revoked") return row("link.badge.minus", QStringLiteral("Lien de partage révoqué"));
    if (action == u"share.deleted") return row("link.badge.minus", QStringLiteral("Lien de partage retiré"));
    if (action == u"share.rotated")
        return row("arrow.triangle.2.circlepath", QStringLiteral("Adresse du lien renouvelée"));
    if (action == u"submission.completed") {
        // Singular up to 1, as French wants it for zero as well: placed = 0 gives "Dépôt reçu (0
        // fichier)" and placed = 3 gives "Dépôt reçu (3 fichiers)".
        const qint64 placed = metaCount(QStringLiteral("placed"), meta);
        return row("tray.and.arrow.down", QStringLiteral("Dépôt reçu (") + QString::number(placed) +
                                              QStringLiteral(" fichier") + (placed >= 2 ? QStringLiteral("s") : QString()) + u')');
    }
    if (action == u"scan.infected")
        return row("exclamationmark.shield", QStringLiteral("Fichier bloqué par l’antivirus"));
    if (action == u"collab.member_added")
        return row("person.badge.plus", QStringLiteral("Membre ajouté (") + roleWord(meta) + u')');
    if (action == u"collab.member_updated")
        return row("person.crop.circle.badge.checkmark",
                   QStringLiteral("Rôle d’un membre modifié (") + roleWord(meta) + u')');
    if (action == u"collab.member_removed") return row("person.badge.minus", QStringLiteral("Membre retiré"));
    if (action == u"collab.workspace_named")
        return row("character.cursor.ibeam", QStringLiteral("Espace de travail nommé"));
    // An action without a branch above still gets a row, showing its raw name beside a neutral
    // symbol, so that events of a newer server are not dropped.
    return row("circle", action);
}

// The checks go from the kind of actor to the person: the two special kinds win over `me` and over
// a display name, and `me` wins over the name, so users read "Vous" and not their own name.
QString actorLabel(const ActivityEvent &event) {
    const ActivityEvent::Actor &actor = event.actor;
    if (actor.kind == u"system") return QStringLiteral("Nubo");
    if (actor.kind == u"anonymous") return QStringLiteral("Visiteur anonyme");
    if (actor.me == true) return QStringLiteral("Vous");
    if (!actor.displayName) return QStringLiteral("Quelqu’un");
    return *actor.displayName;
}

QString kindTitle(const QString &key) {
    static const QHash<QString, QString> titles = {
        {QStringLiteral("image"), QStringLiteral("Images")},
        {QStringLiteral("pdf"), QStringLiteral("PDF")},
        {QStringLiteral("document"), QStringLiteral("Documents")},
        {QStringLiteral("sheet"), QStringLiteral("Feuilles de calcul")},
        {QStringLiteral("video"), QStringLiteral("Vidéos")},
        {QStringLiteral("audio"), QStringLiteral("Audio")},
        {QStringLiteral("archive"), QStringLiteral("Archives")},
        {QStringLiteral("text"), QStringLiteral("Texte")},
        {QStringLiteral("other"), QStringLiteral("Autres")},
    };
    return titles.value(key, key);
}

ThemeColor kindColor(const QString &key) {
    // QColor::fromRgbF takes floats, so the casts keep the narrowing from double explicit.
    auto fixed = [](double r, double g, double b) { return ThemeColor::fixed(QColor::fromRgbF(float(r), float(g), float(b))); };
    if (key == u"image") return fixed(0.36, 0.62, 0.95);
    if (key == u"pdf") return fixed(0.86, 0.33, 0.30);
    // Documents, texts and unknown kinds take their colour from the theme; the other kinds have a
    // fixed RGB value of their own.
    if (key == u"document") return NBOTheme::accentSecondary();
    if (key == u"sheet") return fixed(0.20, 0.62, 0.42);
    if (key == u"video") return fixed(0.80, 0.45, 0.85);
    if (key == u"audio") return fixed(0.93, 0.60, 0.22);
    if (key == u"archive") return fixed(0.55, 0.48, 0.40);
    if (key == u"text") return NBOTheme::accent();
    return NBOTheme::textTertiary();
}

// Prefers the model's own item, which can hold more than the server's file record. The built item
// is a stand-alone value: nothing here adds it to the model.
DriveItem driveItem(const NextFile &file, const AppModel &model) {
    if (std::optional<DriveItem> known = model.item(file.id)) return *known;
    // Read once, so that the missing dates of one item all get the same instant.
    const Date now = Clock::shared()->now();
    DriveItem item;
    item.id = file.id;
    item.kind = ItemKind::file;
    item.name = file.name;
    item.parentID = file.folderId;
    item.size = file.size;
    item.sha256 = file.sha256.value_or(QString());
    item.versionID = file.versionId;
    // A file without version details counts as having a single version, the first.
    item.versionSeq = file.versionSeq.value_or(1);
    item.versionCount = file.versions.value_or(1);
    // The date of the content falls back in two steps: to the last update, and to the present when
    // that is missing too.
    item.contentAt = file.contentAt ? *file.contentAt : file.updatedAt.value_or(now);
    item.createdAt = file.createdAt.value_or(now);
    item.updatedAt = file.updatedAt.value_or(now);
    item.starred = file.starred;
    item.trashedAt = file.trashedAt;
    item.trashRoot = false;
    item.rev = file.rev.value_or(0);
    item.scan = file.scan.value_or(QStringLiteral("clean"));
    item.hasThumbnail = file.thumb;
    item.previewKind = file.kind.value_or(QStringLiteral("none"));
    return item;
}

void revealInBrowser(AppModel &model, const NextFile &file, Navigator &nav) {
    revealInBrowser(model, file.id, file.folderId, nav);
}

// The search is cleared first, then the folder is opened, and the selection is set last, so that
// it applies to the folder just opened.
void revealInBrowser(AppModel &model, const QString &id, const std::optional<QString> &folder,
                     Navigator &nav) {
    nav.setSearchText(QString());
    std::optional<QString> target = folder;
    if (target && model.store()) {
        // The browser stands for the root by no folder at all, while a server file can name the
        // root by its id. The mirror knows that id under "root", so a match is turned into none.
        std::optional<QString> root;
        try {
            root = model.store()->meta(QStringLiteral("root"));
        } catch (const std::exception &) {
            // A failing mirror must not stop the reveal: with the root unknown, the folder is
            // opened by the id it came with.
            root.reset();
        }
        if (root && text::sameText(*root, *target)) target.reset();
    }
    nav.navigate(target, Navigator::Direction::deeper);
    nav.setSelection({id});
}

QString locationText(const AppModel &model, const DriveItem &item) {
    std::vector<DriveItem> path;
    if (const std::shared_ptr<MetadataStore> &store = model.store()) {
        try {
            path = store->path(item.id);
        } catch (const std::exception &) {
            // A failed read is treated like an absent mirror, which leaves the bare "Mon Drive".
            path.clear();
        }
    }
    // The path ends with the item itself, which is no part of its location. For a path of A, B and
    // the item, the text becomes "Mon Drive › A › B". The check is needed because pop_back() on an
    // empty vector is undefined.
    if (!path.empty()) path.pop_back();
    QStringList names;
    for (const DriveItem &folder : path)
        names << shownName(folder.name);
    const QString joined = names.join(QStringLiteral(" › "));
    return joined.isEmpty() ? QStringLiteral("Mon Drive") : QStringLiteral("Mon Drive › ") + joined;
}

} // namespace nubo
