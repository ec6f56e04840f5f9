/*
 * Asks the server for suggestions about the selected files and shows them as cards, whose name and
 * folder lines are applied one at a time. The constructor builds the pages and then starts the
 * first load; load hands its outcomes to store, which has fillCards rebuild the cards, and refresh
 * then picks the page to show. m_state holds the latest outcome, while m_dismissed and m_applied
 * remember the user's choices by file id, so those survive a rebuild. A click on a card updates
 * one of these sets and calls fillCards again, and a new revision of the model calls it too.
 */
#include "app/ask/SuggestionsSheet.h"

#include "app/ask/AskWidgets.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/ItemThumbnail.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/TextBlock.h"
#include "core/model/ShownText.h"
#include "nextapi/NextClient.h"
#include "platform/Text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr qreal suggestionStateWidth = 420;
constexpr int lineSymbolFrame = 18;

// The text comes from a suggestion, so it is set as plain text: QLabel would otherwise detect
// markup in a name and render it.
QLabel *selectableText(const QString &text, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = NBOTheme::callout();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    // Room for two wrapped lines and 2 pixels to spare: a line spacing of 17 gives a limit of 36.
    // Longer text is cut off there, which keeps one long name or path from stretching the card.
    label->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 2);
    return label;
}

QWidget *symbolFrame(const QString &symbol, const ThemeColor &colour, QWidget *parent) {
    auto *icon = new NBOSymbol(symbol, 14, colour, parent);
    // The icons share one width, so the texts of the card's lines start at the same place whatever
    // the symbol.
    icon->setFixedWidth(lineSymbolFrame);
    return icon;
}

QWidget *appliedMark(QWidget *parent) {
    auto *mark = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Appliqué"),
                                 NBOTheme::caption(), NBOTheme::success(), parent);
    mark->setObjectName(QStringLiteral("applied"));
    // A fixed width leaves the spare room of the row to the proposed value beside it.
    mark->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return mark;
}

QPushButton *applyButton(const QString &name, QWidget *parent) {
    auto *button = new QPushButton(QStringLiteral("Appliquer"), parent);
    button->setObjectName(name);
    // Push buttons in a QDialog are auto-default, so Return could press one that has the focus or
    // comes next. Turning this off means that a proposal is not applied by a stray Return.
    button->setAutoDefault(false);
    button->setProperty("small", true);
    return button;
}

} // namespace

// The sheet keeps its own copy of the selection, since a retry computes the eligible files from it
// again. The task is a child of the sheet and goes away with it.
SuggestionsSheet::SuggestionsSheet(AppModel *model, Navigator *nav, std::vector<DriveItem> items,
                                   QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_nav(nav)
    , m_items(std::move(items))
    , m_task(new KeyedTask(model, this)) {
    setObjectName(QStringLiteral("suggestions-sheet"));
    setWindowTitle(QStringLiteral("Suggestions de rangement"));
    setFixedSize(sheetWidth, sheetHeight);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 16, 16, 16);
    headerRow->setSpacing(12);
    headerRow->addWidget(new NBOSymbol(QStringLiteral("sparkles"), 22, NBOTheme::accent(), header), 0,
                         Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(new NBOText(QStringLiteral("Suggestions de rangement"), NBOTheme::title(),
                                  NBOTheme::textPrimary(), header));
    titles->addWidget(
        new NBOText(QStringLiteral("Des propositions, pas des changements : rien n’est modifié tant que "
                                   "vous n’appliquez pas une ligne."),
                    NBOTheme::callout(), NBOTheme::textSecondary(), header));
    headerRow->addLayout(titles, 1);
    m_done = new QPushButton(QStringLiteral("Terminé"), header);
    m_done->setAutoDefault(false);
    // Closing has nothing to commit or undo, because a line takes effect at the moment its button
    // is clicked.
    connect(m_done, &QPushButton::clicked, this, &QDialog::reject);
    headerRow->addWidget(m_done, 0, Qt::AlignVCenter);
    column->addWidget(header);
    column->addWidget(hairlineRule(this));

    // The stack holds four pages (loading, failed, empty, list), and refresh alone chooses the
    // current one.
    m_body = new QStackedWidget(this);
    column->addWidget(m_body, 1);

    auto *loading = new QWidget;
    auto *loadingColumn = new QVBoxLayout(loading);
    loadingColumn->setSpacing(12);
    loadingColumn->addWidget(new BusyIndicator(24), 0, Qt::AlignHCenter);
    // The count comes from the same filter that load applies before its request, so folders,
    // trashed files and files beyond the limit are left out of it.
    m_loadingText =
        new NBOText(loadingText(eligible(m_items).size()), NBOTheme::callout(), NBOTheme::textSecondary());
    m_loadingText->setAlignment(Qt::AlignHCenter);
    loadingColumn->addWidget(m_loadingText, 0, Qt::AlignHCenter);
    m_loading = centredPage(loading, m_body);
    m_body->addWidget(m_loading);

    auto *retryButton = new QPushButton(QStringLiteral("Réessayer"));
    retryButton->setAutoDefault(false);
    connect(retryButton, &QPushButton::clicked, this, &SuggestionsSheet::retry);
    // The message stays blank here; refresh writes the failure's text into it before it shows the
    // page.
    m_failed = new NBOEmptyState(QStringLiteral("sparkles"), QStringLiteral("Pas de suggestion"), QString(),
                                 suggestionStateWidth, {retryButton}, m_body);
    m_body->addWidget(m_failed);
    // Title and message are both left blank, because refresh uses this page for two cases: an
    // answer without suggestions, and one whose suggestions were all dismissed.
    m_empty = new NBOEmptyState(QStringLiteral("checkmark.circle"), QString(), QString(),
                                suggestionStateWidth, {}, m_body);
    m_body->addWidget(m_empty);

    auto *scroll = new QScrollArea(m_body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that is always there keeps the viewport's width constant, so the cards do not
    // wrap their text anew when dismissals make the list short enough to fit.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget;
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(16, 16, 16, 16);
    contentColumn->setSpacing(12);
    // The cards have a layout of their own, which fillCards can empty completely without touching
    // the footer or the stretch below it.
    m_cards = new QWidget(content);
    m_cardColumn = new QVBoxLayout(m_cards);
    m_cardColumn->setContentsMargins(0, 0, 0, 0);
    m_cardColumn->setSpacing(12);
    contentColumn->addWidget(m_cards);
    m_footer = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textTertiary(), content);
    contentColumn->addWidget(m_footer);
    contentColumn->addStretch(1);
    scroll->setWidget(content);
    m_list = scroll;
    m_body->addWidget(m_list);

    // The cards read the mirror afresh when it changes.
    connect(model, &AppModel::revisionChanged, this, &SuggestionsSheet::fillCards);
    // This must come after the widgets are built: a load reaches store, which fills m_cardColumn
    // and sets the page of m_body. The refresh that follows picks a page for whatever state the
    // load has left by then.
    start(true);
    refresh();
}

SuggestionsSheet::~SuggestionsSheet() = default;

// Keeps the order of the selection and stops at maxFiles. The limit counts the files kept, so a
// folder or a trashed file ahead of them does not use up a place.
std::vector<DriveItem> SuggestionsSheet::eligible(const std::vector<DriveItem> &items) {
    std::vector<DriveItem> files;
    for (const DriveItem &item : items) {
        if (files.size() >= maxFiles) break;
        if (item.kind == ItemKind::file && !item.isTrashed()) files.push_back(item);
    }
    return files;
}

QString SuggestionsSheet::providerLabel(const std::optional<QString> &provider,
                                        const std::optional<QString> &model) {
    // Either part may be absent: a model "m" from a provider "p" gives "m via p", the provider
    // alone gives "via p", and neither gives an empty string.
    QStringList parts;
    if (model) parts << *model;
    if (provider) parts << QStringLiteral("via ") + *provider;
    return parts.join(u' ');
}

QString SuggestionsSheet::loadingText(size_t count) {
    return QStringLiteral("Le modèle lit le début de ") + QString::number(count) +
           QStringLiteral(" document") + (count >= 2 ? QStringLiteral("s") : QString()) + QStringLiteral("…");
}

// The first load runs in the sheet's own keyed task, a retry in a task spawned by the model. Both
// capture a weak pointer, so a running load does not keep the sheet alive and has to check that it
// still exists.
void SuggestionsSheet::start(bool viewTask) {
    const QPointer<SuggestionsSheet> self(this);
    if (viewTask) {
        m_task->restart(QStringLiteral("suggestions"),
                        [self](CancellationToken token, quint64) { return load(self, token); });
        return;
    }
    if (m_model)
        m_model->spawn(QStringLiteral("suggestions retry"),
                       [self](CancellationToken token) { return load(self, token); });
}

void SuggestionsSheet::retry() {
    start(false);
}

QCoro::Task<void> SuggestionsSheet::load(QPointer<SuggestionsSheet> self, CancellationToken token) {
    // Without a sheet, a model or a client there is nobody to ask, and the state is left as it
    // was.
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!next) co_return;
    const std::vector<DriveItem> files = eligible(self->m_items);
    // A selection with no usable file ends here without a request, and the advice is shown on the
    // failed page. A retry gives the same result, since the selection is fixed.
    if (files.empty()) {
        self->store(Loadable<AISuggestions>::failed(
            QStringLiteral("Sélectionnez des fichiers (pas des dossiers) pour obtenir des suggestions.")));
        co_return;
    }
    // Stored before the request, so that a retry leaves the failed page for the loading one while
    // it waits.
    self->store(Loadable<AISuggestions>::loading());
    std::vector<QString> ids;
    for (const DriveItem &file : files)
        ids.push_back(file.id);
    // The copy lives in the coroutine's frame, so the request does not reach through the sheet or
    // the model while it is suspended.
    const NextClient client = *next;
    std::optional<AISuggestions> answer;
    QString failure;
    try {
        answer = co_await next::aiSuggest(client, ids, std::nullopt, std::nullopt, token);
    } catch (...) {
        // The message is made inside the handler because current_exception is null once the
        // handler has ended. An exception therefore ends as text on the failed page and does not
        // leave the coroutine.
        failure = userMessage(std::current_exception());
    }
    // The sheet may have been closed and deleted during the wait, so the pointer is tested again
    // before any use.
    if (!self) co_return;
    // A cancelled request that brought nothing is dropped without a message, as its error is not
    // news to the user. An answer that did arrive is stored even if the token was cancelled
    // meanwhile.
    if (!answer && token.isCancelled()) co_return;
    self->store(answer ? Loadable<AISuggestions>::ready(std::move(*answer))
                       : Loadable<AISuggestions>::failed(failure));
}

// The state is replaced before the cards are rebuilt, since fillCards and refresh both read
// m_state.
void SuggestionsSheet::store(const Loadable<AISuggestions> &outcome) {
    m_state = outcome;
    fillCards();
}

void SuggestionsSheet::refresh() {
    // Loading is the fallback: it stays for a state that holds neither a failure nor a value, such
    // as the one before the first outcome.
    QWidget *page = m_loading;
    if (const std::optional<QString> failure = m_state.failure()) {
        m_failed->messageView()->setText(*failure);
        page = m_failed;
    } else if (const AISuggestions *answer = m_state.value()) {
        // One suggestion that is not dismissed is enough to keep the list: with three suggestions
        // and two dismissed, the list stays, and dismissing the third leads to the "Tout est
        // traité" page.
        bool anyRow = false;
        for (const AISuggestion &suggestion : answer->suggestions)
            anyRow = anyRow || !m_dismissed.contains(suggestion.fileId);
        if (anyRow) {
            m_footer->setText(
                QStringLiteral("Proposé par ") + providerLabel(answer->provider, answer->model) +
                QStringLiteral(". Une proposition de modèle peut se tromper : lisez-la avant de "
                               "l’appliquer."));
            page = m_list;
        } else {
            if (answer->suggestions.empty()) {
                m_empty->titleView()->setText(QStringLiteral("Rien à proposer"));
                m_empty->messageView()->setText(
                    QStringLiteral("Le modèle n’a rien proposé pour ces fichiers (texte "
                                   "non indexé, ou rien de mieux à suggérer)."));
            } else {
                m_empty->titleView()->setText(QStringLiteral("Tout est traité"));
                m_empty->messageView()->setText(
                    QStringLiteral("Vous avez appliqué ou écarté chaque proposition."));
            }
            page = m_empty;
        }
    }
    m_body->setCurrentWidget(page);
}

void SuggestionsSheet::fillCards() {
    // takeAt hands over the layout item, and deleting that item does not delete its widget, so the
    // two are released separately.
    while (QLayoutItem *item = m_cardColumn->takeAt(0)) {
        // Out of the sheet now, deleted once the click that may have led here returns.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    if (const AISuggestions *answer = m_state.value(); answer && m_model) {
        for (const AISuggestion &suggestion : answer->suggestions) {
            if (m_dismissed.contains(suggestion.fileId)) continue;
            // A file the mirror does not hold makes no card.
            if (const std::optional<DriveItem> file = m_model->item(suggestion.fileId))
                m_cardColumn->addWidget(makeCard(suggestion, *file));
        }
    }
    // The page is chosen last, because dismissing the last card or storing a new outcome can call
    // for another page than the current one.
    refresh();
}

// Builds the card from the suggestion and the file as the mirror holds it now. The handlers copy
// the strings and the file they need, because `suggestion` refers into m_state, which a later
// store replaces.
QWidget *SuggestionsSheet::makeCard(const AISuggestion &suggestion, const DriveItem &file) {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QPointer<SuggestionsSheet> self(this);
    const QString id = suggestion.fileId;

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new ItemThumbnail(m_model, file, 24, content), 0, Qt::AlignVCenter);
    auto *name = new NBOText(shownName(file.name), NBOTheme::bodyMedium(), NBOTheme::textPrimary(), content);
    name->setMaxLines(1);
    name->setElideMode(Qt::ElideMiddle);
    top->addWidget(name, 1);
    if (suggestion.category)
        top->addWidget(
            new NBOPill(*suggestion.category, QStringLiteral("tag"), NBOTheme::textSecondary(), content), 0,
            Qt::AlignVCenter);
    auto *dismiss = new LinkButton(QStringLiteral("Écarter"), NBOTheme::callout(), content);
    dismiss->setObjectName(QStringLiteral("dismiss"));
    dismiss->setToolTip(QStringLiteral("Ne rien faire pour ce fichier"));
    connect(dismiss, &QAbstractButton::clicked, this, [self, id] {
        if (!self) return;
        // The dismissal is kept by file id and nothing is sent, so it lasts as long as this sheet
        // and also hides the file's suggestion in a later answer.
        self->m_dismissed.insert(id);
        self->fillCards();
    });
    top->addWidget(dismiss, 0, Qt::AlignVCenter);
    column->addLayout(top);

    if (suggestion.reason && !suggestion.reason->isEmpty()) {
        auto *reason =
            new NBOText(*suggestion.reason, NBOTheme::callout(), NBOTheme::textSecondary(), content);
        reason->setObjectName(QStringLiteral("reason"));
        column->addWidget(reason);
    }

    // Lays out one proposal as symbol, verb, value and action. The value alone stretches, which
    // pushes the action to the right edge, and top alignment keeps the row tidy when the value
    // wraps to two lines.
    const auto line = [content, column](const QString &symbol, const ThemeColor &colour, const QString &verb,
                                        QWidget *value, QWidget *action) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(symbolFrame(symbol, colour, content), 0, Qt::AlignTop);
        auto *lead = new NBOText(verb, NBOTheme::callout(), NBOTheme::textSecondary(), content);
        lead->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(lead, 0, Qt::AlignTop);
        row->addWidget(value, 1, Qt::AlignTop);
        if (action) row->addWidget(action, 0, Qt::AlignTop);
        column->addLayout(row);
    };

    // A proposal that matches the current name makes no line. For the same reason, an applied
    // rename shows its mark until the mirror holds the new name, after which the rebuilt card
    // drops the line.
    if (suggestion.name && !text::sameText(*suggestion.name, file.name)) {
        QWidget *action = nullptr;
        // The keys for name and folder differ by their suffix, so applying one line of a card
        // leaves the other available.
        if (m_applied.contains(id + QStringLiteral("|name"))) {
            action = appliedMark(content);
        } else {
            QPushButton *apply = applyButton(QStringLiteral("apply-name"), content);
            const QString proposed = *suggestion.name;
            connect(apply, &QPushButton::clicked, this, [self, file, proposed, id] {
                if (!self || !self->m_model) return;
                self->m_model->rename(file, proposed);
                // Recorded right after the call, without waiting for a result: the mark says that
                // the change was requested from the model. The rebuild then swaps the button for
                // the mark, so the line cannot be applied twice.
                self->m_applied.insert(id + QStringLiteral("|name"));
                self->fillCards();
            });
            action = apply;
        }
        line(QStringLiteral("pencil"), NBOTheme::accent(), QStringLiteral("Renommer en"),
             selectableText(quotedName(*suggestion.name), content), action);
    }

    // No line for a file that is already in the proposed folder; a file without a known parent
    // gets one.
    if (suggestion.folder && (!file.parentID || *file.parentID != suggestion.folder->id)) {
        const QString folderID = suggestion.folder->id;
        const bool missing = !m_model || !m_model->item(folderID);
        QWidget *action = nullptr;
        if (m_applied.contains(id + QStringLiteral("|folder"))) {
            action = appliedMark(content);
        } else {
            QPushButton *apply = applyButton(QStringLiteral("apply-folder"), content);
            // A folder that the mirror does not hold cannot be a target yet, so the button is
            // disabled and a note below says why. When a revision brings the folder in, the
            // rebuilt card enables it.
            apply->setEnabled(!missing);
            connect(apply, &QPushButton::clicked, this, [self, file, folderID, id] {
                if (!self || !self->m_model) return;
                // The file is looked up again at the click, so the move starts from its present
                // state, for example after a rename from this same card. The captured copy serves
                // if the mirror no longer holds it.
                const DriveItem current = self->m_model->item(id).value_or(file);
                self->m_model->move({current}, folderID);
                self->m_applied.insert(id + QStringLiteral("|folder"));
                self->fillCards();
            });
            action = apply;
        }
        line(QStringLiteral("folder"), NBOTheme::accent(), QStringLiteral("Déplacer dans"),
             selectableText(shownText(suggestion.folder->path), content), action);
        if (missing) {
            auto *note = new NBOText(
                QStringLiteral("Ce dossier n’est pas encore dans la copie locale de votre Drive."),
                NBOTheme::caption(), NBOTheme::textTertiary(), content);
            note->setObjectName(QStringLiteral("missing-folder"));
            column->addWidget(note);
        }
    }

    // Tags are shown for information and have no button; the text beside them sends the user to
    // the website.
    if (suggestion.tags && !suggestion.tags->empty()) {
        QStringList tags;
        for (const QString &tag : *suggestion.tags)
            tags << tag;
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(symbolFrame(QStringLiteral("tag"), NBOTheme::textSecondary(), content), 0,
                       Qt::AlignTop);
        auto *proposed =
            new NBOText(QStringLiteral("Étiquettes proposées : ") + tags.join(QStringLiteral(", ")),
                        NBOTheme::callout(), NBOTheme::textPrimary(), content);
        proposed->setObjectName(QStringLiteral("tags"));
        row->addWidget(proposed, 1, Qt::AlignTop);
        row->addWidget(
            new NBOText(QStringLiteral("à poser depuis le site (l’application de bureau ne gère pas les "
                                       "étiquettes)"),
                        NBOTheme::caption(), NBOTheme::textTertiary(), content),
            0, Qt::AlignTop);
        column->addLayout(row);
    }

    NBOCard *made = card(content, 12, 10);
    made->setObjectName(QStringLiteral("suggestion-") + id);
    // The accessible name is the file's name as stored, whereas the visible label passes it
    // through shownName and may elide its middle.
    made->setAccessibleName(file.name);
    return made;
}

} // namespace nubo
