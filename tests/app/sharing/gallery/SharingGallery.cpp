// nubo-sharing-gallery <folder>: renders the sharing views offscreen to PNG
// files, light and dark (<page>-<appearance>.png): the QR code of links at the
// share sheet's side of 110 points (a short address, a long one and one with
// accents, each with its address under it), the members sheet with members,
// a failure and activity, and the deposit-link form with its password and a
// failure, then its success panel; the sheets' answers come from a scripted
// loopback server. Runs offscreen at a scale of 2 unless the environment says
// otherwise.

#include "app/model/AppModel.h"
#include "app/sharing/MembersSheet.h"
#include "app/sharing/MembersState.h"
#include "app/sharing/PortalForm.h"
#include "app/sharing/PortalSheet.h"
#include "app/sharing/QRCodeView.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/Look.h"
#include "app/ui/Theme.h"
#include "core/api/APIClient.h"
#include "nextapi/NextClient.h"
#include "sync/APIClientTransport.h"
#include "tests/app/sharing/SharingSamples.h"
#include "tests/app/support/AppTestSupport.h"
#include "testserver/ScriptedServer.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextStream>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace nubo;

namespace {

// Builds one column for each address. The views and texts take the page as parent, which then owns
// them, so deleting the page frees them all.
QWidget *codesPage() {
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(24);
    const QStringList addresses = {
        QStringLiteral("http://127.0.0.1:8787/s/Zx81pqRt"),
        QStringLiteral(
            "https://drive.exemple.test/r/4f1c9a0e8b7d6c5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2b1a"
            "?utm_source=partage&utm_medium=lien&lang=fr&ref=conseil-d-administration-2026"),
        QStringLiteral("https://drive.exemple.test/s/dépôt-été"),
    };
    for (const QString &address : addresses) {
        auto *column = new QVBoxLayout;
        column->setSpacing(8);
        column->addWidget(new QRCodeView(address, 110, page), 0, Qt::AlignHCenter);
        auto *text = new NBOText(address, NBOTheme::caption(), NBOTheme::textSecondary(), page);
        // The width and the cap of three lines keep the long address from stretching its column or
        // the page.
        text->setPreferredWidth(160);
        text->setMaxLines(3);
        column->addWidget(text);
        // The stretch takes the spare height, so the codes stay level at the top although the
        // texts under them differ in height.
        column->addStretch(1);
        row->addLayout(column);
    }
    return page;
}

using testserver::ScriptedReply;

// QJsonDocument has separate constructors for arrays and objects, hence the branch. A value that
// is neither goes through toObject(), which gives an empty object, so the result is "{}".
QByteArray compact(const QJsonValue &value) {
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// A model whose clients talk to a scripted server on loopback.
struct Fixture {
    // Members are destroyed in reverse order: the model goes first, then the server, then the
    // environment the model was built from.
    test::TestEnvironment env;
    testserver::ScriptedServer server;
    std::unique_ptr<AppModel> model;

    Fixture() {
        server.start();
        // The token is stored before the model and the client are made, as both work from this
        // same token store.
        env.environment.tokens->writeToken(QStringLiteral("tok"));
        model = std::make_unique<AppModel>(env.environment);
        auto api =
            std::make_shared<APIClient>(server.baseUrl(), env.environment.tokens, QStringLiteral("gallery"));
        model->setApi(api);
        // The second client sends through the first one's APIClient, so both reach the same
        // scripted server with the same token.
        model->setNext(std::make_shared<NextClient>(
            std::make_shared<APIClientTransport>(api, BasicNextTransport::defaultSession())));
    }
    ~Fixture() {
        // The model's stop is awaited while the server still runs, so work that is winding down
        // keeps its peer. Only then does the server stop.
        test::awaitStop(model->stop());
        server.stop();
    }
};

DriveItem folderItem(const QString &id, const QString &name) {
    DriveItem item;
    item.id = id;
    item.name = name;
    item.kind = ItemKind::folder;
    item.parentID = QStringLiteral("root");
    return item;
}

// Scripts the folder's answers before the sheet exists, so they are in place for whatever it asks.
// The id "d-projets" has to match in the paths, the members answer and the item given to the
// sheet.
QWidget *membersPage(Fixture &f) {
    // Makes one member entry, the grant's id being derived from the user's: "u1" gives "g-u1".
    const auto member = [](const char *id, const char *name, const char *email, const char *role) {
        QJsonObject o{{"grantId", QStringLiteral("g-") + id},
                      {"userId", id},
                      {"displayName", name},
                      {"role", role},
                      {"createdAt", "2026-03-05T09:00:00.000Z"}};
        // An empty address leaves the key out of the object instead of sending an empty value.
        if (*email) o.insert("email", email);
        return o;
    };
    const QJsonObject members{
        {"folder",
         QJsonObject{{"id", "d-projets"}, {"name", "Projets"}, {"workspaceName", "Équipe Projets"}}},
        {"members", QJsonArray{member("u1", "Camille Martin", "camille@nubo.test", "editor"),
                               member("u2", "Louis Bernard", "louis@nubo.test", "viewer"),
                               member("u3", "Atelier d’architecture Lefèvre & associés", "", "uploader")}}};
    QJsonArray events;
    const char *actions[] = {"file.uploaded", "file.renamed", "file.downloaded", "collab.member_added",
                             "file.version_added"};
    // The bound has to match the length of actions. Ids run from "0" to "4" while the names count
    // from one, "Plan 1.md" to "Plan 5.md".
    for (int i = 0; i < 5; ++i)
        events.append(QJsonObject{
            {"id", QString::number(i)},
            {"at", "2026-05-02T10:00:00.000Z"},
            {"action", actions[i]},
            {"actor", QJsonObject{{"kind", "user"}, {"displayName", "Camille Martin"}}},
            {"target", QJsonObject{{"type", "file"}, {"name", QStringLiteral("Plan %1.md").arg(i + 1)}}}});
    f.server.enqueue("GET", "/api/v1/folders/d-projets/members", ScriptedReply::json(200, compact(members)),
                     -1);
    f.server.enqueue("GET", "/api/v1/folders/d-projets/activity",
                     ScriptedReply::json(200, compact(QJsonObject{{"events", events}, {"more", false}})), -1);
    // This refusal is meant for the add() below and puts the sheet in its failure state.
    f.server.enqueue("POST", "/api/v1/folders/d-projets/members",
                     ScriptedReply::json(404, R"({"error":"not_found","message":"no account"})"));
    auto *sheet =
        new MembersSheet(f.model.get(), folderItem(QStringLiteral("d-projets"), QStringLiteral("Projets")));
    sheet->emailField()->setText(QStringLiteral("zoe@exemple.test"));
    // QLineEdit emits textEdited only for a user's edit, not for setText(), so the signal is sent
    // by hand to make the address count as typed.
    emit sheet->emailField()->textEdited(sheet->emailField()->text());
    // Nothing here waits for the answer. It comes in while main() runs the event loop before the
    // picture is taken.
    sheet->state()->add();
    return sheet;
}

// Fills and submits the form in the same way for both pictures. Only the scripted answer differs:
// 200 with a created portal, or 400 with an error about the expiry.
QWidget *portalPage(Fixture &f, bool created) {
    f.server.enqueue(
        "POST", "/api/v1/requests",
        created ? ScriptedReply::json(200, test::createdPortalAnswer(
                                               QStringLiteral("http://127.0.0.1:8787/r/Zx81pqRt4f1c9a0e")))
                : ScriptedReply::json(
                      400, R"({"error":"bad_expiry","message":"the expiry must lie in the future"})"));
    auto *sheet =
        new PortalSheet(f.model.get(), folderItem(QStringLiteral("f1"), QStringLiteral("Factures 2026")));
    // Works on a copy of the form's current fields, so those not set here go back with the values
    // they had.
    PortalFields fields = sheet->form()->fields();
    fields.usePassword = true;
    fields.password = QStringLiteral("tournesol");
    fields.description = QStringLiteral("Déposez ici vos factures du mois.\nUn fichier par facture.");
    fields.extensions = QStringLiteral("pdf, jpg");
    sheet->form()->setFields(fields);
    // Comes after setFields(), whose copy was taken before the title was filled and could
    // otherwise put the earlier one back.
    sheet->form()->fillTitle();
    // As with the members sheet, the answer arrives during the wait in main().
    sheet->form()->create();
    return sheet;
}

} // namespace

int main(int argc, char **argv) {
    // Both variables have to be set before QApplication is constructed, since Qt reads them while
    // starting up. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    installLook(app);
    // Without animations a picture cannot catch a transition halfway.
    NBOTheme::Motion::setAnimationsEnabled(false);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sharing-gallery");
    // Creates missing parent folders too, and an existing folder is no error.
    QDir().mkpath(folder);
    // Each name becomes part of the file names, and each function builds a fresh page. Four pages
    // in two appearances give eight pictures, besides those of whole forms.
    const QList<std::pair<QString, std::function<QWidget *(Fixture &)>>> pages = {
        {QStringLiteral("qr-codes"), [](Fixture &) { return codesPage(); }},
        {QStringLiteral("members"), membersPage},
        {QStringLiteral("portal-form"), [](Fixture &f) { return portalPage(f, false); }},
        {QStringLiteral("portal-created"), [](Fixture &f) { return portalPage(f, true); }},
    };
    QTextStream out(stdout);
    for (const auto &[name, build] : pages) {
        for (AppearanceKind kind : {AppearanceKind::light, AppearanceKind::dark}) {
            // Set before the page is built, so that colours resolved during construction already
            // belong to this appearance.
            Appearance::shared()->setOverride(kind);
            // A new fixture for each picture keeps scripted answers and model state from carrying
            // over. It is declared before the page, so the page is destroyed first, while the
            // model its sheet points to still exists.
            Fixture fixture;
            std::unique_ptr<QWidget> page(build(fixture));
            // A widget of fixed size has equal minimum and maximum sizes, and that is how a sheet
            // is told apart. The codes page keeps Qt's defaults, 0 by 0 and 16777215 by 16777215,
            // so it is no sheet.
            const bool sheet = page->minimumSize() == page->maximumSize();
            if (!sheet) {
                // A plain QWidget does not fill its background by itself, so the page gets the
                // canvas colour of the current appearance and is told to paint it.
                QPalette palette = page->palette();
                palette.setColor(QPalette::Window, NBOTheme::canvas().resolved());
                page->setPalette(palette);
                page->setAutoFillBackground(true);
                page->adjustSize();
            }
            page->show();
            // Runs the event loop for a fixed time, in which the loopback answers arrive and the
            // layout settles. It does not check that they came, so a slower answer would be absent
            // from the picture.
            QTest::qWait(800);
            // The size is fitted again because showing the page can change what its texts and
            // layouts ask for.
            if (!sheet) page->adjustSize();
            // With all three values in one arg() call, a percent sign in the folder's name is not
            // taken for a placeholder. The members page in dark gives
            // "sharing-gallery/members-dark.png" in the default folder.
            const QString file = QStringLiteral("%1/%2-%3.png").arg(folder, name, appearanceName(kind));
            page->grab().save(file);
            out << file << '\n';
            // A sheet's whole form, beyond what its scroll area shows.
            if (auto *area = page->findChild<QScrollArea *>(); area && area->isVisibleTo(page.get())) {
                // The widget inside the scroll area has the form's full height, so grabbing it
                // also draws the parts scrolled out of view. A page whose scroll area is hidden
                // gets no such second picture.
                QWidget *form = area->widget();
                const QString whole =
                    QStringLiteral("%1/%2-whole-%3.png").arg(folder, name, appearanceName(kind));
                form->grab().save(whole);
                out << whole << '\n';
            }
        }
    }
    out.flush();
    return 0;
}
