#pragma once

#include "core/model/DriveItem.h"
#include "nextapi/NextMembers.h"

#include <QDialog>
#include <QHash>
#include <QList>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace nubo {

class AppModel;
class FormSection;
class MembersState;
class NBOText;
struct ActivityEvent;

// The sheet in which the owner of a folder decides which other accounts of
// the server see it ("members-sheet", 640 × 620): the header with the
// folder's name and "Terminé" (Escape), then, in a grouped form, the
// invitation by exact e-mail address with the role to grant, the members with
// their role picker and removal button, the workspace name members see, and
// the folder's recent activity. Its state and requests are MembersState's;
// the load starts each time the sheet shows.
//
// No button is a default one: Return in the e-mail field adds (whatever it
// holds, even while an addition runs), Return anywhere else does nothing.
class MembersSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 640;
    static constexpr int sheetHeight = 620;
    static constexpr int pickerWidth = 150;

    // One row of the activity section: the event, then `compact` and
    // `showsTarget` (both true here). The insight views register theirs;
    // without one a row shows the event's symbol and sentence.
    using ActivityRowFactory =
        std::function<QWidget *(const ActivityEvent &event, bool compact, bool showsTarget, QWidget *parent)>;
    static void setActivityRowFactory(ActivityRowFactory factory);
    // The row a sheet uses now.
    static QWidget *activityRow(const ActivityEvent &event, QWidget *parent);

    MembersSheet(AppModel *model, const DriveItem &folder, QWidget *parent = nullptr);
    ~MembersSheet() override;

    MembersState *state() const { return m_state; }
    QLineEdit *emailField() const { return m_email; }
    QComboBox *rolePicker() const { return m_role; }
    QPushButton *addButton() const { return m_add; }
    QLineEdit *workspaceField() const { return m_workspace; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *doneButton() const { return m_done; }
    // The member rows shown, in order.
    QList<QWidget *> memberRows() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildHeader();
    void buildInvite(FormSection *section);
    void buildWorkspace(FormSection *section);
    void showFields();
    void showMembers();
    void showActivity();
    QWidget *memberRow(const FolderMember &member);
    void updateRow(QWidget *row, const FolderMember &member);

    MembersState *m_state;
    QLineEdit *m_email = nullptr;
    QComboBox *m_role = nullptr;
    QPushButton *m_add = nullptr;
    NBOText *m_summary = nullptr;
    QWidget *m_error = nullptr;
    NBOText *m_errorText = nullptr;
    FormSection *m_membersSection = nullptr;
    QWidget *m_loading = nullptr;
    NBOText *m_failure = nullptr;
    QWidget *m_noMembers = nullptr;
    QList<QWidget *> m_rows;
    QLineEdit *m_workspace = nullptr;
    QPushButton *m_save = nullptr;
    FormSection *m_activitySection = nullptr;
    QList<QWidget *> m_activityRows;
    QPushButton *m_done = nullptr;
};

} // namespace nubo
