/*
 * Shows who has access to a folder and lets the user invite accounts, change roles, remove access
 * and name the workspace. The widgets pass each edit to MembersState, and its three signals redraw
 * the sheet in parts: the fields, the member rows and the activity. The constructor builds the
 * sections before it connects those signals, then runs the three show methods once for a first
 * display; loading waits until the dialog is shown. Member rows are kept while the same users come
 * in the same order, whereas activity rows are rebuilt each time.
 */
#include "app/sharing/MembersSheet.h"

#include "app/sharing/MembersState.h"
#include "app/sharing/SharingTexts.h"
#include "app/sharing/SheetParts.h"
#include "app/shell/GroupedForm.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/TextBlock.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace nubo {

namespace {

// One factory for the whole process, empty until one is registered. Being local to the function,
// it is created on first use, so a registration made during static initialisation finds it ready.
MembersSheet::ActivityRowFactory &activityRowFactory() {
    static MembersSheet::ActivityRowFactory factory;
    return factory;
}

// The position in allGrantRoles is also the position in the picker. A role missing from the array
// falls back to index 0, so the picker always has a selection.
int roleIndex(GrantRole role) {
    for (int i = 0; i < int(std::size(allGrantRoles)); ++i)
        if (allGrantRoles[i] == role) return i;
    return 0;
}

// The entries follow the order of allGrantRoles and carry no data of their own; roleIndex and the
// activated handlers rely on that order to go from role to index and back.
QComboBox *rolePickerWidget(QWidget *parent) {
    auto *picker = new FormPicker(parent);
    for (GrantRole role : allGrantRoles)
        picker->addItem(roleTitle(role));
    picker->setFixedWidth(MembersSheet::pickerWidth);
    return picker;
}

// A row's widgets laid out with the margins of a form row.
QHBoxLayout *rowLayout(QWidget *row) {
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(formRowHorizontalMargin, formRowVerticalMargin, formRowHorizontalMargin,
                               formRowVerticalMargin);
    return layout;
}

// The row of one member: symbol, name over the detail line, role picker and
// the removal button. It keeps the member as loaded.
class MemberRow : public QWidget {
public:
    // Builds the widgets without content: the row is blank, and `member` is not that of any
    // account, until display() runs.
    explicit MemberRow(QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("member-row"));
        QHBoxLayout *layout = rowLayout(this);
        layout->addWidget(
            new NBOSymbol(QStringLiteral("person.crop.circle"), 20, NBOTheme::textSecondary(), this));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        name = new NBOText(QString(), NBOTheme::bodyMedium(), NBOTheme::textPrimary(), this);
        name->setObjectName(QStringLiteral("member-name"));
        name->setMaxLines(1);
        detail = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textSecondary(), this);
        detail->setObjectName(QStringLiteral("member-detail"));
        detail->setMaxLines(1);
        texts->addWidget(name);
        texts->addWidget(detail);
        layout->addLayout(texts, 1);
        picker = rolePickerWidget(this);
        picker->setObjectName(QStringLiteral("member-role"));
        layout->addWidget(picker);
        // The button shows a symbol and no text, so display() gives it a tooltip and an accessible
        // name that tell whose access it removes.
        remove = sheetButton(QString(), false, this);
        remove->setObjectName(QStringLiteral("member-remove"));
        remove->setFlat(true);
        setButtonSymbol(remove, QStringLiteral("person.badge.minus"), NBOTheme::danger());
        layout->addWidget(remove);
    }

    // Fills a new row or updates a kept one. `member` is replaced along with the texts because the
    // click handlers read it later, and so act on the data loaded last.
    void display(const FolderMember &shown) {
        member = shown;
        name->setText(shown.displayName);
        detail->setText(memberDetail(shown));
        // A member without a detail line gets no blank second line, since a hidden widget takes no
        // room in the layout.
        detail->setVisible(!detail->text().isEmpty());
        // Keeps the picker from announcing this index as a change; the block lasts until the end
        // of the method.
        const QSignalBlocker blocker(picker);
        picker->setCurrentIndex(roleIndex(shown.role));
        picker->setAccessibleName(QStringLiteral("Rôle de ") + shown.displayName);
        remove->setToolTip(plainToolTip(QStringLiteral("Retirer l’accès de ") + shown.displayName +
                                        QStringLiteral(" (immédiat)")));
        remove->setAccessibleName(QStringLiteral("Retirer ") + shown.displayName);
    }

    FolderMember member;
    NBOText *name;
    NBOText *detail;
    QComboBox *picker;
    QPushButton *remove;
};

// The row the sheet shows for an event until the insight views register theirs.
QWidget *plainActivityRow(const ActivityEvent &event, QWidget *parent) {
    const ActivityPresentation shown = activityPresentation(event);
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new NBOSymbol(shown.symbol, 13, NBOTheme::accent(), row));
    // The target, or its name, may be absent. A target "Budget" with the text "modifié" reads "«
    // Budget » modifié"; without a name the text stands alone.
    const std::optional<QString> target = event.target ? event.target->name : std::nullopt;
    auto *sentence = new NBOText(
        (target ? QStringLiteral("« ") + *target + QStringLiteral(" » ") : QString()) + shown.text,
        NBOTheme::callout(), NBOTheme::textPrimary(), row);
    sentence->setMaxLines(1);
    layout->addWidget(sentence, 1);
    return row;
}

} // namespace

// Replaces the factory for all sheets. One that is already open uses it at its next
// showActivity(), and an empty factory brings the plain rows back.
void MembersSheet::setActivityRowFactory(ActivityRowFactory factory) {
    activityRowFactory() = std::move(factory);
}

QWidget *MembersSheet::activityRow(const ActivityEvent &event, QWidget *parent) {
    // A registered factory may decline an event by returning null; the plain row then takes its
    // place, so the caller gets a widget either way.
    if (const ActivityRowFactory &factory = activityRowFactory())
        if (QWidget *row = factory(event, true, true, parent)) return row;
    return plainActivityRow(event, parent);
}

// The order of construction sets the order of the sections, and the show methods touch widgets
// from all of them, so they must not run before the last section exists.
MembersSheet::MembersSheet(AppModel *model, const DriveItem &folder, QWidget *parent)
    : QDialog(parent)
    , m_state(new MembersState(model, folder, this)) {
    setObjectName(QStringLiteral("members-sheet"));
    setWindowTitle(windowTitleText(membersTitle(folder)));
    setFixedSize(sheetWidth, sheetHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();

    auto *form = new GroupedForm;
    buildInvite(form->addSection(QStringLiteral("Inviter")));

    m_membersSection = form->addSection(QStringLiteral("Membres"));
    auto *spinner = new BusyIndicator(16);
    m_loading = m_membersSection->addRow(contentRow(spinner));
    m_failure = new NBOText(QString(), NBOTheme::body(), NBOTheme::textSecondary());
    m_failure->setObjectName(QStringLiteral("members-failure"));
    // This row is not kept in a member: showMembers() reaches it as the parent of m_failure to
    // show or hide it.
    m_membersSection->addRow(contentRow(m_failure));
    auto *empty = new NBOText(QStringLiteral("Personne d’autre que vous."), NBOTheme::body(),
                              NBOTheme::textSecondary());
    empty->setObjectName(QStringLiteral("members-empty"));
    m_noMembers = m_membersSection->addRow(contentRow(empty));

    buildWorkspace(form->addSection(QStringLiteral("Espace de travail")));
    m_activitySection = form->addSection(QStringLiteral("Activité du dossier"));
    m_activitySection->setObjectName(QStringLiteral("members-activity"));
    // Takes up the height left over, so that short sections stay at the top instead of spreading
    // out.
    form->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    column->addWidget(sheetScrollArea(form, this), 1);

    connect(m_state, &MembersState::changed, this, &MembersSheet::showFields);
    connect(m_state, &MembersState::membersChanged, this, &MembersSheet::showMembers);
    connect(m_state, &MembersState::activityChanged, this, &MembersSheet::showActivity);
    // Displays the state as it is before any loading; the signals take over from there.
    showFields();
    showMembers();
    showActivity();
}

MembersSheet::~MembersSheet() = default;

void MembersSheet::buildHeader() {
    m_done = addSheetHeader(this,
                            {QStringLiteral("person.2.fill"), membersTitle(m_state->folder()),
                             NBOTheme::title(), QStringLiteral("members-title"),
                             QStringLiteral("Ces comptes voient ce dossier dans « Partagés avec moi ». Rien "
                                            "d’autre de votre Drive ne leur est visible."),
                             NBOTheme::callout(), QStringLiteral("Terminé"), QStringLiteral("members-done")});
}

// Builds the address line, the role summary and the error row. The texts of the last two stay
// empty here, since showFields() writes them from the state.
void MembersSheet::buildInvite(FormSection *section) {
    auto *line = new QWidget;
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    m_email = new QLineEdit(line);
    m_email->setObjectName(QStringLiteral("member-email"));
    m_email->setPlaceholderText(QStringLiteral("Adresse courriel exacte du compte"));
    m_email->setAccessibleName(m_email->placeholderText());
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(m_email, 1);
    m_role = rolePickerWidget(line);
    m_role->setObjectName(QStringLiteral("member-new-role"));
    m_role->setAccessibleName(QStringLiteral("Rôle"));
    layout->addWidget(m_role);
    m_add = sheetButton(QStringLiteral("Ajouter"), true, line);
    m_add->setObjectName(QStringLiteral("add-member"));
    // A click leaves the focus in the address field, for the next invitation.
    m_add->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(m_add);
    section->addRow(contentRow(line));

    m_summary = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textSecondary());
    m_summary->setObjectName(QStringLiteral("member-role-summary"));
    section->addRow(contentRow(m_summary));
    // warningRow also hands back the text widget through its last argument: showFields() writes
    // into that one and shows or hides the row itself.
    m_error = section->addRow(warningRow(QStringLiteral("members-error"), NBOTheme::danger(), &m_errorText));

    // textEdited reports typing only, so the setText in showFields() does not come back here as an
    // edit.
    connect(m_email, &QLineEdit::textEdited, m_state, &MembersState::setEmail);
    // Return adds whatever the field holds, even while an addition runs.
    connect(m_email, &QLineEdit::returnPressed, m_state, &MembersState::add);
    connect(m_role, &QComboBox::activated, this, [this](int index) {
        // The index is checked because it is used directly on the array.
        if (index >= 0 && index < int(std::size(allGrantRoles))) m_state->setRole(allGrantRoles[index]);
    });
    connect(m_add, &QPushButton::clicked, m_state, &MembersState::add);
}

// Typing only updates the state; the name is saved when the button is pressed, and showFields()
// enables that button when the state allows it.
void MembersSheet::buildWorkspace(FormSection *section) {
    auto *line = new QWidget;
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    m_workspace = new QLineEdit(line);
    m_workspace->setObjectName(QStringLiteral("workspace-field"));
    m_workspace->setPlaceholderText(QStringLiteral("Nom affiché aux membres (facultatif)"));
    m_workspace->setAccessibleName(m_workspace->placeholderText());
    layout->addWidget(m_workspace, 1);
    m_save = sheetButton(QStringLiteral("Enregistrer"), false, line);
    m_save->setObjectName(QStringLiteral("save-workspace"));
    layout->addWidget(m_save);
    section->addRow(contentRow(line));
    section->addRow(contentRow(new NBOText(QStringLiteral("Sans nom, les membres voient le nom du dossier."),
                                           NBOTheme::caption(), NBOTheme::textSecondary())));
    // Only the button saves: Return in the field does nothing.
    connect(m_workspace, &QLineEdit::textEdited, m_state, &MembersState::setWorkspace);
    connect(m_save, &QPushButton::clicked, m_state, &MembersState::saveWorkspace);
}

void MembersSheet::showFields() {
    // Written only when different: setText moves the cursor to the end, which would disturb
    // someone typing in the middle of the address. The workspace field below follows the same
    // rule.
    if (m_email->text() != m_state->email()) m_email->setText(m_state->email());
    // Setting the index from code does not emit activated, so the role is not sent back to the
    // state.
    m_role->setCurrentIndex(roleIndex(m_state->role()));
    m_add->setText(m_state->busy() ? QStringLiteral("Ajout…") : QStringLiteral("Ajouter"));
    // Reached by Tab and disabled by its own addition, it hands the focus back to the field.
    if (!m_state->canAdd() && m_add->hasFocus()) m_email->setFocus(Qt::OtherFocusReason);
    // Disabled after the focus has moved: Qt passes the focus of a widget being disabled to the
    // next one in the tab order, which need not be the address field.
    m_add->setEnabled(m_state->canAdd());
    m_summary->setText(roleSummary(m_state->role()) + u'.');
    // Without an error the text is emptied as well as the row hidden, so an old message cannot
    // reappear.
    m_errorText->setText(m_state->error().value_or(QString()));
    m_error->setVisible(m_state->error().has_value());
    if (m_workspace->text() != m_state->workspace()) m_workspace->setText(m_state->workspace());
    m_save->setEnabled(m_state->canSaveWorkspace());
}

QList<QWidget *> MembersSheet::memberRows() const {
    return m_rows;
}

// Shows the loading, failure or empty row that fits the state, then brings the member rows in line
// with the loaded list, either by updating them or by rebuilding them all.
void MembersSheet::showMembers() {
    const Loadable<FolderMembers> &members = m_state->members();
    m_loading->setVisible(members.isLoading());
    m_failure->setText(members.failure().value_or(QString()));
    m_failure->parentWidget()->setVisible(members.isFailed());
    // Stands in for the list while no value is there. Any rows left then differ in number from it
    // and are removed below.
    const std::vector<FolderMember> none;
    const std::vector<FolderMember> &shown = members.value() ? members.value()->members : none;
    // An empty list counts as "nobody" only once loading has succeeded; while loading or after a
    // failure it proves nothing.
    m_noMembers->setVisible(members.isReady() && shown.empty());

    // The same members in the same order: the rows are updated in place.
    bool same = size_t(m_rows.size()) == shown.size();
    for (size_t i = 0; same && i < shown.size(); ++i)
        same = static_cast<MemberRow *>(m_rows[qsizetype(i)])->member.userId == shown[i].userId;
    if (!same) {
        for (QWidget *row : std::as_const(m_rows)) {
            // The change may come from a click inside this very row, so the row is hidden at once
            // and deleted when the event loop runs again.
            row->hide();
            row->deleteLater();
        }
        m_rows.clear();
        for (size_t i = 0; i < shown.size(); ++i) {
            auto *row = new MemberRow(nullptr);
            connect(row->picker, &QComboBox::activated, this, [this, row](int index) {
                if (index < 0 || index >= int(std::size(allGrantRoles))) return;
                // Copied first: changeRole may lead back to showMembers(), which writes over
                // row->member or drops the row.
                const FolderMember member = row->member;
                {
                    // The picker shows the role as loaded until a reload says otherwise.
                    const QSignalBlocker blocker(row->picker);
                    row->picker->setCurrentIndex(roleIndex(member.role));
                }
                // The new role comes from `index`, as the picker itself has just gone back to the
                // old one.
                m_state->changeRole(member, allGrantRoles[index]);
            });
            connect(row->remove, &QPushButton::clicked, this, [this, row] { m_state->remove(row->member); });
            m_membersSection->addRow(row);
            m_rows.append(row);
        }
    }
    // Runs for kept and new rows alike. The two lists have the same length here, since either the
    // comparison found them equal or the rows were just rebuilt from `shown`.
    for (size_t i = 0; i < shown.size(); ++i)
        static_cast<MemberRow *>(m_rows[qsizetype(i)])->display(shown[i]);
    m_membersSection->box()->update();
}

// Drops the earlier rows and builds new ones, as events are not matched to existing rows the way
// members are.
void MembersSheet::showActivity() {
    for (QWidget *row : std::as_const(m_activityRows)) {
        row->hide();
        row->deleteLater();
    }
    m_activityRows.clear();
    const std::vector<ActivityEvent> &events = m_state->activity();
    // Stops at the shorter of the list and shownActivity; the events past that limit are not
    // displayed.
    for (size_t i = 0; i < events.size() && i < size_t(MembersState::shownActivity); ++i) {
        QWidget *row = m_activitySection->addRow(contentRow(activityRow(events[i], nullptr)));
        m_activityRows.append(row);
    }
    // Without events the section disappears with its title, so no empty box is left.
    m_activitySection->setVisible(!events.empty());
}

void MembersSheet::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Runs at each show event, so a sheet that is hidden and shown again asks for its data again.
    m_state->load();
}

} // namespace nubo
