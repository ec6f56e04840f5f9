#pragma once

#include "app/ui/SecondFamily.h"
#include "core/model/DriveItem.h"
#include "nextapi/NextVersions.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>

class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QMessageBox;

namespace nubo {

class AppModel;
class KeyedTask;
class NBOEmptyState;
class NBOText;
class VersionCompare;

// The version history of a file over the second family: one row per stored
// version (number, date, size and its change, author, note) with restore,
// download and delete, and an older version compared with the current one.
// The list is asked again each time the sheet opens and after a restore or
// a deletion; failures once a list is shown go to the bar at the bottom.
class VersionsTimeline : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 940;
    static constexpr int sheetHeight = 620;

    VersionsTimeline(AppModel *model, DriveItem item, QWidget *parent = nullptr);
    ~VersionsTimeline() override;

    const Loadable<VersionList> &list() const { return m_list; }
    const std::optional<VersionInfo> &compared() const { return m_compare; }
    bool isBusy() const { return m_busy; }
    const std::optional<QString> &note() const { return m_note; }

    // The row actions, as their buttons start them.
    void reload();
    void compare(const VersionInfo &version);
    void restore(const VersionInfo &version);
    void download(const VersionInfo &version);
    // Asks first: the box "Supprimer la version N ?".
    void confirmDelete(const VersionInfo &version);

    QStackedWidget *listPane() const { return m_listPane; }
    NBOEmptyState *failedState() const { return m_failed; }
    QWidget *rowsColumn() const { return m_rows; }
    QWidget *comparePane() const { return m_comparePane; }
    VersionCompare *comparison() const { return m_comparison; }
    QWidget *noteBar() const { return m_noteBar; }
    QMessageBox *deleteBox() const { return m_deleteBox; }

Q_SIGNALS:
    // The list, the choice, `busy` or the note changed.
    void changed();

private:
    static QCoro::Task<void> load(QPointer<VersionsTimeline> self, CancellationToken token);
    static QCoro::Task<void> restoring(QPointer<VersionsTimeline> self, VersionInfo version,
                                       CancellationToken token);
    static QCoro::Task<void> downloading(QPointer<AppModel> model, DriveItem item, VersionInfo version,
                                         CancellationToken token);
    static QCoro::Task<void> deleting(QPointer<VersionsTimeline> self, VersionInfo version,
                                      CancellationToken token);
    void showList();
    void showComparison();
    void showNote();

    QPointer<AppModel> m_model;
    DriveItem m_item;
    Loadable<VersionList> m_list;
    std::optional<VersionInfo> m_compare;
    bool m_busy = false;
    std::optional<QString> m_note;
    KeyedTask *m_task;
    QStackedWidget *m_listPane;
    QWidget *m_loading;
    NBOEmptyState *m_failed;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QWidget *m_comparePane;
    QVBoxLayout *m_compareLayout;
    NBOEmptyState *m_compareEmpty;
    VersionCompare *m_comparison = nullptr;
    QWidget *m_noteBar;
    NBOText *m_noteText;
    QPointer<QMessageBox> m_deleteBox;
};

} // namespace nubo
