/*
 * Opens the collection editor over a test server and checks how its rows become a rule, when that
 * rule is previewed and what a save sends and changes. A change to the rule waits out a short
 * delay on a clock that the tests move by hand, then costs one preview request. The tests count
 * those requests in a log and read the JSON they carried. An incomplete row leaves no rule at all,
 * which stops both the preview and the save. A successful save refreshes the model's list, points
 * the navigator at the collection and accepts the dialog, in that order.
 */
#include "tests/app/ask/CollectionsFixture.h"

#include "app/ask/AskWidgets.h"
#include "app/ask/CollectionEditor.h"
#include "app/ask/RuleLabels.h"
#include "app/shell/GroupedForm.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/NextFileRow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

class CollectionEditorTest : public CollectionsTest {
protected:
    // Without an argument the editor opens on a new collection, otherwise on the stored one.
    // settle runs pending work but does not move the clock, so the first preview is still waiting
    // when this returns.
    std::unique_ptr<CollectionEditor> editor(std::optional<SmartCollection> existing = std::nullopt) {
        auto sheet = std::make_unique<CollectionEditor>(model.get(), &nav, std::move(existing));
        sheet->show();
        settle();
        return sheet;
    }
    // Counts from the start of the test and is not reset, so callers compare with a running total:
    // 1 after opening, 2 after the next change.
    int previews() { return requests->count(QStringLiteral("POST /api/v1/collections/preview")); }
    // The debounce passes and the preview that follows arrives.
    void debounced(CollectionEditor &sheet, int expected) {
        // The extra hundredth carries the clock just past the delay, so the timer is due and not
        // exactly on its limit.
        time->advance(CollectionEditor::previewDelay + 0.01);
        // Both conditions are needed: the count tells that the request went out, isReady that its
        // answer was applied.
        EXPECT_TRUE(waitUntil([&] { return previews() == expected && sheet.preview().isReady(); }));
        settle();
    }
    // Setting the index from code does not emit `activated`, which Qt keeps for a choice made by
    // the user, so the signal is sent by hand. An unknown key gives index -1 and fails the test.
    static void choose(QComboBox *box, const QString &key) {
        const int index = box->findData(key);
        ASSERT_GE(index, 0) << key.toStdString();
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // The two lists run in parallel: entry i of the bodies belongs to entry i of the paths. The
    // search goes backwards to find the latest request, and `part` may be a method such as PATCH,
    // since entries begin with it. Without a match the object is empty, so the caller's
    // comparisons fail.
    static QJsonObject lastBody(CollectionRequests &log, const QString &part) {
        const QStringList paths = log.taken();
        const QList<QByteArray> bodies = log.takenBodies();
        for (qsizetype i = paths.size() - 1; i >= 0; --i)
            if (paths[i].contains(part)) return QJsonDocument::fromJson(bodies[i]).object();
        return {};
    }

    // Editors hold a pointer to this navigator. As a member it outlives the sheets local to a
    // test, so a save that finishes after its sheet is gone can still write to it.
    Navigator nav;
};

} // namespace

TEST_F(CollectionEditorTest, ANewCollectionPreviewsItsDefaultRowAndNeedsAName) {
    // Twelve files exceed the preview's limit of five, so the total in the text and the number of
    // rows shown can be told apart.
    for (int i = 0; i < 12; ++i)
        server.endpoints.addFile(QStringLiteral("Devis %1.pdf").arg(i), "%PDF");
    std::unique_ptr<CollectionEditor> sheet = editor();
    EXPECT_EQ(sheet->objectName(), QStringLiteral("collection-editor"));
    EXPECT_EQ(sheet->size(), QSize(680, 660));
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Créer"));
    EXPECT_EQ(sheet->saveButton()->objectName(), QStringLiteral("save-collection"));
    EXPECT_EQ(sheet->nameField()->objectName(), QStringLiteral("collection-name"));
    ASSERT_EQ(sheet->rows().size(), 1u);
    // The last remaining row can't be removed, so the form keeps at least one condition.
    EXPECT_FALSE(sheet->rows()[0]->removeButton()->isEnabled());
    EXPECT_EQ(sheet->icon(), QStringLiteral("square.stack.3d.up"));
    EXPECT_EQ(sheet->color(), QStringLiteral("violet"));
    EXPECT_EQ(sheet->colorPicker()->checkedButton()->property("colorName").toString(),
              QStringLiteral("violet"));
    // The rule is complete: "Calcul…" until the preview comes, 0.35 s after opening.
    EXPECT_EQ(sheet->previewLine()->text(), QStringLiteral("Calcul…"));
    // At 0.2 s the delay of 0.35 s has not passed, so nothing may have been asked yet.
    time->advance(0.2);
    settle();
    EXPECT_EQ(previews(), 0);
    debounced(*sheet, 1);
    EXPECT_EQ(sheet->previewLine()->text(), QStringLiteral("12 fichiers"));
    // The request asks for at most 5 files, yet the line above says 12: the total comes with the
    // answer and is not counted from the rows.
    EXPECT_EQ(sheet->previewRows()->findChildren<NextFileRow *>().size(), 5);
    const QJsonObject sent = lastBody(*requests, QStringLiteral("preview"));
    EXPECT_EQ(sent.value("limit").toInt(), 5);
    EXPECT_EQ(sent.value("rule").toObject().value("sort").toObject(),
              (QJsonObject{{"by", "updated"}, {"dir", "desc"}}));

    // A name of spaces and tabs keeps "Créer" off; name, symbol and colour ask nothing.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->nameField()->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->nameField()->clear();
    sheet->nameField()->setText(QStringLiteral("  Devis\t"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    sheet->symbolPicker()->buttons().at(3)->click();
    sheet->colorPicker()->buttons().at(1)->click();
    EXPECT_EQ(sheet->icon(), QStringLiteral("film"));
    EXPECT_EQ(sheet->color(), QStringLiteral("red"));
    // A full second is well past the delay, so a preview set off by the name, the symbol or the
    // colour would have gone out by now.
    time->advance(1);
    settle();
    EXPECT_EQ(previews(), 1);
    // The blanks around the name are dropped in the draft, while the field keeps what was typed.
    EXPECT_EQ(sheet->draft().name, QStringLiteral("Devis"));
}

// Three changes follow each other at 0, 0.1 and 0.2 s. They fall within one delay of 0.35 s, so a
// single request has to carry them all.
TEST_F(CollectionEditorTest, ABurstOfRuleChangesCostsOnePreview) {
    server.endpoints.addFile(QStringLiteral("Un.pdf"), "%PDF");
    std::unique_ptr<CollectionEditor> sheet = editor();
    debounced(*sheet, 1);
    // The second entry asks for any condition to match instead of all of them, as the sent rule
    // confirms below.
    sheet->matchPicker()->setCurrentIndex(1);
    emit sheet->matchPicker()->activated(1);
    time->advance(0.1);
    settle();
    sheet->descendingBox()->setChecked(false);
    time->advance(0.1);
    settle();
    choose(sheet->sortPicker(), QStringLiteral("name"));
    debounced(*sheet, 2);
    // The one body has to hold all three edits: the match, the sort key and its direction. A
    // request sent too early would miss the later ones.
    const QJsonObject rule = lastBody(*requests, QStringLiteral("preview")).value("rule").toObject();
    EXPECT_EQ(rule.value("match").toString(), QStringLiteral("any"));
    EXPECT_EQ(rule.value("sort").toObject(), (QJsonObject{{"by", "name"}, {"dir", "asc"}}));
    EXPECT_EQ(sheet->previewLine()->text(), QStringLiteral("1 fichier"));

    // An incomplete row: no rule, no request, the hint, and no save.
    ConditionRow *row = sheet->rows()[0];
    // A new field brings its own default operator and an empty text. The empty text is what makes
    // this row, and so the rule, incomplete.
    choose(row->fieldPicker(), QStringLiteral("name"));
    EXPECT_EQ(row->draft().op, QStringLiteral("contains"));
    EXPECT_EQ(row->draft().text, QString());
    EXPECT_FALSE(sheet->rule());
    EXPECT_EQ(sheet->previewLine()->text(),
              QStringLiteral("Complétez les conditions pour voir le résultat."));
    time->advance(1);
    settle();
    // The total is still 2 after a full second, so an incomplete rule does not leave a request
    // waiting.
    EXPECT_EQ(previews(), 2);
    // The name is now valid, so the rule alone keeps the button off.
    sheet->nameField()->setText(QStringLiteral("Nom"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
}

// Two previews are on their way at once, and only the answer to the later rule may be shown,
// whichever arrives last.
TEST_F(CollectionEditorTest, AnOlderPreviewNeverReplacesANewerOne) {
    server.endpoints.addFile(QStringLiteral("Un.pdf"), "%PDF");
    server.endpoints.addFile(QStringLiteral("Deux.jpg"), "jpeg");
    std::unique_ptr<CollectionEditor> sheet = editor();
    {
        // Answers to the preview path are held back until release(), which lets the test overlap
        // two requests without relying on timing.
        HeldAnswers held(server.server,
                         [](const std::string &path) { return path == "/api/v1/collections/preview"; });
        time->advance(CollectionEditor::previewDelay + 0.01);
        // The first request must have reached the server before the rule changes; otherwise the
        // change would only restart the delay and a single request would be sent.
        ASSERT_TRUE(waitUntil([&] { return held.asked() == 1; }));
        // The rule changes while the first preview is on its way: kind is image.
        choose(static_cast<QComboBox *>(sheet->rows()[0]->valueEditor()), QStringLiteral("image"));
        time->advance(CollectionEditor::previewDelay + 0.01);
        ASSERT_TRUE(waitUntil([&] { return held.asked() == 2; }));
        // Both answers are let go together, so their order of arrival is open and either one may
        // come last.
        held.release();
        ASSERT_TRUE(waitUntil([&] { return sheet->preview().isReady(); }));
        // This wait is in real time: the preview may be ready while the older answer is still
        // coming, and it needs the chance to do harm.
        QTest::qWait(100);
        settle();
    }
    ASSERT_TRUE(sheet->preview().value());
    // The default rule finds PDF files, as the first test shows, so the older answer would have
    // brought Un.pdf.
    ASSERT_EQ(sheet->preview().value()->files.size(), 1u);
    EXPECT_EQ(sheet->preview().value()->files.front().name, QStringLiteral("Deux.jpg"));
}

TEST_F(CollectionEditorTest, AnExistingCollectionOpensAsStored) {
    // Twenty-two sizes, a tag and a yes-or-no condition make 24, the number at which the button
    // that adds a row is off.
    std::vector<RuleCondition> many;
    for (int i = 0; i < 22; ++i)
        many.push_back(condition("size", "gt", RuleValue::number(1'500'000)));
    many.push_back(condition("tag", "isNot", RuleValue::string(QStringLiteral(" urgent"))));
    many.push_back(condition("starred", "isNot", RuleValue::boolean(false)));
    // Stores values the editor would not write itself: the match in capitals, a colour outside its
    // palette and an empty symbol. The form has to open on them all the same.
    const SmartCollection stored =
        create(QStringLiteral("Lourds"), many, "ALL", QStringLiteral("mauve"), QString());
    std::unique_ptr<CollectionEditor> sheet = editor(stored);
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Enregistrer"));
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Lourds"));
    EXPECT_EQ(sheet->icon(), QStringLiteral("square.stack.3d.up"));
    EXPECT_EQ(sheet->color(), QStringLiteral("mauve"));
    // No button stands for "mauve", so none is checked, while the colour itself is kept for the
    // save.
    EXPECT_EQ(sheet->colorPicker()->checkedButton(), nullptr);
    // True stands for all conditions, so "ALL" was understood in spite of its capitals; it is sent
    // back in lower case.
    EXPECT_EQ(sheet->matchPicker()->currentData().toBool(), true);
    EXPECT_EQ(sheet->sortPicker()->currentData().toString(), QStringLiteral("updated"));
    EXPECT_TRUE(sheet->descendingBox()->isChecked());
    ASSERT_EQ(sheet->rows().size(), 24u);
    EXPECT_FALSE(sheet->addButton()->isEnabled());

    // A size reopens at its scale, with the widths of its editors.
    ConditionRow *size = sheet->rows()[0];
    EXPECT_EQ(size->fieldPicker()->width(), ConditionRow::fieldWidth);
    EXPECT_EQ(size->operatorPicker()->width(), ConditionRow::operatorWidth);
    auto *number = size->valueEditor()->findChild<QDoubleSpinBox *>();
    ASSERT_TRUE(number);
    EXPECT_EQ(number->width(), ConditionRow::sizeWidth);
    // Units are decimal: 1,500,000 bytes divided by 1,000,000 gives 1.5 "Mo", and saving
    // multiplies back to the same whole number.
    EXPECT_DOUBLE_EQ(number->value(), 1.5);
    EXPECT_EQ(number->locale().language(), QLocale::French);
    auto *unit = size->valueEditor()->findChild<QComboBox *>();
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->currentText(), QStringLiteral("Mo"));
    // A tag: no field choice for it, a text field titled "texte".
    ConditionRow *tag = sheet->rows()[22];
    // Tags are not among the fields on offer, so the picker has nothing to select. The row still
    // holds its condition and sends it back when saved.
    EXPECT_EQ(tag->fieldPicker()->currentIndex(), -1);
    auto *text = qobject_cast<QLineEdit *>(tag->valueEditor());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->placeholderText(), QStringLiteral("texte"));
    EXPECT_EQ(text->maximumWidth(), ConditionRow::textWidth);
    // A yes-or-no field has no operator picker.
    EXPECT_FALSE(sheet->rows()[23]->operatorPicker()->isVisible());
    EXPECT_EQ(sheet->rows()[23]->valueEditor()->width(), ConditionRow::flagWidth);

    // Saved unchanged: the unknown colour and the empty icon's default go back, the sort written out.
    sheet->save();
    ASSERT_TRUE(waitUntil([&] { return sheet->result() == QDialog::Accepted; }));
    // A stored collection is updated with PATCH, where a new one is created with POST.
    const QJsonObject sent = lastBody(*requests, QStringLiteral("PATCH"));
    EXPECT_EQ(sent.value("color").toString(), QStringLiteral("mauve"));
    EXPECT_EQ(sent.value("icon").toString(), QStringLiteral("square.stack.3d.up"));
    const QJsonObject rule = sent.value("rule").toObject();
    EXPECT_EQ(rule.value("match").toString(), QStringLiteral("all"));
    EXPECT_EQ(rule.value("sort").toObject(), (QJsonObject{{"by", "updated"}, {"dir", "desc"}}));
    const QJsonArray conditions = rule.value("conditions").toArray();
    // The count is asserted before the entries are read, so the indexes 22 and 23 below are known
    // to exist.
    ASSERT_EQ(conditions.size(), 24);
    EXPECT_EQ(conditions[0].toObject().value("value").toInteger(), 1'500'000);
    // The space stored before "urgent" is gone: texts are trimmed on their way into the rule.
    EXPECT_EQ(conditions[22].toObject(),
              (QJsonObject{{"field", "tag"}, {"op", "isNot"}, {"value", "urgent"}}));
    EXPECT_EQ(conditions[23].toObject(), (QJsonObject{{"field", "starred"}, {"op", "is"}, {"value", false}}));
}

// Changes one row through several fields, each with its own kind of value editor, then removes it.
TEST_F(CollectionEditorTest, RowsChangeFieldAndCanBeRemoved) {
    std::unique_ptr<CollectionEditor> sheet = editor();
    sheet->addButton()->click();
    ASSERT_EQ(sheet->rows().size(), 2u);
    // With two rows even the first may go.
    EXPECT_TRUE(sheet->rows()[0]->removeButton()->isEnabled());
    ConditionRow *second = sheet->rows()[1];
    choose(second->fieldPicker(), QStringLiteral("modified"));
    EXPECT_EQ(second->draft().op, QStringLiteral("within"));
    auto *days = second->valueEditor()->findChild<QDoubleSpinBox *>();
    ASSERT_TRUE(days);
    EXPECT_EQ(days->width(), ConditionRow::daysWidth);
    EXPECT_DOUBLE_EQ(days->value(), 30);
    choose(second->operatorPicker(), QStringLiteral("gt"));
    // Going from a number of days to a date replaces the value editor, so it has to be asked for
    // again after each change; the `days` pointer above no longer counts.
    ASSERT_TRUE(qobject_cast<QDateEdit *>(second->valueEditor()));
    EXPECT_EQ(second->operatorPicker()->currentText(), QStringLiteral("après le"));
    choose(second->fieldPicker(), QStringLiteral("folder"));
    // Without folders in the mirror the row stays incomplete.
    EXPECT_EQ(second->draft().op, QStringLiteral("is"));
    EXPECT_EQ(second->operatorPicker()->currentText(), QStringLiteral("est dans"));
    // One incomplete row is enough to leave the whole editor without a rule, although the first
    // row is complete.
    EXPECT_FALSE(sheet->rule());
    // The id is noted before the removal to prove that the remaining row is the first one and not
    // merely some row.
    const QUuid firstID = sheet->rows()[0]->draft().id;
    second->removeButton()->click();
    settle();
    ASSERT_EQ(sheet->rows().size(), 1u);
    EXPECT_EQ(sheet->rows()[0]->draft().id, firstID);
    EXPECT_FALSE(sheet->rows()[0]->removeButton()->isEnabled());
    // The incomplete row is gone, so what is left makes a rule again.
    EXPECT_TRUE(sheet->rule());
}

TEST_F(CollectionEditorTest, SavingRefreshesShowsTheCollectionThenCloses) {
    std::unique_ptr<CollectionEditor> sheet = editor();
    sheet->nameField()->setText(QStringLiteral("  Devis\t"));
    // Set from inside the navigator's signal, at the moment the collection is chosen. Looking at
    // the list after the save could not tell which of the two came first.
    bool listedFirst = false;
    // The sheet is the context of the connection, so it ends with the sheet and the captured
    // locals are not used afterwards.
    QObject::connect(&nav, &Navigator::collectionIDChanged, sheet.get(), [&] {
        for (const SmartCollection &collection : model->collections())
            listedFirst = listedFirst || (nav.collectionID() && collection.id == *nav.collectionID());
    });
    sheet->saveButton()->click();
    // The busy state starts during the click itself, before any answer, and disables the button so
    // that a second click can't create the collection twice.
    EXPECT_TRUE(sheet->busy());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return sheet->result() == QDialog::Accepted; }));
    EXPECT_FALSE(sheet->busy());
    ASSERT_EQ(model->collections().size(), 1u);
    EXPECT_EQ(model->collections().front().name, QStringLiteral("Devis"));
    EXPECT_EQ(nav.collectionID(), model->collections().front().id);
    EXPECT_EQ(nav.section(), SidebarItem::collections);
    EXPECT_TRUE(listedFirst) << "the list is refreshed before the window shows the collection";
}

TEST_F(CollectionEditorTest, AFailedSaveKeepsTheFormAndAnotherTryCloses) {
    // Atomic because the server reads the flag while answering requests and the test changes it
    // from its own thread.
    std::atomic<bool> failing = true;
    logRequests([&failing](const httplib::Request &request) {
        testserver::DriveServer::Fault fault;
        // The exact path and the method limit the failure to the creation, so previews and reads
        // of the list go on working.
        if (failing && request.method == "POST" && request.path == "/api/v1/collections") {
            fault.kind = testserver::DriveServer::Fault::Kind::status;
            fault.status = 500;
            fault.body = QJsonObject{{"error", "internal"}, {"message", "<b>panne</b>"}};
        }
        return fault;
    });
    std::unique_ptr<CollectionEditor> sheet = editor();
    sheet->nameField()->setText(QStringLiteral("Devis"));
    sheet->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->error().has_value(); }));
    settle();
    // The error appears inside the form, which stays open with its name and can be sent again at
    // once.
    EXPECT_TRUE(sheet->errorSection()->isVisible());
    EXPECT_FALSE(sheet->busy());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Devis"));
    // The next try uses the same sheet without editing anything, so a past error must not block
    // the save.
    failing = false;
    sheet->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->result() == QDialog::Accepted; }));
    // One collection after two tries: the failed one left nothing in the list.
    EXPECT_EQ(model->collections().size(), 1u);
}

// The user may close the editor while the save is on its way. The request still has to finish and
// show its result.
TEST_F(CollectionEditorTest, TheSaveOutlivesTheSheet) {
    std::unique_ptr<CollectionEditor> sheet = editor();
    sheet->nameField()->setText(QStringLiteral("Après"));
    {
        // Only the exact collections path is held, so previews are not affected.
        HeldAnswers held(server.server,
                         [](const std::string &path) { return path == "/api/v1/collections"; });
        sheet->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return held.asked() >= 1; }));
        // The sheet is destroyed while its request waits for an answer, so whatever handles that
        // answer can't rely on the dialog any more.
        sheet.reset();
        held.release();
        // With the dialog gone there is no result to wait for; the navigator is where the finished
        // save becomes visible.
        ASSERT_TRUE(waitUntil([&] { return nav.collectionID().has_value(); }));
    }
    ASSERT_EQ(model->collections().size(), 1u);
    EXPECT_EQ(nav.collectionID(), model->collections().front().id);
}
