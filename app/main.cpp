// The application entry: one QApplication with the application's look, the
// one instance of the session, and the application (NuboApp: the delegate,
// the one AppModel on the GUI thread and the windows). `--search-provider`
// serves the desktop's search without a window instead.

#include "app/ask/AskView.h"
#include "app/ask/CollectionViews.h"
#include "app/ask/SearchResultsView.h"
#include "app/browser/BrowserView.h"
#include "app/browser/SingleInspector.h"
#include "app/insight/ActivityViews.h"
#include "app/insight/InsightViews.h"
#include "app/insight/VersionViews.h"
#include "app/model/AppModel.h"
#include "app/model/SearchProvider.h"
#include "app/settings/SettingsView.h"
#include "app/sharing/SharingViews.h"
#include "app/shell/AppCommands.h"
#include "app/shell/NuboApp.h"
#include "app/transfers/DropZoneController.h"
#include "app/transfers/MenuBarView.h"
#include "app/transfers/TransferViews.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Look.h"
#include "app/ui/SearchProviderMode.h"
#include "app/ui/SingleInstance.h"
#include "platform/Blocking.h"
#include "platform/BuildConfig.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QIcon>
#include <QLocale>

#include <cstdio>
#include <cstring>

namespace {

void describeApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Nubo"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(nubo::build::version));
    QCoreApplication::setOrganizationName(QStringLiteral("Nubo"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Nubo"));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(nubo::build::appId));
}

} // namespace

int main(int argc, char **argv) {
    // The version needs no display: answer it before the GUI starts.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("Nubo %s\n", nubo::build::version);
            return 0;
        }
    }
    if (nubo::SearchProviderMode::requested(argc, argv)) {
        describeApplication();
        return nubo::SearchProviderMode::run(argc, argv);
    }

    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    describeApplication();
    QApplication app(argc, argv);
    nubo::installLook(app);
    QApplication::setWindowIcon(
        QIcon::fromTheme(QString::fromUtf8(nubo::build::appId), QIcon(QStringLiteral(":/nubo/nubo.svg"))));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Client de bureau de votre drive"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption autostart(nubo::AppDelegate::autostartOption(),
                                       QStringLiteral("Démarrage à l’ouverture de session"));
    const QCommandLineOption reveal(nubo::SearchProviderMode::revealOption(),
                                    QStringLiteral("Montre un élément du drive"), QStringLiteral("id"));
    const QCommandLineOption searchProvider(nubo::SearchProviderMode::option(),
                                            QStringLiteral("Sert la recherche du bureau"));
    parser.addOption(autostart);
    parser.addOption(reveal);
    parser.addOption(searchProvider);
    parser.process(app);

    // One instance per session: a later launch hands its request over and ends.
    nubo::InstanceRequest request = nubo::InstanceRequest::reopen();
    if (parser.isSet(reveal)) {
        const std::optional<nubo::InstanceRequest> asked = nubo::InstanceRequest::reveal(parser.value(reveal));
        if (!asked) {
            std::fprintf(stderr, "Identifiant d’élément non valable.\n");
            return 2;
        }
        request = *asked;
    }
    nubo::SingleInstance instance;
    if (!instance.claim()) {
        if (nubo::SingleInstance::send(nubo::SingleInstance::runtimeFolder(), request)) return 0;
        std::fprintf(stderr, "Nubo est déjà ouvert mais ne répond pas.\n");
        return 1;
    }

    // The delegate, the one model and the windows; views of the later layers
    // register their factories in the views handed over here. The commands
    // open windows through the application, made just below.
    nubo::NuboApp *application = nullptr;
    nubo::ShellViews views;
    views.details[nubo::DetailView::browser] = [](nubo::AppModel &model, nubo::Navigator &nav, QWidget *parent) {
        return new nubo::BrowserView(&model, &nav, parent);
    };
    nubo::registerTransferViews(views);
    views.ask = [](nubo::AppModel &model, nubo::Navigator *nav, const std::optional<nubo::DriveItem> &item,
                   std::function<void()> onOpen, std::function<void()> onClose,
                   QWidget *parent) -> QWidget * {
        return new nubo::AskView(&model, nav, item, std::move(onOpen), std::move(onClose), parent);
    };
    // The server's search, in place of the browser's list while it applies.
    nubo::BrowserView::setSearchResultsFactory(
        [](nubo::AppModel &model, nubo::Navigator &nav, QWidget *parent) {
            return new nubo::SearchResultsView(&model, &nav, parent);
        });
    nubo::registerSharingViews(views);
    nubo::registerInsightViews(views);
    // An item's recent activity in its inspector.
    nubo::SingleInspector::setActivityFactory(
        [](nubo::AppModel &model, const nubo::DriveItem &item, QWidget *parent) -> QWidget * {
            return new nubo::FileActivitySection(&model, item, parent);
        });
    nubo::registerVersionViews(views);
    nubo::registerCollectionViews(views);
    views.settings = [](nubo::AppModel &model, QWidget *parent) -> QWidget * {
        return new nubo::SettingsView(&model, parent);
    };
    const nubo::WindowActions windowActions{[&application] {
                                                if (application) application->openMainWindow();
                                            },
                                            [&application] {
                                                if (application) application->openSettingsWindow();
                                            }};
    nubo::registerCommandViews(views, windowActions);
    nubo::registerMenuBarView(views, windowActions);
    // The one floating drop zone; it outlives the application, whose model
    // shows and hides it through the window hooks.
    nubo::DropZoneController dropZone;
    nubo::NuboApp nuboApp{nubo::AppEnvironment{}, std::move(views)};
    application = &nuboApp;
    nuboApp.model().environment().windows->updateDropZone = [&dropZone](nubo::AppModel &model) {
        dropZone.update(model);
    };
    nuboApp.model().environment().windows->hideDropZone = [&dropZone] { dropZone.hide(); };
    nubo::AppDelegate &delegate = nuboApp.delegate();
    delegate.serve(&instance);

    // The drive's items in the desktop's search: a result opens in the main window.
    nubo::SearchProvider search(
        nuboApp.model().environment().searchIndex, [&delegate](const QString &id) { delegate.reveal(id); },
        [](const QStringList &) { nubo::AppDelegate::showMainWindow(); });
    search.publish(QDBusConnection::sessionBus());

    if (request.kind == nubo::InstanceRequest::Kind::reveal) delegate.reveal(request.id);
    // A main window opens with the application, except at login.
    nuboApp.launch(parser.isSet(autostart));

    const int status = app.exec();
    // The delegate's and the model's tasks (the views' among them), the
    // session and its engine end while the event loop still runs, before the
    // objects that hold them go; so do the instance's waits on connections.
    nubo::blockOn(nuboApp.stop());
    nubo::blockOn(instance.stop());
    return status;
}
