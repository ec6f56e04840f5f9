/*
 * Checks the helpers that turn server data into what the French interface shows: error sentences,
 * activity entries, actor names, file kinds, locations and drive items. The first tests are pure:
 * they feed in an error or event and compare the text, symbol or colour that comes out, including
 * malformed or enormous numbers. The later ones use a fixture with a small local mirror of the
 * drive. That mirror is not attached to the model at first, so a test can compare the behaviour
 * without it and, after setStore, with it.
 */
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/ui/SecondFamily.h"
#include "core/model/DriveError.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "nextapi/NextActivity.h"
#include "nextapi/NextError.h"
#include "nextapi/NextFiles.h"
#include "platform/Cancellation.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <system_error>

using namespace nubo;
using namespace nubo::test;

namespace {

// The error is wrapped in an exception_ptr, so userMessage has to find its concrete type again, as
// it would for an error caught from a task.
QString messageOf(const NextError &error) {
    return userMessage(std::make_exception_ptr(error));
}

// An empty object leaves e.meta at its default, so table rows with {} stand for events that came
// without details. The actor is a plain user unless a test changes it.
ActivityEvent event(const QString &action, NextJSON::Object meta = {}) {
    ActivityEvent e;
    e.id = QStringLiteral("e1");
    e.action = action;
    e.actor.kind = QStringLiteral("user");
    if (!meta.isEmpty()) e.meta = meta;
    return e;
}

// Only the root passes nullopt as its parent.
DriveItem folder(const QString &id, const QString &name, std::optional<QString> parent) {
    DriveItem item;
    item.id = id;
    item.kind = ItemKind::folder;
    item.name = name;
    item.parentID = std::move(parent);
    return item;
}

} // namespace

// Each row is sent with the same status, 400, and an English message, so the code alone must
// select the sentence. If a code were not recognised, the English text would appear and the row
// would fail. Some codes share a sentence on purpose: provider_unknown and model_unknown, and
// provider_unreachable and provider_unavailable.
TEST(UserMessage, EveryKnownServerCode) {
    const struct {
        const char *code;
        const char *text;
    } table[] = {
        {"forbidden", "Votre rôle dans ce dossier partagé ne permet pas cette action."},
        {"not_found", "Introuvable : l’élément a été supprimé, déplacé, ou l’accès a été retiré."},
        {"rate_limited", "Trop de demandes en peu de temps : réessayez dans un instant."},
        {"too_many_streams", "Le serveur a atteint son nombre maximal de connexions en direct ; la synchronisation "
                             "continue par vérification périodique."},
        {"too_many_pending_uploads", "Trop d’envois inachevés dans ce dossier partagé : terminez-les ou attendez "
                                     "leur expiration (24 h)."},
        {"ai_unavailable", "Aucun modèle n’est configuré sur ce serveur."},
        {"ai_external_disabled",
         "Les fournisseurs externes ne sont pas autorisés (réglage du serveur ou de votre compte)."},
        {"provider_not_configured", "Ce fournisseur n’est pas configuré sur le serveur."},
        {"provider_unknown", "Ce modèle n’est pas proposé par le serveur."},
        {"model_unknown", "Ce modèle n’est pas proposé par le serveur."},
        {"ai_bad_answer", "Le modèle a répondu dans un format inutilisable."},
        {"provider_auth", "Le serveur n’a pas pu s’authentifier auprès du fournisseur du modèle."},
        {"provider_unreachable", "Le fournisseur du modèle ne répond pas."},
        {"provider_unavailable", "Le fournisseur du modèle ne répond pas."},
        {"provider_rate_limited", "Le fournisseur du modèle limite les demandes : réessayez plus tard."},
        {"provider_refused", "Le modèle a refusé de répondre à cette question."},
        {"already_member", "Cette personne a déjà accès à ce dossier."},
        {"root_immutable", "Le dossier racine ne peut pas être partagé."},
        {"name_conflict", "Ce nom est déjà pris."},
        {"too_many_collections", "Vous avez atteint le nombre maximal de collections (100)."},
        {"invalid_request", "Demande refusée par le serveur (valeur invalide)."},
        {"quota_exceeded", "Espace insuffisant chez le propriétaire du dossier."},
        {"busy", "Le modèle du serveur est occupé : réessayez dans un instant."},
    };
    for (const auto &row : table)
        EXPECT_EQ(messageOf(NextError::server(400, QString::fromUtf8(row.code), QStringLiteral("English text"))),
                  QString::fromUtf8(row.text))
            << row.code;
    // The technical reason, "timed out", is dropped in favour of the general sentence.
    EXPECT_EQ(messageOf(NextError::offline(QStringLiteral("timed out"))),
              QStringLiteral("Serveur injoignable. Réessayez une fois la connexion revenue."));
    EXPECT_EQ(messageOf(NextError::unauthenticated()), QStringLiteral("La session est terminée. Reconnectez-vous."));
    // A cancellation yields this bare word and no French sentence.
    EXPECT_EQ(messageOf(NextError::cancelled()), QStringLiteral("cancelled"));
}

TEST(UserMessage, BusyDelayAndUnknownCodes) {
    // Only the extra fields vary: the message stays empty, and busy has a sentence of its own, so
    // the delay is all that can change the result.
    auto busy = [](NextJSON::Object extra) {
        return messageOf(NextError::server(503, QStringLiteral("busy"), QString(), std::move(extra)));
    };
    // The delay must be a JSON number and its fraction is cut off, so 12.7 reads as 12 s. The
    // string "12" in the next check is not converted and gives the sentence without a delay.
    EXPECT_EQ(busy({{QStringLiteral("retryAfterS"), 12.7}}),
              QStringLiteral("Le modèle du serveur est occupé : réessayez dans 12 s."));
    EXPECT_EQ(busy({{QStringLiteral("retryAfterS"), QStringLiteral("12")}}),
              QStringLiteral("Le modèle du serveur est occupé : réessayez dans un instant."));
    // A huge delay saturates instead of overflowing.
    EXPECT_EQ(busy({{QStringLiteral("retryAfterS"), 1e300}}),
              QStringLiteral("Le modèle du serveur est occupé : réessayez dans %1 s.")
                  .arg(std::numeric_limits<qint64>::max()));

    // An unknown code falls back in two steps: the server's message if there is one, otherwise the
    // code itself, so the user never gets an empty line.
    EXPECT_EQ(messageOf(NextError::server(418, QStringLiteral("teapot"), QStringLiteral("I am a teapot"))),
              QStringLiteral("I am a teapot"));
    EXPECT_EQ(messageOf(NextError::server(418, QStringLiteral("teapot"), QString())), QStringLiteral("teapot"));
    EXPECT_EQ(messageOf(NextError::invalidResponse(QStringLiteral("bad body"))), QStringLiteral("bad body"));
}

TEST(UserMessage, OtherErrorFamilies) {
    // A drive error shows its own French text, whatever its case.
    for (const DriveError &error : {DriveError::offline(QStringLiteral("refused")), DriveError::cancelled(),
                                    DriveError::server(409, QStringLiteral("name_conflict"), QString())})
        EXPECT_EQ(userMessage(std::make_exception_ptr(error)), error.errorDescription());
    // The same code, name_conflict, reads differently here than as a NextError, where it gives "Ce
    // nom est déjà pris." The error's family is therefore decided before its code. This call also
    // passes the error directly instead of through an exception_ptr.
    EXPECT_EQ(userMessage(DriveError::server(409, QStringLiteral("name_conflict"), QString())),
              QStringLiteral("Un élément porte déjà ce nom à cet endroit."));
    // A transport failure is the offline text; a cancelled task is "cancelled".
    EXPECT_EQ(userMessage(std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_refused)))),
              QStringLiteral("Serveur injoignable. Réessayez une fois la connexion revenue."));
    EXPECT_EQ(userMessage(std::make_exception_ptr(CancelledError())), QStringLiteral("cancelled"));
    // An exception of no known family shows its what() text unchanged.
    EXPECT_EQ(userMessage(std::runtime_error("disk on fire")), QStringLiteral("disk on fire"));
    // A null pointer holds nothing to rethrow, so it needs its own path and must still give some
    // text.
    EXPECT_FALSE(userMessage(std::exception_ptr()).isEmpty());
}

TEST(Activity, SentencesSymbolsAndCounts) {
    using Object = NextJSON::Object;
    // Several rows pin down how details are read. Counts must be numbers and lose their fraction:
    // files 2.9 with folders "1" gives "2 fichiers" and no folder part, because a string counts as
    // zero. Zero and negative counts are left out of item sentences, so files -4 with folders 1
    // names one folder only. The flag "all" must be a real boolean, and the string "true" falls
    // back to counting. A role without a label shows as "?", and an unknown action shows its own
    // name.
    const struct {
        QString action;
        Object meta;
        const char *symbol;
        const char *text;
    } table[] = {
        {"file.uploaded", {}, "arrow.up.doc", "Fichier ajouté"},
        {"file.version_restored", {{"from", 3}}, "clock.arrow.circlepath", "Version 3 restaurée"},
        {"file.renamed", {{"from", "ancien.txt"}}, "pencil", "Renommé (avant : « ancien.txt »)"},
        {"folder.renamed", {{"from", 7}}, "pencil", "Renommé"},
        {"items.trashed", {{"files", 1}, {"folders", 0}}, "trash", "Mise à la corbeille de 1 fichier"},
        {"items.trashed", {{"files", 0}, {"folders", 2}}, "trash", "Mise à la corbeille de 2 dossiers"},
        {"items.trashed", {}, "trash", "Mise à la corbeille de "},
        {"items.moved", {{"files", 3}, {"folders", 1}}, "folder", "Déplacement de 3 fichiers et 1 dossier"},
        {"items.copied", {{"files", 2.9}, {"folders", "1"}}, "plus.square.on.square", "Copie de 2 fichiers"},
        {"items.restored", {{"files", -4}, {"folders", 1}}, "arrow.uturn.backward", "Restauration de 1 dossier"},
        {"items.purged", {{"all", true}}, "trash.slash", "Corbeille vidée"},
        {"items.purged", {{"all", false}, {"files", 2}}, "trash.slash", "Suppression définitive de 2 fichiers"},
        {"items.purged", {{"all", "true"}, {"folders", 1}}, "trash.slash", "Suppression définitive de 1 dossier"},
        {"zip.downloaded", {{"files", 1}}, "archivebox", "Archive téléchargée (1 fichiers)"},
        {"submission.completed", {{"placed", 0}}, "tray.and.arrow.down", "Dépôt reçu (0 fichier)"},
        {"submission.completed", {{"placed", 1}}, "tray.and.arrow.down", "Dépôt reçu (1 fichier)"},
        {"submission.completed", {{"placed", 2}}, "tray.and.arrow.down", "Dépôt reçu (2 fichiers)"},
        {"collab.member_added", {{"role", "viewer"}}, "person.badge.plus", "Membre ajouté (Lecture)"},
        {"collab.member_added", {{"role", "owner"}}, "person.badge.plus", "Membre ajouté (?)"},
        {"collab.member_updated", {{"role", "uploader"}}, "person.crop.circle.badge.checkmark",
         "Rôle d’un membre modifié (Dépôt seulement)"},
        {"collab.member_updated", {{"role", 2}}, "person.crop.circle.badge.checkmark", "Rôle d’un membre modifié (?)"},
        {"share.rotated", {}, "arrow.triangle.2.circlepath", "Adresse du lien renouvelée"},
        {"scan.infected", {}, "exclamationmark.shield", "Fichier bloqué par l’antivirus"},
        {"something.new", {}, "circle", "something.new"},
    };
    for (const auto &row : table) {
        const ActivityPresentation shown = activityPresentation(event(row.action, row.meta));
        EXPECT_EQ(shown.symbol, QString::fromUtf8(row.symbol)) << row.action.toStdString();
        EXPECT_EQ(readText(shown.text), QString::fromUtf8(row.text)) << row.action.toStdString();
    }
    // Counts of any size saturate.
    EXPECT_EQ(metaCount(QStringLiteral("files"), {{QStringLiteral("files"), 1e300}}),
              std::numeric_limits<qint64>::max());
    // A plain conversion of a double outside the range of qint64 is undefined in C++, so the value
    // has to be clamped at this end too.
    EXPECT_EQ(metaCount(QStringLiteral("files"), {{QStringLiteral("files"), -1e300}}),
              std::numeric_limits<qint64>::min());
    // A JSON null counts as zero, like a value of the wrong type.
    EXPECT_EQ(metaCount(QStringLiteral("files"), {{QStringLiteral("files"), NextJSON()}}), 0);
}

TEST(Activity, Actors) {
    // Builds an event that differs only in its actor. Both me and the name are optional, because a
    // missing value and a false or empty one give different labels.
    auto actor = [](const QString &kind, std::optional<bool> me, std::optional<QString> name) {
        ActivityEvent e = event(QStringLiteral("file.uploaded"));
        e.actor.kind = kind;
        e.actor.me = me;
        e.actor.displayName = std::move(name);
        return actorLabel(e);
    };
    // The kind is looked at first: a system event is labelled Nubo even when it is flagged as the
    // user's own and carries a name.
    EXPECT_EQ(actor(QStringLiteral("system"), true, QStringLiteral("Camille")), QStringLiteral("Nubo"));
    EXPECT_EQ(actor(QStringLiteral("anonymous"), std::nullopt, std::nullopt), QStringLiteral("Visiteur anonyme"));
    // For a user, the me flag wins over the display name.
    EXPECT_EQ(actor(QStringLiteral("user"), true, QStringLiteral("Camille")), QStringLiteral("Vous"));
    // Only a missing name becomes "Quelqu’un". The last check in this test shows that an empty
    // name is returned as it is.
    EXPECT_EQ(actor(QStringLiteral("user"), false, std::nullopt), QStringLiteral("Quelqu’un"));
    // The label is the raw name, with its tags neither removed nor escaped.
    EXPECT_EQ(actor(QStringLiteral("user"), false, QStringLiteral("<b>Camille</b>")), QStringLiteral("<b>Camille</b>"));
    EXPECT_EQ(actor(QStringLiteral("user"), std::nullopt, QString()), QString());
}

TEST(Activity, KindTitlesAndColours) {
    EXPECT_EQ(kindTitle(QStringLiteral("sheet")), QStringLiteral("Feuilles de calcul"));
    EXPECT_EQ(kindTitle(QStringLiteral("video")), QStringLiteral("Vidéos"));
    EXPECT_EQ(kindTitle(QStringLiteral("other")), QStringLiteral("Autres"));
    // A kind without a title shows its own identifier. The same unknown kind gets the tertiary
    // text colour below.
    EXPECT_EQ(kindTitle(QStringLiteral("zip")), QStringLiteral("zip"));
    // The colours are resolved per appearance, so each check names the one it compares. This kind
    // has a fixed colour, while the next ones follow the theme.
    EXPECT_EQ(kindColor(QStringLiteral("image")).resolved(AppearanceKind::dark), QColor::fromRgbF(0.36f, 0.62f, 0.95f));
    EXPECT_EQ(kindColor(QStringLiteral("document")).resolved(AppearanceKind::dark),
              NBOTheme::accentSecondary().resolved(AppearanceKind::dark));
    EXPECT_EQ(kindColor(QStringLiteral("text")).resolved(AppearanceKind::light), NBOTheme::accent().light);
    EXPECT_EQ(kindColor(QStringLiteral("zip")).resolved(AppearanceKind::highContrastDark),
              NBOTheme::textTertiary().highContrastDark);
}

TEST(Loadable, States) {
    // A new Loadable starts out loading, with no call needed.
    Loadable<int> state;
    EXPECT_TRUE(state.isLoading());
    state = Loadable<int>::ready(4);
    ASSERT_TRUE(state.value());
    EXPECT_EQ(*state.value(), 4);
    state = Loadable<int>::failed(QStringLiteral("Ce nom est déjà pris."));
    EXPECT_EQ(state.failure(), QStringLiteral("Ce nom est déjà pris."));
    EXPECT_FALSE(state.value());
    // Both sides hold the same string, so they can differ only by state: equality must compare the
    // state as well as the contents.
    EXPECT_NE(Loadable<QString>::ready(QStringLiteral("a")), Loadable<QString>::failed(QStringLiteral("a")));
}

class MirrorTest : public ::testing::Test {
protected:
    // The mirror is filled but deliberately not given to the model; each test decides when to call
    // setStore. The folders form one path, root, Projets, 2024, with Budget.xlsx inside the last.
    void SetUp() override {
        model = std::make_unique<AppModel>(env.environment);
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
        DriveItem known;
        known.id = QStringLiteral("known");
        known.name = QStringLiteral("Budget.xlsx");
        known.parentID = QStringLiteral("year");
        known.previewKind = QStringLiteral("office");
        known.versionID = QStringLiteral("v9");
        store->upsert({folder(QStringLiteral("root"), QString(), std::nullopt),
                       folder(QStringLiteral("projects"), QStringLiteral("Projets"), QStringLiteral("root")),
                       folder(QStringLiteral("year"), QStringLiteral("2024"), QStringLiteral("projects")), known});
        // The root's id is stored apart from the items. The code under test needs it to tell the
        // root from an ordinary folder.
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
    }
    // Fills in only the id, name and folder, so everything else in the result must come from the
    // mirror or from a default.
    NextFile file(const QString &id, std::optional<QString> folderId) {
        NextFile f;
        f.id = id;
        f.name = QStringLiteral("note.txt");
        f.folderId = std::move(folderId);
        return f;
    }

    // Declared first so that it is destroyed last: the model is built from its environment and the
    // mirror's database lies in its container.
    TestEnvironment env;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<MetadataStore> store;
};

TEST_F(MirrorTest, DriveItemPrefersTheMirrorAndFillsDefaults) {
    model->setStore(store);
    // The server's file contradicts the mirror on purpose, with another folder and another kind.
    // The results "year" and "office" can only have come from the mirror.
    NextFile known = file(QStringLiteral("known"), QStringLiteral("elsewhere"));
    known.kind = QStringLiteral("image");
    const DriveItem fromMirror = driveItem(known, *model);
    EXPECT_EQ(fromMirror.previewKind, QStringLiteral("office"));
    EXPECT_EQ(fromMirror.parentID, QStringLiteral("year"));

    NextFile bare = file(QStringLiteral("new"), QStringLiteral("year"));
    // This is the only date given, so contentAt must fall back to it.
    bare.updatedAt = Date::fromSeconds(500);
    const DriveItem built = driveItem(bare, *model);
    EXPECT_EQ(built.kind, ItemKind::file);
    EXPECT_EQ(built.sha256, QString());
    // A missing version id stays missing, while the sequence number and the count start at 1.
    EXPECT_FALSE(built.versionID);
    EXPECT_EQ(built.versionSeq, 1);
    EXPECT_EQ(built.versionCount, 1);
    EXPECT_EQ(built.contentAt, Date::fromSeconds(500));
    EXPECT_EQ(built.scan, QStringLiteral("clean"));
    EXPECT_EQ(built.previewKind, QStringLiteral("none"));
    EXPECT_EQ(built.rev, 0);
    EXPECT_FALSE(built.trashRoot);
}

TEST_F(MirrorTest, RevealInBrowserKnowsTheRoot) {
    Navigator nav;
    // A search is active beforehand, because revealing a file has to clear it or the folder opened
    // might not list the file.
    nav.setSearchText(QStringLiteral("budget"));
    // Without a mirror, the folder the file names is opened, even the root.
    revealInBrowser(*model, file(QStringLiteral("a"), QStringLiteral("root")), nav);
    EXPECT_EQ(nav.folderID(), QStringLiteral("root"));
    EXPECT_EQ(nav.searchText(), QString());
    EXPECT_EQ(nav.selection(), QSet<QString>{QStringLiteral("a")});

    model->setStore(store);
    revealInBrowser(*model, file(QStringLiteral("b"), QStringLiteral("root")), nav);
    // With the mirror, the id "root" is recognised and becomes nullopt, the navigator's own value
    // for the top level. Without it, the id was kept as an ordinary folder.
    EXPECT_EQ(nav.folderID(), std::nullopt);
    EXPECT_EQ(nav.selection(), QSet<QString>{QStringLiteral("b")});
    revealInBrowser(*model, file(QStringLiteral("c"), QStringLiteral("year")), nav);
    EXPECT_EQ(nav.folderID(), QStringLiteral("year"));
    // Going from the top level into 2024 counts as a step down.
    EXPECT_EQ(nav.direction(), Navigator::Direction::deeper);
    // A file that names no folder leads to the top level, even from inside another folder.
    revealInBrowser(*model, file(QStringLiteral("d"), std::nullopt), nav);
    EXPECT_EQ(nav.folderID(), std::nullopt);
}

TEST_F(MirrorTest, LocationTexts) {
    // Read straight from the store, which works although the model has no mirror yet.
    DriveItem known = *store->item(QStringLiteral("known"));
    EXPECT_EQ(readText(locationText(*model, known)), QStringLiteral("Mon Drive")); // no mirror open
    model->setStore(store);
    EXPECT_EQ(readText(locationText(*model, known)), QStringLiteral("Mon Drive › Projets › 2024"));
    // The path stops at the parent: the folder 2024 does not appear in its own location.
    EXPECT_EQ(readText(locationText(*model, *store->item(QStringLiteral("year")))), QStringLiteral("Mon Drive › Projets"));
    // The copy keeps the parent "year" but has an id the mirror lacks, and only the drive's name
    // comes back. The path is therefore found through the item's id, not through the parent it
    // carries.
    DriveItem stranger = known;
    stranger.id = QStringLiteral("stranger");
    EXPECT_EQ(locationText(*model, stranger), QStringLiteral("Mon Drive"));
}
