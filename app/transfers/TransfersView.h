#pragma once

#include "app/model/SidebarItem.h"
#include "sync/JournalOp.h"
#include "sync/Transfer.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace nubo {

class AppModel;
class KeyedTask;
class NBOEmptyState;
class Navigator;
class TransferRow;
class TransferSummaryView;
class WindowChrome;

// The transfer centre, the detail view of the sections transfers and
// downloads: the queue's summary over a hairline, then the model's
// transfers under the window's filter (rows kept by id and updated in
// place) and, folded under them, this computer's latest journal operations;
// an empty state when there is nothing to list. Its toolbar holds the
// filter (a segmented control bound to the navigator's transferFilter) and
// four actions: pause or resume all synchronisation, retry the failed
// transfers, clear the finished ones, open the Downloads folder.
//
// It keeps no transfer state: the list is the model's, every action goes
// through the model or the queue and then reloads it. The journal and the
// model's policy are reloaded when the view shows and at every change of the
// model's revision, by one KeyedTask (the last start wins; hiding the view
// cancels it).
class TransfersView : public QWidget {
    Q_OBJECT
public:
    TransfersView(AppModel *model, Navigator *nav, QWidget *parent = nullptr);
    ~TransfersView() override;

    // The transfers under the current filter, in the model's order.
    std::vector<Transfer> filteredTransfers() const;
    const std::vector<JournalOp> &journal() const { return m_journal; }
    bool journalShown() const { return m_showJournal; }

    // The actions, as the toolbar and the empty state run them.
    void togglePause();
    void retryFailed();
    void clearFinished();
    void openDownloads();
    void upload(const QString &folderID);
    // Reloads the journal and the policy now (what showing the view does).
    void refresh();

    // For tests and the probe.
    TransferRow *rowFor(const QString &id) const { return m_rows.value(id); }
    QList<TransferRow *> rows() const;
    QAction *pauseAction() const { return m_pause; }
    QAction *retryAction() const { return m_retry; }
    QAction *clearAction() const { return m_clear; }
    QAction *downloadsAction() const { return m_downloads; }
    QAbstractButton *filterButton(TransferFilter filter) const;
    NBOEmptyState *emptyState() const;
    QToolButton *journalToggle() const { return m_journalToggle; }
    QWidget *journalBox() const { return m_journalBox; }
    TransferSummaryView *summary() const { return m_summary; }
    WindowChrome *chrome() const { return m_chrome; }
    KeyedTask *loader() const { return m_load; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static QCoro::Task<void> reload(QPointer<TransfersView> self, QPointer<AppModel> model, quint64 generation);

    void setJournal(std::vector<JournalOp> journal);
    void updateList();
    void updateJournal();
    void updateEmptyState();
    void updateChrome();
    void updateActions();
    void showFilter();

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    WindowChrome *m_chrome;
    QButtonGroup *m_filters;
    QAction *m_pause;
    QAction *m_retry;
    QAction *m_clear;
    QAction *m_downloads;
    TransferSummaryView *m_summary;
    QStackedWidget *m_pages;
    QWidget *m_emptyHolder;
    QPointer<NBOEmptyState> m_empty;
    QString m_emptyKey;
    QScrollArea *m_scroll;
    QVBoxLayout *m_list;
    QWidget *m_noneRow;
    QHash<QString, TransferRow *> m_rows;
    QHash<QString, QWidget *> m_cells;
    QWidget *m_journalGroup;
    QToolButton *m_journalToggle;
    QWidget *m_journalBox;
    QVBoxLayout *m_journalRows;
    std::vector<JournalOp> m_journal;
    bool m_showJournal = false;
    KeyedTask *m_load;
};

} // namespace nubo
