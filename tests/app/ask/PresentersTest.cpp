/*
 * Checks the pure functions that turn assistant and search data into display text, picker sections
 * and links, with no window or server involved. Small builders make models, providers and sources,
 * and most tests run a table of inputs through one function and compare the result with the exact
 * French wording. catalogue() feeds the picker, label and footer tests, so a change to its
 * providers or their order shifts expectations in several places. Citations are followed from
 * number to linked run to opened source. Each test builds its own values, so the tests can run in
 * any order.
 */
#include "app/ask/AskTexts.h"
#include "app/ask/Citations.h"
#include "app/ask/ModelChoices.h"
#include "app/ask/SearchTexts.h"
#include "core/model/ShownText.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// A model without a creator is shown by its label alone, as with "Large"; one with a creator gets
// "Small · conçu par Atelier" in the picker.
AIModel aiModel(const char *id, const char *label, std::optional<QString> creator = std::nullopt) {
    return {QString::fromUtf8(id), QString::fromUtf8(label), std::move(creator)};
}

// usable has three states that the tests tell apart: true, false, and no value when the server
// gave no opinion. The two bools before it are local, then configured; they are easy to swap at a
// call site without the compiler noticing.
AIProvider aiProvider(const char *id, const char *label, bool local, bool configured,
                      std::optional<bool> usable, std::vector<AIModel> models) {
    return {QString::fromUtf8(id), QString::fromUtf8(label), local, configured, usable, std::move(models)};
}

// Two usable providers (one on the server, one outside) offering a model of
// the same id, one refused by the account, one neither usable nor
// configured, and one usable without models.
AIProviders catalogue() {
    AIProviders providers;
    providers.enabled = true;
    // The order matters: the tests index sections by position and expect choices in this sequence.
    // "small" appears under two providers on purpose, so code that compares the model id alone
    // fails.
    providers.providers = {
        aiProvider("local", "Serveur", true, true, true,
                   {aiModel("small", "Small", QStringLiteral("Atelier")), aiModel("large", "Large")}),
        aiProvider("cloud", "Nuage", false, true, true, {aiModel("small", "Small+")}),
        aiProvider("refused", "Refusé", false, true, false, {aiModel("x", "X")}),
        aiProvider("unknown", "Sans avis", false, true, std::nullopt, {aiModel("y", "Y")}),
        aiProvider("absent", "Absent", false, false, false, {aiModel("z", "Z")}),
        aiProvider("empty", "Vide", true, true, true, {}),
    };
    return providers;
}

// The file id derives from n, so two sources with the same number also share the id, "file-2" for
// instance. Tests that need to tell such duplicates apart must do so by name.
AISource source(qint64 n, const char *name = "Notes.md", std::optional<qint64> page = std::nullopt) {
    return {n, QStringLiteral("file-") + QString::number(n), QString::fromUtf8(name), page,
            QStringLiteral("passage")};
}

// The runs written compactly: a citation as "{n}", plain text as it is.
QString compact(const std::vector<CitedRun> &runs) {
    // A citation run contributes its source number and its own text is dropped, so "{1}" proves
    // where a link points but not what it displays. LinkedTextMakesLinksOfReceivedSourcesOnly
    // checks that display text separately.
    QString text;
    for (const CitedRun &run : runs)
        text +=
            run.source ? QStringLiteral("{") + QString::number(*run.source) + QStringLiteral("}") : run.text;
    return text;
}

} // namespace

// Six providers yield three choices: two from "local" and one from "cloud". The models x, y and z
// are left out because their providers are not usable, and "empty" is usable but has nothing to
// offer.
TEST(ModelChoicesTest, OnlyUsableProvidersOfferTheirModelsInOrder) {
    const std::vector<AIProviders::Choice> offered = choices(catalogue());
    const std::vector<AIProviders::Choice> expected = {
        {QStringLiteral("local"), QStringLiteral("small")},
        {QStringLiteral("local"), QStringLiteral("large")},
        {QStringLiteral("cloud"), QStringLiteral("small")},
    };
    EXPECT_EQ(offered, expected);
    // A default catalogue must give an empty list rather than fail, since it has no provider to
    // read.
    EXPECT_TRUE(choices(AIProviders()).empty());
}

// The chosen pair is cloud and small, while local also offers small. Only the entry matching on
// both provider and model may carry the checkmark.
TEST(ModelChoicesTest, SectionsMarkTheChoiceUnderItsProviderOnly) {
    const AIProviders::Choice chosen{QStringLiteral("cloud"), QStringLiteral("small")};
    const std::vector<PickerSection> sections = pickerSections(catalogue(), chosen);
    // One section for each of the three usable providers, then a single one gathering the refused
    // names. The assertion stops the test here because the indexing below would otherwise run past
    // the end.
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].header, QStringLiteral("Serveur — sur l’infrastructure Strato"));
    ASSERT_EQ(sections[0].entries.size(), 2u);
    EXPECT_EQ(sections[0].entries[0].title, QStringLiteral("Small · conçu par Atelier"));
    EXPECT_EQ(sections[0].entries[0].symbol, QStringLiteral("lock.shield"))
        << "same model id, other provider";
    EXPECT_EQ(sections[0].entries[1].title, QStringLiteral("Large"));
    EXPECT_EQ(sections[1].header, QStringLiteral("Nuage — fournisseur externe"));
    // The checkmark takes the place of the provider's usual symbol, so a chosen entry no longer
    // shows whether its provider is local or external; the header still does.
    EXPECT_EQ(sections[1].entries[0].symbol, QStringLiteral("checkmark"));
    EXPECT_EQ(sections[2].header, QStringLiteral("Vide — sur l’infrastructure Strato"));
    EXPECT_TRUE(sections[2].entries.empty()) << "a usable provider without models keeps its header";
    EXPECT_EQ(sections[3].header, QStringLiteral("Non autorisés pour ce compte"));
    EXPECT_EQ(sections[3].labels,
              (std::vector<QString>{QStringLiteral("Refusé"), QStringLiteral("Sans avis")}))
        << "usable absent or false, configured: listed; neither usable nor configured: not shown";

    // A fresh copy is changed here, so the sections checked above stay as they were.
    AIProviders none = catalogue();
    for (AIProvider &provider : none.providers)
        provider.usable = false;
    const std::vector<PickerSection> refusedOnly = pickerSections(none, std::nullopt);
    // With no usable provider left, the per-provider sections disappear, even the header of
    // "Vide", and only the refused group remains.
    ASSERT_EQ(refusedOnly.size(), 1u);
    // Five of the six providers are listed: "Absent" is not configured and stays hidden even here.
    EXPECT_EQ(refusedOnly[0].labels.size(), 5u);
}

// The label falls back in two steps. An unknown provider makes the whole choice count as missing,
// even though "small" exists elsewhere; an unknown model under a known provider keeps the
// provider's label and shows the raw model id.
TEST(ModelChoicesTest, LabelNamesTheChoiceOrAsksForOne) {
    const AIProviders providers = catalogue();
    const struct {
        std::optional<AIProviders::Choice> choice;
        PickerLabel label;
    } table[] = {
        {std::nullopt, {QStringLiteral("Choisir un modèle"), std::nullopt}},
        {AIProviders::Choice{QStringLiteral("gone"), QStringLiteral("small")},
         {QStringLiteral("Choisir un modèle"), std::nullopt}},
        {AIProviders::Choice{QStringLiteral("local"), QStringLiteral("small")},
         {QStringLiteral("Small · conçu par Atelier  —  via Serveur"), QStringLiteral("lock.shield")}},
        {AIProviders::Choice{QStringLiteral("cloud"), QStringLiteral("retired")},
         {QStringLiteral("retired  —  via Nuage"), QStringLiteral("globe")}},
    };
    for (const auto &row : table) {
        // The label keeps the provider's symbol, lock.shield or globe, where the picker entry for
        // the same choice would show a checkmark.
        EXPECT_EQ(pickerLabel(providers, row.choice), row.label) << row.label.title.toStdString();
        if (row.choice) {
            // The same choices also go through the sections. For "gone" and "retired" no entry
            // equals the choice, so this loop requires that no entry is marked at all.
            for (const PickerSection &section : pickerSections(providers, row.choice))
                for (const PickerEntry &entry : section.entries)
                    if (!(entry.choice == *row.choice)) {
                        EXPECT_NE(entry.symbol, QStringLiteral("checkmark"));
                    }
        }
    }
}

// The root folder is recognised by its missing parent: it gets the scope and title of the whole
// drive, yet keeps the subtitle of a folder. Only a call with no item gets the sentence about all
// indexed documents.
TEST(AskTextsTest, ScopeTitleSubtitleAndExamplesFollowTheItem) {
    const DriveItem root =
        driveItem(QStringLiteral("root"), QStringLiteral("Mon Drive"), ItemKind::folder, std::nullopt);
    const DriveItem folder =
        driveItem(QStringLiteral("d1"), QStringLiteral("Projets"), ItemKind::folder, QStringLiteral("root"));
    const DriveItem file =
        driveItem(QStringLiteral("f1"), QStringLiteral("Rapport.pdf"), ItemKind::file, QStringLiteral("d1"));
    const struct {
        std::optional<DriveItem> item;
        AIScope scope;
        const char *title;
        const char *subtitle;
        qsizetype examples;
    } table[] = {
        {std::nullopt, AIScope::all(), "Demander à mon Drive",
         "Les réponses viennent de vos propres documents indexés.", 2},
        {root, AIScope::all(), "Demander à mon Drive", "Les réponses viennent des documents de ce dossier.",
         2},
        {folder, AIScope::folder(QStringLiteral("d1")), "Demander à « Projets »",
         "Les réponses viennent des documents de ce dossier.", 2},
        {file, AIScope::files({QStringLiteral("f1")}), "Demander à « Rapport.pdf »",
         "Les réponses viennent de ce document seulement.", 3},
    };
    for (const auto &row : table) {
        // Scope and wording are checked on the same item, because a title naming one document over
        // a scope covering the drive would mislead the user.
        EXPECT_EQ(askScope(row.item), row.scope) << row.title;
        // The title is compared as it reads, through readText, because the name inside it is drawn
        // by quotedName. The exact form, drawing included, is checked once after the loop.
        EXPECT_EQ(readText(askTitle(row.item)), QString::fromUtf8(row.title));
        EXPECT_EQ(askSubtitle(row.item), QString::fromUtf8(row.subtitle));
        EXPECT_EQ(askExamples(row.item).size(), row.examples);
    }
    // first() needs a non-empty list, which the table has already established for a file with its
    // count of 3.
    EXPECT_EQ(askExamples(file).first(), QStringLiteral("Résume ce document"));
    EXPECT_EQ(askTitle(file), QStringLiteral("Demander à ") + quotedName(file.name))
        << "the name drawn as a name";
}

// The message depends on both the external flags and the provider list. The advice to change the
// account settings appears only when the first flag is true, the second is false and the list
// holds a configured external provider; other rows fall back to one of two messages.
TEST(AskTextsTest, UnavailableMessageExplainsWhy) {
    const QString noModel = QStringLiteral(
        "Aucun modèle n’est configuré sur ce serveur. La recherche dans le contenu fonctionne sans "
        "modèle ; les questions en langage naturel demandent qu’un administrateur en configure un.");
    const QString serverOff =
        QStringLiteral("Un fournisseur externe est configuré mais l’administrateur du serveur ne "
                       "l’a pas activé, et aucun modèle local n’est disponible.");
    // Leaves the other fields of the catalogue at their defaults, so a row's result can be traced
    // to its flags and list alone.
    const auto with = [](std::optional<AIProviders::External> external, std::vector<AIProvider> list) {
        AIProviders providers;
        providers.external = external;
        providers.providers = std::move(list);
        return providers;
    };
    // Of these four, the message names only "Alpha" and "Bêta & Cie": "Maison" is local and
    // "Gamma" is not configured. The ampersand must come out as typed, not as an entity.
    const std::vector<AIProvider> external = {aiProvider("a", "Alpha", false, true, false, {}),
                                              aiProvider("local", "Maison", true, true, false, {}),
                                              aiProvider("b", "Bêta & Cie", false, true, false, {}),
                                              aiProvider("c", "Gamma", false, false, false, {})};
    const struct {
        AIProviders providers;
        QString message;
    } table[] = {
        {with(AIProviders::External{true, false}, {aiProvider("local", "Maison", true, true, false, {})}),
         noModel},
        {with(std::nullopt, external), noModel},
        {with(AIProviders::External{false, false}, external), serverOff},
        {with(AIProviders::External{true, true}, external), noModel},
        {with(AIProviders::External{true, false}, external),
         QStringLiteral(
             "Le serveur propose un fournisseur externe (Alpha, Bêta & Cie), mais votre compte ne l’a pas "
             "autorisé. Vous pouvez l’autoriser dans Paramètres › Compte : des passages de vos documents "
             "seront alors envoyés à ce fournisseur pour chaque question.")},
    };
    for (const auto &row : table)
        EXPECT_EQ(unavailableMessage(row.providers), row.message);
}

TEST(AskTextsTest, FooterNamesModelProviderAndTokens) {
    const AIProviders providers = catalogue();
    // Without a token count, usage is left unset as a whole. With one, the input count is fixed at
    // 123, a number absent from every expected footer, so showing it by mistake would break a row.
    const auto done = [](std::optional<QString> provider, std::optional<QString> model,
                         std::optional<qint64> tokens) {
        AIDone d;
        d.provider = std::move(provider);
        d.model = std::move(model);
        if (tokens) d.usage = AIDone::Usage{123, tokens};
        return d;
    };
    // Labels come from the catalogue when it is there, otherwise the raw ids stand in, as in
    // "small · via local". Missing parts vanish together with their separator, a count of -4 is
    // dropped, and the word "jetons" stays plural even for 1.
    const struct {
        AIDone done;
        std::optional<AIProviders> providers;
        const char *footer;
    } table[] = {
        {done(QStringLiteral("local"), QStringLiteral("small"), 1), providers,
         "Small (Atelier) · via Serveur · 1 jetons"},
        {done(QStringLiteral("cloud"), QStringLiteral("small"), 12500), providers,
         "Small+ · via Nuage · 12500 jetons"},
        {done(QStringLiteral("local"), QStringLiteral("small"), 7), std::nullopt,
         "small · via local · 7 jetons"},
        {done(QStringLiteral("local"), QStringLiteral("gone"), std::nullopt), providers,
         "gone · via Serveur"},
        {done(std::nullopt, QStringLiteral("small"), std::nullopt), providers, "small"},
        {done(std::nullopt, std::nullopt, std::nullopt), providers, ""},
        {done(std::nullopt, std::nullopt, -4), providers, ""},
    };
    for (const auto &row : table)
        EXPECT_EQ(answerFooter(row.done, row.providers), QString::fromUtf8(row.footer));
    // Here usage is present but its output count is not, a case the helper above cannot build.
    AIDone inputOnly;
    inputOnly.usage = AIDone::Usage{50, std::nullopt};
    EXPECT_EQ(answerFooter(inputOnly, providers), QString()) << "input tokens are not shown";
}

TEST(AskTextsTest, SourceTitlesAndNotices) {
    // Page 0 is a page number like another and is shown; only a negative or missing page is left
    // out. This comparison also covers the way the name is drawn, while those through readText
    // cover the wording.
    EXPECT_EQ(sourceTitle(source(1, "Rapport.pdf", 0)),
              shownName(QStringLiteral("Rapport.pdf")) + QStringLiteral(" — p. 0"));
    EXPECT_EQ(readText(sourceTitle(source(1, "Rapport.pdf", 12))), QStringLiteral("Rapport.pdf — p. 12"));
    EXPECT_EQ(readText(sourceTitle(source(1, "Rapport.pdf"))), QStringLiteral("Rapport.pdf"));
    EXPECT_EQ(readText(sourceTitle(source(1, "Rapport.pdf", -1))), QStringLiteral("Rapport.pdf"));
    // The stored reason, "failed" here and empty below, does not reach the sentence: only the
    // names do, joined by a comma and a space.
    EXPECT_EQ(readText(unindexedText(
                  {{QStringLiteral("f"), QStringLiteral("Scan.pdf"), QStringLiteral("failed")}})),
              QStringLiteral("Non pris en compte, faute de texte indexé : Scan.pdf."));
    EXPECT_EQ(readText(unindexedText({{QStringLiteral("f"), QStringLiteral("A.zip"), QString()},
                                      {QStringLiteral("g"), QStringLiteral("B.bin"), QString()}})),
              QStringLiteral("Non pris en compte, faute de texte indexé : A.zip, B.bin."));
}

// A plus sign and leading zeros are accepted, so "+2" and "02" both mean 2, while spaces and
// separators are refused. Overflow gives no number instead of wrapping: the largest qint64 parses,
// and one more does not.
TEST(CitationsTest, NumbersInTheirStandardFormOnly) {
    const struct {
        const char *text;
        std::optional<qint64> number;
    } table[] = {
        {"1", 1},
        {"+2", 2},
        {"02", 2},
        {"-1", -1},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1,2", std::nullopt},
        {"1-2", std::nullopt},
        {"a", std::nullopt},
        {"١", std::nullopt}, // a digit, but not an ASCII one
    };
    for (const auto &row : table)
        EXPECT_EQ(parseCitationNumber(QString::fromUtf8(row.text)), row.number) << row.text;
}

TEST(CitationsTest, LinkedTextMakesLinksOfReceivedSourcesOnly) {
    // Sources numbered 0 and -1 are included to show that what makes a marker a link is the match
    // with a received source, not whether the number is positive.
    const std::vector<AISource> sources = {source(1), source(2), source(0), source(-1)};
    // Text that does not become a link must come back unchanged, brackets included. That covers an
    // unknown number, a list or range, a doubled bracket, an unclosed one and a number too large
    // to parse. Markdown and HTML around a marker also pass through as plain text.
    const struct {
        const char *text;
        const char *shown;
    } table[] = {
        {"Le budget [1] augmente.", "Le budget {1} augmente."},
        {"Aucune [3] source.", "Aucune [3] source."},
        {"[] [a] [1,2] [1-2] [ 1]", "[] [a] [1,2] [1-2] [ 1]"},
        {"[1][2]", "{1}{2}"},
        {"[+2] et [02]", "{2} et {2}"},
        {"[[1]]", "[[1]]"},
        {"ouvert [1 sans fin", "ouvert [1 sans fin"},
        {"fermé seul ] ici", "fermé seul ] ici"},
        {"[99999999999999999999]", "[99999999999999999999]"},
        {"[0] et [-1]", "{0} et {-1}"},
        {"**gras** <b>[1]</b> [lien](http://x)", "**gras** <b>{1}</b> [lien](http://x)"},
        {"", ""},
    };
    for (const auto &row : table)
        EXPECT_EQ(compact(linkedText(QString::fromUtf8(row.text), sources)), QString::fromUtf8(row.shown))
            << row.text;

    // Looks at the runs directly, since compact() hides a citation's own text. "a [1] b" gives "a
    // ", the citation, and " b".
    const std::vector<CitedRun> runs = linkedText(QStringLiteral("a [1] b"), sources);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].text, QStringLiteral(" 1 ")) << "the number between two spaces, without brackets";
    EXPECT_EQ(citationLink(*runs[1].source), QStringLiteral("nbo-source://1"));
    EXPECT_EQ(compact(linkedText(QStringLiteral("[1]"), {})), QStringLiteral("[1]"))
        << "no sources, no links";
    // A marker split across two pieces of a streamed answer becomes a link
    // once both have arrived.
    EXPECT_EQ(compact(linkedText(QStringLiteral("vu ["), sources)), QStringLiteral("vu ["));
    // The whole answer so far is passed again, not just the new piece, so no half-read marker has
    // to be remembered between calls.
    EXPECT_EQ(compact(linkedText(QStringLiteral("vu [2]"), sources)), QStringLiteral("vu {2}"));
}

// The scheme must match in lower case and be followed by "//"; a path after the number is ignored.
// When two sources share a number the first one wins, so link 2 opens "Deux.md" and not
// "Doublon.md".
TEST(CitationsTest, OpenLinkHandlesOnlyCitationsOfReceivedSources) {
    const std::vector<AISource> sources = {source(1, "Un.md"), source(2, "Deux.md"), source(2, "Doublon.md")};
    const struct {
        const char *link;
        // The outcome system means the link is not a citation of ours: the callback must not have
        // run, which the empty name in those rows verifies.
        LinkOutcome outcome;
        const char *opened;
    } table[] = {
        {"nbo-source://1", LinkOutcome::handled, "Un.md"},
        {"nbo-source://2", LinkOutcome::handled, "Deux.md"},
        {"nbo-source://+2", LinkOutcome::handled, "Deux.md"},
        {"nbo-source://3", LinkOutcome::system, ""},
        {"NBO-SOURCE://1", LinkOutcome::system, ""},
        {"nbo-source:1", LinkOutcome::system, ""},
        {"nbo-source://", LinkOutcome::system, ""},
        {"nbo-source://x", LinkOutcome::system, ""},
        {"nbo-source://1/chemin", LinkOutcome::handled, "Un.md"},
        {"https://exemple.test/1", LinkOutcome::system, ""},
        {"1", LinkOutcome::system, ""},
    };
    for (const auto &row : table) {
        // Declared inside the loop so that a name opened by one row cannot satisfy the next.
        QString opened;
        const LinkOutcome outcome =
            openLink(QString::fromUtf8(row.link), sources, [&opened](const AISource &s) { opened = s.name; });
        EXPECT_EQ(outcome, row.outcome) << row.link;
        EXPECT_EQ(opened, QString::fromUtf8(row.opened)) << row.link;
    }
}

TEST(SearchTextsTest, SummariesCountAndTakeTheSingularUpToOne) {
    // Passing no place leaves match unset, which differs from a match whose place is "name": the
    // first counts as found in the content, the second does not.
    const auto file = [](const char *id, std::optional<const char *> where) {
        NextFile f;
        f.id = QString::fromUtf8(id);
        f.name = f.id;
        if (where) f.match = SearchMatch{QString::fromUtf8(*where), std::nullopt, std::nullopt};
        return f;
    };
    SearchResults results;
    EXPECT_EQ(wordsSummary(results), QStringLiteral("0 résultat"));
    results.folders = {NextFolder{}};
    EXPECT_EQ(wordsSummary(results), QStringLiteral("1 résultat"));
    // One folder and four files make 5; b, c and d make the 3 in the content, leaving out only a.
    results.files = {file("a", "name"), file("b", "content"), file("c", std::nullopt), file("d", "both")};
    EXPECT_EQ(wordsSummary(results), QStringLiteral("5 résultats · 3 dans le contenu"))
        << "a file without a match counts in the content";

    SemanticResults semantic;
    EXPECT_EQ(semanticSummary(semantic), QStringLiteral("0 passage proche, du plus au moins proche"));
    // Default hits are enough because the summary reads only their number.
    semantic.hits.resize(1);
    EXPECT_EQ(semanticSummary(semantic), QStringLiteral("1 passage proche, du plus au moins proche"));
    semantic.hits.resize(2);
    semantic.available = false;
    EXPECT_EQ(semanticSummary(semantic), QStringLiteral("2 passages proches, du plus au moins proche"))
        << "counted from the hits even when not available";

    // The flag decides whether the advice mentions searching by meaning. The query keeps its angle
    // brackets and ampersand as typed.
    EXPECT_EQ(
        noResultMessage(QStringLiteral("<b>a & b</b>"), true),
        QStringLiteral("Ni un nom ni le contenu d’un document ne correspond à « <b>a & b</b> ». Essayez "
                       "d’autres mots, ou la recherche par le sens."));
    EXPECT_EQ(noResultMessage(QStringLiteral("x"), false),
              QStringLiteral(
                  "Ni un nom ni le contenu d’un document ne correspond à « x ». Essayez d’autres mots."));
    // The key keeps the outer spaces, so "budget" and " budget " are different keys even where the
    // trimmed query is the same.
    EXPECT_EQ(searchKey(QStringLiteral(" budget "), SearchScope::content, true),
              QStringLiteral(" budget |content|true"));
}

// The page and the place are independent: either can be missing. A match by name has no place
// label, since the name is already in view, and a negative page is dropped as in source titles.
TEST(SearchTextsTest, MatchLabelShowsPageAndWhere) {
    const auto matched = [](const char *where, std::optional<qint64> page) {
        NextFile f;
        f.match = SearchMatch{QString::fromUtf8(where), std::nullopt, page};
        return f;
    };
    const struct {
        NextFile file;
        MatchLabel label;
    } table[] = {
        {NextFile{}, {}},
        {matched("name", std::nullopt), {}},
        {matched("name", 4), {QStringLiteral("p. 4"), std::nullopt}},
        {matched("content", 2), {QStringLiteral("p. 2"), QStringLiteral("Dans le contenu")}},
        {matched("both", std::nullopt), {std::nullopt, QStringLiteral("Nom et contenu")}},
        {matched("content", -3), {std::nullopt, QStringLiteral("Dans le contenu")}},
    };
    for (const auto &row : table)
        EXPECT_EQ(matchLabel(row.file), row.label);
}
