/*
 * Shows what is selected in the browser as one page at a time: a hint when nothing is, the details
 * of a single item, or a summary of several with bulk actions. setItems() stores the selection and
 * picks the page, and present() replaces the old page with the new one, which is built from the
 * stored items. The items must therefore be stored before present() runs. A change of appearance
 * rebuilds the summary through the same path.
 */
#include "app/browser/InspectorView.h"

#include "app/browser/BrowserRows.h"
#include "app/browser/BrowserWidgets.h"
#include "app/browser/InspectorBlocks.h"
#include "app/browser/SingleInspector.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemThumbnail.h"
#include "app/ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace nubo {

namespace {

// A square of 72 turned by 7 degrees stands about 80 high, so it fits within the 96 of the box.
constexpr int stackThumbnail = 72;
constexpr int stackHeight = 96;
constexpr int stackShown = 3;

// The box of the stack: the first three thumbnails drawn one over the other,
// each turned by 7 × (i − 1) degrees around its centre and moved 14 × (i − 1)
// points sideways. The thumbnails load unshown and are painted from their
// picture, repainting the stack when one changes.
class ThumbnailStack : public QWidget {
public:
    ThumbnailStack(AppModel *model, const std::vector<DriveItem> &items, QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("inspector-stack"));
        setFixedHeight(stackHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        for (size_t i = 0; i < items.size() && i < size_t(stackShown); ++i) {
            // The steps are −1, 0 and 1: the first thumbnail is turned by −7 degrees and moved 14
            // to the left, the second is straight, the third mirrors the first. With two items the
            // third place stays empty.
            const qreal step = qreal(i) - 1;
            auto *thumbnail = new ItemThumbnail(model, items[i], stackThumbnail, this);
            thumbnail->setProperty("angle", 7 * step);
            thumbnail->setProperty("shift", 14 * step);
            // No layout sizes these children, and grab() draws a widget at its own size.
            thumbnail->resize(stackThumbnail, stackThumbnail);
            // An explicit hide() keeps the child hidden when the stack itself is shown; otherwise
            // it would appear with its parent, unturned.
            thumbnail->hide();
            // Connected before load(), so a change signalled while loading starts also repaints
            // the stack.
            connect(thumbnail, &ItemThumbnail::changed, this, qOverload<>(&QWidget::update));
            thumbnail->load();
            m_thumbnails.push_back(thumbnail);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPointF centre = QRectF(rect()).center();
        // Drawn in selection order, so the last thumbnail lies on top.
        for (ItemThumbnail *thumbnail : m_thumbnails) {
            const QPixmap picture = thumbnail->grab();
            painter.save();
            // The origin moves to the thumbnail's centre before the rotation, and the picture is
            // then drawn from minus half its side, which makes it turn around its own middle.
            // save() and restore() keep one thumbnail's turn from adding to the next.
            painter.translate(centre.x() + thumbnail->property("shift").toReal(), centre.y());
            painter.rotate(thumbnail->property("angle").toReal());
            painter.drawPixmap(QPointF(-stackThumbnail / 2.0, -stackThumbnail / 2.0), picture);
            painter.restore();
        }
    }

private:
    // The thumbnails are children of the stack, which deletes them; these pointers own nothing.
    std::vector<ItemThumbnail *> m_thumbnails;
};

} // namespace

InspectorView::InspectorView(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("inspector"));
    setMinimumWidth(minimumColumnWidth);
    setMaximumWidth(maximumColumnWidth);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Puts the hint page in place at once, so a first setItems() with an empty selection finds
    // nothing to change.
    present(Content::empty);
    // The summary's labels and icons carry the colours of the moment.
    connect(Appearance::shared(), &Appearance::changed, this, [this] {
        if (m_content == Content::summary) present(Content::summary);
    });
}

// The plural is fixed because the summary appears from two items on.
QString InspectorView::summaryTitle(const std::vector<DriveItem> &items) {
    return QString::number(items.size()) + QStringLiteral(" éléments");
}

// Whatever is not a folder counts as a file. The "s" is judged for each count by itself: one file
// and two folders begin "1 fichier, 2 dossiers", and no file gives "0 fichier".
QString InspectorView::countsLine(const std::vector<DriveItem> &items) {
    qint64 files = 0;
    for (const DriveItem &item : items)
        if (!item.isFolder()) ++files;
    const qint64 folders = qint64(items.size()) - files;
    return QString::number(files) + QStringLiteral(" fichier") + (files >= 2 ? QStringLiteral("s") : QString()) +
           QStringLiteral(", ") + QString::number(folders) + QStringLiteral(" dossier") +
           (folders >= 2 ? QStringLiteral("s") : QString()) + QStringLiteral(" · ") +
           formatByteCount(filesSize(items));
}

void InspectorView::setItems(const std::vector<DriveItem> &items) {
    // The browser hands the selection over at every evaluation (a keystroke
    // in the search field, a revision): the same items stay as they are shown.
    if (m_shown && items == m_items) return;
    // Stored ahead of the choice below, since present() builds the single page and the summary
    // from m_items.
    m_items = items;
    if (items.empty()) {
        present(Content::empty);
    } else if (items.size() == 1) {
        // The same inspector goes on showing a single item, with its state.
        if (m_content == Content::single && m_single)
            m_single->setItem(items.front());
        else
            present(Content::single);
    } else {
        present(Content::summary);
    }
}

// Swaps the page even when the kind stays the same, which is how the summary is renewed for
// another selection or appearance. For Content::single, m_items must not be empty, as its first
// item is read.
void InspectorView::present(Content content) {
    m_content = content;
    if (m_shown) {
        m_layout->removeWidget(m_shown);
        m_shown->hide();
        // Deletion waits for the event loop, so a page can be replaced while one of its own
        // signals is still being handled. Until then it remains a child of this view, hence the
        // hide() before it.
        m_shown->deleteLater();
    }
    // Cleared for every kind of page, so that setItems() cannot reach a single inspector that is
    // about to be deleted.
    m_single = nullptr;
    switch (content) {
    case Content::empty: m_shown = emptyState(); break;
    case Content::single:
        m_single = new SingleInspector(m_model, m_nav, m_items.front(), this);
        m_shown = m_single;
        break;
    case Content::summary: m_shown = summary(); break;
    }
    m_layout->addWidget(m_shown);
}

QWidget *InspectorView::emptyState() {
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("inspector-empty"));
    auto *layout = new QVBoxLayout(page);
    // Equal stretches above and below keep the message in the middle of the height.
    layout->addStretch(1);
    layout->addWidget(new NBOEmptyState(QStringLiteral("info.circle"), QStringLiteral("Aucune sélection"),
                                        QStringLiteral("Sélectionnez un élément pour voir ses informations, ses "
                                                       "versions et ses partages."),
                                        220, {}, page),
                      0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

// Builds the page from m_items as they are now; it does not follow later changes, so another
// selection needs another page.
QWidget *InspectorView::summary() {
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("inspector-summary"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new ThumbnailStack(m_model, m_items, page));

    QLabel *title = inspector::plainLabel(summaryTitle(m_items), NBOTheme::title(), NBOTheme::textPrimary(), page);
    title->setObjectName(QStringLiteral("inspector-summary-title"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    QLabel *counts = inspector::plainLabel(countsLine(m_items), NBOTheme::callout(), NBOTheme::textSecondary(), page);
    counts->setObjectName(QStringLiteral("inspector-summary-counts"));
    counts->setAlignment(Qt::AlignHCenter);
    counts->setWordWrap(true);
    column->addWidget(counts);

    // One trashed item is enough to leave out the whole row of actions, even when the other items
    // are live.
    const bool anyTrashed = std::any_of(m_items.begin(), m_items.end(), [](const DriveItem &i) { return i.isTrashed(); });
    if (!anyTrashed) {
        auto *actions = new QWidget(page);
        actions->setObjectName(QStringLiteral("inspector-bulk-actions"));
        auto *row = new QHBoxLayout(actions);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addStretch(1);
        // The handlers run long after this method has returned, so they hold their own copy of the
        // items, and guarded pointers that turn null if the model or the navigator goes first.
        const std::vector<DriveItem> items = m_items;
        const QPointer<AppModel> model = m_model;
        const QPointer<Navigator> nav = m_nav;
        // Captures by reference, which is sound because it is called just below, within this
        // method; what outlives the call is the action moved into the connection. The icon is
        // tinted here with the present colour, one reason for rebuilding the summary when the
        // appearance changes.
        const auto button = [&](const QString &name, const QString &title, const QString &symbol,
                                std::function<void()> action) {
            auto *b = new QPushButton(tintedSymbol(symbol, NBOTheme::textPrimary(), devicePixelRatioF()), title, actions);
            b->setObjectName(name);
            b->setProperty("symbol", symbol);
            b->setFont(NBOTheme::callout());
            connect(b, &QPushButton::clicked, actions, std::move(action));
            row->addWidget(b);
        };
        button(QStringLiteral("inspector-bulk-download"), QStringLiteral("Télécharger"),
               QStringLiteral("arrow.down.circle"), [items, model] {
                   if (model) model->adopt(QStringLiteral("download"), model->download(items, std::nullopt));
               });
        // Hands the items to the navigator as a sheet to open; nothing is moved by the click
        // itself.
        button(QStringLiteral("inspector-bulk-move"), QStringLiteral("Déplacer…"), QStringLiteral("folder"),
               [items, nav] {
                   if (nav) nav->setSheet(SheetKind::move(items));
               });
        row->addStretch(1);
        column->addWidget(actions);
    }
    // Pairs with the stretch at the top of the column to centre the summary vertically.
    column->addStretch(1);
    return page;
}

// The background is resolved at each paint, so this view needs no rebuilding to take a new colour.
void InspectorView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::background().resolved());
}

} // namespace nubo
