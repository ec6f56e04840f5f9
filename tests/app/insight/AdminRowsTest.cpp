/*
 * Checks how a server report in JSON becomes the titled sections and labelled rows of the
 * administration view, without any widget or server. Each report is written inline, parsed by
 * report() and passed to adminSections(); titles() and row() then pick out what the assertions
 * compare. A full report, a partial one and a table of odd values cover the normal texts, the
 * fallbacks and the rows that disappear. The last test covers the text shown when the report
 * cannot be fetched.
 */
#include "app/insight/AdminRows.h"

#include "app/ui/Formatting.h"
#include "app/ui/SecondFamily.h"
#include "nextapi/NextError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace nubo;

namespace {

AdminSystem report(const char *json) {
    // QJsonDocument gives an empty object when the text does not parse, so a typing mistake in a
    // test's JSON acts like an empty report and shows up as fallback texts, not as a parse error.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    return AdminSystem::fromRaw(*NextJSON::fromJsonValue(document.object()).object());
}

QStringList titles(const std::vector<AdminSection> &sections) {
    QStringList out;
    for (const AdminSection &section : sections)
        out << section.title;
    return out;
}

// The row labelled `label` in any section (the first one).
std::optional<AdminRow> row(const std::vector<AdminSection> &sections, const QString &label) {
    for (const AdminSection &section : sections)
        for (const AdminRow &candidate : section.rows)
            if (candidate.label == label) return candidate;
    // An empty result means that no section has the label, which is how the tests check a hidden
    // row. Checks that read a field straight from the result need the row to exist.
    return std::nullopt;
}

} // namespace

TEST(AdminRows, FullReportShowsEverySectionAndRowInOrder) {
    const auto sections = adminSections(report(R"({
        "version": "2.4.1", "features": ["events", "storage"],
        "events": {"streams": 3, "owners": 2},
        "worker": {"alive": true, "heartbeatAgeS": 30},
        "jobs": [{"kind": "preview", "status": "queued", "count": 7, "oldestAgeS": 120},
                 {"kind": "ocr", "status": "failed", "count": 1},
                 {"kind": "index", "status": "done", "count": 4},
                 {"kind": "thumb", "status": "Failed", "count": 2}],
        "previewFailures": [{"kind": "heic", "count": 3, "lastError": "no decoder"}, {"kind": "raw", "count": 1}],
        "converter": {"available": true, "path": "/usr/bin/soffice"},
        "textkit": {"available": true, "contextual": true},
        "antivirusSignatures": {"engine": "clam", "signatures": 1200, "ageS": 3600},
        "index": {"enabled": true, "ocr": true, "byStatus": {"pending": 2, "failed": 1, "indexed": 9, "Zeta": 4},
                  "semantic": {"available": true, "model": "e5", "dim": 384}},
        "backup": {"dir": "/srv/b", "last": {"ok": true, "dumpBytes": 2000000, "blobs": 12, "ageS": 60},
                   "restoreTest": {"ok": true, "files": 40}, "verify": {"ok": false, "error": "1 manquant"},
                   "offNode": {"ok": true, "ageS": 7200}}
    })"));
    EXPECT_EQ(titles(sections),
              (QStringList{"Serveur", "Traitements", "Outils du nœud", "Index du contenu", "Sauvegardes"}));
    EXPECT_EQ(row(sections, "Version")->text, "2.4.1");
    EXPECT_EQ(row(sections, "Fonctions actives")->text, "events, storage");
    EXPECT_EQ(row(sections, "Flux d’événements ouverts")->text, "3 pour 2 compte(s)");
    // Durations and byte counts go through the same formatting helpers as the rows, so the test
    // fixes the words around them and leaves their own format free.
    EXPECT_EQ(row(sections, "Processus de traitement")->text,
              "actif · dernier signe de vie il y a " + formatDuration(30));
    // Jobs in the order received; the tint compares the status exactly.
    const AdminSection &work = sections[1];
    // Seven rows: one for the worker, four for the jobs and two for the preview failures, in that
    // order. The indexes below rely on it, so a row added to this section shifts them.
    ASSERT_EQ(work.rows.size(), 7u);
    EXPECT_EQ(work.rows[1].kind, AdminRow::Kind::job);
    EXPECT_EQ(work.rows[1].text, "7 · la plus ancienne attend depuis " + formatDuration(120));
    // The four jobs give queued as warning, failed as danger and done as success. The fourth has
    // the status "Failed" with a capital, which does not match "failed" and gets the same warning
    // tint as queued.
    EXPECT_EQ(work.rows[1].tint, AdminTint::warning);
    EXPECT_EQ(work.rows[2].tint, AdminTint::danger);
    EXPECT_EQ(work.rows[3].tint, AdminTint::success);
    EXPECT_EQ(work.rows[4].tint, AdminTint::warning);
    EXPECT_EQ(work.rows[5].text, "Aperçus « heic » en échec : 3 — no decoder");
    EXPECT_EQ(work.rows[6].text, "Aperçus « raw » en échec : 1");
    EXPECT_EQ(row(sections, "Convertisseur de documents")->text, "/usr/bin/soffice");
    EXPECT_EQ(row(sections, "Extraction de texte et OCR")->text, "disponible, avec le modèle de phrases");
    EXPECT_EQ(row(sections, "Antivirus")->text,
              "moteur clam · 1200 signatures · mises à jour il y a " + formatDuration(3600));
    EXPECT_EQ(row(sections, "Indexation")->text, "active, avec OCR");
    // Keys by code point: capitals first.
    EXPECT_EQ(row(sections, "Contenus")->text, "Zeta : 4 · failed : 1 · indexed : 9 · pending : 2");
    EXPECT_EQ(row(sections, "Recherche par le sens")->text, "e5 · 384 dimensions");
    EXPECT_EQ(row(sections, "Dossier")->text, "/srv/b");
    EXPECT_EQ(row(sections, "Dernière sauvegarde")->text,
              formatByteCount(2000000) + " de base, 12 objets · il y a " + formatDuration(60));
    EXPECT_EQ(row(sections, "Essai de restauration")->text, "40 fichiers relus");
    // A check that ran and reported ok as false takes the failed state, and its error becomes the
    // whole text of the row.
    EXPECT_EQ(row(sections, "Vérification")->state, AdminState::failed);
    EXPECT_EQ(row(sections, "Vérification")->text, "1 manquant");
    // An off-node copy with an age and no host: the ok text begins with the age.
    EXPECT_EQ(row(sections, "Copie hors du nœud")->text, " · il y a " + formatDuration(7200));
}

TEST(AdminRows, PartialReportShowsThreeSectionsWithFallbacks) {
    const auto sections = adminSections(
        report(R"({"features": [], "worker": {"alive": true}, "jobs": [], "previewFailures": []})"));
    // The three first sections appear even when the report has nothing for them. The index and
    // backup sections depend on their own objects, which are absent here.
    EXPECT_EQ(titles(sections), (QStringList{"Serveur", "Traitements", "Outils du nœud"}));
    EXPECT_EQ(row(sections, "Version")->text, "—");
    EXPECT_EQ(row(sections, "Fonctions actives")->text, "");
    EXPECT_FALSE(row(sections, "Flux d’événements ouverts"));
    EXPECT_EQ(row(sections, "Processus de traitement")->text, "actif");
    // Row 0 is the worker, so with both lists empty the sentence about having no jobs comes right
    // after it at index 1.
    EXPECT_EQ(sections[1].rows[1].text, "Aucune tâche en file ni terminée depuis 24 h.");
    EXPECT_EQ(row(sections, "Convertisseur de documents")->state, AdminState::unreported);
    EXPECT_EQ(row(sections, "Convertisseur de documents")->text, "pas encore rapporté");
    EXPECT_EQ(row(sections, "Antivirus")->text, "aucune information rapportée");
}

// Hostile and odd values: each falls back as the report's table says.
TEST(AdminRows, OddValuesTakeTheirFallbacks) {
    // One odd report with the row it affects. The texts are UTF-8 and go through fromUtf8() before
    // the comparison; the state counts for status rows alone.
    struct Case {
        const char *json;
        const char *label;
        const char *text;
        AdminState state;
    };
    // Numbers are cut toward zero, so 2.7 reads 2 and -2.7 reads -2, while 1e300 and the string
    // "3" both read 0. Values of the wrong type are not converted: "yes" for alive reads as never
    // seen, and 1 for enabled gives "?". An empty object differs from an absent one: "last": {}
    // gives an unknown state, whereas a verify entry that is not an object reads as never run. A
    // negative dump size is shown as 0 bytes, with a no-break space before the unit.
    const Case cases[] = {
        {R"({"events": {}})", "Flux d’événements ouverts", "0 pour 0 compte(s)", AdminState::unreported},
        {R"({"events": {"streams": 2.7, "owners": -2.7}})", "Flux d’événements ouverts",
         "2 pour -2 compte(s)", AdminState::unreported},
        {R"({"events": {"streams": 1e300, "owners": "3"}})", "Flux d’événements ouverts",
         "0 pour 0 compte(s)", AdminState::unreported},
        {R"({})", "Processus de traitement", "jamais vu", AdminState::unreported},
        {R"({"worker": {"alive": false, "heartbeatAgeS": 30}})", "Processus de traitement",
         "aucun signe de vie depuis plus de 3 minutes", AdminState::failed},
        {R"({"worker": {"alive": "yes"}})", "Processus de traitement", "jamais vu", AdminState::unreported},
        {R"({"textkit": {"available": true, "contextual": "yes"}})", "Extraction de texte et OCR",
         "disponible, sans modèle de phrases", AdminState::ok},
        {R"({"converter": {"available": false}})", "Convertisseur de documents",
         "absent : pas d’aperçu ni d’indexation des anciens formats Office", AdminState::failed},
        {R"({"antivirusSignatures": {"ageS": "old"}})", "Antivirus", "moteur ? · 0 signatures",
         AdminState::unreported},
        {R"({"index": {"byStatus": {"ok": "many"}}})", "Contenus", "ok : 0", AdminState::unreported},
        {R"({"index": {"semantic": {"available": true}}})", "Recherche par le sens", "modèle · 0 dimensions",
         AdminState::ok},
        {R"({"index": {"enabled": 1}})", "Indexation", "?", AdminState::unreported},
        {R"({"backup": {"verify": "yesterday"}})", "Vérification", "jamais exécuté sur ce serveur",
         AdminState::never},
        {R"({"backup": {"last": {}}})", "Dernière sauvegarde", "état inconnu", AdminState::unreported},
        {R"({"backup": {"last": {"ok": false}}})", "Dernière sauvegarde", "échec", AdminState::failed},
        {R"({"backup": {"last": {"ok": true, "dumpBytes": -5e30}}})", "Dernière sauvegarde",
         "0\u00a0octet de base, 0 objets", AdminState::ok},
        {R"({"backup": {}})", "Dossier", "—", AdminState::unreported},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const auto sections = adminSections(report(c.json));
        const auto found = row(sections, QString::fromUtf8(c.label));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->text, QString::fromUtf8(c.text));
        // Rows of another kind are compared by text alone, so the state written in their table
        // entry has no effect on the result.
        if (found->kind == AdminRow::Kind::status) {
            EXPECT_EQ(found->state, c.state);
        }
    }
    // Hidden rows and sections.
    EXPECT_FALSE(row(adminSections(report(R"({"events": 4})")), "Flux d’événements ouverts"));
    // An empty byStatus hides the row, while the table's {"ok": "many"} keeps it and shows the
    // unreadable count as 0.
    EXPECT_FALSE(row(adminSections(report(R"({"index": {"byStatus": {}}})")), "Contenus"));
    // An array for index and a string for backup count as absent, since both sections need an
    // object; the three fixed sections remain.
    EXPECT_EQ(adminSections(report(R"({"index": [], "backup": "none"})")).size(), 3u);
}

TEST(AdminRows, FailureTextNamesTheAdministratorsOnlyOn404) {
    // Wraps the error in an exception pointer, the form in which adminFailureText() and
    // userMessage() take a failure.
    const auto text = [](NextError error) { return adminFailureText(std::make_exception_ptr(error)); };
    EXPECT_EQ(text(NextError::server(404, "not_found", "no")),
              "Cette vue est réservée aux administrateurs du serveur.");
    // The choice rests on the HTTP status and not on the error code: 403 carries the code
    // "forbidden" here and still gets the general message, just as 500 does. The sentence about
    // administrators belongs to 404.
    for (int status : {403, 500}) {
        const NextError error = NextError::server(status, "forbidden", "no");
        EXPECT_EQ(text(error), userMessage(std::make_exception_ptr(error)));
    }
}
