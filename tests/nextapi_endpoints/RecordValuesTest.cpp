// Values of the second family that have rules of their own: snippet runs, rule
// values, the vocabulary tables and the administration status.

#include "nextapi/NextActivity.h"
#include "nextapi/NextAdmin.h"
#include "nextapi/NextCollections.h"
#include "nextapi/NextFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nubo;

namespace {

using Runs = std::vector<SearchMatch::Run>;

// Only the snippet varies between rows; `where` stays fixed, so a difference in the runs can come
// from the snippet text alone.
SearchMatch matchWith(std::optional<QString> snippet) {
    SearchMatch match;
    match.where = "content";
    match.snippet = std::move(snippet);
    return match;
}

} // namespace

// Marks are cut out and each one closes the run before it; a run that would be empty is dropped,
// so "⟦⟧" gives none. Marks do not nest: in "⟦a⟦b⟧c" the second opening mark splits "a" from "b",
// and one closing mark ends the matched state. An opening mark without a partner holds to the end,
// and a stray closing mark still splits, leaving two unmatched runs that are not joined.
TEST(SnippetRuns, MarksSplitTheSnippet) {
    const struct {
        std::optional<QString> snippet;
        Runs runs;
    } table[] = {
        {std::nullopt, {}},
        {u""_qs, {}},
        {u"ab⟦cd⟧ef"_qs, {{"ab", false}, {"cd", true}, {"ef", false}}},
        {u"⟦cd"_qs, {{"cd", true}}},
        {u"ab⟧cd"_qs, {{"ab", false}, {"cd", false}}},
        {u"⟦⟧"_qs, {}},
        {u"⟦a⟦b⟧c"_qs, {{"a", true}, {"b", true}, {"c", false}}},
        // A mark that a combining mark follows is one character with it, hence text.
        {u"a⟦\u0301b"_qs, {{u"a⟦\u0301b"_qs, false}}},
    };
    for (const auto &row : table)
        EXPECT_EQ(matchWith(row.snippet).snippetRuns(), row.runs)
            << row.snippet.value_or("<absent>").toStdString();
}

// The two spellings of "é", one code point or "e" plus U+0301, are different QString contents, so
// a plain == on the fields would fail here. Each record has to compare its texts by canonical
// equivalence, nested ones included.
TEST(RecordEquality, TextsCompareUnderCanonicalEquivalence) {
    const QString composed = u"Caf\u00e9"_qs;
    const QString decomposed = u"Cafe\u0301"_qs;
    const QString other = u"Cafe"_qs;
    // The name goes into both the file name and the match text, the tag into the id list. The two
    // inequality checks below therefore vary either the name with its match, or the tag alone.
    const auto file = [](const QString &name, const QString &tag) {
        NextFile f;
        f.id = "f";
        f.name = name;
        f.tagIds = {tag};
        f.match = SearchMatch{"name", name, std::nullopt};
        return f;
    };
    // The text serves as an object key and as a value, so equality has to normalise the keys of
    // the metadata as well as its strings.
    const auto event = [](const QString &key, const QString &value) {
        ActivityEvent e;
        e.id = "e";
        e.actor.kind = "user";
        e.meta = NextJSON::Object{{key, NextJSON(value)}, {"via", NextJSON("grant")}};
        return e;
    };
    const auto condition = [](const QString &text) {
        return CollectionRule{"all", {{"name", "is", RuleValue::string(text)}}, std::nullopt};
    };

    EXPECT_EQ(file(composed, composed), file(decomposed, decomposed));
    // Values that compare equal must hash alike, or a QHash or QSet would fail to find a record
    // stored under the other spelling.
    EXPECT_EQ(qHash(file(composed, composed)), qHash(file(decomposed, decomposed)));
    EXPECT_NE(file(composed, composed), file(other, composed));
    EXPECT_NE(file(composed, composed), file(composed, other));

    EXPECT_EQ(event(composed, composed), event(decomposed, decomposed));
    EXPECT_EQ(qHash(event(composed, composed)), qHash(event(decomposed, decomposed)));
    EXPECT_NE(event(composed, composed), event(other, composed));

    EXPECT_EQ(condition(composed), condition(decomposed));
    EXPECT_EQ(qHash(condition(composed)), qHash(condition(decomposed)));
    EXPECT_NE(condition(composed), condition(other));
}

// Whole numbers of magnitude below 9e15 are written without a fraction, and negative zero loses
// its sign. From 9e15 on the floating-point form is used: 8999999999999999 is still an integer,
// 9000000000000000 is not.
TEST(RuleValueCoding, NumbersAreWrittenAsIntegersBelowTheBound) {
    const struct {
        double value;
        const char *json;
    } table[] = {
        {30.0, "30"},
        {-0.0, "0"},
        {1048576.0, "1048576"},
        {8999999999999999.0, "8999999999999999"},
        {-8999999999999999.0, "-8999999999999999"},
        {9e15, "9000000000000000.0"},
        {0.5, "0.5"},
        {2.5, "2.5"},
    };
    for (const auto &row : table) {
        const QByteArray written = json::encode(RuleValue::number(row.value));
        if (QByteArray(row.json) == "9000000000000000.0") {
            // Floating-point form: whatever the writer's spelling, not the integer one.
            EXPECT_NE(written, "9000000000000000");
            EXPECT_EQ(written.toDouble(), 9e15);
        } else {
            EXPECT_EQ(written, row.json) << row.value;
        }
    }
    // JSON has no spelling for NaN or infinity, so encoding throws instead of writing something a
    // reader could not parse.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(json::encode(RuleValue::number(bad)), json::EncodingError);
}

TEST(RuleValueCoding, ReadingTriesBooleanThenNumberThenString) {
    // RuleValue is read as part of a condition here: the text is pasted in as the `value` member,
    // so it must itself be a piece of JSON, with quotes for a string.
    const auto read = [](const char *text) {
        return json::decode<RuleCondition>(QByteArray(R"({"field":"f","op":"o","value":)") + text + "}")
            .value;
    };
    EXPECT_EQ(read("true"), RuleValue::boolean(true));
    EXPECT_EQ(read("1"), RuleValue::number(1));
    EXPECT_EQ(read(R"("1")"), RuleValue::string("1"));
    // The kind is checked as well as the value: a 1 must not be taken for a boolean, nor a quoted
    // "1" for a number. Null and objects match none of the three attempts and throw.
    EXPECT_EQ(read("1").kind(), RuleValue::Case::number);
    EXPECT_THROW(read("null"), json::DecodingError);
    EXPECT_THROW(read("{}"), json::DecodingError);
    EXPECT_EQ(RuleValue::number(0.0), RuleValue::number(-0.0));
    // The two zeros differ in their bits but compare equal, so the hash has to treat them as one.
    // NaN stays unequal even to itself.
    EXPECT_EQ(qHash(RuleValue::number(0.0)), qHash(RuleValue::number(-0.0)));
    EXPECT_NE(RuleValue::number(std::nan("")), RuleValue::number(std::nan("")));
    EXPECT_NE(RuleValue::number(1), RuleValue::boolean(true));
}

TEST(RuleValueCoding, RuleWithoutSortLeavesTheKeyOut) {
    CollectionRule rule{"all", {{"size", "gt", RuleValue::number(1024)}}, std::nullopt};
    // The whole text is compared, which also fixes the order of the members. An absent sort leaves
    // no "sort":null behind.
    EXPECT_EQ(json::encode(rule),
              R"({"match":"all","conditions":[{"field":"size","op":"gt","value":1024}]})");
    rule.sort = CollectionRule::Sort{"updated", "desc"};
    EXPECT_TRUE(json::encode(rule).endsWith(R"("sort":{"by":"updated","dir":"desc"}})"));
}

TEST(RuleVocabulary, TablesInTheirOrder) {
    const auto &fields = CollectionRule::fields();
    // This one is an ASSERT because the checks below index the table: a shorter one must stop the
    // test before fields[5] is read.
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields.front().field, "kind");
    EXPECT_EQ(fields[5].field, "modified");
    EXPECT_EQ(fields[5].ops, (QStringList{"within", "gt", "lt"}));
    EXPECT_EQ(fields[5].value, "date");
    EXPECT_EQ(fields.back().field, "tag");
    EXPECT_EQ(CollectionRule::kinds().size(), 8);
    EXPECT_EQ(CollectionRule::kinds().last(), "text");
    EXPECT_EQ(CollectionRule::colors().size(), 9);
    EXPECT_EQ(CollectionRule::colors().first(), "slate");
}

// A part of the wrong type becomes empty or absent without failing the whole report, and `raw`
// keeps what was received.
TEST(AdminSystemParts, EachPartFallsBackOnItsOwn) {
    const auto system = [](const char *body) {
        return AdminSystem::fromRaw(json::decode<NextJSON::Object>(QByteArray(body)));
    };

    const AdminSystem empty = system("{}");
    EXPECT_FALSE(empty.version || empty.worker);
    EXPECT_TRUE(empty.features.isEmpty() && empty.jobs.empty() && empty.previewFailures.empty() &&
                empty.raw.isEmpty());

    // The number in `version` is no string, so the field is absent while `raw` still holds the 2.
    // The list of features drops just its odd element, an empty worker object counts as a worker
    // with default values, and the unknown "extra" makes the fourth raw entry.
    const AdminSystem odd = system(R"({"version":2,"features":["a",1,"b"],"worker":{},"extra":true})");
    EXPECT_FALSE(odd.version);
    EXPECT_EQ(odd.raw.value("version"), NextJSON(2));
    EXPECT_EQ(odd.features, (QStringList{"a", "b"}));
    ASSERT_TRUE(odd.worker);
    EXPECT_EQ(*odd.worker, AdminSystem::Worker{});
    EXPECT_EQ(odd.raw.size(), 4);

    EXPECT_TRUE(system(R"({"features":"a"})").features.isEmpty());
    EXPECT_FALSE(system(R"({"worker":null})").worker);
    // A worker's fields may be missing, but one of the wrong type makes the whole worker absent.
    EXPECT_FALSE(system(R"({"worker":{"alive":"yes"}})").worker);
    const auto worker = system(R"({"worker":{"alive":true,"heartbeatAgeS":1.5,"pid":42}})").worker;
    EXPECT_EQ(worker, (AdminSystem::Worker{true, 1.5, 42}));

    // id() joins kind and status with a slash: "a/b" with "c" and "a" with "b/c" both give
    // "a/b/c", so the id alone does not tell these two jobs apart.
    const AdminSystem jobs = system(
        R"({"jobs":[{"kind":"a/b","status":"c","count":2},{"kind":"a","status":"b/c","count":1,"oldestAgeS":3.5}]})");
    ASSERT_EQ(jobs.jobs.size(), 2u);
    EXPECT_EQ(jobs.jobs[0].oldestAgeS, std::nullopt);
    EXPECT_EQ(jobs.jobs[0].id(), jobs.jobs[1].id());
    EXPECT_EQ(jobs.jobs[0].id(), "a/b/c");

    // A list reads all or nothing.
    EXPECT_TRUE(
        system(R"({"jobs":[{"kind":"a","status":"b","count":1},{"kind":"a","status":"b"}]})").jobs.empty());
    // A count has to be a whole number; 1.5 empties the list just as a missing count does. An
    // object in place of a list, as below, also reads as empty.
    EXPECT_TRUE(system(R"({"jobs":[{"kind":"a","status":"b","count":1.5}]})").jobs.empty());
    EXPECT_TRUE(system(R"({"previewFailures":{"kind":"pdf","count":1}})").previewFailures.empty());
    const AdminSystem failures = system(R"({"previewFailures":[{"kind":"pdf","count":2,"lastError":"x"}]})");
    ASSERT_EQ(failures.previewFailures.size(), 1u);
    EXPECT_EQ(failures.previewFailures[0].lastError, "x");
}
