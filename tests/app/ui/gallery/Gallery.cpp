// nubo-ui-gallery <folder> [component…]: renders every shared component offscreen to PNG
// files, one per component and appearance (<component>-<appearance>.png) and
// one sheet per component with the four appearances side by side
// (<component>.png), with short and very long French names, for a person to
// look at. Runs offscreen at a scale of 2 unless the environment says
// otherwise.

#include "app/model/AppModel.h"
#include "app/ui/Appearance.h"
#include "app/ui/BannerView.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemThumbnail.h"
#include "app/ui/ItemViews.h"
#include "app/ui/Look.h"
#include "app/ui/MoveSheet.h"
#include "app/ui/NameSheet.h"
#include "app/ui/NextFileRow.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "app/ui/RenameField.h"
#include "app/ui/SecondFamily.h"
#include "app/ui/Symbols.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "tests/app/support/AppTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>
#include <QUrl>
#include <QPushButton>
#include <QTextStream>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace nubo;

namespace {

// Builds sample widgets page by page and turns them into images. main walks a table of named
// builder functions; for each appearance it sets the override, makes a fresh Fixture (a filled
// store, a model and sample pictures), calls the builder, and has render size, show and grab the
// widget. The four grabs are then pasted into one sheet. The override must come before the
// builder, because some colours are resolved while a page is being built, and the Fixture must
// outlive the page, whose widgets keep pointers to its model.
const QString longName = QStringLiteral(
    "Rapport annuel de l’assemblée générale extraordinaire des copropriétaires de la résidence « Les Églantiers » "
    "— version définitive corrigée après relecture par le conseil syndical (décembre 2024).pdf");
// Holds tags, an ampersand, a line break and an invisible direction mark. A view that treats names
// as rich text, or lets a name break the line, shows it at once in the picture.
const QString markupName = QStringLiteral("<b>Contrat</b> & <i>annexes</i>\nsignées ‏(copie).docx");

// Items get the same version and hash, so two of them differ only by id, name, kind and parent
// unless the caller sets more fields. The parent defaults to the root folder; pass std::nullopt
// for an item with no parent, as the Fixture does for the root itself.
DriveItem makeItem(const QString &id, const QString &name, ItemKind kind = ItemKind::file,
                   std::optional<QString> parent = QStringLiteral("root")) {
    DriveItem item;
    item.id = id;
    item.name = name;
    item.kind = kind;
    item.parentID = std::move(parent);
    item.versionID = QStringLiteral("v1");
    item.sha256 = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    return item;
}

// A page of the gallery: a titled column of labelled rows on the window background.
class Page : public QWidget {
public:
    // A width of 0 leaves the page free, and render then takes its width from the size hint. A
    // positive width is fixed, so minimum and maximum are equal, and this is how render knows to
    // keep it.
    explicit Page(const QString &title, int width = 0) {
        setAutoFillBackground(true);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 24);
        column->setSpacing(14);
        auto *heading = new NBOText(title, NBOTheme::headline(), NBOTheme::textPrimary(), this);
        column->addWidget(heading);
        if (width > 0) setFixedWidth(width);
    }
    // Adding the widgets to the layout makes the page their parent, so content may be created
    // without one and is deleted with the page. The caption stays on one line, whatever its
    // length.
    void row(const QString &label, QWidget *content) {
        auto *caption = new NBOText(label, NBOTheme::sectionLabel(), NBOTheme::textTertiary(), this);
        caption->setMaxLines(1);
        layout()->addWidget(caption);
        layout()->addWidget(content);
    }
    // Lines the items up in a container of their own and hands that to the other overload, which
    // adds the caption. Items are centred on one another vertically, so different sizes can share
    // a row.
    void row(const QString &label, const QList<QWidget *> &items, int spacing = 12) {
        auto *line = new QWidget(this);
        auto *box = new QHBoxLayout(line);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(spacing);
        for (QWidget *item : items)
            box->addWidget(item, 0, Qt::AlignVCenter);
        // The stretch takes the width left over, so the items stay packed at the left instead of
        // spreading over the row.
        box->addStretch(1);
        row(label, line);
    }
};

// Sample data for one picture. The folders nest as root, Projets, 2024, then a folder with a long
// name; the report sits in the deepest one and the photo in 2024, which gives the location texts
// and the move sheets a real path to show. Items named after their state sit directly under the
// root.
struct Fixture {
    // Declared first so that it is destroyed last: the model is built on its environment, and the
    // store file and pictures live in its container.
    test::TestEnvironment env;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<MetadataStore> store;
    QString imagePath;
    QString widePath;
    QString tallPath;

    Fixture() {
        model = std::make_unique<AppModel>(env.environment);
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
        DriveItem root = makeItem(QStringLiteral("root"), QString(), ItemKind::folder, std::nullopt);
        DriveItem projects = makeItem(QStringLiteral("projects"), QStringLiteral("Projets"), ItemKind::folder);
        DriveItem year = makeItem(QStringLiteral("year"), QStringLiteral("2024"), ItemKind::folder,
                                  QStringLiteral("projects"));
        DriveItem deep = makeItem(QStringLiteral("deep"),
                                  QStringLiteral("Assemblées générales et comptes rendus du conseil syndical"),
                                  ItemKind::folder, QStringLiteral("year"));
        DriveItem report = makeItem(QStringLiteral("report"), longName, ItemKind::file, QStringLiteral("deep"));
        DriveItem photo = makeItem(QStringLiteral("photo"), QStringLiteral("Vacances à Étretat.jpg"), ItemKind::file,
                                   QStringLiteral("year"));
        std::vector<DriveItem> items = {root, projects, year, deep, report, photo};
        // "downloaded" is marked materialized below, and "all" is pinned, materialized and shared
        // at once. "cloud" gets no mark, which makes it the plain case. "local-all" is left
        // unmarked here; badgePage pins and shares it itself.
        for (const char *id : {"pinned", "pinned-folder", "downloaded", "all", "local-all", "shared", "cloud"})
            items.push_back(makeItem(QString::fromUtf8(id), QString::fromUtf8(id)));
        store->upsert(items);
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        store->setPinned(QStringLiteral("pinned"), true);
        store->setPinned(QStringLiteral("pinned-folder"), true);
        store->setMaterialized(QStringLiteral("downloaded"), true, 10);
        store->setMaterialized(QStringLiteral("all"), true, 10);
        store->setPinned(QStringLiteral("all"), true);
        // The model receives the store only once the items and their marks are in it, so it starts
        // from complete data.
        model->setStore(store);
        model->setSharedIDs({QStringLiteral("all"), QStringLiteral("shared")});

        imagePath = env.container.file(QStringLiteral("photo.png"));
        widePath = env.container.file(QStringLiteral("wide.png"));
        tallPath = env.container.file(QStringLiteral("tall.png"));
        // Three shapes for the thumbnails to fit: 4:3, 3:1 and, upright, 4:9.
        picture(QSize(800, 600)).save(imagePath);
        picture(QSize(1200, 400)).save(widePath);
        picture(QSize(400, 900)).save(tallPath);
    }

    // The item, with `picture` as its local copy in the cache.
    DriveItem cached(const DriveItem &item, const QString &picture) const {
        // The result is dereferenced unchecked, so the model must have a cache path for the item.
        // In this method `picture` is the parameter, a file path, and hides the static function of
        // the same name.
        const QString copy = *model->cacheFile(item);
        // QFile::copy neither creates folders nor replaces an existing file, so the folder is made
        // first and an earlier copy removed. The item comes back unchanged, which lets callers
        // wrap makeItem in this call.
        QDir().mkpath(QFileInfo(copy).absolutePath());
        QFile::remove(copy);
        QFile::copy(picture, copy);
        return item;
    }

    // A landscape-like picture: sky, sun, hills.
    static QImage picture(const QSize &size) {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, size.height());
        sky.setColorAt(0, QColor(70, 130, 200));
        sky.setColorAt(1, QColor(250, 200, 150));
        // A new QImage holds undefined pixels. The sky covers the whole rectangle, so no separate
        // fill is needed.
        painter.fillRect(image.rect(), sky);
        painter.setBrush(QColor(255, 230, 120));
        painter.setPen(Qt::NoPen);
        // Both radii come from the height, so the sun stays round in wide and tall pictures alike.
        // At 800 by 600 its centre is (560, 210) and its radius 72.
        painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.35), size.height() * 0.12,
                            size.height() * 0.12);
        painter.setBrush(QColor(60, 120, 80));
        QPolygonF hills;
        // The ridge is given as fractions of the size and closed along the bottom edge. At 800 by
        // 600 it runs through (0, 420), (240, 330), (480, 450) and (800, 360).
        hills << QPointF(0, size.height()) << QPointF(0, size.height() * 0.7)
              << QPointF(size.width() * 0.3, size.height() * 0.55) << QPointF(size.width() * 0.6, size.height() * 0.75)
              << QPointF(size.width(), size.height() * 0.6) << QPointF(size.width(), size.height());
        painter.drawPolygon(hills);
        return image;
    }
};

// Shows the cards with two sets of margins and with texts that are too long. The heading is held
// to one line and the body to four, so the compact card, whose body is the long name twice, shows
// how both are cut.
QWidget *cardPage(Fixture &) {
    auto *page = new Page(QStringLiteral("Cartes"), 560);
    auto content = [](const QString &title, const QString &body) {
        auto *box = new QWidget;
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto *heading = new NBOText(title, NBOTheme::headline(), NBOTheme::textPrimary());
        heading->setMaxLines(1);
        auto *text = new NBOText(body, NBOTheme::body(), NBOTheme::textSecondary());
        text->setMaxLines(4);
        column->addWidget(heading);
        column->addWidget(text);
        return box;
    };
    page->row(QStringLiteral("CARTE NORMALE (16, 14)"),
              card(content(QStringLiteral("Stockage"), QStringLiteral("12,4 Go utilisés sur 50 Go.")), 16, 14));
    page->row(QStringLiteral("CARTE COMPACTE (12, 10), TEXTE LONG"),
              card(content(longName, longName + QStringLiteral(" ") + longName), 12, 10));
    auto *pair = new QWidget;
    auto *line = new QHBoxLayout(pair);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    // Equal stretch gives both cards the same width. Aligning them to the top lets each keep its
    // own height; without it the shorter one would be stretched to match its neighbour.
    line->addWidget(card(content(QStringLiteral("Activité"), QStringLiteral("3 fichiers ajoutés")), 16, 14), 1,
                    Qt::AlignTop);
    // Tags appear in the heading and in the body, so the picture shows for each text whether they
    // are printed as written.
    line->addWidget(card(content(markupName, QStringLiteral("<i>pas de balises</i> & rien d’autre")), 16, 14), 1,
                    Qt::AlignTop);
    page->row(QStringLiteral("CÔTE À CÔTE, NOMS AVEC BALISES"), pair);
    return page;
}

// Only a dynamic property tells this button from a plain QPushButton. No colour is set here, so
// its look depends on whatever reads that property.
QPushButton *accentButton(const QString &text) {
    auto *button = new QPushButton(text);
    button->setProperty("accent", true);
    return button;
}

QWidget *emptyStatePage(Fixture &) {
    auto *page = new Page(QStringLiteral("États vides"), 1040);
    auto *pair = new QWidget;
    auto *line = new QHBoxLayout(pair);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    // Puts the empty state in a box of fixed size on the canvas colour, so that its centring and
    // wrapping can be judged against known edges. The colour is resolved when the box is built and
    // does not follow a later change of appearance. Since it is set on the box itself, it also
    // survives the palette that render gives the page.
    auto frame = [](QWidget *inside, int width, int height) {
        auto *box = new QWidget;
        box->setAutoFillBackground(true);
        QPalette palette = box->palette();
        palette.setColor(QPalette::Window, NBOTheme::canvas().resolved());
        box->setPalette(palette);
        box->setFixedSize(width, height);
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(inside);
        return box;
    };
    auto *compact = new NBOEmptyState(QStringLiteral("magnifyingglass"), QStringLiteral("Aucun résultat"),
                                      QStringLiteral("Essayez d’autres mots ou cherchez dans tout le drive."), 260,
                                      {new QPushButton(QStringLiteral("Chercher partout"))});
    auto *regular = new NBOEmptyState(
        QStringLiteral("folder"), QStringLiteral("Ce dossier est vide"),
        QStringLiteral("Glissez des fichiers ici ou utilisez le bouton Importer pour les envoyer sur Nubo."), 420,
        {accentButton(QStringLiteral("Importer")), new QPushButton(QStringLiteral("Nouveau dossier"))});
    line->addWidget(frame(compact, 300, 360));
    line->addWidget(frame(regular, 520, 360));
    page->row(QStringLiteral("COMPACT (260) ET NORMAL (420)"), pair);
    // The message is the long name four times over, to run past the line limits named in the
    // caption. No buttons are passed, so this also shows the state without actions.
    auto *longOne = new NBOEmptyState(QStringLiteral("exclamationmark.triangle"), longName,
                                      (longName + QStringLiteral(" ")).repeated(4), 420);
    page->row(QStringLiteral("TITRE ET MESSAGE TROP LONGS (2 ET 6 LIGNES)"), frame(longOne, 520, 420));
    return page;
}

// Shows the pill with a symbol and, through std::nullopt, without one, in several tints.
QWidget *pillPage(Fixture &) {
    auto *page = new Page(QStringLiteral("Pastilles"), 620);
    page->row(QStringLiteral("AVEC SYMBOLE"),
              {new NBOPill(QStringLiteral("Hors ligne"), QStringLiteral("arrow.down.circle.fill"), NBOTheme::success()),
               new NBOPill(QStringLiteral("Partagé"), QStringLiteral("link"), NBOTheme::accent()),
               new NBOPill(QStringLiteral("Bloqué"), QStringLiteral("exclamationmark.shield.fill"), NBOTheme::danger()),
               new NBOPill(QStringLiteral("En attente"), QStringLiteral("arrow.triangle.2.circlepath"),
                           NBOTheme::warning())});
    page->row(QStringLiteral("SANS SYMBOLE"),
              {new NBOPill(QStringLiteral("PDF"), std::nullopt, NBOTheme::accentSecondary()),
               new NBOPill(QStringLiteral("2,4 Mo/s"), std::nullopt, NBOTheme::textSecondary()),
               new NBOPill(QStringLiteral("Lecture"), std::nullopt, NBOTheme::accent())});
    auto *longPill = new NBOPill(longName, QStringLiteral("link"), NBOTheme::accent());
    // The page leaves 572 points between its margins (620 − 24 − 24), so this maximum, not the
    // page, is what limits the pill and forces its long text to be shortened.
    longPill->setMaximumWidth(360);
    page->row(QStringLiteral("TEXTE LONG DANS 360 POINTS"), longPill);
    return page;
}

// 40 and 41 stand on either side of the size at which the caption says the shadow changes, so
// moving that limit calls for new sizes here and a new caption.
QWidget *markPage(Fixture &) {
    auto *page = new Page(QStringLiteral("Marque"), 520);
    page->row(QStringLiteral("24, 40 (OMBRE AU REPOS), 41 ET 96 (OMBRE FLOTTANTE)"),
              {new DriveMark(24), new DriveMark(40), new DriveMark(41), new DriveMark(96)}, 28);
    // A row with an empty caption, used only to keep free space under the marks in addition to the
    // page's bottom margin.
    auto *spacer = new QWidget;
    spacer->setFixedHeight(24);
    page->row(QString(), spacer);
    return page;
}

// Draws one icon per name at three sizes, then a few type labels. The names cover known
// extensions, an unknown one and none at all, so the fallbacks are visible too.
QWidget *iconPage(Fixture &) {
    auto *page = new Page(QStringLiteral("Icônes d’éléments"), 760);
    const QStringList names = {QStringLiteral("Dossier"),     QStringLiteral("rapport.pdf"),
                               QStringLiteral("photo.jpg"),   QStringLiteral("lettre.docx"),
                               QStringLiteral("budget.xlsx"), QStringLiteral("chanson.mp3"),
                               QStringLiteral("film.mp4"),    QStringLiteral("archive.zip"),
                               QStringLiteral("notes.txt"),   QStringLiteral("inconnu.xyz"),
                               QStringLiteral("sans-extension"), QStringLiteral("Local")};
    for (int size : {16, 32, 64}) {
        QList<QWidget *> icons;
        for (const QString &name : names) {
            const bool folder = name == u"Dossier" || name == u"Local";
            // The two folders differ only by name and id. The "local-" prefix of the id is what
            // marks the second one as local, the case the caption describes as faded; the other
            // items simply use their name as id.
            DriveItem item = makeItem(name == u"Local" ? QStringLiteral("local-1") : name, name,
                                      folder ? ItemKind::folder : ItemKind::file);
            icons << new ItemIcon(item, size);
        }
        // The caption lists the kinds by hand in the order of `names`, so the two have to be
        // changed together.
        page->row(QStringLiteral("TAILLE %1 : DOSSIER, PDF, JPG, DOCX, XLSX, MP3, MP4, ZIP, TXT, XYZ, SANS "
                                 "EXTENSION, DOSSIER LOCAL (ESTOMPÉ)")
                      .arg(size),
                  icons, 10);
    }
    QList<QWidget *> labels;
    for (const QString &name : {QStringLiteral("rapport.pdf"), QStringLiteral("inconnu.xyz"),
                                QStringLiteral("sans-extension"), QStringLiteral("film.mp4")}) {
        // Prints the name next to the type text that kindLabel derives from it, which makes a
        // wrong type easy to spot for the unknown and missing extensions.
        auto *label = new NBOText(name + QStringLiteral(" → ") + kindLabel(makeItem(name, name)), NBOTheme::caption(),
                                  NBOTheme::textSecondary());
        label->setMaxLines(1);
        labels << label;
    }
    page->row(QStringLiteral("TYPES"), labels);
    return page;
}

QWidget *symbolPage(Fixture &) {
    auto *page = new Page(QStringLiteral("Symboles"), 980);
    auto *grid = new QWidget;
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(6);
    int index = 0;
    QStringList names = symbols::knownSymbols();
    // A name that is not in the table, added last so that its cell shows what NBOSymbol draws for
    // it: per the caption, nothing beside the label.
    names << QStringLiteral("inconnu.du.tout");
    for (const QString &name : names) {
        auto *cell = new QWidget;
        auto *line = new QHBoxLayout(cell);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(new NBOSymbol(name, 16, NBOTheme::textPrimary()));
        auto *label = new NBOText(name, NBOTheme::caption(), NBOTheme::textSecondary());
        label->setMaxLines(1);
        line->addWidget(label, 1);
        // Fills the grid row by row in four columns: index 5 goes to row 1, column 1.
        layout->addWidget(cell, index / 4, index % 4);
        ++index;
    }
    page->row(QStringLiteral("TOUS LES NOMS DE LA TABLE (LE DERNIER EST INCONNU : VIDE)"), grid);
    return page;
}

// Badges draw on two sources. The star and the scan result are fields of the item passed in, while
// sharing and pinning are looked up by id in the model and its store. That is why this page
// changes the fixture as well as the items; each picture has its own Fixture, so nothing carries
// over.
QWidget *badgePage(Fixture &f) {
    auto *page = new Page(QStringLiteral("Badges"), 560);
    // One item that earns all five badges: the "local-" id makes it pending, the two fields below
    // add the star and the antivirus badge, and the calls on the model and the store make it
    // shared and available offline.
    DriveItem all = makeItem(QStringLiteral("local-all"), QStringLiteral("tout.pdf"));
    all.starred = true;
    all.scan = QStringLiteral("infected");
    f.model->setSharedIDs({QStringLiteral("local-all"), QStringLiteral("shared")});
    f.store->setPinned(QStringLiteral("local-all"), true);
    page->row(QStringLiteral("LES CINQ : EN ATTENTE, FAVORI, PARTAGÉ, HORS LIGNE, ANTIVIRUS"),
              new ItemBadges(f.model.get(), all));
    // The id is the one the Fixture marked as materialized, and this supplies the badge for the
    // local copy. The star exists only on this object and is not written to the store.
    DriveItem downloaded = makeItem(QStringLiteral("downloaded"), QStringLiteral("copie.pdf"));
    downloaded.starred = true;
    page->row(QStringLiteral("FAVORI ET COPIE SUR CE MAC"), new ItemBadges(f.model.get(), downloaded));
    DriveItem shared = makeItem(QStringLiteral("shared"), QStringLiteral("lien.pdf"));
    page->row(QStringLiteral("PARTAGÉ SEUL"), new ItemBadges(f.model.get(), shared));
    // Beside a name, as the browser shows them.
    auto *line = new QWidget;
    auto *box = new QHBoxLayout(line);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    box->addWidget(new ItemIcon(all, 16));
    auto *name = new NBOText(longName, NBOTheme::body(), NBOTheme::textPrimary());
    name->setMaxLines(1);
    // Cutting in the middle keeps the start of the name and its extension in view. The stretch
    // given to the name below leaves the icon and the badges at their own widths.
    name->setElideMode(Qt::ElideMiddle);
    box->addWidget(name, 1);
    box->addWidget(new ItemBadges(f.model.get(), all));
    page->row(QStringLiteral("À CÔTÉ D’UN NOM LONG"), line);
    return page;
}

// One row per sync state. The states come from the id (a "local-" prefix, or the marks the Fixture
// set on it) and, for the trash, from a date on the item.
QWidget *syncLabelPage(Fixture &f) {
    auto *page = new Page(QStringLiteral("État de synchronisation"), 420);
    DriveItem local = makeItem(QStringLiteral("local-x"), QStringLiteral("Nouveau dossier"), ItemKind::folder);
    // Uses the id of the pinned item on purpose visible in the result: the same mark applies, so
    // the row shows that being in the trash takes precedence over being available offline.
    DriveItem trashed = makeItem(QStringLiteral("pinned"), QStringLiteral("jeté.pdf"));
    trashed.trashedAt = Date::fromSeconds(1);
    DriveItem pinned = makeItem(QStringLiteral("pinned"), QStringLiteral("hors-ligne.pdf"));
    DriveItem downloaded = makeItem(QStringLiteral("downloaded"), QStringLiteral("copie.pdf"));
    DriveItem cloud = makeItem(QStringLiteral("cloud"), QStringLiteral("nuage.pdf"));
    page->row(QStringLiteral("EN ATTENTE"), new SyncStateLabel(f.model.get(), local));
    page->row(QStringLiteral("CORBEILLE"), new SyncStateLabel(f.model.get(), trashed));
    page->row(QStringLiteral("HORS LIGNE"), new SyncStateLabel(f.model.get(), pinned));
    page->row(QStringLiteral("SUR CE MAC"), new SyncStateLabel(f.model.get(), downloaded));
    page->row(QStringLiteral("SUR NUBO"), new SyncStateLabel(f.model.get(), cloud));
    return page;
}

// A window's content with a banner over its bottom edge.
QWidget *bannerHost(AppModel &model, const QString &text, bool isError) {
    auto *host = new QWidget;
    host->setFixedSize(620, 200);
    host->setAutoFillBackground(true);
    QPalette palette = host->palette();
    palette.setColor(QPalette::Window, NBOTheme::canvas().resolved());
    host->setPalette(palette);
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(16, 12, 16, 12);
    for (const QString &line : {QStringLiteral("Budget 2025.xlsx"), QStringLiteral("Compte rendu.docx"),
                                QStringLiteral("Photos de l’été"), QStringLiteral("Plan du jardin.pdf")}) {
        auto *row = new NBOText(line, NBOTheme::body(), NBOTheme::textPrimary());
        row->setMaxLines(1);
        column->addWidget(row);
    }
    column->addStretch(1);
    // The banner is already on the model when the view is built, and nothing sets it again
    // afterwards.
    model.setBanner(Banner::make(text, isError));
    // The view is not added to the column, so it lies over the rows instead of taking a place
    // among them.
    new BannerView(&model, host);
    return host;
}

QWidget *bannerPage(Fixture &) {
    auto *page = new Page(QStringLiteral("Bannières"), 680);
    // Each banner gets its own model, since the model holds one banner.
    static std::vector<std::unique_ptr<test::TestEnvironment>> envs;
    // The vectors are static because the page outlives this function and its banner views keep
    // pointers to these models; local ones would be gone before the grab. They grow by two entries
    // per call, eight after the four appearances. Being declared after the environments, the
    // models are destroyed before them.
    static std::vector<std::unique_ptr<AppModel>> models;
    // The reference stays valid when the vector grows: only the unique_ptrs move, not the models
    // they point to.
    auto model = [&]() -> AppModel & {
        envs.push_back(std::make_unique<test::TestEnvironment>());
        models.push_back(std::make_unique<AppModel>(envs.back()->environment));
        return *models.back();
    };
    page->row(QStringLiteral("INFORMATION COURTE"),
              bannerHost(model(), QStringLiteral("Lien copié dans le presse-papiers."), false));
    // The long name three times over pushes the text beyond the three lines the caption allows,
    // and the tags at its start must appear as typed.
    page->row(QStringLiteral("ERREUR LONGUE (TROIS LIGNES AU PLUS)"),
              bannerHost(model(),
                         QStringLiteral("Renommer : ") + QStringLiteral("<b>pas de balise</b> ") +
                             (longName + QStringLiteral(" ")).repeated(3),
                         true));
    return page;
}

QWidget *thumbnailPage(Fixture &f) {
    auto *page = new Page(QStringLiteral("Vignettes"), 760);
    QList<QWidget *> sizes;
    for (int side : {24, 40, 64, 96, 160}) {
        // Each size has an item with its own id, and the picture is copied into the cache before
        // the thumbnail is created, so the view can find a local copy from the start.
        DriveItem photo = f.cached(makeItem(QStringLiteral("img-%1").arg(side), QStringLiteral("photo.jpg")), f.imagePath);
        sizes << new ItemThumbnail(f.model.get(), photo, side);
    }
    page->row(QStringLiteral("IMAGE PAR COPIE LOCALE : 24 ET 40 (ICÔNE), 64, 96, 160"), sizes, 16);
    QList<QWidget *> shapes;
    shapes << new ItemThumbnail(
        f.model.get(), f.cached(makeItem(QStringLiteral("img-wide"), QStringLiteral("large.png")), f.widePath), 96);
    shapes << new ItemThumbnail(
        f.model.get(), f.cached(makeItem(QStringLiteral("img-tall"), QStringLiteral("haute.png")), f.tallPath), 96);
    // This item and the two after it have no cached copy, so they show what is drawn when there is
    // no picture to load.
    shapes << new ItemThumbnail(f.model.get(),
                                makeItem(QStringLiteral("dir"), QStringLiteral("Dossier"), ItemKind::folder), 96);
    shapes << new ItemThumbnail(f.model.get(), makeItem(QStringLiteral("doc"), QStringLiteral("rapport.pdf")), 96);
    shapes << new ItemThumbnail(f.model.get(), makeItem(QStringLiteral("local-d"), QStringLiteral("Local"),
                                                        ItemKind::folder), 96);
    page->row(QStringLiteral("LARGE, HAUTE, DOSSIER, PDF SANS VIGNETTE, DOSSIER LOCAL"), shapes, 16);
    return page;
}

// Leave `folder` empty for a file with no known location; rowPage uses this for the rows that have
// no path to show.
NextFile nextFile(const QString &id, const QString &name, std::optional<QString> folder, qint64 size) {
    NextFile file;
    file.id = id;
    file.name = name;
    file.folderId = std::move(folder);
    file.size = size;
    return file;
}

QWidget *rowPage(Fixture &f) {
    auto *page = new Page(QStringLiteral("Lignes de fichier"), 520);
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto add = [&](const NextFile &file, std::optional<QString> subtitle = std::nullopt) {
        // The size callback captures the file by value, because the row keeps the callback after
        // this call has returned and the reference is gone.
        column->addWidget(new NextFileRow(f.model.get(), file, subtitle, [file] { return fileSizeText(file); }));
    };
    // The first two files name folders that exist in the Fixture, so a location can be worked out
    // from the store. The last two have no folder, and the fourth passes a subtitle of its own.
    // The sizes run from 1 to 1234567890 to show short and long size texts.
    add(nextFile(QStringLiteral("photo"), QStringLiteral("Vacances à Étretat.jpg"), QStringLiteral("year"), 2450000));
    add(nextFile(QStringLiteral("report"), longName, QStringLiteral("deep"), 1234567890));
    add(nextFile(QStringLiteral("x1"), markupName, std::nullopt, 999));
    add(nextFile(QStringLiteral("x2"), QStringLiteral("notes.txt"), std::nullopt, 1),
        QStringLiteral("Modifié par Camille · il y a 3 min"));
    page->row(QStringLiteral("NOM, EMPLACEMENT, TAILLE (LIGNES DE 472 POINTS)"), list);
    return page;
}

QWidget *snippetPage(Fixture &) {
    auto *page = new Page(QStringLiteral("Extraits de recherche"), 520);
    SearchMatch shortMatch;
    shortMatch.where = QStringLiteral("content");
    // The double brackets enclose the matched words; SnippetText is expected to show them as
    // highlights. This snippet has two matches, and the long one below has three plus ordinary
    // tags that must stay plain text.
    shortMatch.snippet = QStringLiteral("… le ⟦budget⟧ prévisionnel de l’exercice ⟦2025⟧ a été voté …");
    page->row(QStringLiteral("COURT"), new SnippetText(shortMatch));
    SearchMatch longMatch;
    longMatch.where = QStringLiteral("content");
    longMatch.snippet = QStringLiteral("Lors de l’assemblée générale, les copropriétaires ont examiné le ⟦rapport "
                                       "annuel⟧ et les comptes de l’exercice. <b>Aucune balise</b> ne doit s’afficher "
                                       "en gras ici. Le ⟦rapport annuel⟧ sera diffusé à tous les membres du conseil "
                                       "syndical avant la fin du mois, accompagné des annexes et du ⟦rapport⟧ du "
                                       "commissaire aux comptes, ainsi que de la liste des travaux votés.");
    page->row(QStringLiteral("LONG (TROIS LIGNES) AVEC BALISES DANS LE TEXTE"), new SnippetText(longMatch));
    return page;
}

// A square of a colour token, framed by the hairline.
class Swatch : public QWidget {
public:
    // Keeps a copy of the token rather than a resolved colour, so each paint looks up the colour
    // for the appearance in force at that moment.
    explicit Swatch(const ThemeColor &color)
        : m_color(color) {
        setFixedSize(28, 28);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(NBOTheme::hairline().resolved(), 1));
        painter.setBrush(m_color.resolved());
        // A pen one point wide is centred on its path. Moving the edges in by half a point puts
        // the path of the 28-point square between 0.5 and 27.5, so the line falls exactly inside
        // the widget and is not cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

private:
    ThemeColor m_color;
};

QWidget *tokenPage(Fixture &) {
    auto *page = new Page(QStringLiteral("Jetons"), 760);
    // Holds pointers to the tokens, so the accessors must return references to objects that
    // outlive this page's construction. The caption further down states the count, sixteen, and
    // has to change when a token is added.
    const QList<std::pair<QString, const ThemeColor *>> colors = {
        {QStringLiteral("accent"), &NBOTheme::accent()},
        {QStringLiteral("accentSecondary"), &NBOTheme::accentSecondary()},
        {QStringLiteral("accentSoft"), &NBOTheme::accentSoft()},
        {QStringLiteral("accentSelection"), &NBOTheme::accentSelection()},
        {QStringLiteral("canvas"), &NBOTheme::canvas()},
        {QStringLiteral("background"), &NBOTheme::background()},
        {QStringLiteral("surface"), &NBOTheme::surface()},
        {QStringLiteral("well"), &NBOTheme::well()},
        {QStringLiteral("hairline"), &NBOTheme::hairline()},
        {QStringLiteral("textPrimary"), &NBOTheme::textPrimary()},
        {QStringLiteral("textSecondary"), &NBOTheme::textSecondary()},
        {QStringLiteral("textTertiary"), &NBOTheme::textTertiary()},
        {QStringLiteral("onAccent"), &NBOTheme::onAccent()},
        {QStringLiteral("success"), &NBOTheme::success()},
        {QStringLiteral("warning"), &NBOTheme::warning()},
        {QStringLiteral("danger"), &NBOTheme::danger()},
    };
    auto *wrap = new QWidget;
    auto *grid = new QGridLayout(wrap);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (const auto &[name, color] : colors) {
        auto *cell = new QWidget;
        auto *line = new QHBoxLayout(cell);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(new Swatch(*color));
        auto *label = new NBOText(name, NBOTheme::caption(), NBOTheme::textSecondary());
        label->setMaxLines(1);
        line->addWidget(label, 1);
        grid->addWidget(cell, index / 4, index % 4);
        ++index;
    }
    page->row(QStringLiteral("LES SEIZE COULEURS (SUR LE FOND DE LA FENÊTRE, CADRE AU TRAIT FIN)"), wrap);
    QList<QWidget *> pills;
    for (const ThemeColor *tint : {&NBOTheme::accent(), &NBOTheme::success(), &NBOTheme::warning(), &NBOTheme::danger()})
        pills << new NBOPill(QStringLiteral("Pastille"), QStringLiteral("star.fill"), *tint);
    page->row(QStringLiteral("PASTILLES TEINTÉES"), pills);
    const QList<std::pair<QString, const QFont *>> fonts = {
        {QStringLiteral("display — Ce dossier est vide"), &NBOTheme::display()},
        {QStringLiteral("title — Stockage de l’équipe"), &NBOTheme::title()},
        {QStringLiteral("headline — Transferts en cours"), &NBOTheme::headline()},
        {QStringLiteral("body — Glissez des fichiers ici pour les envoyer."), &NBOTheme::body()},
        {QStringLiteral("bodyMedium — Vacances à Étretat.jpg"), &NBOTheme::bodyMedium()},
        {QStringLiteral("callout — Le modèle du serveur est occupé."), &NBOTheme::callout()},
        {QStringLiteral("caption — Mon Drive › 2024 › Projets"), &NBOTheme::caption()},
        {QStringLiteral("SECTIONLABEL — EMPLACEMENTS"), &NBOTheme::sectionLabel()},
        {QStringLiteral("mono — v12 · 0123456789"), &NBOTheme::mono()},
        {QStringLiteral("metric — 12,4 Go"), &NBOTheme::metric()},
    };
    for (const auto &[text, font] : fonts) {
        auto *label = new NBOText(text, *font, NBOTheme::textPrimary());
        label->setMaxLines(1);
        // The samples carry their font's name in their own text, so they go straight into the
        // page's layout without a caption.
        page->layout()->addWidget(label);
    }
    return page;
}

// A page with one rename field (a field takes the focus of its window, and ends when it loses it).
QWidget *renamePage(const QString &label, const QString &name, bool isFolder, Qt::Alignment alignment, int width) {
    auto *page = new Page(QStringLiteral("Renommer sur place"), 420);
    auto *field = new RenameField(name, isFolder, alignment, nullptr, nullptr);
    // Narrower than the 372 points available inside the page (420 − 24 − 24), so the field keeps
    // the width of the place it imitates.
    field->setFixedWidth(width);
    page->row(label, field);
    return page;
}

// With two dots in the name, the picture shows where the extension is taken to start: the caption
// expects the selection to leave the extension out.
QWidget *renameFieldPage(Fixture &) {
    return renamePage(QStringLiteral("LISTE — LE NOM SANS SON EXTENSION"), QStringLiteral("Rapport annuel.final.pdf"),
                      false, Qt::AlignLeft, 300);
}

QWidget *renameTilePage(Fixture &) {
    return renamePage(QStringLiteral("GRILLE — NOM LONG, CENTRÉ"), longName, false, Qt::AlignHCenter, 220);
}

// The folder's name contains a dot, yet the caption expects the whole name to be selected, since a
// folder has no extension to protect.
QWidget *renameFolderPage(Fixture &) {
    return renamePage(QStringLiteral("DOSSIER — TOUT LE NOM"), QStringLiteral("Archives.2024"), true, Qt::AlignLeft,
                      300);
}

// A sheet is returned as it is, without a Page around it, and render sizes it from its own limits
// and hints. The proposed name holds a slash, a colon and two trailing spaces, to show how the
// sheet treats such input, and the title carries the tags and line break of the sample name.
QWidget *nameSheetPage(Fixture &) {
    auto *sheet = new NameSheet(QStringLiteral("Renommer « ") + markupName + QStringLiteral(" »"),
                                QStringLiteral("Renommer"), QStringLiteral("Compte rendu 12/03 : budget  "), nullptr);
    return sheet;
}

QWidget *newFolderSheetPage(Fixture &) {
    return new NameSheet(QStringLiteral("Nouveau dossier"), QStringLiteral("Créer"), QStringLiteral("Nouveau dossier"),
                         nullptr);
}

QWidget *moveSheetPage(Fixture &f) {
    // The dereference relies on the Fixture having stored an item with this id. Selecting "deep",
    // a folder inside the photo's own folder, makes the sheet show a destination several levels
    // down.
    auto *sheet = new MoveSheet(f.model.get(), {*f.store->item(QStringLiteral("photo"))}, nullptr);
    sheet->select(QStringLiteral("deep"));
    return sheet;
}

// The two items come from different folders, 2024 and the one below it, so there is no single
// place of origin; the chosen destination lies above both.
QWidget *moveManySheetPage(Fixture &f) {
    auto *sheet = new MoveSheet(
        f.model.get(), {*f.store->item(QStringLiteral("photo")), *f.store->item(QStringLiteral("report"))}, nullptr);
    sheet->select(QStringLiteral("projects"));
    return sheet;
}

// The preview panel over a file of the fixture's container.
QWidget *previewPage(const QString &path) {
    // The coordinator is shared by the whole process, but the panel it makes is returned like any
    // other page, and main's unique_ptr deletes it after the grab.
    QuickLookCoordinator::shared()->show(QUrl::fromLocalFile(path));
    // Shown already; hidden, it would end (it deletes itself once closed).
    PreviewPanel *panel = QuickLookCoordinator::shared()->panel();
    // Minimum and maximum are now equal in both directions, so the resizing done by render cannot
    // change the panel's size.
    panel->setFixedSize(760, 560);
    return panel;
}

QWidget *previewImagePage(Fixture &f) {
    return previewPage(f.imagePath);
}

QWidget *previewPdfPage(Fixture &f) {
    const QString path = f.env.container.file(QStringLiteral("Compte rendu de l’assemblée.pdf"));
    QPdfWriter writer(path);
    writer.setTitle(QStringLiteral("Compte rendu"));
    QPainter painter(&writer);
    QFont title = NBOTheme::systemFont(220, QFont::Bold);
    painter.setFont(title);
    // Coordinates are in the writer's own units, 1200 to the inch by default, so the text starts
    // half an inch in, at 600, and the numbers are far larger than those used for widgets.
    painter.drawText(QRect(600, 600, 8000, 600), QStringLiteral("Compte rendu de l’assemblée générale"));
    painter.setFont(NBOTheme::systemFont(120));
    painter.drawText(QRect(600, 1500, 8400, 6000), Qt::TextWordWrap,
                     QStringLiteral("L’assemblée s’est réunie le 12 mars 2024 à 18 h 30. Étaient présents ou "
                                    "représentés 42 copropriétaires sur 57. Le budget prévisionnel de l’exercice "
                                    "2025 est adopté à l’unanimité ; les travaux de ravalement de la façade sud "
                                    "sont votés pour un montant de 84 300 €."));
    // Ending the painter completes the PDF on disk. The preview opens the file straight afterwards
    // and would otherwise find it unfinished.
    painter.end();
    return previewPage(path);
}

QWidget *previewTextPage(Fixture &f) {
    const QString path = f.env.container.file(QStringLiteral("notes de réunion.txt"));
    // The tags on the last line must show up literally, which tells whether the preview loads the
    // file as plain text. The accents and the euro sign check that it is read as UTF-8.
    test::writeFile(path, QStringLiteral("Réunion du 12 mars\n\n— Budget 2025 : adopté\n— Ravalement : voté (84 300 €)\n"
                                         "— Prochaine réunion : « à fixer »\n\n<b>ceci reste du texte</b>\n")
                              .toUtf8());
    return previewPage(path);
}

QWidget *previewOtherPage(Fixture &f) {
    const QString path = f.env.container.file(QStringLiteral("Archive des photos de vacances.zip"));
    // Begins with the signature of a zip file but holds no archive, which is enough for a file
    // that is neither picture, PDF nor text. The space after \x04 also ends the hexadecimal
    // escape.
    test::writeFile(path, QByteArrayLiteral("PK\x03\x04 not really an archive"));
    return previewPage(path);
}

// The name serves both as the stem of the output files and as the word to give on the command
// line. `build` returns a new widget without a parent, and the caller has to delete it.
struct Component {
    QString name;
    std::function<QWidget *(Fixture &)> build;
};

// Lets the views load what they load (thumbnails render on the thread pool).
void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    // Waits for a fixed time, not for a signal that loading is done, so anything slower than `ms`
    // is absent from the picture. processEvents returns once nothing is pending, which makes this
    // loop poll until the time is up.
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Delivers what the last batch of events has posted in turn, such as layout requests,
        // before the time is checked again.
        QCoreApplication::sendPostedEvents();
    }
}

// Sizes the page, shows it, lets it load, sizes it again and grabs it. The waits alone take half a
// second per picture: with 24 components in four appearances, a full run needs at least 48
// seconds.
QImage render(QWidget *page) {
    page->setPalette(themePalette());
    auto fit = [page] {
        // Equal limits mean a fixed width, which is kept; otherwise the size hint decides. The
        // height then follows from that width when the content wraps, so a 560-point card page
        // gets exactly the height its wrapped texts need.
        const int width = page->minimumWidth() == page->maximumWidth() ? page->width() : page->sizeHint().width();
        page->resize(width, page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height());
    };
    page->adjustSize();
    fit();
    page->show();
    settle(400);
    // Content that arrived during the first wait may have changed the size hints. The shorter wait
    // that follows lets the new layout settle and repaint.
    fit();
    settle(100);
    // The grab is made in device pixels: at a scale of 2, a page 560 points wide gives an image
    // 1120 pixels wide that still carries a pixel ratio of 2.
    return page->grab().toImage();
}

} // namespace

int main(int argc, char **argv) {
    // Qt reads both variables while QApplication is constructed, so they must be set before it. A
    // value already present in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    installLook(app);
    // Without this, a grab could catch a view halfway through a transition, and two runs could
    // give different pictures.
    NBOTheme::Motion::setAnimationsEnabled(false);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ui-gallery");
    QDir().mkpath(folder);

    // The order here is the order of rendering. Names must be unique, since two equal ones would
    // write to the same files.
    const QList<Component> components = {
        {QStringLiteral("tokens"), tokenPage},         {QStringLiteral("card"), cardPage},
        {QStringLiteral("empty-state"), emptyStatePage}, {QStringLiteral("pill"), pillPage},
        {QStringLiteral("mark"), markPage},            {QStringLiteral("icons"), iconPage},
        {QStringLiteral("symbols"), symbolPage},       {QStringLiteral("badges"), badgePage},
        {QStringLiteral("sync-label"), syncLabelPage}, {QStringLiteral("banner"), bannerPage},
        {QStringLiteral("thumbnail"), thumbnailPage},  {QStringLiteral("file-row"), rowPage},
        {QStringLiteral("snippet"), snippetPage},
        {QStringLiteral("rename-field"), renameFieldPage},
        {QStringLiteral("rename-field-tile"), renameTilePage},
        {QStringLiteral("rename-field-folder"), renameFolderPage},
        {QStringLiteral("name-sheet"), nameSheetPage},
        {QStringLiteral("new-folder-sheet"), newFolderSheetPage},
        {QStringLiteral("move-sheet"), moveSheetPage},
        {QStringLiteral("move-sheet-many"), moveManySheetPage},
        {QStringLiteral("preview-image"), previewImagePage},
        {QStringLiteral("preview-pdf"), previewPdfPage},
        {QStringLiteral("preview-text"), previewTextPage},
        {QStringLiteral("preview-other"), previewOtherPage},
    };
    // Also the order, from left to right, of the pictures in each sheet.
    const QList<AppearanceKind> kinds = {AppearanceKind::light, AppearanceKind::dark,
                                         AppearanceKind::highContrastLight, AppearanceKind::highContrastDark};
    QTextStream out(stdout);
    // Further arguments name the components to render (all without).
    QStringList only;
    // Starts at 2 because the first argument is the output folder, so the folder has to be given
    // whenever components are named.
    for (int i = 2; i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);
    for (const Component &component : components) {
        // Names must match exactly. One that is not in the table selects nothing and is passed
        // over without a message.
        if (!only.isEmpty() && !only.contains(component.name)) continue;
        QList<QImage> images;
        for (AppearanceKind kind : kinds) {
            // Set before anything is built, because builders such as bannerHost resolve the canvas
            // colour once, during construction.
            Appearance::shared()->setOverride(kind);
            Fixture fixture;
            // Declared after the fixture so that it is destroyed first, while the model its
            // widgets point to still exists.
            std::unique_ptr<QWidget> page(component.build(fixture));
            const QImage image = render(page.get());
            // The three values are filled in by a single call to arg, so a percent sign in the
            // folder's name is not taken for a placeholder.
            const QString file = QStringLiteral("%1/%2-%3.png").arg(folder, component.name, appearanceName(kind));
            image.save(file);
            images << image;
            out << file << '\n';
        }
        // The four side by side.
        int width = 0, height = 0;
        // Sizes are in pixels, not points. The widths add up and the tallest picture sets the
        // height: four card pages of 1120 pixels make a sheet 4480 wide.
        for (const QImage &image : images) {
            width += image.width();
            height = qMax(height, image.height());
        }
        QImage sheet(width, height, QImage::Format_ARGB32);
        // Gives the new image defined pixels, and shows as grey below any picture shorter than the
        // tallest.
        sheet.fill(Qt::gray);
        QPainter painter(&sheet);
        int x = 0;
        // Taken by value because the pixel ratio is changed on the copy; the images in the list
        // stay as they were.
        for (QImage image : images) {
            // With a ratio of 2, the painter would draw an image of 1120 pixels only 560 wide,
            // while x still advances by 1120, leaving gaps between half-sized pictures. A ratio of
            // 1 draws pixel for pixel.
            image.setDevicePixelRatio(1);
            painter.drawImage(QPoint(x, 0), image);
            x += image.width();
        }
        // Drawing must be finished before the sheet is written to its file.
        painter.end();
        const QString file = QStringLiteral("%1/%2.png").arg(folder, component.name);
        sheet.save(file);
        out << file << '\n';
    }
    out.flush();
    return 0;
}
