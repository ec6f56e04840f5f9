/*
 * Builds the share dialog once, then keeps its controls in step with a ShareState. Input goes one
 * way: a control's signal calls edit(), which hands changed fields to the state. The state's
 * changed signal then leads to showState(), which runs the closures gathered in m_shows, shows or
 * hides the optional rows and has showLinks() rebuild the link rows if their data differ. The
 * closures and row pointers come from buildForm(), so it must run before the first showState().
 */
#include "app/sharing/ShareSheet.h"

#include "app/sharing/ShareRow.h"
#include "app/sharing/ShareState.h"
#include "app/sharing/SheetParts.h"
#include "app/shell/GroupedForm.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/ItemViews.h"
#include "platform/Clock.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace nubo {

// The state comes first because the header and the form read from it while they are built. The
// last call to showState() fills the controls by hand, since the state has not emitted changed
// yet; it dereferences rows that buildForm() creates, so it cannot move above it.
ShareSheet::ShareSheet(AppModel *model, const DriveItem &item, QWidget *parent)
    : QDialog(parent)
    , m_state(new ShareState(model, item, this)) {
    setObjectName(QStringLiteral("share-sheet"));
    setWindowTitle(plainWindowTitle(shareSheetTitle(item)));
    setFixedSize(sheetWidth, sheetHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);
    column->addWidget(new Hairline(this));
    column->addWidget(sheetScrollArea(buildForm(), this), 1);
    connect(m_state, &ShareState::changed, this, &ShareSheet::showState);
    showState();
}

ShareSheet::~ShareSheet() = default;

void ShareSheet::buildHeader(QVBoxLayout *column) {
    const DriveItem &item = m_state->item();
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(10);
    row->addWidget(new ItemIcon(item, 28, header), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new NBOText(shareSheetTitle(item), NBOTheme::headline(), NBOTheme::textPrimary(), header);
    title->setObjectName(QStringLiteral("share-header"));
    title->setMaxLines(1);
    title->setElideMode(Qt::ElideMiddle);
    texts->addWidget(title);
    auto *scope = new NBOText(shareScope(item), NBOTheme::caption(), NBOTheme::textSecondary(), header);
    scope->setObjectName(QStringLiteral("share-scope"));
    texts->addWidget(scope);
    row->addLayout(texts, 1);
    QPushButton *done = sheetButton(QStringLiteral("Terminé"), false, header);
    done->setObjectName(QStringLiteral("share-done"));
    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(done, 0, Qt::AlignVCenter);
    column->addWidget(header);
}

// Works on a copy and returns it whole, so that setFields() can compare old and new. An edit that
// alters nothing therefore emits nothing, which is what ends the circle from control to state and
// back to control.
void ShareSheet::edit(const std::function<void(ShareFields &)> &change) {
    ShareFields fields = m_state->fields();
    change(fields);
    m_state->setFields(fields);
}

// The pointer to member lets one function serve the four on/off options: password, expiry,
// download limit and single use. It wires both directions, the signal into the state and the
// closure that shows the state again.
FormRow *ShareSheet::switchRow(const QString &label, const QString &name, bool ShareFields::*flag) {
    auto *toggle = new MiniSwitch;
    toggle->setObjectName(name);
    connect(toggle, &QAbstractButton::toggled, this,
            [this, flag](bool on) { edit([&](ShareFields &f) { f.*flag = on; }); });
    m_shows.push_back([this, toggle, flag] {
        // Without the blocker, setChecked() would emit toggled and send the state's own value back
        // through edit().
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(m_state->fields().*flag);
    });
    return new FormRow(label, toggle);
}

// Each input needs two halves here: a connection that edits the fields and a closure in m_shows
// that displays them. A control with only the first would go stale when the state changes by
// itself, as after a creation. Rows that depend on a switch are kept in members so that
// showState() can hide them.
QWidget *ShareSheet::buildForm() {
    auto *form = new GroupedForm;

    FormSection *fresh = form->addSection(QStringLiteral("Nouveau lien"));
    auto *label = new QLineEdit;
    label->setObjectName(QStringLiteral("share-label"));
    label->setPlaceholderText(QStringLiteral("Libellé (pour vous y retrouver)"));
    label->setAccessibleName(QStringLiteral("Libellé (pour vous y retrouver)"));
    // textEdited is emitted for typing but not for setText(), so the closure below needs no signal
    // blocker.
    connect(label, &QLineEdit::textEdited, this,
            [this](const QString &text) { edit([&](ShareFields &f) { f.label = text; }); });
    // While the user types, the state already equals the text and setText() is skipped; calling it
    // would send the cursor to the end. The texts differ when ShareState clears the label after a
    // creation.
    m_shows.push_back([this, label] {
        if (label->text() != m_state->fields().label) label->setText(m_state->fields().label);
    });
    fresh->addRow(contentRow(label));

    auto *permission = new FormPicker;
    permission->setObjectName(QStringLiteral("share-permission"));
    // The item data carries the canDownload value, while the closure below picks the row by
    // position: 0 for true, 1 for false. Reordering these two items means changing that closure
    // too.
    permission->addItem(QStringLiteral("Consultation et téléchargement"), true);
    permission->addItem(QStringLiteral("Consultation seulement"), false);
    connect(permission, &QComboBox::activated, this, [this, permission](int index) {
        const bool allowed = permission->itemData(index).toBool();
        edit([&](ShareFields &f) { f.canDownload = allowed; });
    });
    m_shows.push_back([this, permission] {
        const QSignalBlocker blocker(permission);
        permission->setCurrentIndex(m_state->fields().canDownload ? 0 : 1);
    });
    fresh->addRow(new FormRow(QStringLiteral("Permission"), permission));

    fresh->addRow(switchRow(QStringLiteral("Protéger par un mot de passe"),
                            QStringLiteral("share-use-password"), &ShareFields::usePassword));
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("share-password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("Mot de passe (4 caractères ou plus)"));
    m_password->setAccessibleName(QStringLiteral("Mot de passe (4 caractères ou plus)"));
    connect(m_password, &QLineEdit::textEdited, this,
            [this](const QString &text) { edit([&](ShareFields &f) { f.password = text; }); });
    // Same comparison as for the label: it spares the cursor during typing and empties the field
    // once a creation has cleared the password.
    m_shows.push_back([this] {
        if (m_password->text() != m_state->fields().password) m_password->setText(m_state->fields().password);
    });
    m_passwordRow = fresh->addRow(contentRow(m_password));

    fresh->addRow(
        switchRow(QStringLiteral("Expiration"), QStringLiteral("share-use-expiry"), &ShareFields::useExpiry));
    m_expiry = new QDateTimeEdit;
    m_expiry->setObjectName(QStringLiteral("share-expiry"));
    m_expiry->setCalendarPopup(true);
    m_expiry->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm"));
    // Lets eventFilter() see the editor gain focus, when the earliest allowed time has to be
    // brought up to date.
    m_expiry->installEventFilter(this);
    connect(m_expiry, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime &at) { edit([&](ShareFields &f) { f.expiry = at; }); });
    // Does nothing when the editor already holds the state's value, as after the user's own edit.
    // Otherwise the blocker keeps setDateTime() from reporting the value back as a new edit.
    m_shows.push_back([this] {
        if (m_expiry->dateTime() == m_state->fields().expiry) return;
        const QSignalBlocker blocker(m_expiry);
        m_expiry->setDateTime(m_state->fields().expiry);
    });
    m_expiryRow = fresh->addRow(new FormRow(QStringLiteral("Expire le"), m_expiry));

    fresh->addRow(switchRow(QStringLiteral("Limiter le nombre de téléchargements"),
                            QStringLiteral("share-limit-downloads"), &ShareFields::limitDownloads));
    auto *stepper = new FormStepper;
    stepper->setObjectName(QStringLiteral("share-max-downloads"));
    stepper->setRange(int(minDownloads), int(maxDownloadsLimit));
    stepper->setSingleStep(1);
    // A typed number is reported once it is complete, on Return or when focus leaves. Typing 25
    // thus gives one edit with 25, where keyboard tracking could report 2 on the way and have
    // showState() rewrite the field in the middle of typing.
    stepper->setKeyboardTracking(false);
    stepper->setMinimumWidth(90);
    auto *stepperRow = new FormRow(downloadLimitLabel(m_state->fields().maxDownloads), stepper);
    connect(stepper, &QSpinBox::valueChanged, this,
            [this](int value) { edit([&](ShareFields &f) { f.maxDownloads = value; }); });
    // The row's label contains the number, so it is rewritten along with the stepper: going from 1
    // to 2 also turns the noun plural.
    m_shows.push_back([this, stepper, stepperRow] {
        const qint64 value = m_state->fields().maxDownloads;
        stepperRow->setLabel(downloadLimitLabel(value));
        const QSignalBlocker blocker(stepper);
        stepper->setValue(int(value));
    });
    m_stepperRow = fresh->addRow(stepperRow);

    fresh->addRow(switchRow(QStringLiteral("Usage unique (une seule ouverture)"),
                            QStringLiteral("share-single-use"), &ShareFields::singleUse));

    auto *actions = new QWidget;
    auto *buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(formRowHorizontalMargin, formRowVerticalMargin, formRowHorizontalMargin,
                                formRowVerticalMargin);
    buttons->addStretch(1);
    m_create = sheetButton(QStringLiteral("Créer et copier le lien"), true, actions);
    m_create->setObjectName(QStringLiteral("create-share"));
    setButtonSymbol(m_create, QStringLiteral("link.badge.plus"), NBOTheme::onAccent());
    connect(m_create, &QPushButton::clicked, m_state, &ShareState::create);
    buttons->addWidget(m_create);
    fresh->addRow(actions);

    m_errorSection = form->addSection(QString());
    m_errorSection->setObjectName(QStringLiteral("share-error-section"));
    m_errorSection->addRow(warningRow(QStringLiteral("share-error"), NBOTheme::warning(), &m_errorText));

    m_linksSection = form->addSection(QStringLiteral("Liens existants"));
    m_linksSection->setObjectName(QStringLiteral("share-links"));
    // Shorter than the sheet, the sections keep their heights at the top.
    auto *page = new QWidget;
    auto *stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(form);
    stack->addStretch(1);
    return page;
}

// The earliest choice is 300 seconds ahead: at 14:00 it is 14:05. If the editor holds an earlier
// time, Qt raises it to the new minimum and emits dateTimeChanged, so the state receives the
// raised value as well. The minimum does not advance by itself, hence the calls on show, on focus
// and when the row appears.
void ShareSheet::refreshExpiryMinimum() {
    m_expiry->setMinimumDateTime(Clock::shared()->now().addingSeconds(300).toQDateTime().toLocalTime());
}

// Only observes: the event still goes to the base class, whose answer is returned, so the editor
// handles its focus as usual.
bool ShareSheet::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_expiry && event->type() == QEvent::FocusIn) refreshExpiryMinimum();
    return QDialog::eventFilter(watched, event);
}

void ShareSheet::showState() {
    const ShareFields &fields = m_state->fields();
    for (const std::function<void()> &show : m_shows)
        show();
    m_passwordRow->setVisible(fields.usePassword);
    // Catches the moment the row goes from hidden to shown, so it must stand before setVisible().
    // isHidden() speaks of the row itself, whereas isVisible() would also be false while the
    // dialog is not on screen.
    if (fields.useExpiry && m_expiryRow->isHidden()) refreshExpiryMinimum();
    m_expiryRow->setVisible(fields.useExpiry);
    m_stepperRow->setVisible(fields.limitDownloads);
    m_errorText->setText(m_state->error().value_or(QString()));
    m_errorSection->setVisible(m_state->error().has_value());
    m_create->setText(m_state->busy() ? QStringLiteral("Création…")
                                      : QStringLiteral("Créer et copier le lien"));
    // Disabled while a creation runs and while password protection is on with too short a
    // password.
    m_create->setEnabled(m_state->canCreate());
    showLinks();
}

// changed is emitted for each edit of the form too, so the list is compared with what was last
// shown; otherwise every typed character would rebuild all the rows. Anything new that a row
// displays must join both the comparison and the copies below. m_listShown lets the first call
// through whatever the cached values are.
void ShareSheet::showLinks() {
    if (m_listShown && m_shownLoading == m_state->loading() && m_shownLinks == m_state->links() &&
        m_shownURLs == m_state->freshURLs() && m_shownEvents == m_state->shownEvents())
        return;
    m_listShown = true;
    m_shownLoading = m_state->loading();
    m_shownLinks = m_state->links();
    m_shownURLs = m_state->freshURLs();
    m_shownEvents = m_state->shownEvents();
    // A row may be delivering the click that changed the list: it goes later.
    for (QWidget *row : m_linkRows) {
        // Deletion waits for the event loop, so the old rows are hidden now to keep them from
        // showing beside the new ones.
        row->hide();
        row->deleteLater();
    }
    m_linkRows.clear();
    const auto add = [this](QWidget *content) {
        QWidget *row = m_linksSection->addRow(contentRow(content));
        // At once, not when the event loop next runs.
        row->show();
        m_linkRows.push_back(row);
    };
    if (m_shownLoading) {
        auto *busy = new BusyIndicator(16);
        busy->setObjectName(QStringLiteral("share-loading"));
        add(busy);
    } else if (m_shownLinks.empty()) {
        auto *none = new NBOText(QStringLiteral("Aucun lien pour cet élément."), NBOTheme::body(),
                                 NBOTheme::textSecondary());
        none->setObjectName(QStringLiteral("share-no-links"));
        add(none);
    }
    // Each closure holds the state weakly and its own copy of the link. A call after the state is
    // gone does nothing, and an action that replaces m_shownLinks while it runs does not pull the
    // link from under itself.
    const QPointer<ShareState> state = m_state;
    for (const ShareLink &link : m_shownLinks) {
        // The four closures fill ShareRowActions by position, so their order must match that of
        // its fields.
        ShareRowActions actions{[state, link] {
                                    if (state) state->copy(link);
                                },
                                [state, link] {
                                    if (state) state->rotate(link);
                                },
                                [state, link] {
                                    if (state) state->revoke(link);
                                },
                                [state, link] {
                                    if (state) state->toggleHistory(link);
                                }};
        add(new ShareRow(link, m_state->freshURL(link.id), m_state->events(link.id), std::move(actions)));
    }
}

// Can run again each time the dialog reappears: the expiry minimum is refreshed every time, but
// m_loaded limits the load to the first.
void ShareSheet::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    refreshExpiryMinimum();
    if (!m_loaded) {
        m_loaded = true;
        m_state->load();
    }
}

} // namespace nubo
