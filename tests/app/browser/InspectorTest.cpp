// The inspector column: its three states, the summary of several items, and
// the single-item inspector's blocks, tiles, pills, cards and the load of a
// file's versions from the server (counted on a scripted loopback server).

#include "app/browser/BrowserWidgets.h"
#include "app/browser/InspectorBlocks.h"
#include "app/browser/InspectorView.h"
#include "app/browser/SingleInspector.h"
#include "app/model/AppSettings.h"
#include "app/model/SheetKind.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemThumbnail.h"
#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/DriveError.h"
#include "core/model/ShownText.h"
#include "nextapi/ServerMeta.h"
#include "platform/IsoDate.h"
#include "tests/app/browser/MirrorFixture.h"
#include "testserver/ScriptedServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <limits>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;
using testserver::ScriptedServer;

namespace {

ServerMeta metaWith(std::initializer_list<ServerMeta::Feature> features) {
    ServerMeta meta;
    meta.api = 2;
    for (ServerMeta::Feature f : features) meta.features.push_back(ServerMeta::rawValue(f));
    return meta;
}

ShareLink link(const QString &target, const QString &status = QStringLiteral("active")) {
    ShareLink l;
    l.id = QStringLiteral("l-") + target + status;
    l.targetId = target;
    l.status = status;
    l.createdAt = Date::fromSeconds(1'700'000'000);
    return l;
}

QByteArray versionsJSON(const QString &id, int count) {
    QJsonArray versions;
    for (int i = count; i >= 1; --i)
        versions.append(QJsonObject{{"id", QStringLiteral("v%1").arg(i)},
                                    {"seq", i},
                                    {"size", 1000 * i},
                                    {"sha256", QString()},
                                    {"createdAt", "2024-01-0" + QString::number(qMin(i, 9)) + "T10:00:00.000Z"},
                                    {"note", QString()},
                                    {"current", i == count}});
    const QJsonObject file{{"id", id},
                           {"type", "file"},
                           {"name", "a.txt"},
                           {"folderId", "root"},
                           {"createdAt", "2024-01-01T10:00:00.000Z"},
                           {"updatedAt", "2024-01-01T10:00:00.000Z"}};
    return QJsonDocument(QJsonObject{{"file", file}, {"path", QJsonArray()}, {"shares", 0}, {"versions", versions}})
        .toJson(QJsonDocument::Compact);
}

// The rows of a card, as label → value.
QMap<QString, QString> rowsOf(QWidget *card) {
    QMap<QString, QString> rows;
    if (!card) return rows;
    for (QWidget *w : card->findChildren<QWidget *>())
        if (w->property("label").isValid()) rows.insert(w->property("label").toString(), w->property("value").toString());
    return rows;
}

class InspectorTest : public MirrorTest {
protected:
    InspectorTest() {
        server.start();
        model.setApi(std::make_shared<APIClient>(server.baseUrl(), tokens, QStringLiteral("NuboTests")));
        model.setOnline(true);
    }
    ~InspectorTest() override { time->cancelSleepers(); }

    DriveItem file(const QString &id, const QString &name, const QString &parent = QStringLiteral("root")) {
        DriveItem item = driveItem(id, name, ItemKind::file, parent);
        item.size = 1200;
        item.versionID = QStringLiteral("ver-") + id;
        item.versionCount = 3;
        item.createdAt = Date::fromSeconds(1'700'000'000);
        item.updatedAt = Date::fromSeconds(1'700'100'000);
        item.contentAt = Date::fromSeconds(1'700'050'000);
        item.sha256 = QString(64, u'a');
        item.rev = ++revs;
        store->upsert({item});
        return item;
    }
    // The requests for a file's details.
    int detailRequests(const QString &id) const {
        int count = 0;
        for (const testserver::RecordedRequest &r : server.requests())
            if (r.method == "GET" && r.path().endsWith("/files/" + id.toUtf8())) ++count;
        return count;
    }
    // Runs the event loop and the kit's clock (the client's retries wait on it) until `done`.
    bool settle(const std::function<bool()> &done, int turns = 80) {
        for (int turn = 0; turn < turns && !done(); ++turn) {
            waitUntil(done, 40);
            if (!done()) time->advance(2);
        }
        QCoreApplication::processEvents();
        return done();
    }
    std::unique_ptr<SingleInspector> inspect(const DriveItem &item) {
        auto view = std::make_unique<SingleInspector>(&model, &nav(), item);
        view->resize(300, 900);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }
    static QWidget *part(QWidget *view, const char *name) { return view->findChild<QWidget *>(QLatin1String(name)); }
    static QStringList pills(QWidget *view) {
        QStringList out;
        for (NBOPill *pill : view->findChildren<NBOPill *>()) out.append(pill->text());
        return out;
    }
    void rebuild(SingleInspector &view) {
        QCoreApplication::processEvents();
        view.rebuild();
    }

    ManualTime time;
    ScriptedServer server;
    std::shared_ptr<TokenStore> tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("jeton"));
};

} // namespace

TEST_F(InspectorTest, PaneShowsEmptySingleOrSummaryAndKeepsTheSingleInspector) {
    const DriveItem a = file(QStringLiteral("a"), QStringLiteral("a.txt"));
    const DriveItem b = file(QStringLiteral("b"), QStringLiteral("b.txt"));
    InspectorView pane(&model, &nav());
    pane.resize(300, 700);
    pane.show();
    EXPECT_EQ(pane.content(), InspectorView::Content::empty);
    auto *empty = pane.findChild<NBOEmptyState *>();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->titleView()->text(), QStringLiteral("Aucune sélection"));
    EXPECT_EQ(empty->messageView()->text(),
              QStringLiteral("Sélectionnez un élément pour voir ses informations, ses versions et ses partages."));
    EXPECT_EQ(empty->symbolView()->symbol(), QStringLiteral("info.circle"));
    EXPECT_TRUE(empty->isCompact()); // 220 wide

    pane.setItems({a});
    ASSERT_EQ(pane.content(), InspectorView::Content::single);
    SingleInspector *first = pane.single();
    ASSERT_NE(first, nullptr);
    // Another single item: the same inspector, now on b.
    pane.setItems({b});
    EXPECT_EQ(pane.single(), first);
    EXPECT_EQ(pane.single()->item().id, QStringLiteral("b"));

    pane.setItems({a, b});
    EXPECT_EQ(pane.content(), InspectorView::Content::summary);
    EXPECT_EQ(pane.single(), nullptr);
    pane.setItems({a});
    ASSERT_NE(pane.single(), nullptr); // a new one, starting afresh
    pane.setItems({});
    EXPECT_EQ(pane.content(), InspectorView::Content::empty);
    EXPECT_EQ(pane.minimumWidth(), 270);
    EXPECT_EQ(pane.maximumWidth(), 400);
}

TEST_F(InspectorTest, TheSameItemsAgainRebuildNothing) {
    const DriveItem a = file(QStringLiteral("a"), QStringLiteral("a.txt"));
    const DriveItem b = file(QStringLiteral("b"), QStringLiteral("b.txt"));
    InspectorView pane(&model, &nav());
    pane.resize(300, 700);
    pane.show();
    const auto flush = [] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    // The browser hands the selection over at each evaluation.
    pane.setItems({a, b});
    flush();
    const QPointer<QWidget> summary = part(&pane, "inspector-summary");
    ASSERT_FALSE(summary.isNull());
    pane.setItems({a, b});
    flush();
    EXPECT_FALSE(summary.isNull());

    pane.setItems({a});
    flush();
    ASSERT_NE(pane.single(), nullptr);
    const QPointer<QWidget> content = pane.single()->widget();
    ASSERT_FALSE(content.isNull());
    pane.setItems({a});
    flush();
    EXPECT_FALSE(content.isNull());
    EXPECT_EQ(pane.single()->widget(), content.data());

    // A changed item is shown again.
    DriveItem renamed = a;
    renamed.name = QStringLiteral("c.txt");
    pane.setItems({renamed});
    flush();
    EXPECT_TRUE(content.isNull());
    auto *name = qobject_cast<QLabel *>(part(pane.single(), "inspector-name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(readText(name->text()), QStringLiteral("c.txt"));
}

TEST_F(InspectorTest, SummaryCountsSizesStacksAndOffersItsActionsUnlessAnItemIsTrashed) {
    const DriveItem a = file(QStringLiteral("a"), QStringLiteral("a.txt"));
    DriveItem big = a;
    big.size = std::numeric_limits<qint64>::max() - 10;
    DriveItem trashed = file(QStringLiteral("t"), QStringLiteral("t.txt"));
    trashed.trashedAt = Date::fromSeconds(1);
    const DriveItem f1 = add(QStringLiteral("f1"), QStringLiteral("Un"));
    const DriveItem f2 = add(QStringLiteral("f2"), QStringLiteral("Deux"));
    const DriveItem f3 = add(QStringLiteral("f3"), QStringLiteral("Trois"));
    struct Case {
        const char *what;
        std::vector<DriveItem> items;
        QString title;
        QString counts;
        int thumbnails;
        bool actions;
    };
    const Case cases[] = {
        {"a file and a folder", {a, f1}, "2 éléments", "1 fichier, 1 dossier · " + formatByteCount(1200), 2, true},
        {"three folders", {f1, f2, f3}, "3 éléments", "0 fichier, 3 dossiers · " + formatByteCount(0), 3, true},
        {"five items, sizes past the limit",
         {a, big, big, f1, f2},
         "5 éléments",
         "3 fichiers, 2 dossiers · " + formatByteCount(std::numeric_limits<qint64>::max()),
         3,
         true},
        {"one in the trash", {a, trashed}, "2 éléments", "2 fichiers, 0 dossier · " + formatByteCount(2400), 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InspectorView pane(&model, &nav());
        pane.resize(300, 700);
        pane.show();
        pane.setItems(c.items);
        EXPECT_EQ(pane.findChild<QLabel *>(QStringLiteral("inspector-summary-title"))->text(), c.title);
        EXPECT_EQ(pane.findChild<QLabel *>(QStringLiteral("inspector-summary-counts"))->text(), c.counts);
        QWidget *stack = pane.findChild<QWidget *>(QStringLiteral("inspector-stack"));
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->height(), 96);
        const QList<ItemThumbnail *> thumbnails = stack->findChildren<ItemThumbnail *>();
        ASSERT_EQ(thumbnails.size(), c.thumbnails);
        const qreal angles[] = {-7, 0, 7};
        for (int i = 0; i < thumbnails.size(); ++i) {
            EXPECT_EQ(thumbnails[i]->side(), 72);
            EXPECT_EQ(thumbnails[i]->property("angle").toReal(), angles[i]);
            EXPECT_EQ(thumbnails[i]->property("shift").toReal(), angles[i] * 2);
            EXPECT_EQ(thumbnails[i]->item().id, c.items[size_t(i)].id);
        }
        EXPECT_EQ(pane.findChild<QWidget *>(QStringLiteral("inspector-bulk-actions")) != nullptr, c.actions);
    }

    // "Déplacer…" hands every selected item to the move sheet.
    InspectorView pane(&model, &nav());
    pane.setItems({a, f1, f2});
    pane.findChild<QPushButton *>(QStringLiteral("inspector-bulk-move"))->click();
    ASSERT_TRUE(nav().sheet());
    EXPECT_EQ(*nav().sheet(), SheetKind::move({a, f1, f2}));
}

TEST_F(InspectorTest, BlocksAndCardsFollowTheKindOfItem) {
    model.setMeta(metaWith({ServerMeta::Feature::ai, ServerMeta::Feature::activity}));
    const DriveItem folder = add(QStringLiteral("dir"), QStringLiteral("Projets"));
    DriveItem inside = file(QStringLiteral("doc"), QStringLiteral("plan.pdf"), folder.id);
    DriveItem trashed = file(QStringLiteral("old"), QStringLiteral("vieux.txt"));
    trashed.trashedAt = Date::fromSeconds(1'700'200'000);
    DriveItem local = file(QStringLiteral("local-1"), QStringLiteral("nouveau.txt"));
    DriveItem folderItem = *model.item(folder.id);
    folderItem.updatedAt = Date::fromSeconds(1'700'300'000);

    struct Case {
        const char *what;
        DriveItem item;
        QStringList present;
        QStringList absent;
        QString ask;
    };
    const Case cases[] = {
        {"a file in a folder",
         inside,
         {"inspector-tiles", "inspector-card-info", "inspector-card-local", "inspector-ask", "inspector-card-sharing",
          "inspector-card-versions", "inspector-card-integrity", "inspector-card-activity", "inspector-keep-offline"},
         {"inspector-portal", "inspector-members"},
         "Demander à ce document…"},
        {"a folder",
         folderItem,
         {"inspector-tiles", "inspector-card-info", "inspector-card-local", "inspector-ask", "inspector-card-sharing",
          "inspector-card-activity", "inspector-portal"},
         {"inspector-card-versions", "inspector-card-integrity", "inspector-members"},
         "Demander à ce dossier…"},
        {"a trashed file",
         trashed,
         {"inspector-card-info", "inspector-card-local", "inspector-card-versions", "inspector-card-integrity"},
         {"inspector-tiles", "inspector-ask", "inspector-card-sharing", "inspector-card-activity",
          "inspector-keep-offline"},
         {}},
        {"a file not yet on the server",
         local,
         {"inspector-tiles", "inspector-card-versions", "inspector-card-sharing"},
         {"inspector-ask", "inspector-card-activity"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto view = inspect(c.item);
        for (const QString &name : c.present) EXPECT_NE(part(view.get(), name.toLatin1()), nullptr) << name.toStdString();
        for (const QString &name : c.absent) EXPECT_EQ(part(view.get(), name.toLatin1()), nullptr) << name.toStdString();
        if (!c.ask.isEmpty()) {
            auto *ask = view->findChild<TintedButton *>(QStringLiteral("inspector-ask"));
            ASSERT_NE(ask, nullptr);
            EXPECT_EQ(ask->text(), c.ask);
            EXPECT_EQ(ask->symbol(), QStringLiteral("sparkles"));
            ask->click();
            EXPECT_EQ(nav().sheet(), SheetKind::ask(c.item));
        }
    }

    // Informations: size for files only, the location without the item, the dates each kind shows.
    auto doc = inspect(inside);
    const QMap<QString, QString> docRows = rowsOf(part(doc.get(), "inspector-card-info"));
    EXPECT_EQ(docRows.value("Taille"), formatByteCount(1200));
    EXPECT_EQ(readText(docRows.value("Emplacement")), QStringLiteral("Mon Drive › Projets"));
    EXPECT_EQ(docRows.value("Créé"), formatAbbreviatedDateTime(inside.createdAt));
    EXPECT_EQ(docRows.value("Modifié"), formatAbbreviatedDateTime(inside.contentAt));
    EXPECT_FALSE(docRows.contains("Mis à la corbeille"));
    auto dir = inspect(folderItem);
    const QMap<QString, QString> dirRows = rowsOf(part(dir.get(), "inspector-card-info"));
    EXPECT_FALSE(dirRows.contains("Taille"));
    EXPECT_EQ(dirRows.value("Emplacement"), QStringLiteral("Mon Drive"));
    EXPECT_EQ(dirRows.value("Modifié"), formatAbbreviatedDateTime(folderItem.updatedAt));
    auto old = inspect(trashed);
    EXPECT_EQ(rowsOf(part(old.get(), "inspector-card-info")).value("Mis à la corbeille"),
              formatAbbreviatedDateTime(*trashed.trashedAt));
    // "Sur cet ordinateur" of a trashed item is its state alone.
    EXPECT_NE(part(old.get(), "inspector-state"), nullptr);
    // A failing read of the chain gives "Mon Drive" alone.
    model.setStore(nullptr);
    auto unread = inspect(inside);
    EXPECT_EQ(rowsOf(part(unread.get(), "inspector-card-info")).value("Emplacement"), QStringLiteral("Mon Drive"));
}

TEST_F(InspectorTest, HeaderPillsAndTiles) {
    DriveItem item = file(QStringLiteral("p"), QStringLiteral("<b>gras</b> & co.txt"));
    item.starred = true;
    item.scan = QStringLiteral("infected");
    model.setShares({link(QStringLiteral("p"))});
    auto view = inspect(item);
    EXPECT_EQ(pills(view.get()), (QStringList{"Favori", "Partagé", "Bloqué"}));
    // The name is shown as given, markup included.
    auto *name = view->findChild<QLabel *>(QStringLiteral("inspector-name"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(readText(name->text()), item.name);
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("inspector-kind"))->text(), kindLabel(item));
    EXPECT_EQ(view->findChild<ItemThumbnail *>(QStringLiteral("inspector-thumbnail"))->side(), 132);

    const QList<InspectorTile *> tiles = part(view.get(), "inspector-tiles")->findChildren<InspectorTile *>();
    QStringList titles, symbols;
    for (InspectorTile *tile : tiles) {
        titles.append(tile->text());
        symbols.append(tile->symbol());
        EXPECT_EQ(tile->accessibleName(), tile->text());
    }
    EXPECT_EQ(titles, (QStringList{"Ouvrir", "Télécharger", "Partager", "Retirer"}));
    EXPECT_EQ(symbols, (QStringList{"arrow.up.forward.app", "arrow.down.circle", "link", "star.slash"}));
    // The four share the width.
    EXPECT_LE(qAbs(tiles[0]->width() - tiles[3]->width()), 1);
    tiles[2]->click();
    EXPECT_EQ(nav().sheet(), SheetKind::share(item));

    // Not starred, clean, only revoked links, in the trash.
    item.starred = false;
    item.scan = QStringLiteral("clean");
    item.trashedAt = Date::fromSeconds(2);
    model.setShares({link(QStringLiteral("p"), QStringLiteral("revoked"))});
    view->setItem(item);
    rebuild(*view);
    EXPECT_EQ(pills(view.get()), QStringList{"Corbeille"});

    // A folder's "Ouvrir" opens it in the window, deeper.
    const DriveItem folder = add(QStringLiteral("dir"), QStringLiteral("Dossier"));
    auto dir = inspect(*model.item(folder.id));
    EXPECT_EQ(dir->findChild<InspectorTile *>(QStringLiteral("inspector-tile-star"))->text(), QStringLiteral("Favori"));
    dir->findChild<InspectorTile *>(QStringLiteral("inspector-tile-open"))->click();
    EXPECT_EQ(nav().folderID(), folder.id);
    EXPECT_EQ(nav().direction(), Navigator::Direction::deeper);
}

TEST_F(InspectorTest, KeepOfflineSwitchReadsTheMirrorAndShowsAnInheritedPin) {
    const DriveItem folder = add(QStringLiteral("dir"), QStringLiteral("Gardé"));
    const DriveItem inside = file(QStringLiteral("in"), QStringLiteral("dedans.txt"), folder.id);
    store->setPinned(folder.id, true);

    auto view = inspect(inside);
    auto *keep = view->findChild<MiniSwitch *>(QStringLiteral("inspector-keep-offline"));
    ASSERT_NE(keep, nullptr);
    EXPECT_FALSE(keep->isChecked());
    auto *note = view->findChild<QLabel *>(QStringLiteral("inspector-inherited-pin"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Inclus dans un dossier gardé hors ligne."));

    // Without the file manager's location the model refuses: the switch stays as the mirror says.
    QTest::mouseClick(keep, Qt::LeftButton);
    EXPECT_FALSE(keep->isChecked());
    ASSERT_TRUE(model.banner());
    EXPECT_FALSE(store->isPinnedItself(inside.id));

    // With it, the pin is written and shown; the note goes.
    env.domains->registerDomain(driveDomainIdentifier(), true);
    blockOn(model.refreshFinderState());
    QTest::mouseClick(keep, Qt::LeftButton);
    EXPECT_TRUE(store->isPinnedItself(inside.id));
    rebuild(*view);
    keep = view->findChild<MiniSwitch *>(QStringLiteral("inspector-keep-offline"));
    EXPECT_TRUE(keep->isChecked());
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("inspector-inherited-pin")), nullptr);

    // A pin set elsewhere shows when the card is drawn again, and writes nothing.
    store->setPinned(inside.id, false);
    model.bumpRevision();
    rebuild(*view);
    EXPECT_FALSE(view->findChild<MiniSwitch *>(QStringLiteral("inspector-keep-offline"))->isChecked());
    EXPECT_FALSE(store->isPinnedItself(inside.id));
}

TEST_F(InspectorTest, SharingCardRowsAndButtons) {
    const DriveItem item = file(QStringLiteral("s"), QStringLiteral("s.txt"));
    ShareLink plain = link(item.id);
    plain.viewCount = 2;
    ShareLink once = link(item.id);
    once.id = QStringLiteral("once");
    once.viewCount = 1;
    once.canDownload = true;
    once.expiresAt = Date::fromSeconds(1'710'000'000);
    ShareLink marked = link(item.id);
    marked.id = QStringLiteral("marked");
    marked.label = QStringLiteral("<i>Équipe</i> & amis");
    marked.hasPassword = true;
    marked.viewCount = std::numeric_limits<qint64>::max();
    ShareLink fourth = link(item.id);
    fourth.id = QStringLiteral("fourth");
    ShareLink other = link(QStringLiteral("ailleurs"));

    EXPECT_EQ(inspector::linkTitle(plain), QStringLiteral("Lien du ") + formatAbbreviatedDate(plain.createdAt));
    EXPECT_EQ(inspector::linkDetail(plain), QStringLiteral("consultation seule · 2 ouvertures"));
    EXPECT_EQ(inspector::linkDetail(once), QStringLiteral("téléchargement permis · expire le ") +
                                               formatAbbreviatedDate(*once.expiresAt) + QStringLiteral(" · 1 ouverture"));
    ShareLink never = plain;
    never.viewCount = 0;
    EXPECT_EQ(inspector::linkDetail(never), QStringLiteral("consultation seule · 0 ouverture"));
    EXPECT_EQ(inspector::linkTitle(marked), marked.label);
    EXPECT_EQ(inspector::linkDetail(marked), QStringLiteral("consultation seule · 9223372036854775807 ouvertures"));

    model.setShares({other, plain, once, link(item.id, QStringLiteral("expired")), marked, fourth});
    auto view = inspect(item);
    const QList<QWidget *> rows = part(view.get(), "inspector-card-sharing")->findChildren<QWidget *>(
        QStringLiteral("inspector-link-row"));
    ASSERT_EQ(rows.size(), 3); // the first three active ones
    EXPECT_EQ(rows[0]->property("symbol").toString(), QStringLiteral("link"));
    EXPECT_EQ(rows[2]->property("symbol").toString(), QStringLiteral("lock"));
    EXPECT_EQ(rows[2]->property("title").toString(), marked.label);
    EXPECT_EQ(rows[2]->findChild<NBOText *>()->text(), marked.label);
    auto *manage = view->findChild<LinkButton *>(QStringLiteral("inspector-links"));
    EXPECT_EQ(manage->text(), QStringLiteral("Gérer les liens…"));
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("inspector-no-links")), nullptr);

    // Links of the item that are not active only.
    model.setShares({link(item.id, QStringLiteral("revoked"))});
    rebuild(*view);
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("inspector-no-links"))->text(),
              QStringLiteral("Aucun lien actif : seul votre compte y a accès."));
    EXPECT_EQ(view->findChild<LinkButton *>(QStringLiteral("inspector-links"))->text(), QStringLiteral("Créer un lien…"));
    EXPECT_FALSE(pills(view.get()).contains(QStringLiteral("Partagé")));

    // A folder adds the deposit link, and the members when the server shares folders.
    const DriveItem folder = add(QStringLiteral("dir"), QStringLiteral("Dossier"));
    auto dir = inspect(*model.item(folder.id));
    EXPECT_EQ(dir->findChild<LinkButton *>(QStringLiteral("inspector-members")), nullptr);
    dir->findChild<LinkButton *>(QStringLiteral("inspector-portal"))->click();
    EXPECT_EQ(nav().sheet(), SheetKind::portal(*model.item(folder.id)));
    model.setMeta(metaWith({ServerMeta::Feature::collab}));
    rebuild(*dir);
    dir->findChild<LinkButton *>(QStringLiteral("inspector-members"))->click();
    EXPECT_EQ(nav().sheet(), SheetKind::members(*model.item(folder.id)));
    dir->findChild<LinkButton *>(QStringLiteral("inspector-links"))->click();
    EXPECT_EQ(nav().sheet(), SheetKind::share(*model.item(folder.id)));
}

TEST_F(InspectorTest, VersionsCardBeforeAndAfterTheLoad) {
    for (int count : {4, 5}) {
        SCOPED_TRACE(count);
        const QString id = QStringLiteral("v%1").arg(count);
        const DriveItem item = file(id, QStringLiteral("v.txt"));
        server.enqueue("GET", "/api/v1/files/" + id.toUtf8(), ScriptedReply::json(200, versionsJSON(id, count)));
        auto view = inspect(item);
        // Before the answer: the count the item carries.
        EXPECT_EQ(rowsOf(part(view.get(), "inspector-card-versions")).value("Nombre"), QStringLiteral("3"));
        ASSERT_TRUE(settle([&] { return view->details().has_value(); }));
        rebuild(*view);
        const QList<QWidget *> rows = part(view.get(), "inspector-card-versions")->findChildren<QWidget *>(
            QStringLiteral("inspector-version-row"));
        ASSERT_EQ(rows.size(), 4);
        EXPECT_EQ(rows[0]->property("version").toString(), QStringLiteral("v%1").arg(count));
        EXPECT_TRUE(rows[0]->property("current").toBool());
        EXPECT_FALSE(rows[1]->property("current").toBool());
        EXPECT_EQ(rows[0]->property("bytes").toString(), formatByteCount(1000 * count));
        EXPECT_EQ(view->findChild<LinkButton *>(QStringLiteral("inspector-versions"))->text(),
                  count == 4 ? QStringLiteral("Historique des versions…") : QStringLiteral("Les 5 versions…"));
        view->findChild<LinkButton *>(QStringLiteral("inspector-versions"))->click();
        EXPECT_EQ(nav().sheet(), SheetKind::versions(item));
        EXPECT_EQ(detailRequests(id), 1);
    }
}

TEST_F(InspectorTest, FailedLoadsSayWhyUnderTheCount) {
    const QString later = QStringLiteral("Disponible une fois en ligne.");
    struct Case {
        const char *what;
        int status;
        QByteArray body;
        QString text;
    };
    const Case cases[] = {
        {"too many requests", 429, R"({"error":"too_many"})", later},
        {"a server failure", 500, R"({"error":"boom"})", later},
        {"a gateway", 503, "", later},
        {"rate limited", 400, R"({"error":"rate_limited","message":"doucement"})", later},
        {"not found", 404, R"({"error":"not_found","message":"<b>absent</b>"})",
         DriveError::server(404, QStringLiteral("not_found"), QStringLiteral("<b>absent</b>")).errorDescription()},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("e%1").arg(++n);
        const DriveItem item = file(id, QStringLiteral("e.txt"));
        server.enqueue("GET", "/api/v1/files/" + id.toUtf8(), ScriptedReply::json(c.status, c.body), -1);
        auto view = inspect(item);
        ASSERT_TRUE(settle([&] { return view->detailsError().has_value(); }));
        EXPECT_EQ(*view->detailsError(), c.text);
        rebuild(*view);
        EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("inspector-details-error"))->text(), c.text);
        EXPECT_EQ(rowsOf(part(view.get(), "inspector-card-versions")).value("Nombre"), QStringLiteral("3"));
    }

    // Offline: nothing answers at all.
    const DriveItem item = file(QStringLiteral("off"), QStringLiteral("off.txt"));
    model.setApi(
        std::make_shared<APIClient>(QUrl(QStringLiteral("http://127.0.0.1:1/")), tokens, QStringLiteral("NuboTests")));
    auto view = inspect(item);
    ASSERT_TRUE(settle([&] { return view->detailsError().has_value(); }));
    EXPECT_EQ(*view->detailsError(), later);
}

TEST_F(InspectorTest, TheKeyDecidesWhenToLoadAndOldAnswersNeverShow) {
    const DriveItem a = file(QStringLiteral("ka"), QStringLiteral("a.txt"));
    const DriveItem b = file(QStringLiteral("kb"), QStringLiteral("b.txt"));
    const DriveItem folder = add(QStringLiteral("dir"), QStringLiteral("Dossier"));
    const DriveItem local = file(QStringLiteral("local-9"), QStringLiteral("n.txt"));

    // Folders and local ids ask nothing.
    for (const DriveItem &quiet : {*model.item(folder.id), local}) {
        auto view = inspect(quiet);
        settle([] { return false; }, 8);
        EXPECT_FALSE(view->details());
        EXPECT_FALSE(view->detailsError());
    }
    EXPECT_TRUE(server.requests().isEmpty() ||
                std::none_of(server.requests().begin(), server.requests().end(), [](const auto &r) {
                    return r.path().endsWith("/files/dir") || r.path().endsWith("/files/local-9");
                }));

    // Offline first: the error; connectivity regained changes the key, clears it and loads.
    server.enqueue("GET", "/api/v1/files/ka", ScriptedReply::json(503, ""), 3);
    server.enqueue("GET", "/api/v1/files/ka", ScriptedReply::json(200, versionsJSON(a.id, 2)));
    model.setOnline(false);
    auto view = inspect(a);
    EXPECT_TRUE(view->loadKey().endsWith(QStringLiteral("|false")));
    ASSERT_TRUE(settle([&] { return view->detailsError().has_value(); }));
    model.setOnline(true);
    EXPECT_FALSE(view->detailsError()); // cleared before anything else
    EXPECT_EQ(view->loadKey(), QStringLiteral("ka|ver-ka|true"));
    ASSERT_TRUE(settle([&] { return view->details().has_value(); }));
    EXPECT_EQ(detailRequests(a.id), 4);

    // The same key again loads nothing; a new version of the item does.
    view->setItem(a);
    settle([] { return false; }, 8);
    EXPECT_EQ(detailRequests(a.id), 4);

    // A slow answer for a, then b: a's answer never shows.
    DriveItem newer = a;
    newer.versionID = QStringLiteral("ver-ka-2");
    ScriptedReply slow = ScriptedReply::json(200, versionsJSON(a.id, 3));
    slow.delayMs = 300;
    server.enqueue("GET", "/api/v1/files/ka", slow);
    server.enqueue("GET", "/api/v1/files/kb", ScriptedReply::json(200, versionsJSON(b.id, 1)));
    view->setItem(newer);
    EXPECT_FALSE(view->details());
    ASSERT_TRUE(waitUntil([&] { return detailRequests(a.id) == 5; }));
    view->setItem(b);
    ASSERT_TRUE(settle([&] { return view->details().has_value(); }));
    QTest::qWait(500);
    ASSERT_TRUE(view->details());
    EXPECT_EQ(view->details()->versions.size(), 1u);
    EXPECT_EQ(view->item().id, b.id);
}

TEST_F(InspectorTest, IntegrityCardScanLabelsAndDigest) {
    struct Case {
        QString scan;
        QString text;
    };
    const Case cases[] = {
        {"clean", "Sain"}, {"pending", "Analyse en attente"}, {"infected", "Bloqué"}, {"error", "Non analysé"},
        {"<quarantaine>", "<quarantaine>"}, {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(SingleInspector::scanLabel(c.scan), c.text) << c.scan.toStdString();

    DriveItem item = file(QStringLiteral("i"), QStringLiteral("i.txt"));
    item.scan = QStringLiteral("<quarantaine>");
    item.sha256.clear();
    auto view = inspect(item);
    EXPECT_EQ(rowsOf(part(view.get(), "inspector-card-integrity")).value("Antivirus"), QStringLiteral("<quarantaine>"));
    EXPECT_EQ(view->findChild<WrappedValue *>(QStringLiteral("inspector-sha256"))->toPlainText(), QStringLiteral("—"));
    EXPECT_EQ(SingleInspector::seedDetails(), std::nullopt);
}

TEST_F(InspectorTest, ActivityCardIsAPlaceholderUntilTheSectionIsRegistered) {
    model.setMeta(metaWith({ServerMeta::Feature::activity}));
    const DriveItem item = file(QStringLiteral("act"), QStringLiteral("a.txt"));
    auto view = inspect(item);
    QWidget *section = view->findChild<QWidget *>(QStringLiteral("inspector-activity"));
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->property("title").toString(), QStringLiteral("FileActivitySection"));

    SingleInspector::setActivityFactory([](AppModel &, const DriveItem &shown, QWidget *parent) {
        auto *made = new QLabel(shown.id, parent);
        made->setProperty("title", QStringLiteral("registered"));
        return made;
    });
    auto registered = inspect(item);
    EXPECT_EQ(registered->findChild<QWidget *>(QStringLiteral("inspector-activity"))->property("title").toString(),
              QStringLiteral("registered"));
    SingleInspector::setActivityFactory({});
}

TEST_F(InspectorTest, TheActivitySectionOutlivesRebuildsOfItsItem) {
    model.setMeta(metaWith({ServerMeta::Feature::activity}));
    static int made = 0;
    made = 0;
    SingleInspector::setActivityFactory([](AppModel &, const DriveItem &shown, QWidget *parent) {
        ++made;
        return new QLabel(shown.id, parent);
    });
    const DriveItem item = file(QStringLiteral("act"), QStringLiteral("a.txt"));
    auto view = inspect(item);
    QPointer<QWidget> first = view->findChild<QWidget *>(QStringLiteral("inspector-activity"));
    ASSERT_TRUE(first);
    view->rebuild();
    view->rebuild();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("inspector-activity")), first.data());
    // Another item gets a section of its own.
    view->setItem(file(QStringLiteral("other"), QStringLiteral("b.txt")));
    view->rebuild();
    EXPECT_EQ(made, 2);
    SingleInspector::setActivityFactory({});
}
