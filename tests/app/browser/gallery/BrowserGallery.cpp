// nubo-browser-gallery <folder> [page…]: renders the browser's own pieces
// offscreen to PNG files, one per page and appearance (<page>-<appearance>.png),
// for a person to look at: the grid's tiles at each size and in each state,
// the status bar and the drop overlay. Runs offscreen at a scale of 2 unless
// the environment says otherwise.

#include "app/browser/BrowserStatusBar.h"
#include "app/browser/BrowserView.h"
#include "app/browser/DropOverlay.h"
#include "app/browser/GridCell.h"
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "sync/SyncStatus.h"
#include "app/ui/Appearance.h"
#include "app/ui/Look.h"
#include "app/ui/Theme.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "tests/app/support/AppTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QTextStream>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace nubo;

namespace {

// Size, version and dates are constants, so items differ only in what a page sets on them. The
// parent is the ID of the root that Fixture stores; the root itself has to clear it.
DriveItem makeItem(const QString &id, const QString &name, ItemKind kind = ItemKind::file) {
    DriveItem item;
    item.id = id;
    item.name = name;
    item.kind = kind;
    item.parentID = QStringLiteral("root");
    item.size = 2'450'000;
    item.versionID = QStringLiteral("v1");
    item.contentAt = Date::fromSeconds(1'718'000'000);
    item.updatedAt = Date::fromSeconds(1'718'500'000);
    return item;
}

QImage landscape(const QSize &size) {
    // A QImage made from a size has uninitialised pixels; the sky gradient below covers them all.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(250, 200, 150));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 120, 80));
    // The ellipse is centred below the bottom edge, so only its upper part shows as a hill. At 800
    // by 600 the centre is (240, 660) and the vertical radius 300, which puts the top of the hill
    // at y = 360.
    painter.drawEllipse(QPointF(size.width() * 0.3, size.height() * 1.1), size.width() * 0.6, size.height() * 0.5);
    return image;
}

// The state behind one page: a model and a store holding the root and one pinned item. Builders
// are free to change it, since main() makes a new one for each page and appearance.
struct Fixture {
    // Declared first so that it is destroyed last: the model is built on its environment and the
    // store's file lies in its container.
    test::TestEnvironment env;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<MetadataStore> store;

    Fixture() {
        model = std::make_unique<AppModel>(env.environment);
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
        DriveItem root = makeItem(QStringLiteral("root"), QString(), ItemKind::folder);
        root.parentID = std::nullopt;
        store->upsert({root, makeItem(QStringLiteral("pinned"), QStringLiteral("pinned"))});
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        // The badges depend on IDs, not on fields of the item: a tile shows as pinned or shared
        // when its item has the ID "pinned" or "shared" registered here.
        store->setPinned(QStringLiteral("pinned"), true);
        model->setStore(store);
        model->setSharedIDs({QStringLiteral("shared")});
    }
    // The item with a local copy of a picture, which its thumbnail renders.
    DriveItem withPicture(DriveItem item) const {
        // The model names the path, so the picture lies where the model places that item's local
        // copy. The result is dereferenced unchecked, so the item must be one for which the model
        // gives a path.
        const QString copy = *model->cacheFile(item);
        QDir().mkpath(QFileInfo(copy).absolutePath());
        // The format is explicit, so PNG is written whatever suffix the path has; Qt would
        // otherwise choose by the suffix.
        landscape(QSize(800, 600)).save(copy, "PNG");
        return item;
    }
};

// A page: a column of labelled rows on the canvas.
class Page : public QWidget {
public:
    explicit Page(const QString &title) {
        setAutoFillBackground(true);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 24);
        column->setSpacing(10);
        column->addWidget(label(title, NBOTheme::headline(), NBOTheme::textPrimary()));
    }
    // Adding content to the layout makes it a child of the page, which then deletes it. Callers
    // can therefore pass widgets created without a parent.
    void row(const QString &title, QWidget *content) {
        layout()->addWidget(label(title, NBOTheme::sectionLabel(), NBOTheme::textTertiary()));
        layout()->addWidget(content);
    }

private:
    // Returns a plain widget whose text is drawn by an event filter. Its height is fixed at the
    // font's height plus 2 and its width is at least the text's plus 4, so the layout cannot
    // squeeze the text.
    QWidget *label(const QString &text, const QFont &font, const ThemeColor &color) {
        auto *view = new QWidget(this);
        view->setFixedHeight(int(QFontMetrics(font).height()) + 2);
        view->setMinimumWidth(QFontMetrics(font).horizontalAdvance(text) + 4);
        // A local class cannot carry Q_OBJECT, and this one does not need it: it only overrides a
        // virtual method and has no signals or slots.
        struct Painter : QObject {
            QString text;
            QFont font;
            ThemeColor color;
            bool eventFilter(QObject *o, QEvent *e) override {
                if (e->type() != QEvent::Paint) return false;
                QPainter p(static_cast<QWidget *>(o));
                p.setFont(font);
                // The colour is resolved at each paint, so it follows the appearance in force at
                // that moment.
                p.setPen(color.resolved());
                p.drawText(static_cast<QWidget *>(o)->rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
                // True stops the paint event here, so the widget's own painting does not run;
                // other events pass through untouched.
                return true;
            }
        };
        auto *painter = new Painter;
        painter->text = text;
        painter->font = font;
        painter->color = color;
        // The filter belongs to the widget it paints and is deleted along with it.
        painter->setParent(view);
        view->installEventFilter(painter);
        return view;
    }
};

// One tile state to paint.
struct TileCase {
    // Cases are written as positional lists, so the order of these fields matters: {photo, true}
    // is selected, {folder, false, true} is hovered, and {pinned, true, false, false, true} is
    // selected and being renamed. A field inserted in the middle would silently shift them.
    DriveItem item;
    bool selected = false;
    bool hovered = false;
    bool targeted = false;
    bool renaming = false;
};

// Tiles painted side by side by the grid's delegate, 12 apart, each in its state.
class TileStrip : public QWidget {
public:
    TileStrip(AppModel *model, qreal side, std::vector<TileCase> tiles)
        : m_tiles(std::move(tiles)) {
        // The list view is never shown and gets no model. It serves as the parent the delegate is
        // built with, while paintEvent calls the delegate directly.
        m_view = new QListView(this);
        m_view->hide();
        m_cell = new GridCell(model, m_view);
        m_cell->setTileWidth(side);
        // Rows are added in the order of m_tiles, so the same index finds a tile's state and its
        // model row when painting. The model takes ownership of each entry.
        for (const TileCase &shown : m_tiles) {
            auto *entry = new QStandardItem;
            entry->setData(QVariant::fromValue(shown.item), browserItemRole);
            m_model.appendRow(entry);
        }
        const QSize tile = m_cell->sizeHint({}, {});
        // Each tile brings a gap of 12 and the last gap is taken off: five tiles of width w make
        // 5(w + 12) - 12, or 5w + 48.
        setFixedSize(int(m_tiles.size()) * (tile.width() + 12) - 12, tile.height());
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        const QSize tile = m_cell->sizeHint({}, {});
        for (std::size_t i = 0; i < m_tiles.size(); ++i) {
            const TileCase &shown = m_tiles[i];
            // With no view driving the delegate, the rectangle and the state flags are filled in
            // by hand. Hover and selection travel in these flags.
            QStyleOptionViewItem option;
            option.rect = QRect(int(i) * (tile.width() + 12), 0, tile.width(), tile.height());
            option.state = QStyle::State_Enabled;
            if (shown.selected) option.state |= QStyle::State_Selected;
            if (shown.hovered) option.state |= QStyle::State_MouseOver;
            // Targeting and renaming are held by the delegate and matched by ID, so both are set
            // afresh before each tile. The same item can then appear twice in a strip in different
            // states, as "pinned" does on the states page, where only its last tile is being
            // renamed.
            m_cell->setTargetedID(shown.targeted ? std::optional<QString>(shown.item.id) : std::nullopt);
            m_cell->setRenamingID(shown.renaming ? std::optional<QString>(shown.item.id) : std::nullopt);
            m_cell->paint(&painter, option, m_model.index(int(i), 0));
        }
        // Clears what the last tile left in the delegate, so nothing carries over beyond this
        // paint.
        m_cell->setTargetedID(std::nullopt);
        m_cell->setRenamingID(std::nullopt);
    }

private:
    std::vector<TileCase> m_tiles;
    QStandardItemModel m_model;
    QListView *m_view;
    GridCell *m_cell;
};

QWidget *tilesPage(Fixture &f) {
    auto *page = new Page(QStringLiteral("Tuiles de la grille"));
    // Only this item gets a local picture; the folder and the two documents show how a tile looks
    // without one.
    DriveItem photo = f.withPicture(makeItem(QStringLiteral("photo"), QStringLiteral("Vacances à Étretat.jpg")));
    DriveItem folder = makeItem(QStringLiteral("dir"), QStringLiteral("Projets"), ItemKind::folder);
    DriveItem pdf = makeItem(QStringLiteral("pdf"), QStringLiteral("rapport.pdf"));
    DriveItem longName = makeItem(
        QStringLiteral("long"),
        QStringLiteral("Rapport annuel de l’assemblée générale extraordinaire des copropriétaires — version "
                       "définitive corrigée (décembre 2024).pdf"));
    for (int size = 0; size < 3; ++size) {
        // The three passes give tiles 112, 148 and 196 wide, and the row's title prints the value.
        const qreal side = size == 0 ? 112 : size == 1 ? 148 : 196;
        std::vector<TileCase> tiles = {
            {photo},
            {folder, false, true},
            {photo, true},
            {pdf, false, false, false},
            {longName, true},
        };
        page->row(QStringLiteral("T = %1 : IMAGE, DOSSIER SURVOLÉ, IMAGE SÉLECTIONNÉE, PDF, NOM LONG SÉLECTIONNÉ")
                      .arg(side),
                  new TileStrip(f.model.get(), side, tiles));
    }
    return page;
}

QWidget *statesPage(Fixture &f) {
    auto *page = new Page(QStringLiteral("États des tuiles"));
    DriveItem folder = makeItem(QStringLiteral("dir"), QStringLiteral("Projets"), ItemKind::folder);
    DriveItem trashedFolder = folder;
    // A different ID keeps this copy apart from the folder it was made from, since the delegate
    // matches its target by ID.
    trashedFolder.id = QStringLiteral("dir-trashed");
    trashedFolder.trashedAt = Date::fromSeconds(1);
    DriveItem trashed = f.withPicture(makeItem(QStringLiteral("trashed"), QStringLiteral("jeté.jpg")));
    trashed.trashedAt = Date::fromSeconds(1);
    // Apart from the name, only the "local-" ID sets this folder apart from the first one, and its
    // row labels it as the local badge.
    DriveItem local = makeItem(QStringLiteral("local-1"), QStringLiteral("Nouveau dossier"), ItemKind::folder);
    // Gathers the marks on a single tile: shared through the ID registered in Fixture, starred,
    // and with a scan result.
    DriveItem all = makeItem(QStringLiteral("shared"), QStringLiteral("tout.pdf"));
    all.starred = true;
    all.scan = QStringLiteral("infected");
    DriveItem pinned = makeItem(QStringLiteral("pinned"), QStringLiteral("hors-ligne.pdf"));
    // Tags, an ampersand and a line break in the name show whether the tile draws them as plain
    // text and how it fits them in.
    DriveItem markup = makeItem(QStringLiteral("markup"),
                                QStringLiteral("<b>Contrat</b> & <i>annexes</i>\nsignées.docx"));
    DriveItem rtl = makeItem(QStringLiteral("rtl"), QStringLiteral("تقرير الاجتماع السنوي.pdf"));
    page->row(QStringLiteral("CIBLE, CIBLE SÉLECTIONNÉE, DOSSIER À LA CORBEILLE CIBLÉ, FICHIER À LA CORBEILLE"),
              new TileStrip(f.model.get(), 148,
                            {{folder, false, false, true},
                             {folder, true, false, true},
                             {trashedFolder, false, false, true},
                             {trashed}}));
    page->row(QStringLiteral("BADGES : LOCAL, TOUS, HORS LIGNE ; BALISES ET RETOUR À LA LIGNE ; ARABE ; RENOMMAGE"),
              new TileStrip(f.model.get(), 148,
                            {{local}, {all}, {pinned}, {markup}, {rtl}, {pinned, true, false, false, true}}));
    return page;
}

QWidget *statusPage(Fixture &f) {
    auto *page = new Page(QStringLiteral("Barre d’état"));
    // Builds a bar of fixed width without a parent; the page's row() adopts it.
    auto bar = [&](int count, std::vector<DriveItem> selection, bool grid) {
        auto *view = new BrowserStatusBar(f.model.get());
        view->setContents(count, std::move(selection), grid);
        view->setFixedWidth(620);
        return view;
    };
    page->row(QStringLiteral("LISTE, 12 ÉLÉMENTS"), bar(12, {}, false));
    DriveItem file = makeItem(QStringLiteral("f"), QStringLiteral("a.pdf"));
    // The same item given twice stands for a selection of two.
    page->row(QStringLiteral("GRILLE, DEUX SÉLECTIONNÉS"), bar(40, {file, file}, true));
    // This changes the model the bars share, but the model belongs to this page's own fixture, so
    // other pages stay online.
    f.model->setOnline(false);
    page->row(QStringLiteral("HORS LIGNE, GRILLE"), bar(1, {}, true));
    return page;
}

// The fixture is not needed here; the parameter keeps the signature that the page table in main()
// expects.
QWidget *overlayPage(Fixture &) {
    auto *page = new Page(QStringLiteral("Zone de dépôt"));
    auto area = [](bool active, const QString &label) {
        auto *canvas = new QWidget;
        canvas->setFixedSize(520, 220);
        canvas->setAutoFillBackground(true);
        // The canvas sets its own window colour. A colour set explicitly on a child stays in force
        // when main() later gives the page its palette.
        QPalette palette = canvas->palette();
        palette.setColor(QPalette::Window, NBOTheme::canvas().resolved());
        canvas->setPalette(palette);
        auto *overlay = new DropOverlay(canvas);
        // The canvas has no layout, so the overlay is stretched over it by hand.
        overlay->setGeometry(canvas->rect());
        overlay->setLabel(label);
        overlay->setActive(active);
        return canvas;
    };
    page->row(QStringLiteral("ACTIVE, À LA RACINE"), area(true, QStringLiteral("Déposer dans « Mon Drive »")));
    page->row(QStringLiteral("ACTIVE, NOM LONG"),
              area(true, QStringLiteral("Déposer dans « Assemblées générales et comptes rendus du conseil "
                                        "syndical de la résidence »")));
    // An inactive overlay should draw nothing, so the expected picture is a bare canvas.
    page->row(QStringLiteral("INACTIVE (INVISIBLE)"), area(false, QStringLiteral("Déposer dans « Projets »")));
    return page;
}

// The browser itself, as a window shows it: the grid at a size (or the
// list), a selection, and the drop overlay when asked.
QWidget *browserPage(Fixture &f, int gridSize, bool grid, bool dropping) {
    std::vector<DriveItem> items;
    const QStringList folders = {QStringLiteral("Projets"), QStringLiteral("Factures 2024"), QStringLiteral("Photos")};
    for (const QString &name : folders)
        items.push_back(makeItem(QStringLiteral("d-") + name, name, ItemKind::folder));
    const QStringList pictures = {QStringLiteral("Étretat.jpg"), QStringLiteral("Falaises au coucher du soleil.jpg"),
                                  QStringLiteral("Plage.png")};
    for (const QString &name : pictures)
        items.push_back(f.withPicture(makeItem(QStringLiteral("p-") + name, name)));
    DriveItem report = makeItem(QStringLiteral("r"), QStringLiteral("Rapport annuel de l’assemblée générale "
                                                                    "extraordinaire (version définitive).pdf"));
    report.starred = true;
    items.push_back(report);
    items.push_back(makeItem(QStringLiteral("n"), QStringLiteral("notes.txt")));
    items.push_back(makeItem(QStringLiteral("local-x"), QStringLiteral("Nouveau dossier"), ItemKind::folder));
    // Rows, phase, status and settings are all set before the view is created, so it starts in its
    // final state.
    f.store->upsert(items);
    f.model->setPhase(AppModel::Phase::signedIn);
    SyncStatus status;
    status.lastSync = Date::fromSeconds(1'718'000'000);
    f.model->setStatus(status);
    f.model->setOnline(true);
    f.model->settings()->setGridView(grid);
    f.model->settings()->setGridSize(gridSize);
    f.model->nav()->setSelection({QStringLiteral("p-Étretat.jpg"), QStringLiteral("d-Photos")});
    auto *view = new BrowserView(f.model.get(), f.model->nav());
    view->resize(900, 560);
    // A fixed size makes the minimum and maximum equal, which is how main() knows not to shrink
    // the page to its content.
    view->setFixedSize(900, 560);
    // Sets the drop state directly, since no real drag takes place here.
    if (dropping) view->setDropTargeted(true);
    return view;
}

// Names that try to show another name or to draw over their neighbours: the
// override spoof, marks piled on one letter, right-to-left names, as rows and
// as tiles.
std::vector<DriveItem> hostileItems() {
    // The loop starts with a mark that sits above the letter and alternates with one below it: 200
    // of each pile up on a single b, enough to run far beyond its line.
    QString piled = QStringLiteral("b");
    for (int i = 0; i < 400; ++i)
        piled += QChar(i % 2 ? u'\u0316' : u'\u0301');
    // The names in a and c sort on either side of the piled b, so marks that spill over would show
    // on them. In h4 the override character reverses what follows: "gnp.exe" is displayed as
    // "exe.png", so a program looks like a picture. h5 puts right-to-left marks around its dot,
    // and h6 mixes Hebrew letters with digits.
    return {makeItem(QStringLiteral("h1"), QStringLiteral("a-avant.txt")),
            makeItem(QStringLiteral("h2"), piled + QStringLiteral(".txt")),
            makeItem(QStringLiteral("h3"), QStringLiteral("c-après.txt")),
            makeItem(QStringLiteral("h4"), QStringLiteral("facture\u202Egnp.exe")),
            makeItem(QStringLiteral("h5"), QStringLiteral("photo\u200F.\u200F001")),
            makeItem(QStringLiteral("h6"), QStringLiteral("\u05E9\u05DC\u05D5\u05DD 2024.txt"))};
}

// Tiles are painted straight from the items, without the store. The list is a whole browser view,
// so its items have to be stored and the model signed in first.
QWidget *hostilePage(Fixture &f, bool grid) {
    if (grid) {
        auto *page = new Page(QStringLiteral("Noms hostiles"));
        std::vector<TileCase> tiles;
        for (const DriveItem &item : hostileItems())
            tiles.push_back({item});
        page->row(QStringLiteral("AVANT, MARQUES EMPILÉES, APRÈS, REMPLACEMENT DE SENS, MARQUES DE SENS, HÉBREU"),
                  new TileStrip(f.model.get(), 148, tiles));
        return page;
    }
    f.store->upsert(hostileItems());
    f.model->setPhase(AppModel::Phase::signedIn);
    f.model->settings()->setGridView(false);
    f.model->bumpRevision();
    auto *view = new BrowserView(f.model.get(), f.model->nav());
    view->setFixedSize(900, 420);
    return view;
}

} // namespace

int main(int argc, char **argv) {
    // Qt reads both variables while the application object is built, so they must be set before
    // it. Values already in the environment win.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    installLook(app);
    // With animations off, a grab cannot catch a transition halfway.
    NBOTheme::Motion::setAnimationsEnabled(false);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("browser-gallery");
    QDir().mkpath(folder);
    // Arguments after the folder restrict the run to those pages; with none, each page is
    // rendered. A name that matches no page simply produces no file.
    QStringList only;
    for (int i = 2; i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);

    // The name serves both as the filter on the command line and as the start of the file name, so
    // it has to be unique or one page would overwrite another.
    const QList<std::pair<QString, std::function<QWidget *(Fixture &)>>> pages = {
        {QStringLiteral("tiles"), tilesPage},
        {QStringLiteral("tile-states"), statesPage},
        {QStringLiteral("status-bar"), statusPage},
        {QStringLiteral("drop-overlay"), overlayPage},
        {QStringLiteral("browser-grid-0"), [](Fixture &f) { return browserPage(f, 0, true, false); }},
        {QStringLiteral("browser-grid-1"), [](Fixture &f) { return browserPage(f, 1, true, false); }},
        {QStringLiteral("browser-grid-2"), [](Fixture &f) { return browserPage(f, 2, true, false); }},
        {QStringLiteral("browser-list-drop"), [](Fixture &f) { return browserPage(f, 1, false, true); }},
        {QStringLiteral("hostile-names-list"), [](Fixture &f) { return hostilePage(f, false); }},
        {QStringLiteral("hostile-names-tiles"), [](Fixture &f) { return hostilePage(f, true); }},
    };
    QTextStream out(stdout);
    for (const auto &[name, build] : pages) {
        if (!only.isEmpty() && !only.contains(name)) continue;
        for (AppearanceKind kind : {AppearanceKind::light, AppearanceKind::dark}) {
            // The override comes before the fixture and the page, because some colours are
            // resolved once, while a page is being built.
            Appearance::shared()->setOverride(kind);
            // Declared before the page so that it is destroyed after it: the page's widgets hold
            // raw pointers to the fixture's model.
            Fixture fixture;
            std::unique_ptr<QWidget> page(build(fixture));
            QPalette palette = page->palette();
            palette.setColor(QPalette::Window, NBOTheme::canvas().resolved());
            page->setPalette(palette);
            if (page->minimumSize() != page->maximumSize()) page->adjustSize();
            page->show();
            // Runs the event loop for a while, so that queued work such as layout and repainting
            // can finish before the grab.
            QTest::qWait(600);
            // Fits the page again, as its preferred size may have changed during the wait. Pages
            // of fixed size are left alone both times.
            if (page->minimumSize() != page->maximumSize()) page->adjustSize();
            // One arg() call fills all three places in a single pass, so a percent sequence in the
            // folder's name is not mistaken for a placeholder.
            const QString file = QStringLiteral("%1/%2-%3.png").arg(folder, name, appearanceName(kind));
            page->grab().save(file);
            out << file << '\n';
        }
    }
    out.flush();
    return 0;
}
