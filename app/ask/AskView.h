#pragma once

#include "app/ask/AskSession.h"
#include "core/model/DriveItem.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace nubo {

class AppModel;
class BusyIndicator;
class KeyedTask;
class ModelPicker;
class Navigator;
class NBOEmptyState;
class NBOText;
class TurnView;

// The question field of the panel: plain text that grows from one line to
// four as it wraps, then scrolls. Return sends (submitted()); Shift+Return
// starts a new line; pasted line breaks stay.
class AskField : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int maxLines = 4;

    explicit AskField(QWidget *parent = nullptr);
    // The lines the text takes at the field's width, at least one.
    int visualLines() const;

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();
};

// The question panel: asks about the whole drive, a folder or a file, and
// shows the conversation of its own question session. Two hosts: a main
// window's sheet (with the window's navigator and the callbacks that close
// it) and the "ask" window (neither). It loads the providers each time it is
// shown, and never closes itself. Closing it another way than "Terminé"
// leaves a running answer to finish.
class AskView : public QWidget {
    Q_OBJECT
public:
    AskView(AppModel *model, Navigator *nav, std::optional<DriveItem> item, std::function<void()> onOpen,
            std::function<void()> onClose, QWidget *parent = nullptr);
    ~AskView() override;

    AskSession &session() const { return *m_session; }
    const std::shared_ptr<AskSession> &sharedSession() const { return m_session; }
    AIScope scope() const;

    // The panel's actions, as its buttons run them.
    void sendQuestion();
    void newConversation();
    void finish(); // "Terminé"
    void retry();  // "Réessayer"

    // The parts, for tests.
    NBOText *titleView() const { return m_title; }
    NBOText *subtitleView() const { return m_subtitle; }
    QToolButton *newConversationButton() const { return m_newConversation; }
    QPushButton *doneButton() const { return m_done; }
    QStackedWidget *body() const { return m_body; }
    BusyIndicator *spinner() const { return m_spinner; }
    NBOEmptyState *failedState() const { return m_failed; }
    NBOEmptyState *unavailableState() const { return m_unavailable; }
    QWidget *conversation() const { return m_conversation; }
    QScrollArea *transcript() const { return m_transcript; }
    QWidget *emptyState() const { return m_empty; }
    QList<QPushButton *> exampleButtons() const;
    std::vector<TurnView *> turnViews() const { return m_turnViews; }
    AskField *field() const { return m_field; }
    QToolButton *actionButton() const { return m_action; }
    ModelPicker *picker() const { return m_picker; }
    // How many times the transcript was scrolled to its end.
    int scrollsToEnd() const { return m_scrolls; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeHeader();
    QWidget *makeConversation();
    QWidget *makeComposer();
    void followProviders();
    void followTurns();
    void followQuestion();
    void followAction();
    void scrollToEnd();
    static QCoro::Task<void> appear(QPointer<AskView> self, QPointer<AskSession> session,
                                    QPointer<AppModel> model, CancellationToken token);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    std::optional<DriveItem> m_item;
    std::function<void()> m_onOpen;
    std::function<void()> m_onClose;
    std::shared_ptr<AskSession> m_session;
    KeyedTask *m_appearance;

    NBOText *m_title = nullptr;
    NBOText *m_subtitle = nullptr;
    QToolButton *m_newConversation = nullptr;
    QPushButton *m_done = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    BusyIndicator *m_spinner = nullptr;
    NBOEmptyState *m_failed = nullptr;
    NBOEmptyState *m_unavailable = nullptr;
    QWidget *m_conversation = nullptr;
    QScrollArea *m_transcript = nullptr;
    QVBoxLayout *m_turnsLayout = nullptr;
    QWidget *m_empty = nullptr;
    std::vector<TurnView *> m_turnViews;
    AskField *m_field = nullptr;
    QToolButton *m_action = nullptr;
    ModelPicker *m_picker = nullptr;

    // What the transcript last showed: the number of turns and the last
    // answer, whose changes scroll it to its end.
    std::size_t m_shownCount = 0;
    std::optional<QString> m_shownAnswer;
    int m_scrolls = 0;
};

} // namespace nubo
