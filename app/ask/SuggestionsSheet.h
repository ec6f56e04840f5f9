#pragma once

#include "app/ui/SecondFamily.h"
#include "core/model/DriveItem.h"
#include "nextapi/NextAI.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QSet>

#include <optional>
#include <vector>

class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace nubo {

class AppModel;
class KeyedTask;
class Navigator;
class NBOEmptyState;
class NBOText;

// What the server's model proposes for the files a person picked: a better
// name, a folder, tags, a category and a reason, one card per file. Nothing
// changes until a line is applied, through the model's rename and move (the
// operation journal); a card can be set aside. Up to twenty files are asked
// about, folders and trashed files left out.
class SuggestionsSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 680;
    static constexpr int sheetHeight = 600;
    static constexpr size_t maxFiles = 20;

    SuggestionsSheet(AppModel *model, Navigator *nav, std::vector<DriveItem> items,
                     QWidget *parent = nullptr);
    ~SuggestionsSheet() override;

    // The files asked about: the items' files outside the trash, in order, twenty at most.
    static std::vector<DriveItem> eligible(const std::vector<DriveItem> &items);
    // "<model> via <provider>", either alone, or nothing.
    static QString providerLabel(const std::optional<QString> &provider, const std::optional<QString> &model);
    // "Le modèle lit le début de 3 documents…"
    static QString loadingText(size_t count);

    const Loadable<AISuggestions> &state() const { return m_state; }
    const QSet<QString> &applied() const { return m_applied; }
    const QSet<QString> &dismissed() const { return m_dismissed; }

    // "Réessayer": asks again in a task of its own; the marks stay.
    void retry();

    // The parts, for tests.
    QStackedWidget *body() const { return m_body; }
    QWidget *loadingPage() const { return m_loading; }
    NBOText *loadingLabel() const { return m_loadingText; }
    NBOEmptyState *failedState() const { return m_failed; }
    NBOEmptyState *emptyState() const { return m_empty; }
    QWidget *listPage() const { return m_list; }
    QWidget *cardsBox() const { return m_cards; }
    NBOText *footer() const { return m_footer; }
    QPushButton *doneButton() const { return m_done; }

private:
    void start(bool viewTask);
    void store(const Loadable<AISuggestions> &outcome);
    void refresh();
    void fillCards();
    QWidget *makeCard(const AISuggestion &suggestion, const DriveItem &file);
    static QCoro::Task<void> load(QPointer<SuggestionsSheet> self, CancellationToken token);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    std::vector<DriveItem> m_items;
    Loadable<AISuggestions> m_state;
    QSet<QString> m_applied;
    QSet<QString> m_dismissed;
    KeyedTask *m_task;

    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    NBOText *m_loadingText = nullptr;
    NBOEmptyState *m_failed = nullptr;
    NBOEmptyState *m_empty = nullptr;
    QWidget *m_list = nullptr;
    QWidget *m_cards = nullptr;
    QVBoxLayout *m_cardColumn = nullptr;
    NBOText *m_footer = nullptr;
    QPushButton *m_done = nullptr;
};

} // namespace nubo
