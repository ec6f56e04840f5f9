/*
 * Builds a dialog whose controls hold no state of their own: each one writes what the user changes
 * into PortalForm and is redrawn from it. A control's signal goes through edit, which hands the
 * form a changed copy of its fields; the form's changed signal then leads to showForm, which runs
 * the functions in m_shows and sets which rows, error and page are visible. Each row builder
 * therefore makes a pair, one connection out and one m_shows entry back, and has to keep the two
 * from triggering each other. The pages must be built before showForm first runs, because it uses
 * their widgets unchecked.
 */
#include "app/sharing/PortalSheet.h"

#include "app/sharing/Pasteboard.h"
#include "app/sharing/PortalForm.h"
#include "app/sharing/SharingTexts.h"
#include "app/sharing/SheetParts.h"
#include "app/shell/GroupedForm.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/TextBlock.h"
#include "platform/Clock.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nubo {

namespace {

// The earliest expiry the date picker offers: an hour from now.
QDateTime earliestExpiry() {
    // The clock's time is turned into local time because the date editor shows and takes local
    // times: at 14:10 on the user's clock this gives 15:10.
    return Clock::shared()->now().addingSeconds(3600).toQDateTime().toLocalTime();
}

QString number(qint64 value) {
    return QString::number(value);
}

} // namespace

// The form is created in the initialiser list because the header reads its folder and the stepper
// rows read its fields while they are being built.
PortalSheet::PortalSheet(AppModel *model, const DriveItem &folder, QWidget *parent)
    : QDialog(parent)
    , m_form(new PortalForm(model, folder, this)) {
    setObjectName(QStringLiteral("portal-sheet"));
    setWindowTitle(windowTitleText(portalHeader(folder)));
    setFixedSize(sheetWidth, sheetHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();
    column->addWidget(new Hairline(this));
    m_pages = new QStackedWidget(this);
    // The order of these two calls fixes the page numbers: the form is 0 and the success panel is
    // 1, the index showForm switches to.
    m_pages->addWidget(sheetScrollArea(buildForm(), m_pages));
    m_pages->addWidget(buildSuccess());
    column->addWidget(m_pages, 1);

    // Connected only once both pages exist, so a change cannot reach showForm while its rows are
    // still null.
    connect(m_form, &PortalForm::changed, this, &PortalSheet::showForm);
    // The password does not outlive the sheet.
    connect(this, &QDialog::finished, this, [this] {
        // The password is held twice, in the form's fields and in the line edit, so both copies
        // have to be cleared.
        m_form->clearPassword();
        m_password->clear();
    });
    // Gives the controls their first values and hides the optional rows; until here the widgets
    // have only their own defaults.
    showForm();
}

PortalSheet::~PortalSheet() = default;

// Keeps the button that addSheetHeader returns, since showForm changes its label from "Annuler" to
// "Terminé" once the link exists.
void PortalSheet::buildHeader() {
    m_dismiss = addSheetHeader(
        this,
        {QString(), portalHeader(m_form->folder()), NBOTheme::headline(), QStringLiteral("portal-header"),
         QStringLiteral("Les déposants envoient des fichiers ; ils ne voient ni le "
                        "dossier ni les dépôts des autres."),
         NBOTheme::caption(), QStringLiteral("Annuler"), QStringLiteral("portal-dismiss")});
}

// The one way from a control to the form. The change is applied to a copy that is handed back
// whole, so the form receives a complete set of fields and never has one altered behind its back.
// The function runs before edit returns, which is why callers may capture their locals by
// reference.
void PortalSheet::edit(const std::function<void(PortalFields &)> &change) {
    PortalFields fields = m_form->fields();
    change(fields);
    m_form->setFields(fields);
}

// The member pointer names the flag, so the same code serves each switch: reading and writing both
// go through fields.*flag.
FormRow *PortalSheet::switchRow(const QString &label, const QString &name, bool PortalFields::*flag) {
    auto *toggle = new MiniSwitch;
    toggle->setObjectName(name);
    connect(toggle, &QAbstractButton::toggled, this,
            [this, flag](bool on) { edit([&](PortalFields &f) { f.*flag = on; }); });
    m_shows.push_back([this, toggle, flag] {
        // setChecked emits toggled when the state changes. Without the blocker, showing the form's
        // value would call edit and start another round of changes.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(m_form->fields().*flag);
    });
    return new FormRow(label, toggle);
}

FormRow *PortalSheet::textRow(const QString &label, const QString &name, QString PortalFields::*field) {
    auto *line = new QLineEdit;
    line->setObjectName(name);
    // textEdited reports only what the user types, not setText, so the show function below needs
    // no signal blocker.
    connect(line, &QLineEdit::textEdited, this,
            [this, field](const QString &text) { edit([&](PortalFields &f) { f.*field = text; }); });
    m_shows.push_back([this, line, field] {
        // Written only when different, because setText moves the cursor to the end: someone
        // correcting the middle of a title would lose their place after each letter.
        if (line->text() != m_form->fields().*field) line->setText(m_form->fields().*field);
    });
    return new FormRow(label, line, FormRow::Layout::above);
}

FormRow *PortalSheet::growingRow(const QString &label, const QString &name, int minLines, int maxLines,
                                 QString PortalFields::*field) {
    auto *text = new GrowingTextEdit(minLines, maxLines);
    text->setObjectName(name);
    // QPlainTextEdit has no signal for typing alone; textChanged also follows setPlainText. The
    // comparison ends the loop: when the show function has just put the form's text in, both sides
    // are equal and edit is not called.
    connect(text, &QPlainTextEdit::textChanged, this, [this, text, field] {
        const QString typed = text->toPlainText();
        if (typed != m_form->fields().*field) edit([&](PortalFields &f) { f.*field = typed; });
    });
    m_shows.push_back([this, text, field] {
        // setPlainText resets the cursor and the undo history, so it must not run for text the
        // user has just typed.
        if (text->toPlainText() != m_form->fields().*field) text->setPlainText(m_form->fields().*field);
    });
    return new FormRow(label, text, FormRow::Layout::above);
}

// Each item carries a shown title and a stored value; the form gets the value, so titles can be
// reworded without touching what is saved.
FormRow *PortalSheet::pickerRow(const QString &label, const QString &name, QString PortalFields::*field) {
    auto *picker = new FormPicker;
    picker->setObjectName(name);
    for (const DepositorChoice &choice : depositorChoices())
        picker->addItem(choice.title, choice.value);
    picker->setMinimumWidth(150);
    // activated comes from a choice made by the user, not from setCurrentIndex, so showing a value
    // does not write it back.
    connect(picker, &QComboBox::activated, this, [this, picker, field](int index) {
        const QString value = picker->itemData(index).toString();
        edit([&](PortalFields &f) { f.*field = value; });
    });
    m_shows.push_back([this, picker, field] {
        const QSignalBlocker blocker(picker);
        // findData gives -1 for a value that is not among the choices, which leaves the picker
        // with nothing selected.
        picker->setCurrentIndex(picker->findData(m_form->fields().*field));
    });
    return new FormRow(label, picker);
}

// The fields are 64-bit while QSpinBox works with int, so the bounds and step of a range must fit
// an int. The label is a function of the value because the row's text repeats the current number.
FormRow *PortalSheet::stepperRow(const QString &name, qint64 PortalFields::*field, const StepperRange &range,
                                 std::function<QString(qint64)> label) {
    auto *stepper = new FormStepper;
    stepper->setObjectName(name);
    // A step that would cross a bound stops at it.
    stepper->setRange(int(range.minimum), int(range.maximum));
    stepper->setSingleStep(int(range.step));
    // With tracking off, a typed number is reported when it is finished, by Return or by leaving
    // the field. Typing 250 sends 250 alone, not 2 and 25 first.
    stepper->setKeyboardTracking(false);
    stepper->setMinimumWidth(90);
    auto *row = new FormRow(label(m_form->fields().*field), stepper);
    connect(stepper, &QSpinBox::valueChanged, this,
            [this, field](int value) { edit([&](PortalFields &f) { f.*field = value; }); });
    m_shows.push_back([this, stepper, row, field, label] {
        const qint64 value = m_form->fields().*field;
        row->setLabel(label(value));
        // The label is redrawn from the form on each pass, while the blocker keeps setValue from
        // sending the same number back through edit.
        const QSignalBlocker blocker(stepper);
        stepper->setValue(int(value));
    });
    return row;
}

// Sections and rows appear in the order they are added here. The rows kept in members are those
// showForm shows or hides according to a switch; the others stay visible.
QWidget *PortalSheet::buildForm() {
    auto *form = new GroupedForm;

    FormSection *presentation = form->addSection(QStringLiteral("Présentation"));
    presentation->addRow(textRow(QStringLiteral("Titre affiché au déposant"), QStringLiteral("portal-title"),
                                 &PortalFields::title));
    presentation->addRow(growingRow(QStringLiteral("Consigne (facultatif)"),
                                    QStringLiteral("portal-description"), 2, 4, &PortalFields::description));
    presentation->addRow(growingRow(QStringLiteral("Instructions détaillées (facultatif)"),
                                    QStringLiteral("portal-instructions"), 2, 5,
                                    &PortalFields::instructions));
    presentation->addRow(growingRow(QStringLiteral("Message affiché après le dépôt (facultatif)"),
                                    QStringLiteral("portal-confirmation"), 1, 3,
                                    &PortalFields::confirmation));
    presentation->addRow(textRow(QStringLiteral("Nom affiché en en-tête (facultatif)"),
                                 QStringLiteral("portal-brand"), &PortalFields::brandName));

    FormSection *depositor = form->addSection(QStringLiteral("Ce que le déposant indique"));
    depositor->addRow(
        pickerRow(QStringLiteral("Nom"), QStringLiteral("portal-ask-name"), &PortalFields::askName));
    depositor->addRow(
        pickerRow(QStringLiteral("Courriel"), QStringLiteral("portal-ask-email"), &PortalFields::askEmail));
    depositor->addRow(pickerRow(QStringLiteral("Référence de dossier"),
                                QStringLiteral("portal-ask-reference"), &PortalFields::askReference));
    depositor->addRow(switchRow(QStringLiteral("Exiger un consentement"),
                                QStringLiteral("portal-require-consent"), &PortalFields::requireConsent));
    // Follows the consent switch above it. showForm only hides this row and leaves the typed text
    // in the fields.
    m_consentRow = depositor->addRow(growingRow(QStringLiteral("Texte du consentement"),
                                                QStringLiteral("portal-consent-text"), 2, 4,
                                                &PortalFields::consentText));
    depositor->addRow(textRow(QStringLiteral("Note sur la conservation des fichiers (facultatif)"),
                              QStringLiteral("portal-retention"), &PortalFields::retentionNote));

    FormSection *protection = form->addSection(QStringLiteral("Protection"));
    protection->addRow(switchRow(QStringLiteral("Mot de passe"), QStringLiteral("portal-use-password"),
                                 &PortalFields::usePassword));
    // Built by hand rather than with textRow, which returns the row and not its line edit: the
    // sheet needs m_password itself to hide the characters and to clear it on closing.
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("portal-password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("Mot de passe (4 caractères ou plus)"));
    // The row is made from the field alone, without a label, so screen readers get the name from
    // here.
    m_password->setAccessibleName(QStringLiteral("Mot de passe"));
    connect(m_password, &QLineEdit::textEdited, this,
            [this](const QString &text) { edit([&](PortalFields &f) { f.password = text; }); });
    m_shows.push_back([this] {
        if (m_password->text() != m_form->fields().password) m_password->setText(m_form->fields().password);
    });
    m_passwordRow = protection->addRow(contentRow(m_password));
    protection->addRow(switchRow(QStringLiteral("Expiration"), QStringLiteral("portal-use-expiry"),
                                 &PortalFields::useExpiry));
    m_expiry = new QDateTimeEdit;
    m_expiry->setObjectName(QStringLiteral("portal-expiry"));
    m_expiry->setCalendarPopup(true);
    m_expiry->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm"));
    // dateTimeChanged also fires when the editor moves its own value, as when refreshExpiryMinimum
    // raises the minimum above it. That is how the raised date reaches the form.
    connect(m_expiry, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime &at) { edit([&](PortalFields &f) { f.expiry = at; }); });
    m_shows.push_back([this] {
        if (m_expiry->dateTime() == m_form->fields().expiry) return;
        // Since the signal does not tell typing from setDateTime, it is blocked while the form's
        // date is put in.
        const QSignalBlocker blocker(m_expiry);
        m_expiry->setDateTime(m_form->fields().expiry);
    });
    m_expiryRow = protection->addRow(new FormRow(QStringLiteral("Expire le"), m_expiry));

    FormSection *limits = form->addSection(QStringLiteral("Limites"));
    // Each limit passes its own wording: with 250 in the field, this row reads "Taille maximale
    // par fichier : 250 Mo".
    limits->addRow(
        stepperRow(QStringLiteral("portal-max-file"), &PortalFields::maxFileMB, maxFileMBRange, [](qint64 v) {
            return QStringLiteral("Taille maximale par fichier : ") + number(v) + QStringLiteral(" Mo");
        }));
    limits->addRow(stepperRow(
        QStringLiteral("portal-max-total"), &PortalFields::maxTotalGB, maxTotalGBRange,
        [](qint64 v) { return QStringLiteral("Total accepté : ") + number(v) + QStringLiteral(" Go"); }));
    limits->addRow(stepperRow(QStringLiteral("portal-max-files"), &PortalFields::maxFiles, maxFilesRange,
                              [](qint64 v) { return QStringLiteral("Fichiers par dépôt : ") + number(v); }));
    limits->addRow(switchRow(QStringLiteral("Limiter le nombre de dépôts"),
                             QStringLiteral("portal-limit-submissions"), &PortalFields::limitSubmissions));
    // Shown only while the switch above is on; the number stays in the fields when the row is
    // hidden.
    m_maxSubmissionsRow = limits->addRow(stepperRow(
        QStringLiteral("portal-max-submissions"), &PortalFields::maxSubmissions, maxSubmissionsRange,
        [](qint64 v) { return QStringLiteral("Au plus ") + number(v) + QStringLiteral(" dépôts"); }));
    limits->addRow(stepperRow(QStringLiteral("portal-per-hour"), &PortalFields::perHour, perHourRange,
                              [](qint64 v) { return QStringLiteral("Dépôts par heure : ") + number(v); }));
    limits->addRow(textRow(QStringLiteral("Types acceptés (ex. pdf, docx — vide = tous sauf exécutables)"),
                           QStringLiteral("portal-extensions"), &PortalFields::extensions));

    FormSection *reception = form->addSection(QStringLiteral("Réception"));
    reception->addRow(switchRow(QStringLiteral("Un sous-dossier par dépôt"),
                                QStringLiteral("portal-subfolder"), &PortalFields::subfolder));
    reception->addRow(switchRow(QStringLiteral("Me notifier à chaque dépôt"), QStringLiteral("portal-notify"),
                                &PortalFields::notify));

    // An untitled section for the last failure. warningRow hands back its text widget through the
    // last argument, and showForm fills it and hides the whole section when there is no error.
    m_errorSection = form->addSection(QString());
    m_errorSection->setObjectName(QStringLiteral("portal-error-section"));
    m_errorSection->addRow(warningRow(QStringLiteral("portal-error"), NBOTheme::warning(), &m_errorText));

    auto *actions = new QWidget;
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    m_create = sheetButton(QStringLiteral("Créer et copier le lien"), true, actions);
    m_create->setObjectName(QStringLiteral("create-portal"));
    setButtonSymbol(m_create, QStringLiteral("tray.and.arrow.down"), NBOTheme::onAccent());
    // Goes straight to the form, which already holds each field, so nothing is gathered from the
    // widgets here. The outcome comes back through changed and showForm.
    connect(m_create, &QPushButton::clicked, m_form, &PortalForm::create);
    row->addWidget(m_create);
    form->addWidget(actions);
    return form;
}

// Built along with the form, before a link exists, so the address stays empty until showForm fills
// it.
QWidget *PortalSheet::buildSuccess() {
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("portal-success"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addStretch(1);
    column->addWidget(new NBOSymbol(QStringLiteral("checkmark.circle.fill"), 40, NBOTheme::success(), panel),
                      0, Qt::AlignHCenter);
    auto *done = new NBOText(QStringLiteral("Lien de dépôt créé et copié"),
                             NBOTheme::systemFont(15, QFont::DemiBold), NBOTheme::textPrimary(), panel);
    done->setObjectName(QStringLiteral("portal-created"));
    done->setAlignment(Qt::AlignHCenter);
    column->addWidget(done, 0, Qt::AlignHCenter);
    m_address = new GrowingTextEdit(1, 4, panel);
    m_address->setObjectName(QStringLiteral("portal-address"));
    m_address->setReadOnly(true);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_address->setFrameShape(QFrame::NoFrame);
    // An address has hardly any spaces to break at, so lines may break at any character instead of
    // running past the edge.
    m_address->setWordWrapMode(QTextOption::WrapAnywhere);
    m_address->viewport()->setAutoFillBackground(false);
    // The callout's size in monospaced glyphs, on the panel's background.
    m_address->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; "
                                            "font-family: \"%1\"; font-size: 12px; }")
                                 .arg(NBOTheme::monoFamily));
    column->addWidget(m_address);
    auto *again = sheetButton(QStringLiteral("Copier de nouveau"), false, panel);
    again->setObjectName(QStringLiteral("portal-copy-again"));
    connect(again, &QPushButton::clicked, this, [this] {
        // created is empty until the link exists, hence the test before it is dereferenced.
        if (m_form->created()) pasteboard::copyAddress(*m_form->created());
    });
    column->addWidget(again, 0, Qt::AlignHCenter);
    auto *note =
        new NBOText(QStringLiteral("Cette adresse n’est affichée qu’une fois. Vous pourrez la renouveler "
                                   "depuis « Liens de dépôt »."),
                    NBOTheme::caption(), NBOTheme::textSecondary(), panel);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
    column->addStretch(1);
    return panel;
}

// The limit depends on the current time, so it goes stale while the sheet is open: set at 14:00 it
// is 15:00, but by 14:20 it should be 15:20. The editor raises a date that falls below the new
// minimum.
void PortalSheet::refreshExpiryMinimum() {
    m_expiry->setMinimumDateTime(earliestExpiry());
}

// Brings the whole sheet in line with the form. It runs after each change, whichever control
// caused it, so each step must be harmless when repeated with the same values.
void PortalSheet::showForm() {
    const PortalFields &fields = m_form->fields();
    for (const std::function<void()> &show : m_shows)
        show();
    m_consentRow->setVisible(fields.requireConsent);
    m_passwordRow->setVisible(fields.usePassword);
    // The minimum moves only when the row is about to appear; moving it on each pass could push
    // back a date already chosen. isHidden reads the row's own state, whereas isVisible would also
    // be false while the sheet itself is not on screen.
    if (fields.useExpiry && m_expiryRow->isHidden()) refreshExpiryMinimum();
    m_expiryRow->setVisible(fields.useExpiry);
    m_maxSubmissionsRow->setVisible(fields.limitSubmissions);
    m_errorText->setText(m_form->error().value_or(QString()));
    m_errorSection->setVisible(m_form->error().has_value());
    m_create->setText(m_form->busy() ? QStringLiteral("Création…")
                                     : QStringLiteral("Créer et copier le lien"));
    // The label follows busy and the enabled state follows canCreate, so the button can be
    // disabled and still carry its usual text.
    m_create->setEnabled(m_form->canCreate());
    if (const std::optional<QUrl> &created = m_form->created()) {
        // setDefaultTextOption replaces the whole option, including the wrap mode set in
        // buildSuccess, so the wrap mode has to be given again with the centring.
        QTextOption centred(Qt::AlignHCenter);
        centred.setWrapMode(QTextOption::WrapAnywhere);
        m_address->document()->setDefaultTextOption(centred);
        m_address->setPlainText(pasteboard::addressText(*created));
        m_pages->setCurrentIndex(1);
        m_dismiss->setText(QStringLiteral("Terminé"));
    }
}

// Time may pass between building the sheet and showing it, so the earliest expiry is worked out
// again here, and the title is filled in at this point rather than in the constructor.
void PortalSheet::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    m_form->fillTitle();
    refreshExpiryMinimum();
}

} // namespace nubo
