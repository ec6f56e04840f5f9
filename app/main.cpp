// The application entry: one QApplication with the application's look, the
// one instance of the session, the one AppModel on the GUI thread and the
// application delegate. `--search-provider` serves the desktop's search
// without a window instead.

#include "app/model/AppModel.h"
#include "app/model/SearchProvider.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Look.h"
#include "app/ui/MainWindows.h"
#include "app/ui/SearchProviderMode.h"
#include "app/ui/SingleInstance.h"
#include "platform/Blocking.h"
#include "platform/BuildConfig.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QShowEvent>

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

// A stand-in for the main window until the window shell takes over. As a
// main window's content starts, the model goes to the delegate and the last
// session is restored (once).
class PlaceholderWindow : public QMainWindow {
public:
    PlaceholderWindow(nubo::AppModel &model, nubo::AppDelegate &delegate)
        : m_model(model)
        , m_delegate(delegate) {
        setObjectName(QStringLiteral("main-window"));
        setWindowTitle(QStringLiteral("Nubo"));
        auto *placeholder = new QLabel(QStringLiteral("Nubo"), this);
        placeholder->setAlignment(Qt::AlignCenter);
        setCentralWidget(placeholder);
        resize(960, 640);
    }

protected:
    void showEvent(QShowEvent *event) override {
        QMainWindow::showEvent(event);
        if (event->spontaneous()) return;
        m_delegate.setModel(&m_model);
        m_model.bootstrap();
    }

private:
    nubo::AppModel &m_model;
    nubo::AppDelegate &m_delegate;
};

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

    nubo::AppDelegate delegate;
    delegate.serve(&instance);
    nubo::AppModel model;
    PlaceholderWindow window(model, delegate);
    // Until the menu-bar label installs it, opening a main window shows the placeholder.
    nubo::AppDelegate::openMainWindow = [&window] {
        window.show();
        nubo::MainWindows::bringForward(&window);
    };

    // The drive's items in the desktop's search: a result opens in the main window.
    nubo::SearchProvider search(
        model.environment().searchIndex, [&delegate](const QString &id) { delegate.reveal(id); },
        [](const QStringList &) { nubo::AppDelegate::showMainWindow(); });
    search.publish(QDBusConnection::sessionBus());

    if (request.kind == nubo::InstanceRequest::Kind::reveal) delegate.reveal(request.id);
    // The main window opens with the application, except at login.
    const bool loginItem = parser.isSet(autostart);
    if (!loginItem) window.show();
    delegate.applicationDidFinishLaunching(loginItem);

    const int status = app.exec();
    nubo::AppDelegate::openMainWindow = nullptr;
    // The session's engine and tasks end before the model does.
    nubo::blockOn(model.teardown());
    return status;
}
