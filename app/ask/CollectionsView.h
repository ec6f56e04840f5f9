#pragma once

#include "app/shell/ItemMenu.h"
#include "app/ui/SecondFamily.h"
#include "nextapi/NextCollections.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAction;
class QPushButton;
class QStackedWidget;

namespace nubo {

class AppModel;
class KeyedTask;
class Navigator;
class NBOEmptyState;
class NBOSymbol;
class NBOText;
class ResultList;
class WindowChrome;

// One smart collection of the window (the navigator's `collectionID`, else
// the first): its symbol, name and rule over the files the server matches
// now, with their actions, and the toolbar that creates, edits and deletes
// collections. The files load again whenever the load key changes (another
// collection, the collection changed on the server, the model's revision);
// an older load never replaces what a newer one wrote.
class CollectionsView : public QWidget {
    Q_OBJECT
    // The count of the files, which a person reads first.
    Q_PROPERTY(QString text READ countText)
public:
    static constexpr qint64 pageLimit = 200;

    CollectionsView(AppModel *model, Navigator *nav, QWidget *parent = nullptr);
    ~CollectionsView() override;

    // The collection shown: the navigator's, else the first; none without any.
    std::optional<SmartCollection> selected() const;
    const Loadable<CollectionItems> &items() const { return m_items; }
    // "12 fichiers" once the files came, else empty.
    QString countText() const;

    // "Réessayer": loads the shown collection again, in a task of its own.
    void retry();
    // The primary action: reveals the first file of the list among `ids`.
    void activate(const QSet<QString> &ids);
    std::vector<ItemMenuEntry> fileMenu(const NextFile &file) const;
    // Asks for the confirmation of the shown collection's deletion.
    void confirmDelete();

    // The parts, for tests.
    WindowChrome *chrome() const { return m_chrome; }
    QStackedWidget *pages() const { return m_pages; }
    NBOEmptyState *noCollectionState() const { return m_noCollection; }
    QStackedWidget *body() const { return m_body; }
    QWidget *loadingPage() const { return m_loading; }
    NBOEmptyState *failedState() const { return m_failed; }
    NBOEmptyState *emptyState() const { return m_empty; }
    ResultList *fileList() const { return m_list; }
    NBOText *nameView() const { return m_name; }
    NBOText *summaryView() const { return m_summary; }
    NBOSymbol *symbolView() const { return m_symbol; }
    QAction *newAction() const { return m_new; }
    QAction *editAction() const { return m_edit; }
    QAction *deleteAction() const { return m_delete; }
    QMessageBox *deleteBox() const { return m_deleteBox; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeHeader();
    void makeBody();
    void follow();
    void refresh();
    void fillList();
    void followSelection();
    void start(bool viewTask);
    void store(quint64 generation, const Loadable<CollectionItems> &outcome);
    void deleteAnswered(bool confirmed);
    static QCoro::Task<void> load(QPointer<CollectionsView> self, quint64 generation,
                                  SmartCollection collection, CancellationToken token);
    static QCoro::Task<void> remove(QPointer<AppModel> model, QPointer<Navigator> nav,
                                    SmartCollection collection, CancellationToken token);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    Loadable<CollectionItems> m_items;
    std::optional<SmartCollection> m_confirmDelete;
    KeyedTask *m_task;
    quint64 m_issued = 0;
    quint64 m_written = 0;
    bool m_syncing = false;

    WindowChrome *m_chrome = nullptr;
    QAction *m_new = nullptr;
    QAction *m_edit = nullptr;
    QAction *m_delete = nullptr;
    QStackedWidget *m_pages = nullptr;
    NBOEmptyState *m_noCollection = nullptr;
    QWidget *m_content = nullptr;
    NBOSymbol *m_symbol = nullptr;
    NBOText *m_name = nullptr;
    NBOText *m_summary = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    NBOEmptyState *m_failed = nullptr;
    NBOEmptyState *m_empty = nullptr;
    ResultList *m_list = nullptr;
    QPointer<QMessageBox> m_deleteBox;
};

} // namespace nubo
