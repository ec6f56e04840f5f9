/*
 * Shows an account's storage figures as a column of cards that follows the model. An answer, a
 * picked kind or a change of mode is stored in StorageCenter's members, then render() discards the
 * cards and builds new ones from them, so the painted widgets here take their state once, at
 * construction. A new model revision runs load(): the overview, the root folder if none is ready,
 * then the duplicates. Folder and mode clicks send requests of their own alongside it, so these
 * answers carry rising numbers and one older than the last written is dropped. The coroutines hold
 * the widget weakly, as it may die while they wait.
 */
#include "app/insight/StorageCenter.h"

#include "app/insight/InsightWidgets.h"
#include "app/insight/StorageTexts.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/ShellWidgets.h"
#include "app/shell/SidebarFooter.h"
#include "app/ui/Components.h"
#include "app/ui/FlowRow.h"
#include "app/ui/Formatting.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/NextFileRow.h"
#include "app/ui/TextBlock.h"
#include "core/model/ShownText.h"
#include "nextapi/NextClient.h"
#include "nextapi/ServerMeta.h"
#include "platform/Clock.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

namespace nubo {

namespace {

QString byteText(qint64 bytes) {
    return formatByteCount(bytes);
}

QPushButton *smallButton(const QString &title, QWidget *parent = nullptr) {
    auto *button = new QPushButton(actionText(title), parent);
    // Without this, a push button inside a dialog can become the one that Enter presses.
    button->setAutoDefault(false);
    button->setProperty("controlSize", QStringLiteral("small"));
    button->setFont(NBOTheme::callout());
    return button;
}

// A capsule of the accent at 75 %, as wide as its fraction, at least 3.
class SizeBar : public QWidget {
public:
    explicit SizeBar(qreal fraction, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_fraction(fraction) {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(40);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(NBOTheme::accent().withOpacity(0.75).resolved());
        // The floor of 3 keeps a tiny share visible: at width 200 a fraction of 0.001 gives 0.2,
        // which is drawn 3 wide. The radius is half the height, 4, so the ends are round.
        const qreal w = std::max<qreal>(width() * m_fraction, 3);
        painter.drawRoundedRect(QRectF(0, 0, w, height()), height() / 2.0, height() / 2.0);
    }

private:
    // Share of the width, expected between 0 and 1. It is not clamped here; a larger value would
    // run past the widget's edge and be cut off there.
    qreal m_fraction;
};

// A dot of a kind's colour.
class KindDot : public QWidget {
public:
    KindDot(const QString &key, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_key(key) {
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kindColor(m_key).resolved());
        painter.drawEllipse(rect());
    }

private:
    QString m_key;
};

// A kind's chip: its dot, title and figures on a capsule, filled with the
// selection colour while it is the selected kind.
class KindChip : public PlainButton {
public:
    KindChip(const StorageOverview::Kind &kind, bool selected, QWidget *parent = nullptr)
        : PlainButton(parent)
        , m_selected(selected) {
        content()->setContentsMargins(8, 3, 8, 3);
        content()->setSpacing(5);
        content()->addWidget(new KindDot(kind.kind, this), 0, Qt::AlignVCenter);
        auto *title = line(kindTitle(kind.kind), NBOTheme::callout(), NBOTheme::textPrimary(), 1);
        content()->addWidget(title, 0, Qt::AlignVCenter);
        const QString figures = byteText(kind.bytes) + QStringLiteral(" · ") + QString::number(kind.files);
        content()->addWidget(line(figures, NBOTheme::caption(), NBOTheme::textSecondary(), 1), 0,
                             Qt::AlignVCenter);
        // The title and the figures are separate labels, so the button itself needs one name that
        // joins them for a screen reader.
        setAccessibleName(kindTitle(kind.kind) + QStringLiteral(", ") + figures);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush((m_selected ? NBOTheme::accentSelection() : NBOTheme::background()).resolved());
        // Half a pixel is taken off each side so that the antialiased edge falls inside the
        // widget. A chip of 100 by 24 gives a box of 99 by 23 and a radius of 11.5.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        // Qt allows one active painter per widget at a time, so this one must end before the base
        // class paints. The capsule has to come first in order to lie beneath whatever the base
        // class draws.
        painter.end();
        PlainButton::paintEvent(event);
    }

private:
    // Fixed for the life of the chip: toggleKind() goes through render(), which builds new chips
    // with the new selection.
    bool m_selected;
};

// A folder row: symbol, title 190 wide, the size bar, figures 120 wide, a
// chevron (hidden but holding its place for the direct files).
void fillFolderRow(QBoxLayout *row, QWidget *owner, const QString &symbol, const QString &title, qint64 bytes,
                   qint64 files, qint64 scale, bool chevron) {
    row->setSpacing(8);
    auto *icon = new NBOSymbol(symbol, 14, NBOTheme::accent(), owner);
    icon->setFixedWidth(18);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto *name = line(shownName(title), NBOTheme::callout(), NBOTheme::textPrimary(), 1);
    // The fixed widths of icon, name and figures leave the bar as the one stretching part, so in
    // rows of equal width the bars start and end at the same x and their lengths can be compared.
    name->setFixedWidth(190);
    row->addWidget(name, 0, Qt::AlignVCenter);
    // `scale` must be the same for all the rows of one list, otherwise equal bars would stand for
    // different sizes.
    row->addWidget(new SizeBar(storage::fraction(bytes, scale), owner), 1, Qt::AlignVCenter);
    auto *figures =
        line(storage::folderFigures(bytes, files), NBOTheme::caption(), NBOTheme::textSecondary(), 1);
    figures->setFixedWidth(120);
    figures->setAlignment(Qt::AlignRight);
    row->addWidget(figures, 0, Qt::AlignVCenter);
    auto *arrow = new NBOSymbol(QStringLiteral("chevron.right"), 10, NBOTheme::textTertiary(), owner);
    // Made transparent, not hidden: a hidden widget gives up its place in the layout, and the bar
    // of this row would grow longer than the others.
    if (!chevron) arrow->setOpacity(0);
    row->addWidget(arrow, 0, Qt::AlignVCenter);
}

// A rounded box of the background colour around a duplicate group.
class GroupBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(NBOTheme::background().resolved());
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

// Empties a layout whose items are widgets. takeAt() hands over the item but not its widget, so
// both are disposed of separately. Hiding comes first because deleteLater() waits for the event
// loop, and until then the old widgets would still show among the new ones. Widgets inside a
// nested layout item would not be reached.
void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // A widget whose click led here may still be on the stack.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

// ---- KindBar ----

KindBar::KindBar(std::vector<StorageOverview::Kind> kinds, std::optional<QString> selected, QWidget *parent)
    : QWidget(parent)
    , m_kinds(std::move(kinds))
    , m_selected(std::move(selected)) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // The segments are painted, not child widgets, so a screen reader learns of them only through
    // this description.
    QStringList parts;
    for (const auto &kind : m_kinds)
        parts << kindTitle(kind.kind) + QStringLiteral(", ") + byteText(kind.bytes);
    setAccessibleName(QStringLiteral("Par type"));
    setAccessibleDescription(parts.join(QStringLiteral(" ; ")));
}

QSize KindBar::sizeHint() const {
    return {200, barHeight};
}

// Lays the widths out from left to right with a gap of 2: widths 50 and 30 give rectangles at x 0
// and x 52. Painting and hit testing both use this list, and both take index i as the index into
// m_kinds, so the order and the number of the widths must match the kinds. It is worked out afresh
// on each call and so follows a resize.
std::vector<QRectF> KindBar::segments() const {
    const std::vector<qreal> widths = storage::segmentWidths(m_kinds, width());
    std::vector<QRectF> out;
    qreal x = 0;
    for (const qreal w : widths) {
        out.emplace_back(x, 0, w, barHeight);
        x += w + 2;
    }
    return out;
}

// Returns the index of the segment under the point, or -1. Each rectangle is widened by 1 on both
// sides, which closes the gap of 2 between neighbours: with segments 0 to 50 and 52 to 82, a point
// at 50.5 belongs to the first and one at 51.5 to the second.
int KindBar::segmentAt(const QPointF &point) const {
    const std::vector<QRectF> rects = segments();
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (rects[i].adjusted(-1, 0, 1, 0).contains(point)) return int(i);
    return -1;
}

void KindBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const std::vector<QRectF> rects = segments();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        // With no kind selected nothing is faded. With one selected, the others are.
        const bool faded = m_selected && *m_selected != m_kinds[i].kind;
        painter.setBrush(kindColor(m_kinds[i].kind).withOpacity(faded ? 0.25 : 1).resolved());
        painter.drawRoundedRect(rects[i], 3, 3);
    }
}

void KindBar::mousePressEvent(QMouseEvent *event) {
    const int index = segmentAt(event->position());
    // The signal passes a reference into m_kinds, and the slot it reaches rebuilds the cards, this
    // bar included. The reference stays valid during the call because clearLayout() defers the
    // deletion; deleting the bar at once would break this line.
    if (index >= 0) emit kindClicked(m_kinds[std::size_t(index)].kind);
}

// The bar is a single widget, so one fixed tooltip could not name the segment under the pointer.
// The help event is answered here by position, and a tooltip left from another segment is hidden
// when the point is on none.
bool KindBar::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int index = segmentAt(help->pos());
        if (index >= 0) {
            const auto &kind = m_kinds[std::size_t(index)];
            QToolTip::showText(
                help->globalPos(),
                plainToolTip(kindTitle(kind.kind) + QStringLiteral(" : ") + byteText(kind.bytes)), this);
        } else {
            QToolTip::hideText();
        }
        // Marks the event as handled, so that QWidget does not also apply its own tooltip
        // handling.
        return true;
    }
    return QWidget::event(event);
}

// ---- StorageCenter ----

StorageCenter::StorageCenter(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_task(new KeyedTask(model, this))
    , m_duplicatesTask(new KeyedTask(model, this)) {
    m_cards = new QVBoxLayout(this);
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(18);
    // The task's callback may outlive the widget, so it captures a weak pointer and not `this`.
    const QPointer<StorageCenter> self(this);
    const auto follow = [this, self] {
        // The revision is the task's key, which ties a load to the state of the model it was asked
        // for.
        m_task->ensure(QString::number(m_model ? m_model->revision() : 0),
                       [self](CancellationToken token, quint64) { return load(self, std::move(token)); });
    };
    connect(model, &AppModel::revisionChanged, this, follow);
    // The server's metadata decides whether duplicatesCard() offers the similar images, so a
    // change of it needs new cards but no new figures.
    connect(model, &AppModel::metaChanged, this, &StorageCenter::render);
    follow();
    // load() returns without rendering when the model has no client, so the first cards are built
    // here and do not wait for an answer.
    render();
}

StorageCenter::~StorageCenter() = default;

// Collects the section cards in display order. The cast passes over other widgets in the column,
// such as the plain holder of the progress indicator.
QList<SectionCard *> StorageCenter::cards() const {
    QList<SectionCard *> out;
    for (int i = 0; i < m_cards->count(); ++i)
        if (auto *card = qobject_cast<SectionCard *>(m_cards->itemAt(i)->widget())) out << card;
    return out;
}

// Runs the three requests in turn. It is static and takes `self` by value because a coroutine
// outlives the call that started it: the pointer lives in the coroutine's frame and turns null if
// the widget is destroyed, whereas a member coroutine would keep a bare `this`.
QCoro::Task<void> StorageCenter::load(QPointer<StorageCenter> self, CancellationToken token) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!next) co_return;
    // A copy held in the frame, so the requests that follow do not depend on the model keeping
    // this client.
    const NextClient client = *next;
    // The outcome is carried out of the try block in these two variables and dealt with once
    // below; C++ does not allow co_await inside a catch handler.
    std::optional<StorageOverview> overview;
    QString failure;
    try {
        overview = co_await next::storageOverview(client, token);
    } catch (...) {
        failure = userMessage(std::current_exception());
    }
    // The widget may have been destroyed during the wait, so `self` is tested again after each
    // co_await before it is used.
    if (!self) co_return;
    if (overview) {
        // A good answer replaces whatever was shown. A failure is written only while no overview
        // is ready, so a refresh that fails leaves the earlier figures on screen.
        self->m_overview = Loadable<StorageOverview>::ready(std::move(*overview));
        self->render();
    } else if (!self->m_overview.isReady()) {
        self->m_overview = Loadable<StorageOverview>::failed(failure);
        self->render();
    }
    // A folder already open is left alone, so a refresh does not throw the user back to the root.
    // A missing or failed one is replaced by the root.
    if (!self->m_folder || !self->m_folder->isReady()) {
        // The number is taken when the request is made, which puts this root request in the same
        // order as the clicks that go through open().
        const quint64 generation = ++self->m_folderIssued;
        co_await openFolder(self, QStringLiteral("root"), generation, token);
    }
    if (!self) co_return;
    // Taken only now, after the folder's answer: a mode change made during the earlier waits has a
    // lower number, and this load reads the mode as it then stands.
    const quint64 generation = ++self->m_duplicatesIssued;
    co_await loadDuplicates(self, generation, token);
}

// Starts a request outside the revision's task, so a click need not wait for load() to finish. The
// shown folder stays until the answer comes.
void StorageCenter::open(const QString &folderId) {
    if (!m_model) return;
    const QPointer<StorageCenter> self(this);
    const quint64 generation = ++m_folderIssued;
    m_model->spawn(QStringLiteral("storage folder"), [self, folderId, generation](CancellationToken token) {
        return openFolder(self, folderId, generation, std::move(token));
    });
}

// Fetches one folder and shows it, or shows the failure in its place. Both load() and open() come
// here, each with a number it has just drawn from m_folderIssued.
QCoro::Task<void> StorageCenter::openFolder(QPointer<StorageCenter> self, QString folderId,
                                            quint64 generation, CancellationToken token) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!next) co_return;
    const NextClient client = *next;
    std::optional<StorageFolder> folder;
    QString failure;
    try {
        folder = co_await next::storageFolder(client, folderId, token);
    } catch (...) {
        failure = userMessage(std::current_exception());
    }
    // The folder opened last is the one shown, whichever answer comes last.
    if (!self || generation < self->m_folderWritten) co_return;
    // Say the root is request 1 and a click makes request 2. If 2 answers first, this becomes 2
    // and the root's later answer is dropped, as 1 < 2. If 1 answers first, it is shown until 2
    // replaces it.
    self->m_folderWritten = generation;
    // Unlike the overview, a failed folder does replace the one shown. The next load() then finds
    // no ready folder and goes back to the root.
    self->m_folder = folder ? Loadable<StorageFolder>::ready(std::move(*folder))
                            : Loadable<StorageFolder>::failed(failure);
    self->render();
}

// Requests the duplicates for the current mode under a key that names it. render() looks at that
// key to tell whether this was ever called, so the first request must go through here.
void StorageCenter::startDuplicates() {
    const QPointer<StorageCenter> self(this);
    const quint64 generation = ++m_duplicatesIssued;
    m_duplicatesTask->restart(m_similar ? QStringLiteral("similar") : QStringLiteral("exact"),
                              [self, generation](CancellationToken token, quint64) {
                                  return loadDuplicates(self, generation, std::move(token));
                              });
}

QCoro::Task<void> StorageCenter::loadDuplicates(QPointer<StorageCenter> self, quint64 generation,
                                                CancellationToken token) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!next) co_return;
    const NextClient client = *next;
    // Read once, before the wait: a change of mode during the request does not alter it, but leads
    // to a newer one through setSimilar().
    const DuplicateMode mode = self->m_similar ? DuplicateMode::similarImages : DuplicateMode::exact;
    std::optional<Duplicates> answer;
    QString failure;
    try {
        answer = co_await next::duplicates(client, mode, std::nullopt, token);
    } catch (...) {
        failure = userMessage(std::current_exception());
    }
    // An answer (or a cut-short failure) of a load that a newer one replaced is dropped.
    if (!self || generation < self->m_duplicatesWritten) co_return;
    // A cancelled request without an answer leaves both the shown state and m_duplicatesWritten as
    // they were, so no error appears for a load that was merely stopped. An answer that arrived in
    // spite of the cancellation is still used.
    if (!answer && token.isCancelled()) co_return;
    self->m_duplicatesWritten = generation;
    self->m_duplicates =
        answer ? Loadable<Duplicates>::ready(std::move(*answer)) : Loadable<Duplicates>::failed(failure);
    self->render();
}

// Needs no request: the files of a kind are filtered from the overview already loaded. The
// selection is kept apart from the overview and so survives a reload.
void StorageCenter::toggleKind(const QString &key) {
    if (m_kind == key)
        m_kind.reset();
    else
        m_kind = key;
    render();
}

void StorageCenter::setSimilar(bool similar) {
    // A click on the mode already chosen ends here and sends no second request.
    if (m_similar == similar) return;
    m_similar = similar;
    // Rendered before the request so that the picker and the explanation follow the click at once.
    render();
    startDuplicates();
}

void StorageCenter::trashCopy(const NextFile &file) {
    if (!m_model) return;
    // Looked up again at the click, although fileRow() disables the button for a file the model
    // lacks: the item may have gone since the row was built. Without it, nothing is trashed and no
    // banner is shown.
    const std::optional<DriveItem> item = m_model->item(file.id);
    if (!item) return;
    m_model->trash({*item});
    m_model->setBanner(Banner::make(storage::trashedBanner(file.name), false));
}

// Rebuilds the whole column from the members. While the overview is loading or has failed, a
// single widget stands in for all the cards; otherwise the six cards are added in the order shown.
void StorageCenter::render() {
    clearLayout(m_cards);
    // The chart view belongs to a card that has just been scheduled for deletion. Clearing the
    // pointer keeps growthChart() from returning it; growthCard() sets it again if there is growth
    // to draw.
    m_chart = nullptr;
    if (m_overview.isLoading()) {
        auto *holder = new QWidget(this);
        holder->setMinimumHeight(160);
        auto *center = new QVBoxLayout(holder);
        center->addWidget(new BusyIndicator(24, holder), 0, Qt::AlignCenter);
        m_cards->addWidget(holder);
        return;
    }
    if (const auto failure = m_overview.failure()) {
        auto *content = new TitleLabel(QStringLiteral("wifi.slash"), *failure, NBOTheme::body(),
                                       NBOTheme::textSecondary());
        m_cards->addWidget(card(content, 16, 14));
        return;
    }
    // Loading and failure have both returned above, so a value is present here.
    const StorageOverview &overview = *m_overview.value();
    m_cards->addWidget(spaceCard(overview));
    m_cards->addWidget(kindsCard(overview));
    m_cards->addWidget(foldersCard());
    m_cards->addWidget(growthCard(overview));
    m_cards->addWidget(largestCard(overview));
    m_cards->addWidget(duplicatesCard(overview));
    // The early returns keep this from running before an overview is shown. Once the task has a
    // key, later renders do not start it again; without that test each answer would render and so
    // ask anew.
    if (!m_duplicatesTask->key()) startDuplicates();
}

QWidget *StorageCenter::spaceCard(const StorageOverview &overview) {
    auto *section = new SectionCard(QStringLiteral("Espace"), QStringLiteral("internaldrive"));
    section->add(new QuotaBar(overview.quota.used, overview.quota.limit));
    section->add(figureRow({
        new FigureTile(QStringLiteral("Réellement stocké"), byteText(overview.quota.used)),
        new FigureTile(QStringLiteral("Disponible"),
                       byteText(storage::available(overview.quota.used, overview.quota.limit))),
        new FigureTile(QStringLiteral("Retenu par la corbeille"), byteText(overview.trashBytes)),
        new FigureTile(QStringLiteral("Retenu par d’anciennes versions"), byteText(overview.oldVersionBytes)),
    }));
    section->add(line(storage::countsLine(overview.counts), NBOTheme::caption(), NBOTheme::textSecondary()));
    return section;
}

QWidget *StorageCenter::kindsCard(const StorageOverview &overview) {
    auto *section = new SectionCard(QStringLiteral("Par type"), QStringLiteral("square.grid.2x2"));
    // The bar gets its own copy of the kinds and the selection, so it does not depend on the
    // overview, which the next answer replaces.
    auto *bar = new KindBar(overview.byKind, m_kind);
    connect(bar, &KindBar::kindClicked, this, &StorageCenter::toggleKind);
    section->add(bar);
    if (!overview.byKind.empty()) {
        auto *chips = new QWidget;
        auto *flow = new FlowRow(8, chips);
        for (const auto &kind : overview.byKind) {
            auto *chip = new KindChip(kind, m_kind == kind.kind, chips);
            // Copied for the click handler: `kind` refers into the stored overview and may be gone
            // by the time of the click.
            const QString key = kind.kind;
            connect(chip, &QAbstractButton::clicked, this, [this, key] { toggleKind(key); });
            flow->addWidget(chip);
        }
        section->add(chips);
    }
    if (m_kind) {
        // The search covers the overview's list of largest files, not the whole account, so a kind
        // that holds many small files can come out empty here. At most kindFiles of the matches
        // are listed.
        const std::vector<NextFile> matches = storage::filesOfKind(overview.largest, *m_kind);
        section->add(line(matches.empty()
                              ? QStringLiteral("Aucun des 20 plus gros fichiers n’est de ce type.")
                              : QStringLiteral("Les plus gros fichiers de ce type"),
                          NBOTheme::caption(), NBOTheme::textSecondary()));
        for (std::size_t i = 0; i < matches.size() && i < kindFiles; ++i)
            section->add(fileRow(matches[i], false));
    }
    return section;
}

// Reads m_folder and not the overview, because the two arrive separately: this card can still show
// progress, or its own failure, while the others have figures.
QWidget *StorageCenter::foldersCard() {
    auto *section = new SectionCard(QStringLiteral("Par dossier"), QStringLiteral("folder"));
    if (!m_folder || m_folder->isLoading()) {
        section->add(new BusyIndicator(16));
        return section;
    }
    if (const auto failure = m_folder->failure()) {
        section->add(line(*failure, NBOTheme::body(), NBOTheme::textSecondary()));
        return section;
    }
    const StorageFolder &folder = *m_folder->value();
    // The crumbs, then the folder's figures.
    auto *crumbs = new QWidget;
    auto *crumbRow = new QHBoxLayout(crumbs);
    crumbRow->setContentsMargins(0, 0, 0, 0);
    crumbRow->setSpacing(3);
    for (std::size_t i = 0; i < folder.breadcrumbs.size(); ++i) {
        const NextCrumb &crumb = folder.breadcrumbs[i];
        if (i > 0)
            crumbRow->addWidget(
                new NBOSymbol(QStringLiteral("chevron.compact.right"), 11, NBOTheme::textTertiary(), crumbs),
                0, Qt::AlignVCenter);
        const bool last = i + 1 == folder.breadcrumbs.size();
        // The first crumb is always titled "Mon Drive" and always opens "root", whatever name and
        // id the answer gives it. The last crumb, the open folder, differs in font alone; clicking
        // it requests the folder again.
        const QString title = i == 0 ? QStringLiteral("Mon Drive") : shownName(crumb.name);
        auto *link = new LinkButton(title, last ? NBOTheme::bodyMedium() : NBOTheme::callout(), crumbs);
        link->setObjectName(QStringLiteral("storage-crumb-") + QString::number(i));
        link->setAccessibleName(title);
        const QString id = i == 0 ? QStringLiteral("root") : crumb.id;
        connect(link, &QAbstractButton::clicked, this, [this, id] { open(id); });
        crumbRow->addWidget(link, 0, Qt::AlignVCenter);
    }
    crumbRow->addStretch(1);
    crumbRow->addWidget(line(byteText(folder.total.bytes) + QStringLiteral(" · ") +
                                 QString::number(folder.total.files) + QStringLiteral(" fichiers"),
                             NBOTheme::caption(), NBOTheme::textSecondary(), 1),
                        0, Qt::AlignVCenter);
    section->add(crumbs);

    // One scale serves the subfolders and the direct files, so all the bars of this card can be
    // compared.
    const qint64 scale = storage::folderScale(folder);
    for (const auto &child : storage::largestChildren(folder.children, subfolders)) {
        auto *row = new PlainButton;
        row->setObjectName(QStringLiteral("storage-folder"));
        row->setToolTip(plainToolTip(QStringLiteral("Voir l’intérieur de ") + quotedName(child.folder.name)));
        row->setAccessibleName(child.folder.name);
        fillFolderRow(row->content(), row, QStringLiteral("folder.fill"), child.folder.name, child.bytes,
                      child.files, scale, true);
        // The handler needs a copy, since the list of children being looped over does not outlive
        // this function.
        const QString id = child.folder.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { open(id); });
        section->add(row);
    }
    if (folder.direct.files >= 1) {
        // A plain widget and not a button, as there is nothing further to open. It uses the same
        // fill function, so its bar lines up with the subfolders' bars.
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        fillFolderRow(layout, row, QStringLiteral("doc"), QStringLiteral("Fichiers directement ici"),
                      folder.direct.bytes, folder.direct.files, scale, false);
        section->add(row);
    }
    // Single files are listed only in a folder without subfolders. With 3 subfolders and 9 direct
    // files there are 3 rows and one summary row; with no subfolders and the same 9 files, the
    // summary row is followed by the first 6.
    if (folder.children.empty()) {
        for (std::size_t i = 0; i < folder.files.size() && i < folderFiles; ++i)
            section->add(fileRow(folder.files[i], false));
        if (folder.files.empty())
            section->add(
                line(QStringLiteral("Dossier vide."), NBOTheme::callout(), NBOTheme::textSecondary()));
    }
    return section;
}

QWidget *StorageCenter::growthCard(const StorageOverview &overview) {
    auto *section = new SectionCard(QStringLiteral("Croissance sur 90 jours"), QStringLiteral("chart.bar"));
    if (overview.growth.empty()) {
        section->add(line(QStringLiteral("Aucun ajout dans les 90 derniers jours."), NBOTheme::body(),
                          NBOTheme::textSecondary()));
        return section;
    }
    const storage::GrowthSlots daySlots = storage::growthSlots(overview.growth, Clock::shared()->now());
    auto *set = new QBarSet(QStringLiteral("Octets ajoutés"));
    qint64 highest = 0;
    // The position in daySlots.bytes becomes the bar's x value, and the date at the same position
    // in daySlots.days labels it, so the two lists must stay in step.
    for (const qint64 bytes : daySlots.bytes) {
        set->append(qreal(bytes));
        highest = std::max(highest, bytes);
    }
    set->setColor(NBOTheme::accent().resolved());
    set->setBorderColor(NBOTheme::accent().resolved());
    auto *series = new QBarSeries;
    series->append(set);
    series->setBarWidth(0.8);
    auto *chart = new QChart;
    // The chart takes ownership of the series here, and of the axes in addAxis(). A series can be
    // attached to an axis only once both belong to the same chart, so the order of these calls
    // matters.
    chart->addSeries(series);
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 6, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    const QColor labels = NBOTheme::textSecondary().resolved();
    const QColor grid = NBOTheme::hairline().resolved();

    // Days: a few dates spread over the domain, on their daySlots.
    auto *days = new QCategoryAxis;
    // By default a category's label stands in the middle of its interval; here it must stand at
    // the value, under the bar of its day.
    days->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    const QLocale french(QLocale::French, QLocale::France);
    // Counted back from today, so that none stands at the edges.
    QList<qsizetype> marks;
    // With 90 slots, i runs 74, 44, 14: half a step in from today, then 30 days apart. The index
    // must be signed, since the loop ends by going below zero; with 15 slots or fewer it starts
    // there and no date is shown.
    for (qsizetype i = daySlots.days.size() - 1 - 15; i >= 0; i -= 30)
        marks.prepend(i);
    for (const qsizetype i : marks)
        days->append(french.toString(daySlots.days[i], QStringLiteral("d MMM")), qreal(i));
    // Bar i is centred on x = i, so half a unit on each side is needed to show the first and last
    // bars whole. With 90 slots the range is -0.5 to 89.5.
    days->setRange(-0.5, qreal(daySlots.days.size()) - 0.5);
    days->setLabelsColor(labels);
    days->setGridLineVisible(false);
    days->setLineVisible(false);
    days->setLabelsFont(NBOTheme::caption());
    days->setTruncateLabels(false);
    days->setTitleText(QString());
    chart->addAxis(days, Qt::AlignBottom);
    series->attachAxis(days);

    // Bytes: the nice marks of a value axis, labelled as byte counts.
    QValueAxis nice;
    // The floor of 1 keeps the range from being empty when all the slots are zero.
    nice.setRange(0, std::max<qreal>(qreal(highest), 1));
    nice.applyNiceNumbers();
    QList<qreal> ticks;
    // At least two ticks, so that the division by count - 1 below cannot be by zero.
    const int count = std::max(nice.tickCount(), 2);
    for (int i = 0; i < count; ++i)
        ticks << nice.min() + (nice.max() - nice.min()) * i / (count - 1);
    const QStringList names = storage::byteAxisLabels(ticks);
    auto *bytes = new QCategoryAxis;
    bytes->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Expects one label per tick, in the same order. The ticks rise, as the axis requires.
    for (int i = 0; i < ticks.size(); ++i)
        bytes->append(names[i], ticks[i]);
    // The same limits as the helper's, so the first and last ticks fall on the edges of the plot
    // and the bars are measured on the labelled scale.
    bytes->setRange(nice.min(), nice.max());
    bytes->setLabelsColor(labels);
    bytes->setGridLineColor(grid);
    bytes->setLineVisible(false);
    bytes->setLabelsFont(NBOTheme::caption());
    bytes->setTruncateLabels(false);
    chart->addAxis(bytes, Qt::AlignLeft);
    series->attachAxis(bytes);

    // The view takes ownership of the chart, and the card takes the view through add(), so m_chart
    // is only a borrowed pointer.
    m_chart = new QChartView(chart);
    m_chart->setRenderHint(QPainter::Antialiasing);
    m_chart->setFixedHeight(130);
    m_chart->setStyleSheet(QStringLiteral("background: transparent"));
    m_chart->setFrameShape(QFrame::NoFrame);
    m_chart->setAccessibleName(QStringLiteral("Octets ajoutés par jour"));
    section->add(m_chart);
    section->add(
        line(storage::growthSummary(overview.growth), NBOTheme::caption(), NBOTheme::textSecondary()));
    return section;
}

QWidget *StorageCenter::largestCard(const StorageOverview &overview) {
    auto *section = new SectionCard(QStringLiteral("Fichiers les plus volumineux"),
                                    QStringLiteral("arrow.up.right.square"));
    if (overview.largest.empty())
        section->add(line(QStringLiteral("Aucun fichier."), NBOTheme::body(), NBOTheme::textSecondary()));
    // Takes the first largestFiles entries in the order the overview gives them, without sorting
    // here.
    for (std::size_t i = 0; i < overview.largest.size() && i < largestFiles; ++i)
        section->add(fileRow(overview.largest[i], false));
    return section;
}

QWidget *StorageCenter::duplicatesCard(const StorageOverview &overview) {
    auto *section = new SectionCard(QStringLiteral("Doublons"), QStringLiteral("doc.on.doc"));
    auto *header = new QWidget;
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto *picker = new QWidget(header);
    picker->setAccessibleName(QStringLiteral("Mode"));
    auto *segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(2);
    auto *group = new QButtonGroup(picker);
    group->setExclusive(true);
    // The similar-images segment is left out unless the server's metadata lists the feature; the
    // identical-contents one is always there.
    const bool offered = m_model && m_model->meta().has(ServerMeta::Feature::similarImages);
    for (const bool similar : {false, true}) {
        if (similar && !offered) continue;
        auto *segment = new ToggleButton(similar ? QStringLiteral("Images qui se ressemblent")
                                                 : QStringLiteral("Contenu identique"),
                                         picker);
        segment->setCheckable(true);
        segment->setChecked(similar == m_similar);
        // The id carries the mode: 1 for similar images, 0 for identical contents. The handler
        // below turns it back into a bool.
        group->addButton(segment, similar ? 1 : 0);
        segments->addWidget(segment);
    }
    // idClicked comes from a click and not from setChecked(), so building the picker during a
    // render cannot start a request.
    connect(group, &QButtonGroup::idClicked, this, [this](int id) { setSimilar(id == 1); });
    headerRow->addWidget(picker, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    // This line is computed from the overview's own duplicate figures, so it is there before the
    // groups have loaded.
    headerRow->addWidget(line(storage::duplicatesHeader(m_similar, overview.duplicates), NBOTheme::caption(),
                              NBOTheme::textSecondary(), 1),
                         0, Qt::AlignVCenter);
    section->add(header);
    section->add(
        line(storage::duplicatesExplanation(m_similar), NBOTheme::caption(), NBOTheme::textSecondary()));

    if (!m_duplicates || m_duplicates->isLoading()) {
        section->add(new BusyIndicator(16));
    } else if (const auto failure = m_duplicates->failure()) {
        section->add(line(*failure, NBOTheme::body(), NBOTheme::textSecondary()));
    } else if (const Duplicates *found = m_duplicates->value(); found->groups.empty()) {
        section->add(new TitleLabel(QStringLiteral("checkmark.circle"),
                                    m_similar ? QStringLiteral("Aucune image ressemblante trouvée.")
                                              : QStringLiteral("Aucun doublon."),
                                    NBOTheme::callout(), NBOTheme::success()));
    } else {
        // At most duplicateCards groups get a box, since every copy in a group adds a full row.
        // The line after the loop is given the total number of groups and accounts for the rest.
        for (std::size_t i = 0; i < found->groups.size() && i < duplicateCards; ++i) {
            const DuplicateGroup &copies = found->groups[i];
            auto *box = new GroupBox;
            auto *column = new QVBoxLayout(box);
            column->setContentsMargins(8, 8, 8, 8);
            column->setSpacing(3);
            QFont title = NBOTheme::caption();
            title.setWeight(QFont::DemiBold);
            column->addWidget(
                line(storage::duplicateGroupTitle(m_similar, copies), title, NBOTheme::textSecondary()));
            for (const NextFile &file : copies.files)
                column->addWidget(fileRow(file, true));
            section->add(box);
        }
        // An empty text means there is nothing left to mention, and no line is added.
        if (const QString more = storage::remainingGroups(found->groups.size()); !more.isEmpty())
            section->add(line(more, NBOTheme::caption(), NBOTheme::textSecondary()));
    }
    return section;
}

// Builds a file's row with its trailing controls: the size, a button that reveals the file and, if
// `trash` is set, one that bins it. The trailing part is made by a callback that the row may run
// after this function has returned, so it holds the file by value and the widget weakly.
QWidget *StorageCenter::fileRow(const NextFile &file, bool trash) {
    const QPointer<StorageCenter> self(this);
    return new NextFileRow(m_model, file, std::nullopt, [self, file, trash]() -> QWidget * {
        auto *trailing = new QWidget;
        auto *row = new QHBoxLayout(trailing);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(fileSizeText(file), 0, Qt::AlignVCenter);
        QPushButton *show = smallButton(QStringLiteral("Afficher"), trailing);
        // With `trailing` as the context object, the connection ends when these controls are
        // destroyed.
        QObject::connect(show, &QPushButton::clicked, trailing, [self, file] {
            // The model and the navigator are weak pointers too, so all three are tested at the
            // moment of the click.
            if (self && self->m_model && self->m_nav) revealInBrowser(*self->m_model, file, *self->m_nav);
        });
        row->addWidget(show, 0, Qt::AlignVCenter);
        if (trash) {
            QPushButton *bin = smallButton(QStringLiteral("Corbeille…"), trailing);
            bin->setProperty("destructive", true);
            bin->setToolTip(plainToolTip(QStringLiteral("Met ce fichier-ci à la corbeille (récupérable)")));
            // Reflects whether the model has the item when the controls are built; it is not
            // updated afterwards, which is why trashCopy() looks the item up again.
            bin->setEnabled(self && self->m_model && self->m_model->item(file.id).has_value());
            QObject::connect(bin, &QPushButton::clicked, trailing, [self, file] {
                if (self) self->trashCopy(file);
            });
            row->addWidget(bin, 0, Qt::AlignVCenter);
        }
        return trailing;
    });
}

} // namespace nubo
