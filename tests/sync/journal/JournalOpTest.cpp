/*
 * Checks the text forms that a journal operation takes: its payload as JSON, its kind as a raw
 * value, its label for the user and its database row. A payload is encoded and read back, and the
 * row tests then rely on the same payload and kind readers, since a row is only accepted when both
 * succeed. Other columns are lenient and fall back to defaults. The row tests select literal
 * values, so they need a database but no journal table.
 */
#include "sync/JournalOp.h"
#include "core/store/SQLiteDB.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace nubo;

namespace {

// The two lists run in parallel: the kind at an index describes the identifier at the same index.
// The optional fields stay unset.
OpPayload payload(std::vector<QString> ids, std::vector<QString> kinds) {
    OpPayload p;
    p.ids = std::move(ids);
    p.kinds = std::move(kinds);
    return p;
}

TEST(OpPayload, EncodesPresentKeysInOrderAndLeavesAbsentOnesOut) {
    OpPayload create;
    create.parent = QStringLiteral("root");
    create.name = QStringLiteral("Été");
    create.localID = QStringLiteral("local-1");
    OpPayload star = payload({QStringLiteral("f1")}, {QStringLiteral("file")});
    // False is a value of its own here: the flag must be written as false, not dropped as if it
    // were unset.
    star.flag = false;
    OpPayload move = payload({QStringLiteral("a"), QStringLiteral("b")},
                             {QStringLiteral("folder"), QStringLiteral("file")});
    move.parent = QStringLiteral("d");

    // The expected texts are compared whole, so they fix the key order as well as the content. The
    // two lists are written even when empty, while an unset optional field leaves no key.
    const struct {
        OpPayload payload;
        const char *json;
    } cases[] = {
        {create, R"({"ids":[],"kinds":[],"parent":"root","name":"Été","localID":"local-1"})"},
        {payload({QStringLiteral("x")}, {QStringLiteral("file")}), R"({"ids":["x"],"kinds":["file"]})"},
        {star, R"({"ids":["f1"],"kinds":["file"],"flag":false})"},
        {move, R"({"ids":["a","b"],"kinds":["folder","file"],"parent":"d"})"},
        {OpPayload{}, R"({"ids":[],"kinds":[]})"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.payload.toText(), QString::fromUtf8(c.json));
        // Reading the text back must give an equal payload, so a missing key has to come back as
        // unset and not as an empty value.
        EXPECT_EQ(OpPayload::fromText(c.payload.toText()), c.payload) << c.json;
    }
}

TEST(OpPayload, ReadsKeysByNameAndRequiresIdsAndKinds) {
    // Keys are found by name, in whatever order they stand, and a null name reads the same as a
    // missing one.
    const std::optional<OpPayload> reordered =
        OpPayload::fromText(R"({"flag":true,"kinds":["file"],"name":null,"ids":["a"]})");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(reordered->ids, std::vector<QString>{QStringLiteral("a")});
    EXPECT_EQ(reordered->flag, true);
    EXPECT_FALSE(reordered->name);

    // One wrong part rejects the whole payload: a missing list, a number among the identifiers, or
    // text where the flag needs a boolean.
    for (const char *bad : {R"({"ids":[]})", R"({"kinds":[]})", "{}", "not json", R"({"ids":[1],"kinds":[]})",
                            R"({"ids":[],"kinds":[],"flag":"yes"})"})
        EXPECT_FALSE(OpPayload::fromText(QString::fromUtf8(bad))) << bad;
}

TEST(OpKind, RawValuesRoundTripAndUnknownTextsGiveNone) {
    // This list is written by hand, so a new kind is not covered until it is added here.
    const OpKind all[] = {OpKind::createFolder, OpKind::rename, OpKind::move, OpKind::trash,
                          OpKind::restore,      OpKind::star,   OpKind::copy};
    for (OpKind kind : all)
        EXPECT_EQ(opKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(OpKind::createFolder), QStringLiteral("createFolder"));
    // The match is exact and minds the case: "createfolder" does not find createFolder.
    for (const char *text : {"", "Rename", "delete", "createfolder"})
        EXPECT_FALSE(opKindFromRawValue(QString::fromUtf8(text))) << text;
}

TEST(JournalOp, SummaryLabels) {
    const std::vector<QString> one = {QStringLiteral("a")};
    const std::vector<QString> two = {QStringLiteral("a"), QStringLiteral("b")};
    // The number in a label is the count of identifiers. Zero and one take the singular, as French
    // does, and the plural starts at two. A missing name leaves the quotes empty, and a missing
    // flag reads like false, giving the label for removing a star.
    const struct {
        OpKind kind;
        std::vector<QString> ids;
        std::optional<QString> name;
        std::optional<bool> flag;
        const char *label;
    } cases[] = {
        {OpKind::createFolder, {}, QStringLiteral("Factures"), {}, "Créer le dossier « Factures »"},
        {OpKind::createFolder, {}, {}, {}, "Créer le dossier «  »"},
        {OpKind::rename, one, QStringLiteral("plan.pdf"), {}, "Renommer en « plan.pdf »"},
        {OpKind::move, one, {}, {}, "Déplacer 1 élément"},
        {OpKind::move, two, {}, {}, "Déplacer 2 éléments"},
        {OpKind::move, {}, {}, {}, "Déplacer 0 élément"},
        {OpKind::trash, one, {}, {}, "Mettre 1 élément à la corbeille"},
        {OpKind::trash, two, {}, {}, "Mettre 2 éléments à la corbeille"},
        {OpKind::restore, one, {}, {}, "Restaurer 1 élément"},
        {OpKind::restore, two, {}, {}, "Restaurer 2 éléments"},
        {OpKind::star, one, {}, true, "Ajouter aux favoris"},
        {OpKind::star, one, {}, false, "Retirer des favoris"},
        {OpKind::star, one, {}, {}, "Retirer des favoris"},
        {OpKind::copy, one, {}, {}, "Dupliquer 1 élément"},
        {OpKind::copy, two, {}, {}, "Dupliquer 2 éléments"},
    };
    for (const auto &c : cases) {
        JournalOp op;
        op.kind = c.kind;
        op.payload.ids = c.ids;
        op.payload.name = c.name;
        op.payload.flag = c.flag;
        EXPECT_EQ(op.summary(), QString::fromUtf8(c.label));
    }
}

class JournalOpRow : public ::testing::Test {
protected:
    // Takes the first row, so the statement must yield at least one.
    std::optional<JournalOp> read(const char *select) { return JournalOp::fromRow(db.query(select).at(0)); }

    // The directory is declared first because the database file lies in it, and it must outlive
    // the open database.
    test::TempDir dir;
    SQLiteDB db{dir.file(QStringLiteral("rows.sqlite"))};
};

// The two times use a real and an integer literal, and both are read as seconds.
TEST_F(JournalOpRow, ReadsEveryColumn) {
    const std::optional<JournalOp> op =
        read(R"(SELECT 'OP-1' AS id, 'rename' AS kind, '{"ids":["a"],"kinds":["file"],"name":"b"}' AS payload,
                'failed' AS state, 3 AS attempts, 'oups' AS error, 'app' AS source,
                12.5 AS created_at, 20 AS updated_at, 7 AS ord)");
    ASSERT_TRUE(op);
    EXPECT_EQ(op->id, QStringLiteral("OP-1"));
    EXPECT_EQ(op->kind, OpKind::rename);
    EXPECT_EQ(op->payload.name, QStringLiteral("b"));
    EXPECT_EQ(op->state, QStringLiteral("failed"));
    EXPECT_EQ(op->attempts, 3);
    EXPECT_EQ(op->error, QStringLiteral("oups"));
    EXPECT_EQ(op->createdAt, Date::fromSeconds(12.5));
    EXPECT_EQ(op->updatedAt, Date::fromSeconds(20));
}

// Absent here are id, attempts, source and updated_at; state is a number and created_at is text. A
// mistyped column is treated like a missing one, so the row still loads with empty text, zero
// attempts, the source "app" and times at zero seconds.
TEST_F(JournalOpRow, MissingOrMistypedColumnsTakeTheirDefaults) {
    const std::optional<JournalOp> op =
        read(R"(SELECT 'trash' AS kind, '{"ids":[],"kinds":[]}' AS payload, 5 AS state, NULL AS error,
                'x' AS created_at)");
    ASSERT_TRUE(op);
    EXPECT_EQ(op->id, QString());
    EXPECT_EQ(op->state, QString());
    EXPECT_EQ(op->attempts, 0);
    EXPECT_FALSE(op->error);
    EXPECT_EQ(op->source, QStringLiteral("app"));
    EXPECT_EQ(op->createdAt, Date::fromSeconds(0));
    EXPECT_EQ(op->updatedAt, Date::fromSeconds(0));
}

// Kind and payload have no usable default, so the reader returns nothing for an unknown kind, a
// numeric kind, broken JSON or a NULL payload.
TEST_F(JournalOpRow, RowsWithoutAKnownKindOrAReadablePayloadAreSkipped) {
    for (const char *select :
         {R"(SELECT 'purge' AS kind, '{"ids":[],"kinds":[]}' AS payload)",
          R"(SELECT 1 AS kind, '{"ids":[],"kinds":[]}' AS payload)",
          R"(SELECT 'trash' AS kind, '{oops' AS payload)", R"(SELECT 'trash' AS kind, NULL AS payload)"})
        EXPECT_FALSE(read(select)) << select;
}

} // namespace
