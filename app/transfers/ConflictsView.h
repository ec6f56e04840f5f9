#pragma once

#include "sync/SyncConflict.h"

#include <QPointer>
#include <QWidget>

class QStackedWidget;
class QVBoxLayout;

namespace nubo {

class AppModel;
class NBOEmptyState;
class Navigator;
class WindowChrome;

// The section "Conflits" of a main window: the conflicts still to settle
// under "À régler", each with "Afficher" (the file and its copy selected in
// their folder) and "Comparer et choisir…" (the conflict sheet), and the
// settled ones under "Historique" with what settled them; with no conflict
// at all, an empty state that explains the mechanism. It only reads the
// model's list, and is drawn anew whenever the model replaces it.
class ConflictsView : public QWidget {
    Q_OBJECT
public:
    ConflictsView(AppModel *model, Navigator *nav, QWidget *parent = nullptr);

    // "Afficher": the conflicted file's folder opens in the window (the
    // root for a file directly in it) with the file and its copy selected;
    // nothing when the mirror does not hold the file.
    void reveal(const SyncConflict &conflict);

    NBOEmptyState *emptyState() const { return m_empty; }
    // The section headings shown, in order, and the rows' conflict ids in each.
    QStringList sections() const;
    QStringList openIDs() const { return m_openIDs; }
    QStringList settledIDs() const { return m_settledIDs; }

private:
    void rebuild();
    QWidget *openRow(const SyncConflict &conflict);
    QWidget *settledRow(const SyncConflict &conflict);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    WindowChrome *m_chrome;
    QStackedWidget *m_pages;
    NBOEmptyState *m_empty;
    QWidget *m_listPage;
    QVBoxLayout *m_list;
    QStringList m_openIDs;
    QStringList m_settledIDs;
};

} // namespace nubo
