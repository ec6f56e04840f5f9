// The deposit-link sheet as a person uses it: the prefilled title, the rows
// that follow their switches, the steppers at their bounds, the expiry's
// earliest date, the keys, the failure and success panels, and the password
// forgotten when the sheet closes.

#include "app/sharing/PortalSheet.h"
#include "app/sharing/PortalForm.h"
#include "app/shell/GroupedForm.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "tests/app/sharing/SharingFixture.h"
#include "tests/app/sharing/SharingSamples.h"

#include <QDateTimeEdit>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include <memory>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

// Builds the real sheet on a folder named "Factures" and works it through its widgets, which are
// found by object name. The tests then compare what the widgets show with what sheet->form()
// holds.
class PortalSheetTest : public SharingTest {
protected:
    // The sheet is created in the body, after the manual clock and the folder are set up, because
    // its expiry limits are taken from the clock while it is built.
    PortalSheetTest() {
        sheet = std::make_unique<PortalSheet>(&model, factures);
        sheet->show();
        settle();
    }
    ~PortalSheetTest() override {
        // The widgets go first, while the clock and the model they use still exist.
        sheet.reset();
        time->cancelSleepers();
    }

    template <class T = QWidget> T *part(const char *name) const {
        // Gives null when no child has both this name and this type, so renaming a widget in the
        // sheet means changing its name here too.
        return sheet->findChild<T *>(QLatin1String(name));
    }
    // Whether the form row holding the control `name` shows.
    bool rowShown(const char *name) const { return part(name)->parentWidget()->isVisibleTo(sheet.get()); }
    // Looked up at each call, so the tests read the button's current state and text.
    QPushButton *create() const { return part<QPushButton>("create-portal"); }
    // Clicks the switch as a person would, so the sheet's own reaction runs and not just a change
    // of value. It inverts the current state, so the caller has to know which one that is.
    void flip(const char *name) { QTest::mouseClick(part<MiniSwitch>(name), Qt::LeftButton); }
    static void type(QLineEdit *field, const QString &typed) {
        field->setFocus();
        field->setText(typed);
        // QLineEdit emits textEdited for input by the user but not for setText(), so the signal is
        // sent by hand for the sheet to take over the text.
        emit field->textEdited(typed);
    }
    // The form can stop being busy while the model still counts a background task, so both are
    // waited for.
    bool settled() {
        return waitUntil([&] { return !sheet->form()->busy() && model.backgroundTaskCount() == 0; });
    }

    // Declared before the sheet so that the clock is in place first.
    ManualTime time;
    DriveItem factures = folder(QStringLiteral("f1"), QStringLiteral("Factures"));
    std::unique_ptr<PortalSheet> sheet;
};

} // namespace

// Nothing is typed before the first checks: the sheet fills the title by itself, and that is
// enough to enable the button.
TEST_F(PortalSheetTest, ShownWithItsTitleReadyToCreate) {
    EXPECT_EQ(sheet->objectName(), QStringLiteral("portal-sheet"));
    EXPECT_EQ(sheet->size(), QSize(580, 700));
    EXPECT_EQ(part<NBOText>("portal-header")->text(), QStringLiteral("Lien de dépôt vers « Factures »"));
    EXPECT_EQ(part<QLineEdit>("portal-title")->text(), QStringLiteral("Dépôt de fichiers — Factures"));
    EXPECT_TRUE(create()->isEnabled());
    EXPECT_EQ(create()->text(), QStringLiteral("Créer et copier le lien"));
    EXPECT_EQ(part<QPushButton>("portal-dismiss")->text(), QStringLiteral("Annuler"));
    // The initial rows: expiry on, everything that hangs on a switch that is off hidden.
    EXPECT_TRUE(rowShown("portal-expiry"));
    // The password field is asked directly, whereas the other controls are judged by the row that
    // holds them.
    EXPECT_FALSE(part("portal-password")->isVisibleTo(sheet.get()));
    EXPECT_FALSE(rowShown("portal-consent-text"));
    EXPECT_FALSE(rowShown("portal-max-submissions"));
    EXPECT_FALSE(part("portal-error-section")->isVisibleTo(sheet.get()));
    EXPECT_EQ(part<QComboBox>("portal-ask-reference")->currentText(), QStringLiteral("Non demandé"));
    EXPECT_EQ(part<QComboBox>("portal-ask-name")->currentText(), QStringLiteral("Facultatif"));
    // A default or auto-default button in a dialog is pressed by Return, which would create a link
    // while someone is still typing.
    for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    // A blank title keeps the button off.
    type(part<QLineEdit>("portal-title"), QStringLiteral("   "));
    EXPECT_FALSE(create()->isEnabled());
}

// The conditions add up: the button goes off again when consent is asked for, although the
// password is already long enough.
TEST_F(PortalSheetTest, SwitchesShowTheirRowsAndGateTheButton) {
    flip("portal-use-password");
    EXPECT_TRUE(part("portal-password")->isVisibleTo(sheet.get()));
    EXPECT_EQ(part<QLineEdit>("portal-password")->echoMode(), QLineEdit::Password);
    // The switch is on and the field still empty, which is fewer than four characters.
    EXPECT_FALSE(create()->isEnabled());
    type(part<QLineEdit>("portal-password"), QStringLiteral("abc"));
    EXPECT_FALSE(create()->isEnabled());
    type(part<QLineEdit>("portal-password"), QStringLiteral("abcd"));
    EXPECT_TRUE(create()->isEnabled());

    flip("portal-require-consent");
    EXPECT_TRUE(rowShown("portal-consent-text"));
    EXPECT_FALSE(create()->isEnabled());
    // setPlainText() makes the editor emit textChanged itself, so no signal has to be sent by hand
    // as for a QLineEdit.
    part<QPlainTextEdit>("portal-consent-text")->setPlainText(QStringLiteral("J’accepte les conditions."));
    EXPECT_TRUE(create()->isEnabled());
    EXPECT_EQ(sheet->form()->fields().consentText, QStringLiteral("J’accepte les conditions."));

    flip("portal-limit-submissions");
    EXPECT_TRUE(rowShown("portal-max-submissions"));
    // The expiry is on from the start, so one click turns it off and hides its row.
    flip("portal-use-expiry");
    EXPECT_FALSE(rowShown("portal-expiry"));
    EXPECT_FALSE(sheet->form()->fields().useExpiry);
}

// Every case sets a value, steps from it and checks both the form's field and the label of the
// row.
TEST_F(PortalSheetTest, StepsStopAtTheBoundsAndTheLabelsFollow) {
    struct Case {
        const char *stepper;
        int from;
        int steps;
        // A pointer to a member lets one loop read a different field of PortalFields for each
        // stepper.
        qint64 PortalFields::*field;
        qint64 reached;
        QString label;
    };
    // A step of the file size is 50: 200 becomes 250, 2000 stops at 2048 instead of 2050, and 30
    // stops at 1 instead of going below zero. The submissions stepper works here although its row
    // is hidden, its switch being off.
    const Case cases[] = {
        {"portal-max-file", 2000, 1, &PortalFields::maxFileMB, 2048,
         QStringLiteral("Taille maximale par fichier : 2048 Mo")},
        {"portal-max-file", 30, -1, &PortalFields::maxFileMB, 1,
         QStringLiteral("Taille maximale par fichier : 1 Mo")},
        {"portal-max-file", 200, 1, &PortalFields::maxFileMB, 250,
         QStringLiteral("Taille maximale par fichier : 250 Mo")},
        {"portal-max-total", 500, 3, &PortalFields::maxTotalGB, 500,
         QStringLiteral("Total accepté : 500 Go")},
        {"portal-max-files", 1, -1, &PortalFields::maxFiles, 1, QStringLiteral("Fichiers par dépôt : 1")},
        {"portal-max-submissions", 9999, 2, &PortalFields::maxSubmissions, 10000,
         QStringLiteral("Au plus 10000 dépôts")},
        {"portal-per-hour", 999, 5, &PortalFields::perHour, 1000, QStringLiteral("Dépôts par heure : 1000")},
    };
    for (const Case &c : cases) {
        auto *stepper = part<QSpinBox>(c.stepper);
        stepper->setValue(c.from);
        // stepBy() takes the same path as the arrows, with the stepper's own step and bounds.
        stepper->stepBy(c.steps);
        EXPECT_EQ(sheet->form()->fields().*c.field, c.reached) << c.stepper;
        // The cast is unchecked, so it relies on each stepper being a direct child of its FormRow.
        EXPECT_EQ(static_cast<FormRow *>(stepper->parentWidget())->label()->text(), c.label) << c.stepper;
    }
}

// The minimum is not updated as time passes but set again when the row is shown.
TEST_F(PortalSheetTest, TheEarliestExpiryIsAnHourFromWhenTheRowShows) {
    auto *expiry = part<QDateTimeEdit>("portal-expiry");
    const Date start = Clock::shared()->now();
    // The manual clock hasn't moved since the sheet was built, so an exact comparison holds.
    EXPECT_EQ(expiry->minimumDateTime(), start.addingSeconds(3600).toQDateTime().toLocalTime());
    EXPECT_EQ(Date::fromQDateTime(expiry->dateTime()).secondsSince1970,
              start.addingSeconds(14 * 86400).secondsSince1970);

    // Twenty days later the expiry row shows again: its minimum moves, and
    // the expiry that now lies before it is brought up to it.
    time->advance(20 * 86400);
    // The first click hides the row and the second shows it again, which sets the minimum anew. By
    // then the earliest date is 20 days and an hour after the start, and the expiry, still at 14
    // days, lies before it.
    flip("portal-use-expiry");
    flip("portal-use-expiry");
    const QDateTime earliest = Clock::shared()->now().addingSeconds(3600).toQDateTime().toLocalTime();
    EXPECT_EQ(expiry->minimumDateTime(), earliest);
    // Read from the form and not from the widget: the corrected date has to reach the fields that
    // are sent.
    EXPECT_GE(sheet->form()->fields().expiry, earliest);
}

// The title is already filled in, so a creation would be allowed here. That no request goes out is
// due to how the keys are handled and not to a disabled button.
TEST_F(PortalSheetTest, ReturnInAFieldCreatesNothingAndEscapeCloses) {
    auto *title = part<QLineEdit>("portal-title");
    title->setFocus();
    QTest::keyClick(title, Qt::Key_Return);
    QTest::keyClick(part<QLineEdit>("portal-extensions"), Qt::Key_Enter);
    // Leaves time for a request sent by mistake to arrive before the list is found empty.
    settle();
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(title, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(PortalSheetTest, AFailureShowsAboveTheButtonAndASuccessReplacesTheForm) {
    // The first click gets this refusal and the second the created link, in the order they are
    // queued.
    server.enqueue("POST", "/api/v1/requests",
                   ScriptedReply::json(403, R"({"error":"forbidden","message":"non"})"));
    server.enqueue("POST", "/api/v1/requests",
                   ScriptedReply::json(200, createdPortalAnswer("https://nubo.test/r/Zx81")));
    type(part<QLineEdit>("portal-extensions"), QStringLiteral("pdf, docx"));
    QTest::mouseClick(create(), Qt::LeftButton);
    // Read right after the click, before an answer can be handled: the button has to change at
    // once.
    EXPECT_EQ(create()->text(), QStringLiteral("Création…"));
    EXPECT_FALSE(create()->isEnabled());
    ASSERT_TRUE(settled());
    EXPECT_TRUE(part("portal-error-section")->isVisibleTo(sheet.get()));
    EXPECT_FALSE(part<NBOText>("portal-error")->text().isEmpty());
    EXPECT_EQ(part<QLineEdit>("portal-extensions")->text(), QStringLiteral("pdf, docx"));
    // Page 0 of the stack is the form and page 1 the success panel, so a failure leaves the person
    // on the form.
    EXPECT_EQ(sheet->findChild<QStackedWidget *>()->currentIndex(), 0);

    QTest::mouseClick(create(), Qt::LeftButton);
    ASSERT_TRUE(settled());
    EXPECT_EQ(sheet->findChild<QStackedWidget *>()->currentIndex(), 1);
    EXPECT_EQ(part<NBOText>("portal-created")->text(), QStringLiteral("Lien de dépôt créé et copié"));
    EXPECT_EQ(part<QPlainTextEdit>("portal-address")->toPlainText(),
              QStringLiteral("https://nubo.test/r/Zx81"));
    // The same button serves both pages; after a success there is nothing left to cancel, so its
    // text changes.
    EXPECT_EQ(part<QPushButton>("portal-dismiss")->text(), QStringLiteral("Terminé"));
    EXPECT_EQ(clipboardText(), QStringLiteral("https://nubo.test/r/Zx81"));

    // The user copies something else; "Copier de nouveau" puts the address back.
    QApplication::clipboard()->setText(QStringLiteral("autre chose"));
    // The address comes from what the sheet keeps, as the clipboard no longer has it. No further
    // request is scripted.
    QTest::mouseClick(part<QPushButton>("portal-copy-again"), Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QStringLiteral("https://nubo.test/r/Zx81"));
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

// Closing hides the sheet without destroying it, so a password left in it would stay in memory and
// reappear. Both copies have to be emptied: the one in the field and the one in the form.
TEST_F(PortalSheetTest, ThePasswordIsForgottenWhenTheSheetCloses) {
    flip("portal-use-password");
    type(part<QLineEdit>("portal-password"), QStringLiteral("tournesol"));
    // Shows that the password did reach the form, without which the empty value at the end would
    // prove nothing.
    EXPECT_EQ(sheet->form()->fields().password, QStringLiteral("tournesol"));
    QTest::mouseClick(part<QPushButton>("portal-dismiss"), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(part<QLineEdit>("portal-password")->text(), QString());
    EXPECT_EQ(sheet->form()->fields().password, QString());
}
