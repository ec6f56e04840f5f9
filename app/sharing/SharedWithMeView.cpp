/*
 * Shows the folders other people share with the user, as a list or as the inside of one open
 * grant, by mirroring a SharedWithMeState. Clicks, toolbar actions and drops call the state, and
 * its change signals bring control back to the rebuild and show methods, which read the state
 * again and redraw their own part. The grant list takes its data from the model instead, through
 * grantsChanged. Two nested stacks pick what is visible: the outer one by whether a grant is open,
 * the inner one by the grant's role and its listing. The page numbers depend on the order in which
 * the constructor adds the pages.
 */
#include "app/sharing/SharedWithMeView.h"

#include "app/browser/DropOverlay.h"
#include "app/browser/ItemDrag.h"
#include "app/model/AppModel.h"
#include "app/sharing/ListParts.h"
#include "app/sharing/SharedListingView.h"
#include "app/sharing/SharedTexts.h"
#include "app/sharing/SharedWithMeState.h"
#include "app/sharing/SharingTexts.h"
#include "app/sharing/SheetParts.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/Symbols.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr qreal emptyWidth = 420;
constexpr int crumbBarHeight = 30;
// The title-2 size of the grant rows' icons.
constexpr qreal grantIconSide = 22;
// QProgressBar counts in integers, so an upload's fraction from 0 to 1 is spread over this many
// steps: 0.5 becomes 500.
constexpr int progressSteps = 1000;

// The values are also the indexes in m_contentPages. The constructor must insert the pages in this
// same order, because QStackedWidget appends a page whose index lies beyond the current count,
// which would shift the numbers showContent() relies on.
enum ContentPage { dropBoxPage, failurePage, loadingPage, listingPage, emptyFolderPage };

// The strip under the title: the bar's colour with a hairline along its foot.
class CrumbBar : public QWidget {
public:
    explicit CrumbBar(QWidget *parent)
        : QWidget(parent) {
        setFixedHeight(crumbBarHeight);
    }

protected:
    // The colours are resolved on each paint and not stored, so a repaint uses the ones in force
    // at that moment. The hairline comes second because it covers the last pixel row of the fill,
    // at y = 29 for a height of 30.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), NBOTheme::background().resolved());
        painter.fillRect(QRect(0, height() - 1, width(), 1), NBOTheme::hairline().resolved());
    }
};

// The note's line: the warning colour at 8 % under its text.
class NoteLine : public QWidget {
public:
    explicit NoteLine(QWidget *parent)
        : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        QColor tint = NBOTheme::warning().resolved();
        // Only this local copy of the colour is made translucent; the symbol and the text of the
        // line keep the full warning colour.
        tint.setAlphaF(0.08);
        painter.fillRect(rect(), tint);
    }
};

// The content area's own background.
class Canvas : public QWidget {
public:
    explicit Canvas(QWidget *parent)
        : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), NBOTheme::canvas().resolved());
    }
};

// Builds a crumb as a row with an optional symbol and a one-line label. An empty symbol adds no
// widget, so no gap is left before the text. Long names are cut in the middle, which keeps both
// their start and their end readable.
PlainButton *textButton(const QString &symbol, const QString &text, const QFont &font,
                        const ThemeColor &color, QWidget *parent) {
    auto *button = new PlainButton(parent);
    button->content()->setSpacing(4);
    button->content()->setContentsMargins(4, 0, 4, 0);
    if (!symbol.isEmpty())
        button->content()->addWidget(new NBOSymbol(symbol, 12, color, button), 0, Qt::AlignVCenter);
    auto *label = new NBOText(text, font, color, button);
    label->setMaxLines(1);
    label->setElideMode(Qt::ElideMiddle);
    button->content()->addWidget(label, 0, Qt::AlignVCenter);
    // The visible label is a child widget, so the button is given the text as well, for code and
    // assistive tools that ask the button itself.
    button->setText(text);
    button->setAccessibleName(text);
    return button;
}

} // namespace

SharedWithMeView::SharedWithMeView(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_state(SharedWithMeState::create(model)) {
    setObjectName(QStringLiteral("shared-with-me"));
    m_chrome = new WindowChrome(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_modes = new QStackedWidget(this);
    layout->addWidget(m_modes);

    // ---- the grant list ----
    m_grantPages = new QStackedWidget;
    m_grantPages->setObjectName(QStringLiteral("shared-grants"));
    auto *rowsHolder = new QWidget;
    rowsHolder->setObjectName(QStringLiteral("shared-grant-list"));
    m_grantRows = new QVBoxLayout(rowsHolder);
    m_grantRows->setContentsMargins(16, 12, 16, 12);
    m_grantRows->setSpacing(2);
    m_grantRows->addStretch(1);
    // The scrolled rows must be page 0 and the empty state page 1, since rebuildGrants() picks
    // them by number.
    m_grantPages->addWidget(sheetScrollArea(rowsHolder, m_grantPages));
    auto *noGrants = new NBOEmptyState(
        QStringLiteral("person.2"), QStringLiteral("Rien n’est partagé avec vous"),
        QStringLiteral("Quand une autre personne de ce serveur vous donne accès à l’un de ses dossiers, il "
                       "apparaît ici. Vous n’y voyez que ce dossier, jamais le reste de son Drive."),
        emptyWidth);
    noGrants->setObjectName(QStringLiteral("shared-no-grants"));
    m_grantPages->addWidget(noGrants);
    // First page of m_modes, shown while no grant is open. The "inside" page is added last in this
    // constructor and becomes index 1, as showMode() expects.
    m_modes->addWidget(m_grantPages);

    // ---- inside a grant ----
    auto *inside = new QWidget;
    inside->setObjectName(QStringLiteral("shared-inside"));
    auto *column = new QVBoxLayout(inside);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new CrumbBar(inside);
    bar->setObjectName(QStringLiteral("shared-crumbs"));
    m_crumbs = new QHBoxLayout(bar);
    m_crumbs->setContentsMargins(12, 0, 12, 0);
    m_crumbs->setSpacing(2);
    column->addWidget(bar);

    m_note = new NoteLine(inside);
    m_note->setObjectName(QStringLiteral("shared-note"));
    auto *noteRow = new QHBoxLayout(m_note);
    noteRow->setContentsMargins(8, 8, 8, 8);
    noteRow->setSpacing(6);
    noteRow->addWidget(new NBOSymbol(QStringLiteral("info.circle"), 13, NBOTheme::warning(), m_note), 0,
                       Qt::AlignTop);
    m_noteText = new NBOText(QString(), NBOTheme::callout(), NBOTheme::warning(), m_note);
    m_noteText->setObjectName(QStringLiteral("shared-note-text"));
    m_noteText->setMaxLines(1);
    noteRow->addWidget(m_noteText, 1);
    column->addWidget(m_note);

    m_uploads = new QWidget(inside);
    m_uploads->setObjectName(QStringLiteral("shared-uploads"));
    m_uploadRows = new QVBoxLayout(m_uploads);
    m_uploadRows->setContentsMargins(8, 8, 8, 8);
    m_uploadRows->setSpacing(4);
    column->addWidget(m_uploads);

    m_content = new Canvas(inside);
    m_content->setObjectName(QStringLiteral("shared-content"));
    // Qt delivers drag events only to a widget that accepts drops. Canvas has no drag handlers of
    // its own, so the filter installed on the next line sends these events to eventFilter() of
    // this view.
    m_content->setAcceptDrops(true);
    m_content->installEventFilter(this);
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentPages = new QStackedWidget(m_content);
    contentLayout->addWidget(m_contentPages);

    auto *choose = sheetButton(QStringLiteral("Choisir des fichiers…"), true);
    choose->setObjectName(QStringLiteral("shared-choose-files"));
    connect(choose, &QPushButton::clicked, this, [this] {
        // The grant is read at the click and not when the button is built, because this one button
        // serves whichever grant is open, and there may be none.
        if (m_state->grant()) m_state->chooseFiles(*m_state->grant());
    });
    m_dropBox = new NBOEmptyState(QStringLiteral("tray.and.arrow.down"), QStringLiteral("Dépôt seulement"),
                                  QString(), emptyWidth, {choose});
    m_dropBox->setObjectName(QStringLiteral("shared-drop-box"));
    m_contentPages->insertWidget(dropBoxPage, m_dropBox);

    auto *back = sheetButton(QStringLiteral("Revenir à la liste"), false);
    back->setObjectName(QStringLiteral("shared-back-to-list"));
    connect(back, &QPushButton::clicked, this, [this] { m_state->backToList(); });
    m_failure = new NBOEmptyState(QStringLiteral("exclamationmark.triangle"),
                                  QStringLiteral("Dossier indisponible"), QString(), emptyWidth, {back});
    m_failure->setObjectName(QStringLiteral("shared-failure"));
    m_contentPages->insertWidget(failurePage, m_failure);

    auto *busy = new QWidget;
    auto *busyLayout = new QVBoxLayout(busy);
    auto *spinner = new BusyIndicator(20, busy);
    spinner->setObjectName(QStringLiteral("shared-loading"));
    busyLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_contentPages->insertWidget(loadingPage, busy);

    // The listing works on the same state object as this view, so both follow one grant and one
    // listing.
    m_listing = new SharedListingView(m_state, *model, m_contentPages);
    m_contentPages->insertWidget(listingPage, m_listing);

    m_emptyFolder =
        new NBOEmptyState(QStringLiteral("folder"), QStringLiteral("Dossier vide"), QString(), emptyWidth);
    m_emptyFolder->setObjectName(QStringLiteral("shared-empty-folder"));
    m_contentPages->insertWidget(emptyFolderPage, m_emptyFolder);

    m_overlay = new DropOverlay(m_content);
    m_overlay->setObjectName(QStringLiteral("shared-drop-overlay"));
    column->addWidget(m_content, 1);
    m_modes->addWidget(inside);

    // ---- following the state and the model ----
    SharedWithMeState *state = m_state.get();
    // A new grant touches everything that depends on it: page and title, crumbs, tools and
    // content. A new listing within the same grant, handled just below, leaves the title and the
    // toolbar alone, as these are derived from the grant only.
    connect(state, &SharedWithMeState::grantChanged, this, [this] {
        showMode();
        rebuildCrumbs();
        rebuildToolBar();
        showContent();
    });
    connect(state, &SharedWithMeState::listingChanged, this, [this] {
        rebuildCrumbs();
        showContent();
    });
    connect(state, &SharedWithMeState::noteChanged, this, &SharedWithMeView::showNote);
    connect(state, &SharedWithMeState::uploadsChanged, this, &SharedWithMeView::rebuildUploads);
    connect(state, &SharedWithMeState::dropTargetedChanged, this,
            [this] { m_overlay->setActive(m_state->dropTargeted()); });
    if (model) connect(model, &AppModel::grantsChanged, this, &SharedWithMeView::rebuildGrants);

    // The signals connected above only report later changes, so each part is drawn once here from
    // what the state and the model hold now. This comes last because these methods use the widgets
    // created earlier in the constructor.
    rebuildGrants();
    showMode();
    rebuildCrumbs();
    showNote();
    rebuildUploads();
    showContent();
    rebuildToolBar();
}

SharedWithMeView::~SharedWithMeView() = default;

// Qt also sends this event when a minimised window is restored, so the refresh can run several
// times in the life of the view. The list is redrawn when the model emits grantsChanged, not here.
void SharedWithMeView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_state->refreshGrants();
}

// Without a grant the title and subtitle helpers receive an empty optional and supply the texts of
// the list, so the window's heading changes together with the page.
void SharedWithMeView::showMode() {
    const std::optional<SharedGrant> &grant = m_state->grant();
    m_modes->setCurrentIndex(grant ? 1 : 0);
    m_chrome->setTitle(sharedTitle(grant));
    m_chrome->setSubtitle(sharedSubtitle(grant));
}

// Discards all the rows and builds them again from the model's current grants. m_model is a
// QPointer that turns null when the model is destroyed, and the list then counts as empty. Three
// grants give three rows on page 0; no grants give page 1, the empty state.
void SharedWithMeView::rebuildGrants() {
    clearRows(m_grantRows);
    const std::vector<SharedGrant> grants = m_model ? m_model->grants() : std::vector<SharedGrant>();
    for (size_t at = 0; at < grants.size(); ++at)
        appendRow(m_grantRows, grantRow(grants.at(size_t(at))));
    m_grantPages->setCurrentIndex(grants.empty() ? 1 : 0);
}

QWidget *SharedWithMeView::grantRow(const SharedGrant &grant) {
    auto *row = new PlainButton;
    row->setObjectName(QStringLiteral("shared-grant-row"));
    row->setProperty("grantId", grant.grantId);
    row->setText(grant.displayName());
    row->setAccessibleName(grant.displayName());
    QBoxLayout *content = row->content();
    content->setContentsMargins(4, 4, 4, 4);
    content->setSpacing(12);
    auto *icon = new NBOSymbol(grantRowSymbol(grant.role), grantIconSide, NBOTheme::accent(), row);
    icon->setFixedWidth(34);
    content->addWidget(icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *name = new NBOText(grant.displayName(), NBOTheme::bodyMedium(), NBOTheme::textPrimary(), row);
    name->setObjectName(QStringLiteral("shared-grant-name"));
    name->setMaxLines(1);
    texts->addWidget(name);
    auto *caption = new NBOText(grantRowCaption(grant), NBOTheme::caption(), NBOTheme::textSecondary(), row);
    caption->setObjectName(QStringLiteral("shared-grant-caption"));
    caption->setMaxLines(1);
    texts->addWidget(caption);
    content->addLayout(texts, 1);
    content->addWidget(
        new NBOPill(roleTitle(grant.role), roleBadgeSymbol(grant.role), NBOTheme::accent(), row), 0,
        Qt::AlignVCenter);
    content->addWidget(new NBOSymbol(QStringLiteral("chevron.right"), 11, NBOTheme::textTertiary(), row), 0,
                       Qt::AlignVCenter);
    // The click handler owns a copy of the grant, so it doesn't depend on the vector the row was
    // built from. It holds the state weakly, so a row doesn't prolong the state's life, and lock()
    // keeps it alive for the duration of open().
    const std::weak_ptr<SharedWithMeState> state = m_state;
    connect(row, &QAbstractButton::clicked, this, [state, grant] {
        if (const std::shared_ptr<SharedWithMeState> held = state.lock()) held->open(grant);
    });
    return row;
}

// Empties the bar and rebuilds it as the home crumb, then one chevron and one button for each
// crumb of the open grant. The crumbs are derived from the listing as well as the grant, which is
// why both signals lead here.
void SharedWithMeView::rebuildCrumbs() {
    while (QLayoutItem *item = m_crumbs->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // A rebuild can be set off by a click on one of these very buttons, so they can't be
            // deleted on the spot while their signal is still being emitted. deleteLater() waits
            // for the event loop, and hide() keeps the old crumbs from showing beside the new ones
            // until then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item over to the caller. The closing stretch is an item
        // without a widget, so the item is deleted whether or not it held one.
        delete item;
    }
    auto *home = textButton(QStringLiteral("person.2"), QStringLiteral("Partagés avec moi"),
                            NBOTheme::callout(), NBOTheme::textSecondary(), nullptr);
    home->setObjectName(QStringLiteral("shared-crumb-home"));
    // Back to the list, and nothing else: no refresh, the rest kept.
    connect(home, &QAbstractButton::clicked, this, [this] { m_state->setGrant(std::nullopt); });
    m_crumbs->addWidget(home, 0, Qt::AlignVCenter);
    if (const std::optional<SharedGrant> &grant = m_state->grant()) {
        for (const SharedCrumb &crumb : sharedCrumbs(*grant, m_state->listing())) {
            m_crumbs->addWidget(
                new NBOSymbol(QStringLiteral("chevron.compact.right"), 11, NBOTheme::textTertiary()), 0,
                Qt::AlignVCenter);
            auto *button = textButton(QString(), crumb.title,
                                      crumb.current ? NBOTheme::bodyMedium() : NBOTheme::callout(),
                                      NBOTheme::textPrimary(), nullptr);
            button->setObjectName(QStringLiteral("shared-crumb"));
            button->setProperty("current", crumb.current);
            // The loop variable is a reference that ends with its iteration, while the handler
            // runs at a later click, so the handler takes its own copy of the target.
            const NextCrumb target = crumb.crumb;
            connect(button, &QAbstractButton::clicked, this, [this, target] { m_state->openCrumb(target); });
            m_crumbs->addWidget(button, 0, Qt::AlignVCenter);
        }
    }
    // Takes up the spare width, so the crumbs stay together on the left. It is removed with the
    // other items at the next rebuild and must be added again each time.
    m_crumbs->addStretch(1);
}

// Visibility follows the presence of a note and not its text: a missing note hides the whole
// strip, while a note holding an empty string would still show it.
void SharedWithMeView::showNote() {
    const std::optional<QString> &note = m_state->note();
    m_noteText->setText(note.value_or(QString()));
    m_note->setVisible(note.has_value());
}

void SharedWithMeView::rebuildUploads() {
    const QMap<QString, double> &uploads = m_state->uploads();
    // The rows stay while the same files upload; only their bars move.
    if (m_bars.keys() != uploads.keys()) {
        while (QLayoutItem *item = m_uploadRows->takeAt(0)) {
            if (QWidget *widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        // The map holds plain pointers to bars whose rows have just been scheduled for deletion.
        // It is emptied before the new bars go in, so no later update can reach an old one.
        m_bars.clear();
        for (auto it = uploads.constBegin(); it != uploads.constEnd(); ++it) {
            auto *row = new QWidget(m_uploads);
            row->setObjectName(QStringLiteral("shared-upload-row"));
            row->setProperty("fileName", it.key());
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            auto *name = new NBOText(it.key(), NBOTheme::caption(), NBOTheme::textPrimary(), row);
            name->setMaxLines(1);
            name->setElideMode(Qt::ElideMiddle);
            line->addWidget(name, 1);
            auto *bar = new QProgressBar(row);
            bar->setObjectName(QStringLiteral("shared-upload-progress"));
            bar->setRange(0, progressSteps);
            bar->setTextVisible(false);
            bar->setFixedSize(160, 6);
            line->addWidget(bar, 0, Qt::AlignVCenter);
            m_uploadRows->addWidget(row);
            m_bars.insert(it.key(), bar);
        }
    }
    // Runs after a rebuild too, so new bars get their value at once. The fraction is clamped
    // before it is scaled, and the conversion drops the decimals: 0.4567 gives 456, and 1.2 gives
    // 1000.
    for (auto it = uploads.constBegin(); it != uploads.constEnd(); ++it)
        if (QProgressBar *bar = m_bars.value(it.key()))
            bar->setValue(int(qBound(0.0, *it, 1.0) * progressSteps));
    // A strip without rows is hidden, otherwise its margins would leave a blank band above the
    // content.
    m_uploads->setVisible(!uploads.isEmpty());
}

// Chooses the page by a fixed precedence: role first, then failure, then a ready listing, and
// loading when none of these applies. An uploader therefore gets the drop box whatever the listing
// holds, even a failure. The overlay's label is updated before the choice because it depends on
// both the grant and the listing.
void SharedWithMeView::showContent() {
    const std::optional<SharedGrant> &grant = m_state->grant();
    if (!grant) {
        // Leaving a grant also ends a drag highlight that may still be on. The content pages stay
        // as they were, since the outer stack shows the grant list now.
        m_state->setDropTargeted(false);
        return;
    }
    const Loadable<SharedListing> &listing = m_state->listing();
    m_overlay->setLabel(sharedDropCaption(*grant, listing));
    if (grant->role == GrantRole::uploader) {
        m_dropBox->messageView()->setText(dropBoxMessage(*grant));
        m_contentPages->setCurrentIndex(dropBoxPage);
    } else if (const std::optional<QString> failure = listing.failure()) {
        m_failure->messageView()->setText(*failure);
        m_contentPages->setCurrentIndex(failurePage);
    } else if (const SharedListing *ready = listing.value()) {
        // Both lists must be empty for the empty page: a folder that holds one subfolder and no
        // files still shows the listing.
        const bool empty = ready->folders.empty() && ready->files.empty();
        m_emptyFolder->messageView()->setText(emptyFolderMessage(grant->role));
        m_contentPages->setCurrentIndex(empty ? emptyFolderPage : listingPage);
    } else {
        m_contentPages->setCurrentIndex(loadingPage);
    }
}

// Builds a new toolbar for the role of the open grant and hands it to the window chrome; with no
// grant the chrome gets none. It is called for a change of grant only, so the actions read the
// state when triggered instead of keeping the grant they were built for.
void SharedWithMeView::rebuildToolBar() {
    const std::optional<SharedGrant> &grant = m_state->grant();
    if (!grant) {
        m_chrome->setToolBar(nullptr);
        return;
    }
    auto *bar = new QToolBar;
    bar->setObjectName(QStringLiteral("shared-toolbar"));
    const std::weak_ptr<SharedWithMeState> weak = m_state;
    for (const SharedToolButton &button : sharedTools(grant->role)) {
        QAction *action = bar->addAction(button.label);
        action->setIcon(symbols::tintedIcon(button.symbol, 16, NBOTheme::textSecondary().resolved()));
        action->setToolTip(button.help);
        switch (button.tool) {
        case SharedTool::upload:
            action->setObjectName(QStringLiteral("shared-upload"));
            connect(action, &QAction::triggered, this, [weak] {
                const std::shared_ptr<SharedWithMeState> state = weak.lock();
                if (state && state->grant()) state->chooseFiles(*state->grant());
            });
            break;
        case SharedTool::newFolder:
            action->setObjectName(QStringLiteral("shared-new-folder"));
            connect(action, &QAction::triggered, this, [weak] {
                if (const std::shared_ptr<SharedWithMeState> state = weak.lock()) {
                    // The proposed name is stored before the flag is raised, so whatever reacts to
                    // the flag already finds the name in place.
                    state->setNewName(QStringLiteral("Nouveau dossier"));
                    state->setNewFolder(true);
                }
            });
            break;
        case SharedTool::refresh:
            action->setObjectName(QStringLiteral("shared-refresh"));
            connect(action, &QAction::triggered, this, [weak] {
                if (const std::shared_ptr<SharedWithMeState> state = weak.lock()) state->reload();
            });
            break;
        }
    }
    m_chrome->setToolBar(bar);
}

// Handles the drags over the content area. Returning true ends the handling of an event here, so
// m_content itself doesn't see it; other events and other watched objects go to the base class.
bool SharedWithMeView::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_content) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        const std::optional<SharedGrant> &grant = m_state->grant();
        // Accepts a drag only if a grant is open, its role can upload and the data yields at least
        // one file. Qt gives a drag a source object only when it began in this application, and
        // the second argument passes that distinction on.
        if (grant && canUpload(grant->role) &&
            !DropContents::read(drag->mimeData(), drag->source() != nullptr).files.isEmpty()) {
            drag->acceptProposedAction();
            m_state->setDropTargeted(true);
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::DragMove:
        // Qt sends moves only after the enter event was accepted, so the check made there isn't
        // repeated for each movement of the pointer.
        static_cast<QDragMoveEvent *>(event)->acceptProposedAction();
        return true;
    case QEvent::DragLeave:
        m_state->setDropTargeted(false);
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // A drop ends the drag without a leave event, so the highlight has to be switched off here
        // as well, whether or not the files are taken.
        m_state->setDropTargeted(false);
        // This is a copy, unlike the reference used for the enter event, so it stays valid even if
        // the state changes its grant while it handles the drop.
        const std::optional<SharedGrant> grant = m_state->grant();
        if (grant && m_state->acceptDrop(drop->mimeData(), drop->source() != nullptr, *grant)) {
            // The action is forced to copy because the source may have proposed a move, and a
            // source that is told its files were moved may delete the originals.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace nubo
