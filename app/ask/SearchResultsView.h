#pragma once

#include "app/shell/ItemMenu.h"
#include "app/ui/SecondFamily.h"
#include "nextapi/NextSearch.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QListWidget>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <vector>

class QButtonGroup;
class QPushButton;
class QStackedWidget;

namespace nubo {

class AppModel;
class KeyedTask;
class Navigator;
class NBOEmptyState;
class NBOText;
class ToggleButton;

// A list of results: rows of widgets tagged with their ids, selectable
// together; Return acts on the selection.
class ResultList : public QListWidget {
    Q_OBJECT
public:
    explicit ResultList(QWidget *parent = nullptr);
    // The ids of the selected rows.
    QSet<QString> selectedIDs() const;
    // The id of a row (empty for a section heading).
    static QString idOf(const QListWidgetItem *item);
    // Gives each row the height its widget needs at the list's width.
    void fitRows();

Q_SIGNALS:
    void returnPressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};

// What the server's search index finds for a main window's search text, in
// place of the browser's list: by words (in names, contents or both) or by
// meaning (passages closest to the sentence). The query, the scope, the mode
// and the selection are the window navigator's; the view keeps the outcome of
// each mode, which a new search replaces only once it has its own (an older
// answer never replaces a newer one). A quick run of keystrokes costs one
// request: each search waits 280 ms of the clock first.
class SearchResultsView : public QWidget {
    Q_OBJECT
    // The count of the header, which a person reads first.
    Q_PROPERTY(QString text READ summary)
public:
    static constexpr double debounceSeconds = 0.28;
    static constexpr qint64 semanticLimit = 20;

    SearchResultsView(AppModel *model, Navigator *nav, QWidget *parent = nullptr);
    ~SearchResultsView() override;

    const Loadable<SearchResults> &results() const { return m_results; }
    const Loadable<SemanticResults> &semantic() const { return m_semantic; }
    const QString &asked() const { return m_asked; }
    QString summary() const;

    // The primary action of both lists: shows the file (by words or by
    // meaning) in its folder, or enters the folder; one id of the set.
    void activate(const QSet<QString> &ids);
    std::vector<ItemMenuEntry> fileMenu(const NextFile &file) const;
    std::vector<ItemMenuEntry> folderMenu(const NextFolder &folder) const;
    // "Réessayer": the search again, in a task that no later change cancels.
    void retry();

    // The parts, for tests.
    QButtonGroup *scopePicker() const { return m_scope; }
    ToggleButton *semanticToggle() const { return m_semanticToggle; }
    NBOText *summaryView() const { return m_summary; }
    QStackedWidget *body() const { return m_body; }
    QWidget *loadingPage() const { return m_loading; }
    NBOEmptyState *failedState() const { return m_failed; }
    NBOEmptyState *semanticUnavailableState() const { return m_semanticUnavailable; }
    NBOEmptyState *noPassageState() const { return m_noPassage; }
    NBOEmptyState *noResultState() const { return m_noResult; }
    QPushButton *bySenseButton() const { return m_bySense; }
    ResultList *wordList() const { return m_words; }
    ResultList *hitList() const { return m_hits; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeHeader();
    void makeBody();
    void follow();
    void followNavigator();
    void followSelection();
    void refresh();
    void fillWords();
    void fillHits();
    void start(bool viewTask);
    void showMenu(ResultList *list, const QPoint &position);
    void store(bool semantic, quint64 generation, const Loadable<SearchResults> *words,
               const Loadable<SemanticResults> *hits);
    static QCoro::Task<void> load(QPointer<SearchResultsView> self, quint64 generation,
                                  CancellationToken token);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    Loadable<SearchResults> m_results;
    Loadable<SemanticResults> m_semantic;
    QString m_asked;
    KeyedTask *m_task;
    // Loads started (the view's and the retries), and the latest one that
    // wrote each mode's outcome.
    quint64 m_issued = 0;
    quint64 m_wordsWritten = 0;
    quint64 m_semanticWritten = 0;
    bool m_syncing = false;

    QButtonGroup *m_scope = nullptr;
    ToggleButton *m_semanticToggle = nullptr;
    NBOText *m_summary = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    NBOEmptyState *m_failed = nullptr;
    NBOEmptyState *m_semanticUnavailable = nullptr;
    NBOEmptyState *m_noPassage = nullptr;
    NBOEmptyState *m_noResult = nullptr;
    QPushButton *m_bySense = nullptr;
    ResultList *m_words = nullptr;
    ResultList *m_hits = nullptr;
};

} // namespace nubo
