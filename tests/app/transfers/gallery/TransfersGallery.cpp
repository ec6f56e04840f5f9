// nubo-transfers-gallery <folder> [page…]: renders the status icon's panel
// and the drop zone offscreen to PNG files, one per page and appearance
// (<page>-<appearance>.png), for a person to look at. Runs offscreen at a
// scale of 2 unless the environment says otherwise.

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/shell/CommandActions.h"
#include "app/transfers/DropZoneView.h"
#include "app/transfers/MenuBarView.h"
#include "app/ui/Appearance.h"
#include "app/ui/Look.h"
#include "app/ui/Theme.h"
#include "core/model/DriveItem.h"
#include "core/model/Listing.h"
#include "core/store/MetadataStore.h"
#include "sync/SyncConflict.h"
#include "sync/SyncStatus.h"
#include "sync/TransferPolicy.h"
#include "tests/app/support/AppTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QTextStream>

#include <functional>
#include <memory>

using namespace nubo;

namespace {

// Builds a file entry with a fixed size and version. One time fills both contentAt and updatedAt,
// so callers control an item's age with a single number in epoch seconds. For a folder, the
// Fixture calls this and then overwrites kind.
DriveItem file(const QString &id, const QString &name, const QString &parent, double contentAt) {
    DriveItem item;
    item.id = id;
    item.name = name;
    item.kind = ItemKind::file;
    item.parentID = parent;
    item.size = 2'450'000;
    item.versionID = QStringLiteral("v1");
    item.contentAt = Date::fromSeconds(contentAt);
    item.updatedAt = Date::fromSeconds(contentAt);
    return item;
}

// Makes a transfer of 48,000,000 bytes, with done counted in the same unit. A caller that needs an
// error text sets it on the result.
Transfer transfer(const QString &id, const QString &name, TransferState state, qint64 done) {
    Transfer t;
    t.id = id;
    t.name = name;
    t.state = state;
    t.size = 48'000'000;
    t.done = done;
    // Only a running transfer gets a speed; any other state has zero.
    t.speed = state == TransferState::running ? 2'400'000 : 0;
    t.localPath = QStringLiteral("/tmp/") + name;
    return t;
}

// Holds what one image needs: the environment, a model and a small drive. Members are destroyed in
// reverse order, so env, declared first, outlives the model and the store built from it.
struct Fixture {
    test::TestEnvironment env;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<MetadataStore> store;

    Fixture() {
        model = std::make_unique<AppModel>(env.environment);
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
        DriveItem root;
        root.id = QStringLiteral("root");
        root.kind = ItemKind::folder;
        DriveItem docs =
            file(QStringLiteral("docs"), QStringLiteral("Documents"), QStringLiteral("root"), 1.7e9);
        docs.kind = ItemKind::folder;
        // Ages count back from the moment of the run, so the files keep the same spread whatever
        // the day: 5 minutes, 2 hours, 1 day, 8 days, 40 days and 400 days.
        const double now = QDateTime::currentSecsSinceEpoch();
        store->upsert(
            {root, docs,
             file(QStringLiteral("f1"), QStringLiteral("Rapport annuel 2024 — version finale relue.pdf"),
                  QStringLiteral("docs"), now - 300),
             file(QStringLiteral("f2"), QStringLiteral("Budget.xlsx"), QStringLiteral("root"), now - 7200),
             file(QStringLiteral("f3"), QStringLiteral("<b>Notes</b>.txt"), QStringLiteral("docs"),
                  now - 86400),
             file(QStringLiteral("f4"), QStringLiteral("Photo plage.jpg"), QStringLiteral("root"),
                  now - 8 * 86400),
             file(QStringLiteral("f5"), QStringLiteral("Contrat.docx"), QStringLiteral("docs"),
                  now - 40 * 86400),
             file(QStringLiteral("f6"), QStringLiteral("Vieux.txt"), QStringLiteral("docs"),
                  now - 400 * 86400)});
        // The root folder is known by this meta entry, not by the item's kind or missing parent.
        // Its value must match the id of the root item upserted above.
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        model->setStore(store);
    }
};

// Returns a panel without a parent, so the caller owns it. The panel is given a bare pointer to
// the model, which means the Fixture has to outlive it.
QWidget *panel(Fixture &f) {
    return new MenuBarView(f.model.get(), WindowActions{});
}

// Fills every part of the model by hand before the panel is built. The list holds five running
// transfers and one failed.
QWidget *busyPanel(Fixture &f) {
    AppModel &m = *f.model;
    m.setPhase(AppModel::Phase::signedIn);
    m.setOnline(true);
    m.setAccount(Account{QStringLiteral("u1"), QStringLiteral("ada.lovelace@nubo.test"),
                         QStringLiteral("Ada"), QStringLiteral("user"), QStringLiteral("fr")});
    m.setQuota(Quota{15'000'000'000, 9'300'000'000});
    m.setFinderRegistered(true);
    m.setFinderEnabled(true);
    std::vector<Transfer> transfers;
    // Gives each bar a different length: done goes from 6,000,000 for i = 0 to 30,000,000 for i =
    // 4, which is 12.5 % to 62.5 % of the 48,000,000 bytes.
    for (int i = 0; i < 5; ++i)
        transfers.push_back(transfer(QStringLiteral("r%1").arg(i), QStringLiteral("Vacances-%1.mov").arg(i),
                                     TransferState::running, 12'000'000 * (i + 1) / 2));
    Transfer failed =
        transfer(QStringLiteral("x"), QStringLiteral("Présentation.key"), TransferState::failed, 0);
    failed.error = QStringLiteral("Espace de stockage insuffisant sur le serveur");
    transfers.push_back(failed);
    m.setTransfers(transfers);
    // The status is set separately from the list, so its figures must be kept in step by hand: 5
    // running, 1 failed, and a speed of 12,000,000, which is five times the 2,400,000 of each
    // running row.
    SyncStatus status;
    status.phase = SyncPhase::syncing();
    status.transfers.running = 5;
    status.transfers.queued = 3;
    status.transfers.failed = 1;
    status.transfers.bytesLeft = 180'000'000;
    status.transfers.speed = 12'000'000;
    status.events = EventListener::Channel::stream;
    status.openConflicts = 1;
    m.setStatus(status);
    SyncConflict conflict;
    conflict.id = QStringLiteral("c1");
    conflict.itemName = QStringLiteral("Plan du projet.docx");
    m.setConflicts({conflict});
    return panel(f);
}

// Combines the unhappy states in one picture: offline, paused, in error and with background work
// deferred.
QWidget *quietPanel(Fixture &f) {
    AppModel &m = *f.model;
    m.setPhase(AppModel::Phase::signedIn);
    m.setOnline(false);
    m.setAccount(Account{QStringLiteral("u1"), QStringLiteral("ada@nubo.test"), {}, {}, {}});
    // The second figure exceeds the first here, 1.2 against 1 billion, where busyPanel stays below
    // it.
    m.setQuota(Quota{1'000'000'000, 1'200'000'000});
    m.settings()->setSyncPaused(true);
    SyncStatus status;
    status.phase = SyncPhase::error(QStringLiteral("x"));
    // The tags are part of the text on purpose of the picture: they show whether a server's
    // message is drawn as it is or read as markup.
    status.lastError = QStringLiteral("Le serveur a répondu 503 : <i>indisponible</i>");
    m.setStatus(status);
    TransferPolicy policy;
    policy.deferringBackground = true;
    m.setPolicy(policy);
    return panel(f);
}

QWidget *signedOutPanel(Fixture &f) {
    f.model->setPhase(AppModel::Phase::signedOut);
    return panel(f);
}

// Locking comes on top of a signed-in account, so the phase and the account are set as well.
QWidget *lockedPanel(Fixture &f) {
    f.model->setPhase(AppModel::Phase::signedIn);
    f.model->setAccount(Account{QStringLiteral("u1"), QStringLiteral("ada@nubo.test"), {}, {}, {}});
    f.model->setLocked(true);
    return panel(f);
}

// The zone's four looks side by side, over a busy background so that its
// translucency shows: at rest, under the pointer, a drag over it, the
// confirmation; then the chosen folder with a long name.
class ZoneBackdrop : public QWidget {
protected:
    // The canvas colour fills the whole page, then the gradient covers the lower half only. The
    // gradient is laid out over the full page, so the lower half starts partway through its
    // colours.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        QLinearGradient sky(0, 0, width(), height());
        sky.setColorAt(0, QColor(70, 130, 200));
        sky.setColorAt(1, QColor(250, 200, 150));
        painter.fillRect(rect(), NBOTheme::canvas().resolved());
        painter.fillRect(QRect(0, height() / 2, width(), height() / 2), sky);
    }
};

// The page has no parent and belongs to the caller; the zones and the layout are its children and
// go with it.
QWidget *zones(Fixture &f) {
    f.model->setPhase(AppModel::Phase::signedIn);
    auto *page = new ZoneBackdrop;
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    const struct {
        // The order matches the arguments of setStates, so {false, false, true} is the zone under
        // the pointer.
        bool targeted, flash, hovered;
    } looks[] = {{false, false, false}, {false, false, true}, {true, false, false}, {false, true, false}};
    for (const auto &look : looks) {
        auto *zone = new DropZoneView(f.model.get(), {}, page);
        zone->setStates(look.targeted, look.flash, look.hovered);
        row->addWidget(zone);
    }
    return page;
}

} // namespace

int main(int argc, char **argv) {
    // Both variables must be set before the QApplication is constructed, because Qt reads them
    // then. A value that is already set and not empty wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    installLook(app);
    // Without animations, a grab can't catch a transition halfway.
    NBOTheme::Motion::setAnimationsEnabled(false);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("transfers-gallery");
    QDir().mkpath(folder);
    // Page names from the second argument on; an empty list means all pages.
    QStringList only;
    for (int i = 2; i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);

    const QList<std::pair<QString, std::function<QWidget *(Fixture &)>>> pages = {
        {QStringLiteral("menubar-busy"), busyPanel},
        {QStringLiteral("menubar-quiet"), quietPanel},
        {QStringLiteral("menubar-signed-out"), signedOutPanel},
        {QStringLiteral("menubar-locked"), lockedPanel},
        {QStringLiteral("drop-zone"), zones},
        {QStringLiteral("drop-zone-folder"),
         [](Fixture &f) {
             // The folder is chosen before zones() builds the views. Its id is that of the
             // Documents folder in the Fixture's store.
             f.model->settings()->setDropZoneFolderID(QStringLiteral("docs"));
             return zones(f);
         }},
    };
    QTextStream out(stdout);
    for (const auto &[name, build] : pages) {
        if (!only.isEmpty() && !only.contains(name)) continue;
        for (AppearanceKind kind : {AppearanceKind::light, AppearanceKind::dark}) {
            // Set before the page is built, so that it is created under the appearance it is drawn
            // in.
            Appearance::shared()->setOverride(kind);
            // A new Fixture for each image keeps one page's model changes out of the next. It is
            // declared before the page so that the page is destroyed first, while its model still
            // exists.
            Fixture fixture;
            std::unique_ptr<QWidget> page(build(fixture));
            page->show();
            // Runs the event loop so that the content can settle before adjustSize measures it;
            // the shorter wait afterwards lets the new size be laid out before the grab.
            QTest::qWait(600);
            page->adjustSize();
            QTest::qWait(50);
            const QString file = QStringLiteral("%1/%2-%3.png").arg(folder, name, appearanceName(kind));
            page->grab().save(file);
            out << file << '\n';
        }
    }
    out.flush();
    return 0;
}
