// The application entry: one QApplication, the one AppModel on the GUI thread,
// and the main window.

#include "app/model/AppModel.h"
#include "app/model/SearchProvider.h"
#include "platform/Blocking.h"
#include "platform/BuildConfig.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>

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

    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    describeApplication();
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Client de bureau de votre drive"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption autostart(QStringLiteral("autostart"),
                                       QStringLiteral("Démarrage à l’ouverture de session"));
    parser.addOption(autostart);
    parser.process(app);

    nubo::AppModel model;

    // A stand-in for the main window until the window shell takes over.
    QMainWindow window;
    window.setObjectName(QStringLiteral("main-window"));
    window.setWindowTitle(QStringLiteral("Nubo"));
    auto *placeholder = new QLabel(QStringLiteral("Nubo"), &window);
    placeholder->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(placeholder);
    window.resize(960, 640);
    model.environment().windows->showMainWindow = [&window] {
        window.show();
        window.raise();
        window.activateWindow();
    };
    window.show();
    // The first window restores the last session, or leads to the sign-in.
    model.bootstrap();

    // The drive's items in the desktop's search: a result opens in the main window.
    nubo::SearchProvider search(
        model.environment().searchIndex, [&model](const QString &id) { model.reveal(id); },
        [&model](const QStringList &) {
            if (model.environment().windows->showMainWindow) model.environment().windows->showMainWindow();
        });
    search.publish(QDBusConnection::sessionBus());

    const int status = app.exec();
    // The session's engine and tasks end before the model does.
    nubo::blockOn(model.teardown());
    return status;
}
