/*
 * Translates the server's system report into sections of labelled rows, with no widgets involved.
 * Some values come from the typed fields of AdminSystem, the others from its raw JSON through
 * small readers that turn a missing object or key into an empty optional. Row builders then map
 * those optionals to a state and a French text, so a partial report still gives readable rows.
 * adminSections() puts the sections together in a fixed order, and adminFailureText() supplies the
 * sentence for a report that could not be loaded.
 */
#include "app/insight/AdminRows.h"

#include "app/ui/Formatting.h"
#include "app/ui/SecondFamily.h"
#include "nextapi/NextError.h"

#include <algorithm>
#include <cmath>

namespace nubo {

namespace {

using Object = NextJSON::Object;

// Accepts a missing object as well as a missing key, so lookups can be chained without a test at
// each level: with no "converter" object, reading its "path" simply gives nothing.
std::optional<NextJSON> member(const std::optional<Object> &object, const char *key) {
    if (!object) return std::nullopt;
    const auto it = object->constFind(QString::fromUtf8(key));
    if (it == object->constEnd()) return std::nullopt;
    return *it;
}

// The result is empty both when the key is missing and when its value yields no object, and
// callers treat the two cases alike.
std::optional<Object> objectAt(const std::optional<Object> &object, const char *key) {
    const auto value = member(object, key);
    return value ? value->object() : std::nullopt;
}

std::optional<bool> boolAt(const std::optional<Object> &object, const char *key) {
    const auto value = member(object, key);
    return value ? value->boolValue() : std::nullopt;
}

std::optional<QString> stringAt(const std::optional<Object> &object, const char *key) {
    const auto value = member(object, key);
    return value ? value->string() : std::nullopt;
}

// A whole number, its fraction dropped; a number out of the 64-bit range
// counts as missing.
qint64 intAt(const std::optional<Object> &object, const char *key) {
    const auto value = member(object, key);
    // Falls back to 0, so the texts built from counts always have a number to print; a 0 on screen
    // may therefore mean that the server did not send the value.
    return value ? value->intValue().value_or(0) : 0;
}

std::optional<double> secondsAt(const std::optional<Object> &object, const char *key) {
    const auto value = member(object, key);
    const auto seconds = value ? value->doubleValue() : std::nullopt;
    // NaN and infinities count as missing, which keeps them away from the duration formatter; the
    // age is then left out of the text.
    if (seconds && !std::isfinite(*seconds)) return std::nullopt;
    return seconds;
}

AdminRow makeRow(AdminRow::Kind kind, const QString &label, const QString &text = QString()) {
    AdminRow row;
    row.kind = kind;
    row.label = label;
    row.text = text;
    return row;
}

// Keeps three cases apart: no value means unreported, which must not be shown as a failure.
AdminState stateOf(std::optional<bool> value) {
    if (!value) return AdminState::unreported;
    return *value ? AdminState::ok : AdminState::failed;
}

AdminRow info(const QString &label, const QString &value) {
    return makeRow(AdminRow::Kind::info, label, value);
}

// The caller prepares all three texts beforehand and the state selects one, so a text may be built
// from missing values as long as it belongs to a state that is not chosen then.
AdminRow status(std::optional<bool> value, const QString &label, const QString &ok, const QString &failed,
                const QString &unreported) {
    AdminRow row = makeRow(AdminRow::Kind::status, label);
    row.state = stateOf(value);
    row.text = row.state == AdminState::ok ? ok : row.state == AdminState::failed ? failed : unreported;
    return row;
}

// Returns an empty string without an age, so callers can append it unconditionally. The lead
// brings its own separator, which then disappears together with the duration.
QString ageSuffix(std::optional<double> seconds, const QString &lead) {
    return seconds ? lead + formatDuration(*seconds) : QString();
}

// A backup check over its object, whose ok text `okText` writes.
AdminRow check(const std::optional<NextJSON> &value, const QString &label, const QString &okText) {
    // Separates a check that never ran (no object) from one whose outcome is unknown (an object
    // without a readable "ok"). The age is added to the success text only; a failure shows the
    // server's error, or "échec" when there is none.
    const std::optional<Object> object = value ? value->object() : std::nullopt;
    if (!object) {
        AdminRow row =
            makeRow(AdminRow::Kind::status, label, QStringLiteral("jamais exécuté sur ce serveur"));
        row.state = AdminState::never;
        return row;
    }
    return status(boolAt(object, "ok"), label,
                  okText + ageSuffix(secondsAt(object, "ageS"), QStringLiteral(" · il y a ")),
                  stringAt(object, "error").value_or(QStringLiteral("échec")),
                  QStringLiteral("état inconnu"));
}

AdminSection serverSection(const AdminSystem &system, const std::optional<Object> &raw) {
    AdminSection section{QStringLiteral("Serveur"), QStringLiteral("server.rack"), {}};
    section.rows.push_back(info(QStringLiteral("Version"), system.version.value_or(QStringLiteral("—"))));
    section.rows.push_back(
        info(QStringLiteral("Fonctions actives"), system.features.join(QStringLiteral(", "))));
    // This row appears only if the report has an "events" object; inside it, a missing count reads
    // as 0.
    if (const auto events = objectAt(raw, "events"))
        section.rows.push_back(info(QStringLiteral("Flux d’événements ouverts"),
                                    QString::number(intAt(events, "streams")) + QStringLiteral(" pour ") +
                                        QString::number(intAt(events, "owners")) +
                                        QStringLiteral(" compte(s)")));
    return section;
}

AdminSection workSection(const AdminSystem &system) {
    AdminSection section{QStringLiteral("Traitements"), QStringLiteral("gearshape.2"), {}};
    // A report without a worker leaves this empty, which gives the "jamais vu" text rather than
    // the one for a worker that has gone silent.
    const std::optional<bool> alive = system.worker ? system.worker->alive : std::nullopt;
    std::optional<double> heartbeat = system.worker ? system.worker->heartbeatAgeS : std::nullopt;
    // The typed fields do not pass through secondsAt(), so the test for finite numbers is repeated
    // here and for the jobs below.
    if (heartbeat && !std::isfinite(*heartbeat)) heartbeat.reset();
    section.rows.push_back(status(
        alive, QStringLiteral("Processus de traitement"),
        QStringLiteral("actif") + ageSuffix(heartbeat, QStringLiteral(" · dernier signe de vie il y a ")),
        QStringLiteral("aucun signe de vie depuis plus de 3 minutes"), QStringLiteral("jamais vu")));
    // The note stands in for the job rows, so that the section says there is no work instead of
    // leaving a gap.
    if (system.jobs.empty())
        section.rows.push_back(makeRow(AdminRow::Kind::note, QString(),
                                       QStringLiteral("Aucune tâche en file ni terminée depuis 24 h.")));
    for (const AdminSystem::Job &job : system.jobs) {
        AdminRow row = makeRow(AdminRow::Kind::job, job.kind);
        row.status = job.status;
        // Any status other than "failed" and "done" gets the warning tint, including one this code
        // does not know.
        row.tint = job.status == QLatin1String("failed") ? AdminTint::danger
                   : job.status == QLatin1String("done") ? AdminTint::success
                                                         : AdminTint::warning;
        std::optional<double> oldest = job.oldestAgeS;
        if (oldest && !std::isfinite(*oldest)) oldest.reset();
        // For example, a count of 3 without an age gives just "3"; with an age, the waiting time
        // of the oldest job follows.
        row.text = QString::number(job.count) +
                   ageSuffix(oldest, QStringLiteral(" · la plus ancienne attend depuis "));
        section.rows.push_back(row);
    }
    for (const AdminSystem::PreviewFailure &failure : system.previewFailures) {
        QString text = QStringLiteral("Aperçus « ") + failure.kind + QStringLiteral(" » en échec : ") +
                       QString::number(failure.count);
        if (failure.lastError) text += QStringLiteral(" — ") + *failure.lastError;
        // The kind is kept as the label although the text already names it, so the row can be told
        // apart without parsing the sentence.
        section.rows.push_back(makeRow(AdminRow::Kind::failure, failure.kind, text));
    }
    return section;
}

// Both tool rows are present in every case: if the raw report or a tool's object is missing, the
// lookups come back empty and status() chooses "pas encore rapporté".
AdminSection toolsSection(const std::optional<Object> &raw) {
    AdminSection section{QStringLiteral("Outils du nœud"), QStringLiteral("wrench.and.screwdriver"), {}};
    const auto converter = objectAt(raw, "converter");
    section.rows.push_back(
        status(boolAt(converter, "available"), QStringLiteral("Convertisseur de documents"),
               stringAt(converter, "path").value_or(QStringLiteral("disponible")),
               QStringLiteral("absent : pas d’aperçu ni d’indexation des anciens formats Office"),
               QStringLiteral("pas encore rapporté")));
    const auto textkit = objectAt(raw, "textkit");
    // A missing "contextual" counts as false, which matters only when the tool is available, since
    // the other states ignore this text.
    section.rows.push_back(status(boolAt(textkit, "available"), QStringLiteral("Extraction de texte et OCR"),
                                  boolAt(textkit, "contextual").value_or(false)
                                      ? QStringLiteral("disponible, avec le modèle de phrases")
                                      : QStringLiteral("disponible, sans modèle de phrases"),
                                  QStringLiteral("absent"), QStringLiteral("pas encore rapporté")));
    // The default stands unless the report has a signatures object. It is an info row without a
    // state, so missing parts are patched in the text itself: "?" for the engine, 0 for the count
    // and no suffix for the age.
    QString antivirus = QStringLiteral("aucune information rapportée");
    if (const auto signatures = objectAt(raw, "antivirusSignatures"))
        antivirus = QStringLiteral("moteur ") + stringAt(signatures, "engine").value_or(QStringLiteral("?")) +
                    QStringLiteral(" · ") + QString::number(intAt(signatures, "signatures")) +
                    QStringLiteral(" signatures") +
                    ageSuffix(secondsAt(signatures, "ageS"), QStringLiteral(" · mises à jour il y a "));
    section.rows.push_back(info(QStringLiteral("Antivirus"), antivirus));
    return section;
}

AdminSection indexSection(const std::optional<Object> &index) {
    AdminSection section{QStringLiteral("Index du contenu"), QStringLiteral("text.magnifyingglass"), {}};
    section.rows.push_back(status(boolAt(index, "enabled"), QStringLiteral("Indexation"),
                                  boolAt(index, "ocr").value_or(false) ? QStringLiteral("active, avec OCR")
                                                                       : QStringLiteral("active, sans OCR"),
                                  QStringLiteral("désactivée"), QStringLiteral("?")));
    if (const auto byStatus = objectAt(index, "byStatus"); byStatus && !byStatus->isEmpty()) {
        // QMap keeps its keys in ascending order of their UTF-16 units; the
        // order of code points differs only past the surrogates.
        QStringList keys = byStatus->keys();
        // The two orders part when surrogates meet high units: U+1F600 starts with the unit D83D
        // and sorts before U+FF5E in UTF-16, but by code point 1F600 is greater and goes after it.
        std::stable_sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
            const auto left = a.toUcs4();
            const auto right = b.toUcs4();
            return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
        });
        // Joins the counts into one line, such as "done : 12 · failed : 3"; a value that is no
        // usable number is written as 0.
        QStringList entries;
        for (const QString &key : keys)
            entries.append(key + QStringLiteral(" : ") +
                           QString::number(byStatus->value(key).intValue().value_or(0)));
        section.rows.push_back(info(QStringLiteral("Contenus"), entries.join(QStringLiteral(" · "))));
    }
    // Without a "semantic" object the row is left out altogether, whereas an object without
    // "available" gives a row with "?".
    if (const auto semantic = objectAt(index, "semantic"))
        section.rows.push_back(status(boolAt(semantic, "available"), QStringLiteral("Recherche par le sens"),
                                      stringAt(semantic, "model").value_or(QStringLiteral("modèle")) +
                                          QStringLiteral(" · ") + QString::number(intAt(semantic, "dim")) +
                                          QStringLiteral(" dimensions"),
                                      QStringLiteral("indisponible"), QStringLiteral("?")));
    return section;
}

AdminSection backupSection(const std::optional<Object> &backup) {
    AdminSection section{
        QStringLiteral("Sauvegardes"), QStringLiteral("externaldrive.badge.timemachine"), {}};
    section.rows.push_back(
        info(QStringLiteral("Dossier"), stringAt(backup, "dir").value_or(QStringLiteral("—"))));
    // The success text is put together before check() looks at the value. If "last" is missing, it
    // is made from zeros and then discarded, because check() returns its "jamais exécuté" row
    // first; the restore and verification rows work the same way.
    const auto last = objectAt(backup, "last");
    section.rows.push_back(check(member(backup, "last"), QStringLiteral("Dernière sauvegarde"),
                                 formatByteCount(intAt(last, "dumpBytes")) + QStringLiteral(" de base, ") +
                                     QString::number(intAt(last, "blobs")) + QStringLiteral(" objets")));
    const auto restore = objectAt(backup, "restoreTest");
    section.rows.push_back(
        check(member(backup, "restoreTest"), QStringLiteral("Essai de restauration"),
              QString::number(intAt(restore, "files")) + QStringLiteral(" fichiers relus")));
    const auto verify = objectAt(backup, "verify");
    // The number of differing and missing objects is for display only; whether the row counts as a
    // success depends on the "ok" value alone.
    section.rows.push_back(
        check(member(backup, "verify"), QStringLiteral("Vérification"),
              QString::number(intAt(verify, "sampled")) + QStringLiteral(" objets contrôlés, ") +
                  QString::number(intAt(verify, "mismatch")) + QStringLiteral(" différents, ") +
                  QString::number(intAt(verify, "missing")) + QStringLiteral(" manquants")));
    const auto offNode = objectAt(backup, "offNode");
    section.rows.push_back(check(member(backup, "offNode"), QStringLiteral("Copie hors du nœud"),
                                 stringAt(offNode, "host").value_or(QString())));
    return section;
}

} // namespace

// The first three sections are always present, in this order, even when the raw report is empty.
// The index and backup sections follow only if their object exists, so a caller must not count on
// a fixed number of sections or find one by its position from the end.
std::vector<AdminSection> adminSections(const AdminSystem &system) {
    const std::optional<Object> raw = system.raw;
    std::vector<AdminSection> sections{serverSection(system, raw), workSection(system), toolsSection(raw)};
    if (const auto index = objectAt(raw, "index")) sections.push_back(indexSection(index));
    if (const auto backup = objectAt(raw, "backup")) sections.push_back(backupSection(backup));
    return sections;
}

QString adminFailureText(std::exception_ptr error) {
    const NextError wrapped = NextError::wrap(error);
    // Only a 404 answered by the server itself is read as a lack of administrator rights; errors
    // of another kind, and other statuses, keep their usual message, which is made from the
    // original error.
    if (wrapped.kind() == NextError::Kind::server && wrapped.status() == 404)
        return QStringLiteral("Cette vue est réservée aux administrateurs du serveur.");
    return userMessage(error);
}

} // namespace nubo
