/*
 * Builds the question panel and keeps it in step with its session. Input goes one way, into the
 * session's setters, send() and stop(); the session's signals come back to followProviders(),
 * followTurns() and followQuestion(), which redraw from its current state. Showing the panel
 * starts a read of the providers, whose result picks the page: failed, unavailable or the
 * conversation, with a loading page until then. The input field sizes itself to its text up to a
 * line limit and turns Enter into a submission. The session may outlive the view while an answer
 * runs, so the destructor cuts the signals between them.
 */
#include "app/ask/AskView.h"

#include "app/ask/AskTexts.h"
#include "app/ask/AskWidgets.h"
#include "app/ask/ModelChoices.h"
#include "app/ask/ModelPicker.h"
#include "app/ask/TurnView.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/FlowRow.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace nubo {

namespace {

constexpr int actionSide = 24;
constexpr int introWidth = 460;

QString introText() {
    return QStringLiteral(
        "Nubo cherche d’abord les passages utiles dans vos documents indexés, puis demande au "
        "modèle de répondre à partir de ces passages seulement. Chaque affirmation renvoie à sa "
        "source par un numéro.");
}

} // namespace

// ---- AskField ----

AskField::AskField(QWidget *parent)
    : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("ask-field"));
    setPlaceholderText(QStringLiteral("Votre question…"));
    setFont(NBOTheme::body());
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // visualLines() lays the text out with this same wrap mode; the two must agree, or the height
    // will not fit the lines drawn.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The rounded field around it is drawn by its holder.
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; }"));
    // fit() allows for no document margin, so there must be none to cut into the last line.
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &AskField::fit);
    fit();
}

// Counts the lines as wrapped at the present width, by laying out each block apart from the
// editor's own layout. The count stops soon after it passes maxLines, so for long text it is a
// lower bound, and fit() caps it.
int AskField::visualLines() const {
    const qreal width = std::max(1, viewport()->width());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int lines = 0;
    // With blocks of one line each, at most maxLines + 1 of them are laid out, however long a
    // pasted text is.
    for (QTextBlock block = document()->begin(); block.isValid() && lines <= maxLines; block = block.next()) {
        QTextLayout layout(block.text(), font());
        layout.setTextOption(option);
        layout.beginLayout();
        int count = 0;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        lines += std::max(count, 1);
    }
    return std::max(lines, 1);
}

void AskField::fit() {
    const int lines = std::min(visualLines(), maxLines);
    // Rounded up so that no line is cut: 3 lines at a spacing of 17.5 give 52.5, then 53, and 55
    // with the extra 2 pixels.
    const int height = int(std::ceil(lines * QFontMetricsF(font()).lineSpacing())) + 2;
    // setFixedHeight() causes a resize, and resizeEvent() calls fit() again; leaving an equal
    // height alone ends that loop.
    if (height != this->height()) setFixedHeight(height);
}

void AskField::keyPressEvent(QKeyEvent *event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Only Shift is looked at, so Ctrl+Enter submits as well. The event is consumed and no line
    // break enters the text, even when the session refuses the question.
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        emit submitted();
        return;
    }
    if (enter) {
        // A line break of its own, whatever the modifier.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void AskField::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    fit();
}

// ---- AskView ----

AskView::AskView(AppModel *model, Navigator *nav, std::optional<DriveItem> item, std::function<void()> onOpen,
                 std::function<void()> onClose, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_item(std::move(item))
    , m_onOpen(std::move(onOpen))
    , m_onClose(std::move(onClose))
    , m_session(AskSession::make())
    , m_appearance(new KeyedTask(model, this)) {
    setObjectName(QStringLiteral("ask-view"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(hairlineRule(this));

    m_body = new QStackedWidget(this);
    m_spinner = new BusyIndicator(24, this);
    m_loading = centredPage(m_spinner, m_body);
    m_body->addWidget(m_loading);
    auto *retryButton = new QPushButton(QStringLiteral("Réessayer"));
    retryButton->setObjectName(QStringLiteral("ask-retry"));
    // In a dialog, Enter could press an auto-default button; the panel keeps that key for the
    // question field.
    retryButton->setAutoDefault(false);
    connect(retryButton, &QPushButton::clicked, this, &AskView::retry);
    m_failed = new NBOEmptyState(QStringLiteral("wifi.slash"), QStringLiteral("Nubo AI indisponible"),
                                 QString(), 360, {retryButton}, m_body);
    m_failed->setObjectName(QStringLiteral("ask-unreachable"));
    m_body->addWidget(m_failed);
    m_unavailable = new NBOEmptyState(QStringLiteral("sparkles"), QStringLiteral("Aucun modèle disponible"),
                                      QString(), 380, {}, m_body);
    m_unavailable->setObjectName(QStringLiteral("ask-unavailable"));
    m_body->addWidget(m_unavailable);
    m_conversation = makeConversation();
    m_body->addWidget(m_conversation);
    column->addWidget(m_body, 1);

    if (m_onClose) {
        // Escape is "Terminé": it stops the answer before the sheet closes.
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        // Escape acts only while the focus is in the panel or one of its children, so the key is
        // not taken from the rest of the window.
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, &AskView::finish);
    }

    AskSession *session = m_session.get();
    connect(session, &AskSession::providersChanged, this, &AskView::followProviders);
    connect(session, &AskSession::choiceChanged, this, &AskView::followProviders);
    connect(session, &AskSession::turnsChanged, this, &AskView::followTurns);
    connect(session, &AskSession::questionChanged, this, &AskView::followQuestion);
    // The session signals changes only, so each part is drawn once here from the starting state.
    // The widgets that these methods touch must have been made above.
    followProviders();
    followTurns();
    followQuestion();
}

// Destroying the view does not by itself stop a running answer; closing through finish() does.
AskView::~AskView() {
    // A running answer keeps the session; it must no longer reach this view.
    m_session->disconnect(this);
}

AIScope AskView::scope() const {
    return askScope(m_item);
}

QWidget *AskView::makeHeader() {
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("ask-header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    row->addWidget(new NBOSymbol(QStringLiteral("sparkles"), 20, NBOTheme::accent(), header), 0,
                   Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    m_title = new NBOText(askTitle(m_item), NBOTheme::headline(), NBOTheme::textPrimary(), header);
    m_title->setObjectName(QStringLiteral("ask-title"));
    m_title->setMaxLines(1);
    m_title->setElideMode(Qt::ElideMiddle);
    m_subtitle = new NBOText(askSubtitle(m_item), NBOTheme::caption(), NBOTheme::textSecondary(), header);
    m_subtitle->setObjectName(QStringLiteral("ask-subtitle"));
    m_subtitle->setMaxLines(1);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);

    m_newConversation = new QToolButton(header);
    m_newConversation->setObjectName(QStringLiteral("ask-new-conversation"));
    m_newConversation->setIcon(
        symbols::tintedIcon(QStringLiteral("square.and.pencil"), 18, NBOTheme::textSecondary().resolved()));
    m_newConversation->setProperty("symbol", QStringLiteral("square.and.pencil"));
    m_newConversation->setIconSize(QSize(18, 18));
    m_newConversation->setToolTip(QStringLiteral("Nouvelle conversation"));
    m_newConversation->setAccessibleName(QStringLiteral("Nouvelle conversation"));
    connect(m_newConversation, &QToolButton::clicked, this, &AskView::newConversation);
    row->addWidget(m_newConversation, 0, Qt::AlignVCenter);

    if (m_onClose) {
        m_done = new QPushButton(QStringLiteral("Terminé"), header);
        m_done->setObjectName(QStringLiteral("ask-done"));
        m_done->setAutoDefault(false);
        connect(m_done, &QPushButton::clicked, this, &AskView::finish);
        row->addWidget(m_done, 0, Qt::AlignVCenter);
    }
    // The header's symbols follow the appearance.
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, m_newConversation, [this] {
        // A tinted icon keeps the colour it was made with, so a new one is needed. The button is
        // the context object, which ends this connection when the button goes.
        m_newConversation->setIcon(symbols::tintedIcon(QStringLiteral("square.and.pencil"), 18,
                                                       NBOTheme::textSecondary().resolved()));
    });
    return header;
}

QWidget *AskView::makeConversation() {
    auto *page = new QWidget(m_body);
    page->setObjectName(QStringLiteral("ask-conversation"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_transcript = new QScrollArea(page);
    m_transcript->setObjectName(QStringLiteral("ask-transcript"));
    m_transcript->setFrameShape(QFrame::NoFrame);
    m_transcript->setWidgetResizable(true);
    m_transcript->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_transcript->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *content = new QWidget(m_transcript);
    content->setObjectName(QStringLiteral("ask-transcript-content"));
    content->setAutoFillBackground(false);
    m_transcript->viewport()->setAutoFillBackground(false);
    // The order in this layout matters: the empty state at index 0, the turn views from index 1,
    // then the stretch. followTurns() counts on it and inserts turn i at index i + 1.
    m_turnsLayout = new QVBoxLayout(content);
    m_turnsLayout->setContentsMargins(16, 16, 16, 16);
    m_turnsLayout->setSpacing(16);

    // Before the first question: what the panel does, and examples.
    m_empty = new QWidget(content);
    m_empty->setObjectName(QStringLiteral("ask-empty"));
    auto *empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(0, 12, 0, 0);
    empty->setSpacing(8);
    empty->addWidget(new NBOText(QStringLiteral("Posez une question"), NBOTheme::title(),
                                 NBOTheme::textPrimary(), m_empty));
    auto *intro = new NBOText(introText(), NBOTheme::callout(), NBOTheme::textSecondary(), m_empty);
    intro->setObjectName(QStringLiteral("ask-intro"));
    intro->setMaximumWidth(introWidth);
    intro->setPreferredWidth(introWidth);
    empty->addWidget(intro, 0, Qt::AlignLeft);
    auto *examples = new QWidget(m_empty);
    examples->setObjectName(QStringLiteral("ask-examples"));
    auto *flow = new FlowRow(4, examples);
    for (const QString &example : askExamples(m_item)) {
        auto *button = new QPushButton(actionText(example), examples);
        button->setFont(NBOTheme::callout());
        button->setAutoDefault(false);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 8px; min-height: 14px; }"));
        // Going through the session puts the example in the field too, so the text remains there
        // if send() refuses it. The lambda keeps its own copy, as the loop's reference does not
        // outlast the loop.
        connect(button, &QPushButton::clicked, this, [this, example] {
            m_session->setQuestion(example);
            sendQuestion();
        });
        flow->addWidget(button);
    }
    empty->addWidget(examples);
    m_turnsLayout->addWidget(m_empty);
    m_turnsLayout->addStretch(1);
    m_transcript->setWidget(content);
    column->addWidget(m_transcript, 1);
    column->addWidget(makeComposer());
    return page;
}

QWidget *AskView::makeComposer() {
    auto *composer = new QWidget(m_body);
    composer->setObjectName(QStringLiteral("ask-composer"));
    auto *column = new QVBoxLayout(composer);
    column->setContentsMargins(12, 0, 12, 12);
    column->setSpacing(4);
    column->addWidget(hairlineRule(composer));

    auto *input = new QHBoxLayout;
    input->setContentsMargins(0, 4, 0, 0);
    input->setSpacing(8);
    auto *frame = new RoundedBox(NBOTheme::surface(), NBOTheme::hairline(), 10, composer);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(8, 8, 8, 8);
    m_field = new AskField(frame);
    frameLayout->addWidget(m_field);
    input->addWidget(frame, 1, Qt::AlignBottom);
    connect(m_field, &AskField::submitted, this, &AskView::sendQuestion);
    // Typing reaches the session, whose questionChanged comes back to followQuestion(); the texts
    // are equal by then, so the field keeps its cursor.
    connect(m_field, &QPlainTextEdit::textChanged, this,
            [this] { m_session->setQuestion(m_field->toPlainText()); });

    m_action = new QToolButton(composer);
    m_action->setObjectName(QStringLiteral("ask-action"));
    m_action->setIconSize(QSize(actionSide, actionSide));
    // One button does both jobs, and the state is read at the click, not when the icon was drawn.
    // Enter in the field does not stop an answer: it goes to sendQuestion(), which sends nothing
    // while one streams.
    connect(m_action, &QToolButton::clicked, this, [this] {
        if (m_session->isStreaming())
            m_session->stop();
        else
            sendQuestion();
    });
    input->addWidget(m_action, 0, Qt::AlignBottom);
    column->addLayout(input);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(8);
    m_picker = new ModelPicker(composer);
    connect(m_picker, &ModelPicker::chosen, this,
            [this](const AIProviders::Choice &choice) { m_session->setChoice(choice); });
    footer->addWidget(m_picker, 0, Qt::AlignVCenter);
    auto *warning =
        new NBOText(QStringLiteral("Une réponse de modèle peut se tromper : vérifiez dans les sources."),
                    NBOTheme::caption(), NBOTheme::textTertiary(), composer);
    warning->setObjectName(QStringLiteral("ask-warning"));
    warning->setMaxLines(2);
    warning->setAlignment(Qt::AlignRight);
    footer->addWidget(warning, 1, Qt::AlignVCenter);
    column->addLayout(footer);
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, &AskView::followAction);
    return composer;
}

QList<QPushButton *> AskView::exampleButtons() const {
    // Finds the container by its object name, which must stay the one given in makeConversation();
    // findChild() gives null for a name it does not find.
    return m_empty->findChild<QWidget *>(QStringLiteral("ask-examples"))->findChildren<QPushButton *>();
}

// Runs for a change of providers or of choice, since the picker needs both. After a load it can
// run twice: first with the new providers and the old choice, then with the default.
void AskView::followProviders() {
    const Loadable<AIProviders> &providers = m_session->providers();
    if (const std::optional<QString> failure = providers.failure()) {
        m_failed->messageView()->setText(*failure);
        m_body->setCurrentWidget(m_failed);
    } else if (const AIProviders *loaded = providers.value()) {
        if (!loaded->enabled) {
            m_unavailable->messageView()->setText(unavailableMessage(*loaded));
            m_body->setCurrentWidget(m_unavailable);
        } else {
            m_picker->setProviders(*loaded, m_session->choice());
            m_body->setCurrentWidget(m_conversation);
        }
    } else {
        // Neither failed nor loaded: the first read has not ended. A later read does not return
        // here, as the session never goes back to loading.
        m_body->setCurrentWidget(m_loading);
    }
    const std::optional<AIProviders> known =
        providers.value() ? std::optional<AIProviders>(*providers.value()) : std::nullopt;
    for (TurnView *view : m_turnViews)
        view->setProviders(known);
}

// Runs at each signalled event of an answer, so existing views are updated in place; they are
// rebuilt only when the turns' ids no longer begin with those already shown.
void AskView::followTurns() {
    const std::vector<AskTurn> &turns = m_session->turns();
    const Loadable<AIProviders> &providers = m_session->providers();
    const std::optional<AIProviders> known =
        providers.value() ? std::optional<AIProviders>(*providers.value()) : std::nullopt;

    // Turns only join at the end: the views kept are those of a prefix.
    bool prefix = m_turnViews.size() <= turns.size();
    // Views for a, b with turns a, b, c are kept and one is added; with no turns, or with only x,
    // they are all dropped. Comparing the sizes first keeps turns[i] within range.
    for (std::size_t i = 0; prefix && i < m_turnViews.size(); ++i)
        prefix = m_turnViews[i]->turn().id == turns[i].id;
    if (!prefix) {
        for (TurnView *view : m_turnViews) {
            m_turnsLayout->removeWidget(view);
            // Deletion waits for the event loop, so the view is hidden to vanish at once.
            view->hide();
            // A view may be delivering the click that emptied the list.
            view->deleteLater();
        }
        m_turnViews.clear();
    }
    for (std::size_t i = 0; i < turns.size(); ++i) {
        if (i < m_turnViews.size()) {
            m_turnViews[i]->setTurn(turns[i]);
            continue;
        }
        auto *view = new TurnView(m_model, m_nav, turns[i], m_onOpen, known, m_transcript->widget());
        // After the empty state and the turns before it.
        m_turnsLayout->insertWidget(int(i) + 1, view);
        m_turnViews.push_back(view);
    }
    m_empty->setVisible(turns.empty());
    m_newConversation->setVisible(!turns.empty());
    followAction();

    // The transcript follows the answer as it grows, and each new turn.
    const std::optional<QString> answer = turns.empty() ? std::nullopt : std::optional(turns.back().answer);
    // Only a new count or a new text of the last answer scrolls. Sources, a closing summary or the
    // end of streaming leave the position alone, so a reader who has moved up is not pulled down
    // by them.
    if (turns.size() != m_shownCount || answer != m_shownAnswer) {
        m_shownCount = turns.size();
        m_shownAnswer = answer;
        // Put off to the event loop, once the widgets have their new content; with the view as
        // context, the call is dropped if the view is destroyed first.
        QTimer::singleShot(0, this, &AskView::scrollToEnd);
    }
}

void AskView::followQuestion() {
    // The comparison spares the field while the user types: setPlainText() would reset the cursor
    // and the undo history.
    if (m_field->toPlainText() != m_session->question()) {
        const QSignalBlocker block(m_field);
        m_field->setPlainText(m_session->question());
        m_field->moveCursor(QTextCursor::End);
    }
    followAction();
}

void AskView::followAction() {
    const bool stop = m_session->isStreaming();
    const QString symbol = stop ? QStringLiteral("stop.circle.fill") : QStringLiteral("arrow.up.circle.fill");
    const ThemeColor &colour = stop ? NBOTheme::textSecondary() : NBOTheme::accent();
    m_action->setProperty("symbol", symbol);
    m_action->setIcon(symbols::tintedIcon(symbol, actionSide, colour.resolved()));
    const QString tip = stop ? QStringLiteral("Arrêter la réponse") : QStringLiteral("Envoyer");
    m_action->setToolTip(tip);
    m_action->setAccessibleName(tip);
    // Spaces and tabs do not make a question; a line break does, for the
    // button (the session trims it away and sends nothing).
    m_action->setEnabled(stop || !trimmedSpacesAndTabs(m_session->question()).isEmpty());
}

void AskView::scrollToEnd() {
    // The new content is laid out first, so that the end is where it will be.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The maximum is read only now; before the pending layout it would still be that of the
    // previous content.
    QScrollBar *bar = m_transcript->verticalScrollBar();
    bar->setValue(bar->maximum());
    ++m_scrolls;
}

void AskView::sendQuestion() {
    if (m_model) m_session->send(*m_model, scope());
}

void AskView::newConversation() {
    // Emptying the list alone would leave the answer task running with no turn to fill. Events
    // that still arrive after this find no turn by their id and are ignored.
    m_session->stop();
    m_session->setTurns({});
}

void AskView::finish() {
    // Stopped before the callback, since a running answer would otherwise keep the session alive
    // and go on after the panel closes.
    m_session->stop();
    if (m_onClose) m_onClose();
}

void AskView::retry() {
    // Not bound to the panel: it runs to its end, as the application allows.
    if (!m_model) return;
    const QPointer<AskSession> session(m_session.get());
    const QPointer<AppModel> model = m_model;
    // The failed page stays up meanwhile, as loadProviders() never sets the loading state. The
    // session is passed weakly, so this read does not keep a closed panel's session alive.
    m_model->spawn(QStringLiteral("ask providers"), [session, model](CancellationToken token) {
        return AskSession::loadProviders(session, model, token);
    });
}

// Static and given weak pointers because the view can be destroyed during the await; a member
// coroutine would then resume on a dead `this`.
QCoro::Task<void> AskView::appear(QPointer<AskView> self, QPointer<AskSession> session,
                                  QPointer<AppModel> model, CancellationToken token) {
    co_await AskSession::loadProviders(session, model, token);
    // A panel hidden meanwhile has its token cancelled and must not take the focus.
    if (!self || token.isCancelled()) co_return;
    // The field exists once the conversation shows.
    if (self->m_body->currentWidget() == self->m_conversation) self->m_field->setFocus(Qt::OtherFocusReason);
}

void AskView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    const QPointer<AskView> self(this);
    const QPointer<AskSession> session(m_session.get());
    const QPointer<AppModel> model = m_model;
    // Every show reads the providers again, a return from hidden included; the session keeps a
    // choice that is still offered.
    m_appearance->restart(QStringLiteral("shown"), [self, session, model](CancellationToken token, quint64) {
        return appear(self, session, model, token);
    });
}

void AskView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Cancels only the read started by showEvent(); a running answer or a retry goes on.
    m_appearance->cancel();
}

void AskView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::background().resolved());
}

} // namespace nubo
