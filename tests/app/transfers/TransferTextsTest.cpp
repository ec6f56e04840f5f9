#include "app/transfers/ConflictTexts.h"
#include "app/transfers/TransferTexts.h"
#include "app/ui/Symbols.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nubo;
using namespace nubo::transfers;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double endless = std::numeric_limits<double>::infinity();

Transfer transfer(TransferState state, TransferDirection direction = TransferDirection::upload) {
    Transfer t;
    t.id = QStringLiteral("T1");
    t.name = QStringLiteral("rapport.pdf");
    t.state = state;
    t.direction = direction;
    t.size = 1000;
    t.priority = 10;
    return t;
}

QString utf8(const char *bytes) {
    return QString::fromUtf8(bytes);
}

QStringList symbolsOf(const std::vector<TransferButton> &buttons) {
    QStringList out;
    for (const TransferButton &b : buttons) out << b.symbol;
    return out;
}

QStringList titlesOf(const std::vector<TransferMenuEntry> &entries) {
    QStringList out;
    for (const TransferMenuEntry &e : entries) out << e.title + (e.destructive ? QStringLiteral("!") : QString());
    return out;
}

} // namespace

// The status line of every state and condition, with speeds and byte counts
// that are no number, negative, inverted or at the ends of their range.
TEST(TransferTexts, TheStatusLineOfEachStateAndCondition) {
    test::ManualTime time;
    const Date now = Clock::shared()->now();
    struct Case {
        const char *name;
        TransferState state;
        qint64 done;
        qint64 size;
        double speed;
        int priority;
        int attempts;
        std::optional<QString> error;
        bool deferring;
        const char *text;
    } cases[] = {
        {"retry after an error", TransferState::queued, 0, 1000, 0, 10, 2, QStringLiteral("Serveur injoignable."),
         false, "Nouvel essai automatique (tentative 3) · Serveur injoignable."},
        {"attempts at the top of the range", TransferState::queued, 0, 1000, 0, 10,
         std::numeric_limits<int>::max(), QStringLiteral("x"), false, "Nouvel essai automatique (tentative 2147483648) · x"},
        {"background held for power", TransferState::queued, 0, 1000, 0, 0, 0, std::nullopt, true,
         "En attente : économie d’énergie"},
        {"user transfer while power is held", TransferState::queued, 0, 1000, 0, 10, 0, std::nullopt, true,
         "En attente"},
        {"background once power is back", TransferState::queued, 0, 1000, 0, 0, 0, std::nullopt, false, "En attente"},
        {"queued with bytes done", TransferState::queued, 500, 1000, 0, 10, 0, std::nullopt, false,
         "En attente · 500\u00a0octets déjà transférés"},
        {"running slowly", TransferState::running, 200, 1000, 500, 10, 0, std::nullopt, false,
         "200\u00a0octets sur 1\u00a0Ko · 500\u00a0octets/s"},
        {"running below a byte a second", TransferState::running, 200, 1000, 0.5, 10, 0, std::nullopt, false,
         "200\u00a0octets sur 1\u00a0Ko"},
        {"running fast", TransferState::running, 0, 3'000'000, 100'000, 10, 0, std::nullopt, false,
         "0\u00a0octet sur 3\u00a0Mo · 100\u00a0Ko/s · 30 s"},
        {"running, all bytes there", TransferState::running, 1000, 1000, 5000, 10, 0, std::nullopt, false,
         "1\u00a0Ko sur 1\u00a0Ko · 5\u00a0Ko/s"},
        {"a speed that is no number", TransferState::running, 200, 1000, notANumber, 10, 0, std::nullopt, false,
         "200\u00a0octets sur 1\u00a0Ko"},
        {"an endless speed", TransferState::running, 200, 1000, endless, 10, 0, std::nullopt, false,
         "200\u00a0octets sur 1\u00a0Ko"},
        {"bytes left beyond the range", TransferState::running, std::numeric_limits<qint64>::min(),
         std::numeric_limits<qint64>::max(), 2048, 10, 0, std::nullopt, false, nullptr},
        {"paused", TransferState::paused, 400, 1000, 0, 10, 0, std::nullopt, false,
         "En pause · 400\u00a0octets sur 1\u00a0Ko conservés"},
        {"failed with its message", TransferState::failed, 0, 1000, 0, 10, 6,
         QStringLiteral("Contrôle d’intégrité échoué : empreinte SHA-256 différente."), false,
         "Contrôle d’intégrité échoué : empreinte SHA-256 différente."},
        {"failed without one", TransferState::failed, 0, 1000, 0, 10, 1, std::nullopt, false, "Échec"},
        {"cancelled", TransferState::cancelled, 0, 1000, 0, 10, 0, std::nullopt, false, "Annulé"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t = transfer(c.state);
        t.done = c.done;
        t.size = c.size;
        t.speed = c.speed;
        t.priority = c.priority;
        t.attempts = c.attempts;
        t.error = c.error;
        const QString shown = statusText(t, c.deferring);
        if (c.text)
            EXPECT_EQ(shown, utf8(c.text));
        else
            EXPECT_TRUE(shown.endsWith(QStringLiteral(" j"))) << shown.toStdString(); // days, not a wrapped count
    }

    // Finished: the size, then how long ago when the finish time is known.
    Transfer upload = transfer(TransferState::done);
    EXPECT_EQ(statusText(upload, false), utf8("Envoyé et vérifié · 1\u00a0Ko"));
    upload.finishedAt = now.addingSeconds(-300);
    EXPECT_EQ(statusText(upload, false), utf8("Envoyé et vérifié · 1\u00a0Ko · il y a 5 minutes"));
    Transfer download = transfer(TransferState::done, TransferDirection::download);
    EXPECT_EQ(statusText(download, false), utf8("Téléchargé et vérifié (SHA-256) · 1\u00a0Ko"));
}

// Inline buttons and menu entries by state: the bolt only for queued
// transfers inline but for running ones in the menu too, never for an
// urgent one; reveal only for a finished download.
TEST(TransferTexts, ButtonsAndMenuEntriesFollowTheState) {
    struct Case {
        const char *name;
        TransferState state;
        TransferDirection direction;
        int priority;
        QStringList buttons;
        QStringList menu;
        bool pill;
    } cases[] = {
        {"queued", TransferState::queued, TransferDirection::upload, 10, {"bolt", "pause.fill", "xmark"},
         {"Envoyer en premier", "Mettre en pause", "Annuler!"}, false},
        {"queued, urgent", TransferState::queued, TransferDirection::upload, 20, {"pause.fill", "xmark"},
         {"Mettre en pause", "Annuler!"}, true},
        {"running", TransferState::running, TransferDirection::upload, 10, {"pause.fill", "xmark"},
         {"Envoyer en premier", "Mettre en pause", "Annuler!"}, false},
        {"running, urgent", TransferState::running, TransferDirection::download, 20, {"pause.fill", "xmark"},
         {"Mettre en pause", "Annuler!"}, true},
        {"paused, urgent", TransferState::paused, TransferDirection::upload, 20, {"play.fill", "xmark"},
         {"Reprendre", "Annuler!"}, false},
        {"failed", TransferState::failed, TransferDirection::download, 10, {"arrow.clockwise", "trash"},
         {"Réessayer", "Annuler!"}, false},
        {"uploaded", TransferState::done, TransferDirection::upload, 10, {"xmark"}, {"Retirer de la liste"}, false},
        {"downloaded", TransferState::done, TransferDirection::download, 10, {"magnifyingglass", "xmark"},
         {"Afficher dans le gestionnaire de fichiers", "Retirer de la liste"}, false},
        {"cancelled", TransferState::cancelled, TransferDirection::upload, 10, {"xmark"}, {"Retirer de la liste"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t = transfer(c.state, c.direction);
        t.priority = c.priority;
        EXPECT_EQ(symbolsOf(rowActions(t)), c.buttons);
        EXPECT_EQ(titlesOf(rowMenu(t)), c.menu);
        EXPECT_EQ(showsUrgentPill(t), c.pill);
    }

    // Help texts and accessible names carry the name.
    const std::vector<TransferButton> queued = rowActions(transfer(TransferState::queued));
    EXPECT_EQ(queued[0].help, "Envoyer en premier");
    EXPECT_EQ(queued[0].accessibleName, "Envoyer rapport.pdf en premier");
    EXPECT_EQ(queued[2].accessibleName, "Annuler rapport.pdf");
    const std::vector<TransferButton> done = rowActions(transfer(TransferState::done, TransferDirection::download));
    EXPECT_EQ(done[0].accessibleName, "Afficher rapport.pdf dans le gestionnaire de fichiers");
    EXPECT_EQ(done[1].accessibleName, "Retirer rapport.pdf");
    EXPECT_EQ(rowActions(transfer(TransferState::failed))[1].help, "Retirer de la liste");
}

// The bar and its accessible value: truncated, within 0 to 100 whatever the counts.
TEST(TransferTexts, TheProgressBarAndItsValue) {
    struct Case {
        TransferState state;
        qint64 done;
        qint64 size;
        bool shown;
        int percent;
    } cases[] = {
        {TransferState::running, 999, 1000, true, 99},  {TransferState::running, -5, 1000, true, 0},
        {TransferState::paused, 3000, 1000, true, 100}, {TransferState::queued, 0, 1000, false, 0},
        {TransferState::queued, 1, 1000, true, 0},      {TransferState::done, 0, 0, false, 100},
        {TransferState::failed, 500, 1000, false, 50},  {TransferState::running, 5, -1, true, 0},
    };
    for (const Case &c : cases) {
        Transfer t = transfer(c.state);
        t.done = c.done;
        t.size = c.size;
        EXPECT_EQ(showsProgress(t), c.shown) << c.done << '/' << c.size;
        EXPECT_EQ(progressPercent(t), c.percent) << c.done << '/' << c.size;
    }
    Transfer t = transfer(TransferState::running);
    t.done = 999;
    EXPECT_EQ(progressValue(t), "99 %");
    EXPECT_EQ(progressName(t), "Progression de rapport.pdf");
}

// The figure cells, full and compact.
TEST(TransferTexts, FiguresShowADashWhereNothingCanBeSaid) {
    struct Case {
        const char *name;
        int running;
        int queued;
        qint64 bytesLeft;
        double speed;
        QStringList values;
    } cases[] = {
        {"nothing running, a speed left over", 0, 2, 0, 5000, {"—", "—", "—", "0 / 3", "2"}},
        {"a slow transfer", 1, 0, 2000, 500, {"500\u00a0octets/s", "2\u00a0Ko", "—", "1 / 3", "0"}},
        {"bytes left but nothing running", 0, 1, 2000, 0, {"—", "2\u00a0Ko", "—", "0 / 3", "1"}},
        {"running", 2, 1, 3'000'000, 100'000, {"100\u00a0Ko/s", "3\u00a0Mo", "30 s", "2 / 3", "1"}},
        {"a speed that is no number", 1, 0, 2000, notANumber, {"—", "2\u00a0Ko", "—", "1 / 3", "0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueueState state;
        state.transfers.running = c.running;
        state.transfers.queued = c.queued;
        state.transfers.bytesLeft = c.bytesLeft;
        state.transfers.speed = c.speed;
        state.policy.concurrency = 3;
        QStringList values;
        for (const Figure &f : figures(state, false)) values << f.value;
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(figures(state, true).size(), 3u);
    }
    QueueState state;
    QStringList labels;
    for (const Figure &f : figures(state, false)) labels << f.label;
    EXPECT_EQ(labels, (QStringList{"Débit", "Restant", "Temps estimé", "En cours / simultanés", "En attente"}));
}

// The chips, each under its condition, in order, and when the compact form shows them.
TEST(TransferTexts, ChipsFollowTheQueuesConditions) {
    const auto chipTexts = [](const QueueState &state) {
        QStringList out;
        for (const Chip &c : chips(state)) out << c.text;
        return out;
    };
    QueueState calm;
    calm.policy.concurrency = 3;
    calm.events = EventListener::Channel::stream;
    EXPECT_EQ(chipTexts(calm), (QStringList{"3 simultanés (adaptatif, 1 à 6)", "Changements reçus en direct"}));
    EXPECT_EQ(chips(calm)[0].symbol, "arrow.left.arrow.right");

    struct Case {
        const char *name;
        std::function<void(QueueState &)> change;
        QStringList texts;
    } cases[] = {
        {"paused by the setting", [](QueueState &s) { s.syncPaused = true; },
         {"En pause", "3 simultanés (adaptatif, 1 à 6)", "Changements reçus en direct"}},
        {"a fixed number", [](QueueState &s) { s.policy.manual = 2; },
         {"3 simultanés (fixé)", "Changements reçus en direct"}},
        {"a few failures", [](QueueState &s) { s.policy.errorRate = 0.005; },
         {"3 simultanés (adaptatif, 1 à 6)", "0 % d’échecs récents", "Changements reçus en direct"}},
        {"a rate beyond 1", [](QueueState &s) { s.policy.errorRate = 7; },
         {"3 simultanés (adaptatif, 1 à 6)", "100 % d’échecs récents", "Changements reçus en direct"}},
        {"a rate that is no number", [](QueueState &s) { s.policy.errorRate = notANumber; },
         {"3 simultanés (adaptatif, 1 à 6)", "Changements reçus en direct"}},
        {"an endless rate", [](QueueState &s) { s.policy.errorRate = endless; },
         {"3 simultanés (adaptatif, 1 à 6)", "Changements reçus en direct"}},
        {"both caps",
         [](QueueState &s) {
             s.policy.uploadLimit = 102400;
             s.policy.downloadLimit = 2048;
         },
         {"3 simultanés (adaptatif, 1 à 6)", "Envoi plafonné à 102\u00a0Ko/s", "Réception plafonnée à 2\u00a0Ko/s",
          "Changements reçus en direct"}},
        {"low power on battery",
         [](QueueState &s) {
             s.power = {true, true, 0.5};
             s.policy.deferringBackground = true;
         },
         {"3 simultanés (adaptatif, 1 à 6)", "Mode économie d’énergie", "Arrière-plan en attente",
          "Changements reçus en direct"}},
        {"battery just under a fifth", [](QueueState &s) { s.power = {true, false, 0.199}; },
         {"3 simultanés (adaptatif, 1 à 6)", "Sur batterie · 19 %", "Changements reçus en direct"}},
        {"battery without a level", [](QueueState &s) { s.power = {true, false, std::nullopt}; },
         {"3 simultanés (adaptatif, 1 à 6)", "Changements reçus en direct"}},
        {"battery level that is no number", [](QueueState &s) { s.power = {true, false, notANumber}; },
         {"3 simultanés (adaptatif, 1 à 6)", "Changements reçus en direct"}},
        {"offline whatever the channel", [](QueueState &s) { s.online = false; },
         {"3 simultanés (adaptatif, 1 à 6)", "Hors ligne"}},
        {"polling", [](QueueState &s) { s.events = EventListener::Channel::polling; },
         {"3 simultanés (adaptatif, 1 à 6)", "Vérification toutes les 30 s"}},
        {"not listening", [](QueueState &s) { s.events = EventListener::Channel::off; },
         {"3 simultanés (adaptatif, 1 à 6)", "Écoute arrêtée"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueueState state = calm;
        c.change(state);
        EXPECT_EQ(chipTexts(state), c.texts);
    }

    // Tints: a battery at a fifth warns, above it does not.
    QueueState battery = calm;
    battery.power = {true, false, 0.2};
    EXPECT_EQ(chips(battery)[1].text, "Sur batterie · 20 %");
    EXPECT_EQ(chips(battery)[1].tint.light, NBOTheme::warning().light);
    battery.power.level = 0.21;
    EXPECT_EQ(chips(battery)[1].tint.light, NBOTheme::textSecondary().light);

    // The compact form shows the row only while background work waits or the queue is paused.
    QueueState paused = calm;
    paused.syncPaused = true;
    EXPECT_TRUE(showsChips(calm, false));
    EXPECT_FALSE(showsChips(paused, true));
    paused.policy.paused = true;
    EXPECT_TRUE(showsChips(paused, true));
    QueueState deferring = calm;
    deferring.policy.deferringBackground = true;
    EXPECT_TRUE(showsChips(deferring, true));
}

// The filter, the subtitle, the empty state and the journal's lines.
TEST(TransferTexts, TheCentresFilterSubtitleAndJournal) {
    Transfer retrying = transfer(TransferState::queued, TransferDirection::download);
    retrying.error = QStringLiteral("Serveur injoignable.");
    const Transfer waiting = transfer(TransferState::queued);
    const Transfer failed = transfer(TransferState::failed, TransferDirection::download);
    const struct {
        TransferFilter filter;
        const char *label;
        std::vector<bool> kept; // retrying, waiting, failed
    } cases[] = {
        {TransferFilter::all, "Tous", {true, true, true}},
        {TransferFilter::uploads, "Envois", {false, true, false}},
        {TransferFilter::downloads, "Téléchargements", {true, false, true}},
        {TransferFilter::issues, "À voir", {true, false, true}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(filterLabel(c.filter), utf8(c.label));
        EXPECT_EQ(keeps(c.filter, retrying), c.kept[0]) << c.label;
        EXPECT_EQ(keeps(c.filter, waiting), c.kept[1]) << c.label;
        EXPECT_EQ(keeps(c.filter, failed), c.kept[2]) << c.label;
    }
    EXPECT_EQ(emptyTitle(TransferFilter::issues), "Rien à signaler");
    EXPECT_EQ(emptyTitle(TransferFilter::downloads), "Aucun transfert");
    EXPECT_TRUE(emptyMessage(TransferFilter::downloads).contains("dossier Téléchargements"));
    EXPECT_TRUE(emptyMessage(TransferFilter::uploads).contains("SHA-256"));

    TransferSummary summary;
    summary.paused = 2;
    summary.failed = 1;
    EXPECT_EQ(subtitle(summary), "");
    summary.running = 2;
    summary.queued = 3;
    EXPECT_EQ(subtitle(summary), "2 en cours, 3 en attente");

    EXPECT_EQ(journalLabel(3), "Journal des opérations de cet ordinateur (3)");
    JournalOp op;
    op.createdAt = Date::fromSeconds(1705068300); // 12 January 2024, 14:05 UTC
    op.state = QStringLiteral("done");
    EXPECT_EQ(journalDetails(op), "12 janv. 2024 à 14:05 · confirmée par le serveur");
    op.state = QStringLiteral("failed");
    op.error = QStringLiteral("Nom déjà pris");
    EXPECT_EQ(journalDetails(op), "12 janv. 2024 à 14:05 · refusée · Nom déjà pris");
    // A state outside the table: no symbol and no state text.
    op.state = QStringLiteral("replaying");
    EXPECT_FALSE(journalState(op.state));
    EXPECT_EQ(journalDetails(op), "12 janv. 2024 à 14:05 · Nom déjà pris");
    EXPECT_EQ(journalState(QStringLiteral("pending"))->text, "en attente d’envoi");
}

// Every symbol these views name is in the symbol table.
TEST(TransferTexts, EverySymbolIsKnown) {
    QStringList used{directionSymbol(TransferDirection::upload), directionSymbol(TransferDirection::download),
                     pauseSymbol(true), pauseSymbol(false), "arrow.clockwise", "checkmark.circle.badge.xmark", "folder",
                     "arrow.up.arrow.down", "bolt.fill", "checkmark.seal", "exclamationmark.triangle.fill",
                     "checkmark.circle", "laptopcomputer", "server.rack", "clock", "questionmark.folder", "eye",
                     "equal.circle", "exclamationmark.circle"};
    for (TransferState state : {TransferState::queued, TransferState::running, TransferState::paused,
                                TransferState::done, TransferState::failed, TransferState::cancelled})
        for (TransferDirection direction : {TransferDirection::upload, TransferDirection::download}) {
            for (const TransferButton &b : rowActions(transfer(state, direction))) used << b.symbol;
            for (const TransferMenuEntry &e : rowMenu(transfer(state, direction))) used << e.symbol;
        }
    QueueState busy;
    busy.syncPaused = true;
    busy.policy.errorRate = 0.5;
    busy.policy.uploadLimit = busy.policy.downloadLimit = 1;
    busy.policy.deferringBackground = true;
    for (const bool lowPower : {true, false})
        for (const auto channel : {EventListener::Channel::off, EventListener::Channel::polling,
                                   EventListener::Channel::stream})
            for (const bool online : {true, false}) {
                busy.power = {true, lowPower, 0.5};
                busy.events = channel;
                busy.online = online;
                for (const Chip &c : chips(busy)) used << c.symbol;
            }
    for (const char *state : {"pending", "done", "failed"}) used << journalState(QString::fromLatin1(state))->symbol;
    used.removeDuplicates();
    const QStringList known = symbols::knownSymbols();
    for (const QString &symbol : used) EXPECT_TRUE(known.contains(symbol)) << symbol.toStdString();
}

// What the conflicts list and sheet say of a conflict and its two versions.
TEST(ConflictTexts, LabelsDeltasFingerprintsAndDecisions) {
    using namespace nubo::conflicts;
    const struct {
        std::optional<QString> resolution;
        const char *label;
    } labels[] = {
        {QStringLiteral("keepBoth"), "les deux versions gardées"},
        {QStringLiteral("keepMine"), "version de cet ordinateur gardée"},
        {QStringLiteral("keepMineVersion"), "version de cet ordinateur gardée (nouvelle version)"},
        {QStringLiteral("keepServer"), "version du serveur gardée"},
        {std::nullopt, "réglé"},
        {QStringLiteral("keepEverything"), "réglé"},
    };
    for (const auto &c : labels) EXPECT_EQ(resolutionLabel(c.resolution), utf8(c.label));
    SyncConflict conflict;
    conflict.itemID = QStringLiteral("F");
    conflict.itemName = QStringLiteral("<b>Notes</b>");
    conflict.detectedAt = Date::fromSeconds(1705068300);
    conflict.resolution = QStringLiteral("keepMineVersion");
    EXPECT_EQ(settledDetail(conflict), "12 janv. 2024 à 14:05 · version de cet ordinateur gardée (nouvelle version)");
    EXPECT_EQ(openDetail(conflict), "Modifié sur cet ordinateur et sur un autre appareil le 12 janv. 2024 à 14:05. "
                                    "Les deux versions sont conservées.");
    EXPECT_EQ(sheetTitle(conflict), "Deux versions de « <b>Notes</b> »");

    // The copy: none, itself, or another file.
    EXPECT_EQ(selectionOf(conflict), QSet<QString>{"F"});
    conflict.copyID = QStringLiteral("F");
    EXPECT_FALSE(copyOf(conflict));
    EXPECT_EQ(selectionOf(conflict), QSet<QString>{"F"});
    conflict.copyID = QStringLiteral("C");
    EXPECT_EQ(selectionOf(conflict), (QSet<QString>{"F", "C"}));

    DriveItem small;
    small.size = 1000;
    DriveItem large;
    large.size = 1500;
    EXPECT_EQ(sizeDelta(small, large), utf8(" (\u2212500\u00a0octets)"));
    EXPECT_EQ(sizeDelta(large, small), utf8(" (+500\u00a0octets)"));
    EXPECT_EQ(sizeDelta(small, small), "");
    DriveItem least;
    least.size = std::numeric_limits<qint64>::min();
    DriveItem most;
    most.size = std::numeric_limits<qint64>::max();
    EXPECT_TRUE(sizeDelta(most, least).startsWith(" (+")) << sizeDelta(most, least).toStdString();
    EXPECT_TRUE(sizeDelta(least, most).startsWith(utf8(" (\u2212")));

    EXPECT_EQ(fingerprint(QStringLiteral("0123456789abcdef")), utf8("0123456789ab…"));
    EXPECT_EQ(fingerprint(QStringLiteral("abc")), utf8("abc…"));
    EXPECT_EQ(fingerprint(QString()), utf8("…"));
    // Characters as a person counts them: a letter with its accent is one.
    EXPECT_EQ(fingerprint(utf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                               "e\u0301")),
              utf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301…"));

    DriveItem mine;
    mine.contentAt = Date::fromSeconds(200);
    mine.sha256 = QStringLiteral("aa");
    DriveItem server;
    server.contentAt = Date::fromSeconds(100);
    server.sha256 = QStringLiteral("aa");
    EXPECT_TRUE(isNewer(mine, server));
    EXPECT_FALSE(isNewer(server, mine));
    EXPECT_FALSE(isNewer(mine, std::nullopt));
    server.contentAt = mine.contentAt;
    EXPECT_FALSE(isNewer(mine, server));
    EXPECT_FALSE(isNewer(server, mine));
    EXPECT_TRUE(sameContent(mine, server));
    mine.sha256.clear();
    server.sha256.clear();
    EXPECT_FALSE(sameContent(mine, server));

    using D = AppModel::ConflictDecision;
    EXPECT_TRUE(allows(D::keepBoth, false, false));
    EXPECT_FALSE(allows(D::mineAsVersion, false, true));
    EXPECT_TRUE(allows(D::mineAsVersion, true, false));
    EXPECT_FALSE(allows(D::server, true, false));

    DriveItem file;
    file.versionSeq = 3;
    file.size = 1000;
    file.sha256 = QStringLiteral("0123456789abcdef");
    file.contentAt = Date::fromSeconds(1705068300);
    file.parentID = QStringLiteral("root");
    const std::vector<FigureRow> rows = figureRows(file, large);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (FigureRow{"Modifié", "12 janv. 2024 à 14:05"}));
    EXPECT_EQ(rows[1], (FigureRow{"Taille", utf8("1\u00a0Ko (\u2212500\u00a0octets)")}));
    EXPECT_EQ(rows[2], (FigureRow{"Version", "v3"}));
    EXPECT_EQ(rows[3], (FigureRow{"Empreinte", utf8("0123456789ab…")}));
    EXPECT_EQ(figureRows(file, std::nullopt)[1].value, utf8("1\u00a0Ko"));

    EXPECT_FALSE(folderToOpen(file, QStringLiteral("root")));
    EXPECT_EQ(folderToOpen(file, std::nullopt), std::optional<QString>("root"));
    file.parentID = QStringLiteral("docs/2024");
    EXPECT_EQ(folderToOpen(file, QStringLiteral("root")), std::optional<QString>("docs/2024"));
    file.parentID.reset();
    EXPECT_FALSE(folderToOpen(file, QStringLiteral("root")));
}
