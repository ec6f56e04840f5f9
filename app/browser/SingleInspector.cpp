/*
 * Shows one drive item as a scrolling column of cards: header, action tiles, information, local
 * state, sharing, versions, integrity and activity. Signals from the model, the theme and the item
 * itself end in scheduleRebuild(), which queues a single rebuild() that makes the whole column
 * anew from m_item, the mirror and the loaded details. Details of a file come from a separate
 * request: startLoad() spawns loadDetails(), and the answer is kept if the view is still on the
 * same run. The cards write no state themselves; their buttons call the model or open a sheet
 * through the navigator, and the resulting change comes back as another rebuild.
 */
#include "app/browser/SingleInspector.h"

#include "app/browser/InspectorBlocks.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemThumbnail.h"
#include "app/ui/ItemViews.h"
#include "app/ui/Symbols.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "nextapi/ServerMeta.h"
#include "sync/OperationJournal.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr int columnSpacing = 16;
constexpr int columnPadding = 16;
constexpr int headerThumbnail = 132;
// Rows on the versions card. The card's button gives the total from five versions on, so a change
// here has to go with the 5 in versionsCard().
constexpr int shownVersions = 4;
constexpr int shownLinks = 3;

// One factory for the whole process, built on first use and returned by reference so that
// setActivityFactory() can assign to it.
SingleInspector::ActivityFactory &activityFactory() {
    static SingleInspector::ActivityFactory factory;
    return factory;
}

// The thumbnail of the header, centred on a rounded well across the width.
class ThumbnailWell : public QWidget {
public:
    ThumbnailWell(AppModel *model, const DriveItem &item, QWidget *parent)
        : QWidget(parent)
        , m_thumbnail(new ItemThumbnail(model, item, headerThumbnail, this)) {
        m_thumbnail->setObjectName(QStringLiteral("inspector-thumbnail"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 8, 0, 8);
        // Centred alignment keeps the thumbnail at its own size while the well stretches across
        // the column.
        layout->addWidget(m_thumbnail, 0, Qt::AlignCenter);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath well;
        well.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(well, NBOTheme::well().resolved());
    }

private:
    ItemThumbnail *m_thumbnail;
};

} // namespace

// ---- InspectorTile ----

InspectorTile::InspectorTile(const QString &title, const QString &symbol, QWidget *parent)
    : HoverButton(parent)
    , m_symbol(symbol) {
    setText(title);
    setAccessibleName(title);
    // Focus comes with the Tab key and not with a click, so the accent edge drawn in paintEvent()
    // marks keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The height stacks what paintEvent() draws: 8 above, the 15 px glyph, a gap of 3, one caption
// line, 8 below. With a caption 14 px high that is 48. The same numbers are repeated in
// paintEvent() and must change together.
QSize InspectorTile::sizeHint() const {
    const QFontMetrics metrics(NBOTheme::caption());
    return {metrics.horizontalAdvance(text()) + 4, 8 + 15 + 3 + metrics.height() + 8};
}

// The width may fall well below the title's, so that the row of tiles fits a narrow inspector;
// paintEvent() then shrinks or elides the title.
QSize InspectorTile::minimumSizeHint() const {
    return {24, sizeHint().height()};
}

void InspectorTile::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    QColor fill = NBOTheme::surface().resolved();
    // A press wins over hovering, since the pointer is normally over the tile in both cases.
    if (isDown()) fill = NBOTheme::well().resolved();
    else if (hovered()) fill = NBOTheme::surface().resolved().darker(103);
    painter.fillPath(shape, fill);
    QPainterPath edge;
    // A 1 px pen is centred on its path, so the path sits half a pixel inside the box to keep the
    // whole line within the widget. The radius shrinks by the same half pixel to follow the fill's
    // corners.
    edge.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    painter.strokePath(edge, QPen(hasFocus() ? NBOTheme::accent().resolved() : NBOTheme::hairline().resolved(), 1));

    const QColor ink = NBOTheme::accent().resolved();
    const QPixmap glyph = symbols::pixmap(m_symbol, 15, ink, devicePixelRatioF());
    // Without a glyph the title still keeps its place below the empty space, so tiles in a row
    // stay aligned.
    if (!glyph.isNull()) painter.drawPixmap(QPointF((width() - 15) / 2.0, 8), glyph);
    // One line, shrinking down to three quarters of the caption before eliding.
    QFont font = NBOTheme::caption();
    const qreal room = width() - 4;
    const qreal natural = QFontMetricsF(font).horizontalAdvance(text());
    // With 60 px of room, a title 75 px wide gets the factor 0.8 and fits whole; one 100 px wide
    // would need 0.6, is held at 0.75 and gets elided below. The test for a positive width keeps
    // the division valid.
    if (natural > room && natural > 0) {
        const qreal factor = qMax(0.75, room / natural);
        // A font sized in points reports a pixel size of -1, so it has to be scaled through its
        // point size. The pixel size is cut down to a whole number, 11 at 0.8 becoming 8, and
        // stays at least 1.
        if (font.pixelSize() > 0)
            font.setPixelSize(qMax(1, int(font.pixelSize() * factor)));
        else
            font.setPointSizeF(font.pointSizeF() * factor);
    }
    painter.setFont(font);
    painter.setPen(ink);
    const QRectF line(2, 8 + 15 + 3, room, QFontMetricsF(font).height());
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     QFontMetrics(font).elidedText(text(), Qt::ElideRight, int(room)));
}

// ---- SingleInspector ----

void SingleInspector::setActivityFactory(ActivityFactory factory) {
    // Counts from the next activityCard() that has no kept section for its item; a section already
    // built stays in use. An empty factory leads to the placeholder.
    activityFactory() = std::move(factory);
}

// A null holder and a holder without details both give none.
std::optional<FileDetails> SingleInspector::seedDetails(const std::optional<FileDetails> *holder) {
    return holder ? *holder : std::nullopt;
}

// A state not listed here is shown as it came, so an unfamiliar value stays visible instead of
// being passed off as one of the four.
QString SingleInspector::scanLabel(const QString &scan) {
    if (scan == QLatin1String("clean")) return QStringLiteral("Sain");
    if (scan == QLatin1String("pending")) return QStringLiteral("Analyse en attente");
    if (scan == QLatin1String("infected")) return QStringLiteral("Bloqué");
    if (scan == QLatin1String("error")) return QStringLiteral("Non analysé");
    return scan;
}

SingleInspector::SingleInspector(AppModel *model, Navigator *nav, const DriveItem &item, QWidget *parent)
    : QScrollArea(parent)
    , m_model(model)
    , m_nav(nav)
    , m_item(item)
    , m_details(seedDetails()) {
    setObjectName(QStringLiteral("single-inspector"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (m_model) {
        // These change what the cards show but not the item held here, so a rebuild is enough. A
        // new revision may have changed the item's own row, which is why it goes through
        // followItem().
        for (auto signal : {&AppModel::sharesChanged, &AppModel::storeChanged, &AppModel::metaChanged,
                            &AppModel::apiChanged, &AppModel::finderRegisteredChanged,
                            &AppModel::finderEnabledChanged})
            connect(m_model, signal, this, &SingleInspector::scheduleRebuild);
        connect(m_model, &AppModel::revisionChanged, this, &SingleInspector::followItem);
        connect(m_model, &AppModel::onlineChanged, this, &SingleInspector::reloadIfNeeded);
        connect(m_model, &AppModel::apiChanged, this, &SingleInspector::reloadIfNeeded);
    }
    connect(Appearance::shared(), &Appearance::changed, this, &SingleInspector::scheduleRebuild);
    // Built directly and not queued, so the content exists when the constructor returns.
    // startLoad() then queues a further rebuild for the loading state.
    rebuild();
    startLoad();
}

// Aborts a request still under way. Its coroutine may resume after this, and finds its QPointer to
// the view empty.
SingleInspector::~SingleInspector() {
    m_token.cancel();
}

// The item is replaced first because loadKey() reads it. The rebuild is asked for even when
// nothing is loaded again: a new name or star leaves the key as it was but changes the cards.
void SingleInspector::setItem(const DriveItem &item) {
    if (item == m_item) return;
    m_item = item;
    reloadIfNeeded();
    scheduleRebuild();
}

// When the mirror has no row for the id, the last known copy stays on show.
void SingleInspector::followItem() {
    // The mirror's row of the item, as it is now (a star, a pin, a new version).
    if (m_model)
        if (std::optional<DriveItem> now = m_model->item(m_item.id)) m_item = *now;
    reloadIfNeeded();
    scheduleRebuild();
}

// Links to this item in whatever state, copied out of the model's list; empty without a model.
std::vector<ShareLink> SingleInspector::itemShares() const {
    std::vector<ShareLink> out;
    if (!m_model) return out;
    for (const ShareLink &link : m_model->shares())
        if (link.targetId == m_item.id) out.push_back(link);
    return out;
}

std::vector<ShareLink> SingleInspector::activeShares() const {
    std::vector<ShareLink> out;
    for (const ShareLink &link : itemShares())
        if (link.isActive()) out.push_back(link);
    return out;
}

// Names what a load depends on, for example "f1|v3|true" for item f1 at version v3 while online. A
// new version or a change of connection gives another key and so a new load; a missing version
// leaves its place empty.
QString SingleInspector::loadKey() const {
    const bool online = m_model && m_model->online();
    return m_item.id + u'|' + m_item.versionID.value_or(QString()) + u'|' +
           (online ? QStringLiteral("true") : QStringLiteral("false"));
}

// Compares with the key of the last load started, not the last one that succeeded. A failed load
// is therefore not repeated at each signal, but once the version or the connection changes.
void SingleInspector::reloadIfNeeded() {
    if (loadKey() != m_loadedKey) startLoad();
}

void SingleInspector::startLoad() {
    // A new run replaces the old one: its request is aborted and a late answer dropped.
    m_token.cancel();
    // The cancelled token belongs to the previous run; the new one needs its own, or it would
    // count as cancelled from the start.
    m_token = CancellationToken();
    ++m_generation;
    // Recorded before the early return below, so that a folder or a local item is not taken for
    // unloaded at every signal.
    m_loadedKey = loadKey();
    m_details.reset();
    m_detailsError.reset();
    scheduleRebuild();
    const std::shared_ptr<APIClient> api = m_model ? m_model->api() : nullptr;
    // No request for folders, for items that have just a local id, or without a client. The
    // details stay empty, and the versions card of a file falls back on the count held in the
    // item.
    if (m_item.isFolder() || OperationJournal::isLocal(m_item.id) || !api) return;
    // The task can outlive the inspector, so it gets a weak pointer to the view, copies of the id
    // and run number, and a shared hold on the client.
    const QPointer<SingleInspector> self(this);
    const QString id = m_item.id;
    const quint64 generation = m_generation;
    m_model->spawn(QStringLiteral("inspector details"), m_token, [self, api, id, generation](CancellationToken token) {
        return loadDetails(self, api, id, generation, token);
    });
}

// Parameters are taken by value because the coroutine's frame must own them across the wait: the
// lambda that started it may be gone by then.
QCoro::Task<void> SingleInspector::loadDetails(QPointer<SingleInspector> self, std::shared_ptr<APIClient> api,
                                               QString id, quint64 generation, CancellationToken token) {
    std::optional<FileDetails> details;
    std::optional<DriveError> failure;
    try {
        details = co_await api->fileDetails(id, token);
    } catch (...) {
        failure = DriveError::wrap(std::current_exception());
    }
    // While waiting, the view may have been destroyed or have started another load. This check has
    // to come before any other use of self, or details of one item could appear under another.
    if (!self || self->m_generation != generation || token.isCancelled()) co_return;
    if (details) {
        // A cancelled request falls through both branches and leaves neither details nor a
        // message.
        self->m_details = std::move(details);
    } else if (failure && failure->kind() != DriveError::Kind::cancelled) {
        const std::optional<int> status = failure->status();
        // Being offline, status 429, status 500 and above, and the code "rate_limited" count as
        // passing troubles and share one message. A 503 thus reads "Disponible une fois en
        // ligne.", while a 404 shows the error's own description.
        const bool later = failure->kind() == DriveError::Kind::offline ||
                           (failure->kind() == DriveError::Kind::server &&
                            ((status && (*status == 429 || *status >= 500)) ||
                             failure->code() == QLatin1String("rate_limited")));
        self->m_detailsError = later ? QStringLiteral("Disponible une fois en ligne.") : failure->errorDescription();
    }
    self->scheduleRebuild();
}

// The view is weak and used just for the final rebuild, so closing the inspector does not stop the
// pinning. The list is a local of the coroutine and stays alive during the wait.
QCoro::Task<void> SingleInspector::keepOffline(QPointer<AppModel> model, QPointer<SingleInspector> view,
                                               DriveItem item, bool keep) {
    if (!model) co_return;
    std::vector<DriveItem> items{item};
    co_await model->setKeepOffline(items, keep);
    if (view) view->scheduleRebuild();
}

// Signals often come in bursts; those arriving while a rebuild is queued are absorbed by it.
// Queuing also lets the handler that asked finish before its widgets are replaced. With this
// object as context, the call is dropped if the inspector is destroyed first.
void SingleInspector::scheduleRebuild() {
    if (m_rebuildQueued) return;
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct rebuild() in the meantime clears the flag, which turns the queued call into
            // a no-op.
            if (m_rebuildQueued) rebuild();
        },
        Qt::QueuedConnection);
}

void SingleInspector::rebuild() {
    m_rebuildQueued = false;
    const bool trashed = m_item.isTrashed();
    const bool local = OperationJournal::isLocal(m_item.id);
    // Without a model the features are judged by the v1 description.
    const ServerMeta meta = m_model ? m_model->meta() : ServerMeta::v1();

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("inspector-content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(columnPadding, columnPadding, columnPadding, columnPadding);
    column->setSpacing(columnSpacing);
    column->addWidget(header());
    if (!trashed) column->addWidget(tiles());
    column->addWidget(informationCard());
    column->addWidget(localCard());
    // Asking and activity need a server feature and an item the server knows, hence the test for
    // local ids as well as for the trash.
    if (!trashed && meta.has(ServerMeta::Feature::ai) && !local) column->addWidget(askButton());
    if (!trashed) column->addWidget(sharingCard());
    if (!m_item.isFolder()) {
        column->addWidget(versionsCard());
        column->addWidget(integrityCard());
    }
    // Must run before the old content is let go below, since activityCard() may move its kept
    // section from there into the new column.
    if (!trashed && meta.has(ServerMeta::Feature::activity) && !local) column->addWidget(activityCard());
    // Takes up spare height, so the cards stay at the top of a tall window.
    column->addStretch(1);

    // Read before the swap because setWidget() puts the scroll bars back to the start; without
    // this, each change in the model would throw the reader to the top.
    const int scrolled = verticalScrollBar() ? verticalScrollBar()->value() : 0;
    // takeWidget() hands the old content over to the caller, who has to delete it. Left in place,
    // it would be deleted by setWidget() at once, even if one of its buttons were still handling a
    // click.
    if (QWidget *old = takeWidget()) old->deleteLater();
    setWidget(content);
    m_content = content;
    if (verticalScrollBar()) verticalScrollBar()->setValue(scrolled);
}

// ---- blocks ----

QWidget *SingleInspector::header() {
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("inspector-header"));
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new ThumbnailWell(m_model, m_item, block));

    QLabel *name = inspector::valueLabel(shownName(m_item.name), NBOTheme::headline(), NBOTheme::textPrimary(), block);
    name->setObjectName(QStringLiteral("inspector-name"));
    name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Leaves room for four headline lines, so a very long name cannot push the cards out of sight.
    name->setMaximumHeight(QFontMetrics(NBOTheme::headline()).lineSpacing() * 4 + 2);
    layout->addWidget(name);

    QLabel *kind = inspector::plainLabel(kindLabel(m_item), NBOTheme::callout(), NBOTheme::textSecondary(), block);
    kind->setObjectName(QStringLiteral("inspector-kind"));
    kind->setAlignment(Qt::AlignHCenter);
    layout->addWidget(kind);

    auto *pills = new QWidget(block);
    pills->setObjectName(QStringLiteral("inspector-pills"));
    auto *row = new QHBoxLayout(pills);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // Equal stretches on both sides centre the pills; with no pill the row stays empty.
    row->addStretch(1);
    const auto pill = [&](const QString &text, const QString &symbol, const ThemeColor &tint) {
        row->addWidget(new NBOPill(text, symbol, tint, pills));
    };
    if (m_item.starred) pill(QStringLiteral("Favori"), QStringLiteral("star.fill"), NBOTheme::warning());
    // Revoked or otherwise inactive links do not count here, the same rule as on the sharing card.
    if (!activeShares().empty()) pill(QStringLiteral("Partagé"), QStringLiteral("link"), NBOTheme::accent());
    if (m_item.scan == QLatin1String("infected"))
        pill(QStringLiteral("Bloqué"), QStringLiteral("exclamationmark.shield.fill"), NBOTheme::danger());
    if (m_item.isTrashed()) pill(QStringLiteral("Corbeille"), QStringLiteral("trash"), NBOTheme::textSecondary());
    row->addStretch(1);
    layout->addWidget(pills);
    return block;
}

QWidget *SingleInspector::tiles() {
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("inspector-tiles"));
    auto *row = new QHBoxLayout(block);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The actions work on a copy of the item and on weak pointers, so they do not depend on the
    // inspector's members when a click arrives.
    const DriveItem item = m_item;
    const QPointer<AppModel> model = m_model;
    const QPointer<Navigator> nav = m_nav;
    const auto tile = [&](const QString &name, const QString &title, const QString &symbol,
                          std::function<void()> action) {
        auto *button = new InspectorTile(title, symbol, block);
        button->setObjectName(QStringLiteral("inspector-tile-") + name);
        // The block is the context of the connection, so the actions go away with the row of tiles
        // they belong to.
        connect(button, &QAbstractButton::clicked, block, std::move(action));
        // Equal stretch gives equal widths: in 300 px, the four tiles and three gaps of 8 make 69
        // px each.
        row->addWidget(button, 1);
    };
    // A folder opens in this window through the navigator; a file goes to the model, which takes
    // charge of the running task.
    tile(QStringLiteral("open"), QStringLiteral("Ouvrir"), QStringLiteral("arrow.up.forward.app"), [item, model, nav] {
        if (item.isFolder()) {
            if (nav) nav->navigate(item.id, Navigator::Direction::deeper);
        } else if (model) {
            model->adopt(QStringLiteral("open"), model->open(item));
        }
    });
    tile(QStringLiteral("download"), QStringLiteral("Télécharger"), QStringLiteral("arrow.down.circle"), [item, model] {
        if (model) model->adopt(QStringLiteral("download"), model->download({item}, std::nullopt));
    });
    tile(QStringLiteral("share"), QStringLiteral("Partager"), QStringLiteral("link"), [item, nav] {
        if (nav) nav->setSheet(SheetKind::share(item));
    });
    // The new state is worked out from the copied item. A second click before the rebuild asks for
    // the same state again instead of undoing the first.
    tile(QStringLiteral("star"), item.starred ? QStringLiteral("Retirer") : QStringLiteral("Favori"),
         item.starred ? QStringLiteral("star.slash") : QStringLiteral("star"), [item, model] {
             if (model) model->setStarred({item}, !item.starred);
         });
    return block;
}

QWidget *SingleInspector::informationCard() {
    auto *content = inspector::cardContent();
    QVBoxLayout *lines = inspector::linesOf(content);
    if (!m_item.isFolder())
        lines->addWidget(inspector::row(QStringLiteral("Taille"), formatByteCount(m_item.size), content));
    QString location = QStringLiteral("Mon Drive");
    if (m_model && m_model->store()) {
        try {
            const std::vector<DriveItem> chain = m_model->store()->path(m_item.id);
            // The last entry of the chain is left out, as it is the item itself: Projets, 2024,
            // rapport.pdf gives "Mon Drive › Projets › 2024". Writing i + 1 on the left avoids the
            // wrap-around that size() - 1 would have on an empty chain.
            for (size_t i = 0; i + 1 < chain.size(); ++i) location += QStringLiteral(" › ") + shownName(chain[i].name);
        } catch (const std::exception &) {
            // A failed read shows the top of the drive alone, dropping whatever had been appended.
            location = QStringLiteral("Mon Drive");
        }
    }
    lines->addWidget(inspector::row(QStringLiteral("Emplacement"), location, content));
    lines->addWidget(inspector::row(QStringLiteral("Créé"), formatAbbreviatedDateTime(m_item.createdAt), content));
    // Folders show updatedAt and files contentAt, so the line for a file follows its content's
    // date.
    lines->addWidget(inspector::row(QStringLiteral("Modifié"),
                                    formatAbbreviatedDateTime(m_item.isFolder() ? m_item.updatedAt : m_item.contentAt),
                                    content));
    if (m_item.trashedAt)
        lines->addWidget(
            inspector::row(QStringLiteral("Mis à la corbeille"), formatAbbreviatedDateTime(*m_item.trashedAt), content));
    return inspector::section(QStringLiteral("Informations"), QStringLiteral("inspector-card-info"), content);
}

QWidget *SingleInspector::localCard() {
    auto *content = inspector::cardContent();
    QVBoxLayout *lines = inspector::linesOf(content);

    auto *state = new QWidget(content);
    state->setObjectName(QStringLiteral("inspector-state"));
    auto *stateRow = new QHBoxLayout(state);
    stateRow->setContentsMargins(0, 0, 0, 0);
    stateRow->setSpacing(12);
    stateRow->addWidget(inspector::plainLabel(QStringLiteral("État"), NBOTheme::callout(), NBOTheme::textSecondary(), state));
    stateRow->addStretch(1);
    stateRow->addWidget(new SyncStateLabel(m_model, m_item, state));
    lines->addWidget(state);

    if (!m_item.isTrashed()) {
        // The item's own pin drives the switch, a pin from a folder above just the note. For a
        // file in a pinned folder, isPinned is true and isPinnedItself false: the switch is off
        // and the note appears. A failed read counts as not pinned.
        bool itself = false;
        std::optional<bool> inherited;
        if (m_model && m_model->store()) {
            try {
                itself = m_model->store()->isPinnedItself(m_item.id);
            } catch (const std::exception &) {
                itself = false;
            }
            try {
                inherited = m_model->store()->isPinned(m_item.id) && !m_model->store()->isPinnedItself(m_item.id);
            } catch (const std::exception &) {
                inherited.reset();
            }
        }
        auto *switchRow = new QWidget(content);
        auto *row = new QHBoxLayout(switchRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(inspector::plainLabel(QStringLiteral("Garder disponible hors ligne"), NBOTheme::callout(),
                                             NBOTheme::textPrimary(), switchRow));
        row->addStretch(1);
        auto *keep = new MiniSwitch(switchRow);
        keep->setObjectName(QStringLiteral("inspector-keep-offline"));
        keep->setAccessibleName(QStringLiteral("Garder disponible hors ligne"));
        keep->setChecked(itself);
        const QPointer<AppModel> model = m_model;
        const DriveItem item = m_item;
        // Uses clicked, which setChecked() does not emit, so correcting the switch below cannot
        // start another pin. The inspector is the context, and the switch is alive here as the
        // sender.
        connect(keep, &QAbstractButton::clicked, this, [this, keep, model, item](bool on) {
            // The switch writes nothing: the model pins, and the mirror says what is.
            if (model)
                model->adopt(QStringLiteral("keep offline"),
                             keepOffline(model, QPointer<SingleInspector>(this), item, on));
            // Pinning runs as a task, so the switch is put back to what the mirror holds now,
            // which may still be the old state. keepOffline() queues a rebuild when the task ends,
            // and that reads the result.
            bool pinned = false;
            try {
                pinned = model && model->store() && model->store()->isPinnedItself(item.id);
            } catch (const std::exception &) {
                pinned = false;
            }
            // Keeps toggled from being emitted for a correction the user did not make.
            const QSignalBlocker quiet(keep);
            keep->setChecked(pinned);
        });
        row->addWidget(keep);
        lines->addWidget(switchRow);
        if (inherited.value_or(false)) {
            QLabel *note = inspector::plainLabel(QStringLiteral("Inclus dans un dossier gardé hors ligne."),
                                                 NBOTheme::caption(), NBOTheme::textTertiary(), content);
            note->setObjectName(QStringLiteral("inspector-inherited-pin"));
            lines->addWidget(note);
        }
    }
    return inspector::section(QStringLiteral("Sur cet ordinateur"), QStringLiteral("inspector-card-local"), content);
}

QWidget *SingleInspector::askButton() {
    // Created without a parent; the column's layout in rebuild() gives it one.
    auto *button = new TintedButton(m_item.isFolder() ? QStringLiteral("Demander à ce dossier…")
                                                      : QStringLiteral("Demander à ce document…"),
                                    QStringLiteral("sparkles"));
    button->setObjectName(QStringLiteral("inspector-ask"));
    const DriveItem item = m_item;
    const QPointer<Navigator> nav = m_nav;
    connect(button, &QAbstractButton::clicked, button, [item, nav] {
        if (nav) nav->setSheet(SheetKind::ask(item));
    });
    return button;
}

QWidget *SingleInspector::sharingCard() {
    auto *content = inspector::cardContent();
    QVBoxLayout *lines = inspector::linesOf(content);
    const std::vector<ShareLink> active = activeShares();
    if (active.empty()) {
        QLabel *none = inspector::plainLabel(QStringLiteral("Aucun lien actif : seul votre compte y a accès."),
                                             NBOTheme::callout(), NBOTheme::textSecondary(), content);
        none->setObjectName(QStringLiteral("inspector-no-links"));
        none->setWordWrap(true);
        lines->addWidget(none);
    }
    // Lists the first three active links; the others are reached through the button below.
    for (size_t i = 0; i < active.size() && i < size_t(shownLinks); ++i)
        lines->addWidget(inspector::linkRow(active[i], content));

    const DriveItem item = m_item;
    const QPointer<Navigator> nav = m_nav;
    const auto link = [&](const QString &name, const QString &title, std::function<void()> action) {
        auto *button = new LinkButton(title, NBOTheme::callout(), content);
        button->setObjectName(name);
        connect(button, &QAbstractButton::clicked, button, std::move(action));
        lines->addWidget(button, 0, Qt::AlignLeft);
    };
    // Both titles open the same sheet; the wording depends on whether an active link exists.
    link(QStringLiteral("inspector-links"),
         active.empty() ? QStringLiteral("Créer un lien…") : QStringLiteral("Gérer les liens…"), [item, nav] {
             if (nav) nav->setSheet(SheetKind::share(item));
         });
    // Roles and deposit links concern folders. The members entry also needs the server's collab
    // feature, the deposit link does not.
    if (m_item.isFolder()) {
        if (m_model && m_model->meta().has(ServerMeta::Feature::collab))
            link(QStringLiteral("inspector-members"), QStringLiteral("Membres et rôles…"), [item, nav] {
                if (nav) nav->setSheet(SheetKind::members(item));
            });
        link(QStringLiteral("inspector-portal"), QStringLiteral("Créer un lien de dépôt…"), [item, nav] {
            if (nav) nav->setSheet(SheetKind::portal(item));
        });
    }
    return inspector::section(QStringLiteral("Partage"), QStringLiteral("inspector-card-sharing"), content);
}

// Until details arrive the card gives the item's own count, with the message if the load failed.
// With details it lists versions and offers the full history.
QWidget *SingleInspector::versionsCard() {
    auto *content = inspector::cardContent();
    QVBoxLayout *lines = inspector::linesOf(content);
    if (!m_details) {
        lines->addWidget(inspector::row(QStringLiteral("Nombre"), QString::number(m_item.versionCount), content));
        if (m_detailsError) {
            QLabel *error =
                inspector::plainLabel(*m_detailsError, NBOTheme::caption(), NBOTheme::textTertiary(), content);
            error->setObjectName(QStringLiteral("inspector-details-error"));
            error->setWordWrap(true);
            lines->addWidget(error);
        }
    } else {
        const std::vector<FileVersion> &versions = m_details->versions;
        for (size_t i = 0; i < versions.size() && i < size_t(shownVersions); ++i)
            lines->addWidget(inspector::versionRow(versions[i], content));
        // Four versions fit on the card, so the button has the plain title. With seven, four rows
        // are shown and it reads "Les 7 versions…".
        const QString title = versions.size() < 5
                                  ? QStringLiteral("Historique des versions…")
                                  : QStringLiteral("Les ") + QString::number(versions.size()) + QStringLiteral(" versions…");
        auto *button = new LinkButton(title, NBOTheme::callout(), content);
        button->setObjectName(QStringLiteral("inspector-versions"));
        const DriveItem item = m_item;
        const QPointer<Navigator> nav = m_nav;
        connect(button, &QAbstractButton::clicked, button, [item, nav] {
            if (nav) nav->setSheet(SheetKind::versions(item));
        });
        lines->addWidget(button, 0, Qt::AlignLeft);
    }
    return inspector::section(QStringLiteral("Versions"), QStringLiteral("inspector-card-versions"), content);
}

// Reads the item alone, so it is complete even while details are loading or failed to load.
QWidget *SingleInspector::integrityCard() {
    auto *content = inspector::cardContent();
    QVBoxLayout *lines = inspector::linesOf(content);
    lines->addWidget(inspector::row(QStringLiteral("Antivirus"), scanLabel(m_item.scan), content));
    auto *digest = new QWidget(content);
    auto *column = new QVBoxLayout(digest);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(inspector::plainLabel(QStringLiteral("SHA-256"), NBOTheme::callout(), NBOTheme::textSecondary(), digest));
    auto *value = new WrappedValue(m_item.sha256.isEmpty() ? QStringLiteral("—") : m_item.sha256, NBOTheme::mono(),
                                   NBOTheme::textTertiary(), 3, digest);
    value->setObjectName(QStringLiteral("inspector-sha256"));
    column->addWidget(value);
    lines->addWidget(digest);
    return inspector::section(QStringLiteral("Intégrité"), QStringLiteral("inspector-card-integrity"), content);
}

QWidget *SingleInspector::activityCard() {
    auto *content = inspector::cardContent();
    QVBoxLayout *lines = inspector::linesOf(content);
    QWidget *section = nullptr;
    // The section is kept across rebuilds, so it does not start afresh at each signal. Its
    // activityItem property tells which item it was made for; after a change of item the ids
    // differ and a new one is made.
    if (m_activity && m_activity->property("activityItem").toString() == m_item.id) {
        section = m_activity;
        section->setParent(content);
        // setParent() hides a widget, so a moved section has to be shown again.
        section->show();
    } else if (activityFactory() && m_model) {
        section = activityFactory()(*m_model, m_item, content);
        // Without this mark, the test above would fail at the next rebuild and the section would
        // be made again.
        if (section) section->setProperty("activityItem", m_item.id);
        m_activity = section;
    }
    // Reached without a factory or model, or when the factory returns null. The placeholder is not
    // stored in m_activity, so the next rebuild asks the factory again.
    if (!section) {
        auto *placeholder = new PlaceholderPage(QStringLiteral("FileActivitySection"), content);
        placeholder->setMinimumHeight(60);
        section = placeholder;
    }
    section->setObjectName(QStringLiteral("inspector-activity"));
    lines->addWidget(section);
    return inspector::section(QStringLiteral("Activité"), QStringLiteral("inspector-card-activity"), content);
}

} // namespace nubo
