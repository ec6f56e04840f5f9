// nubo-settings-gallery <folder>: renders, light and dark
// (<page>-<appearance>.png), the settings screens that the end-to-end run
// does not reach: the general tab with the file manager's location registered
// but not switched on and a failed change of the login item, the sign-out
// confirmation with changes not sent yet, and the window while the
// application is locked. Runs offscreen at a scale of 2 unless the
// environment says otherwise.

#include "app/model/AppModel.h"
#include "app/settings/AccountSettings.h"
#include "app/settings/GeneralSettings.h"
#include "app/settings/LoginItem.h"
#include "app/settings/SettingsView.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Appearance.h"
#include "app/ui/Look.h"
#include "app/ui/Theme.h"
#include "tests/app/support/AppTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScrollArea>
#include <QSettings>
#include <QTest>
#include <QTextStream>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace nubo;

namespace {

// A login item that refuses every change.
class RefusingLoginItem : public LoginItem {
public:
    bool enabled() const override { return false; }
    void registerItem() override {
        throw std::runtime_error(
            AutostartLoginItem::failure(QStringLiteral("Permission non accordée")).toStdString());
    }
    void unregisterItem() override { registerItem(); }
};

struct Fixture {
    Fixture()
        : model(env.environment) {}
    ~Fixture() { test::awaitStop(model.stop()); }
    test::TestEnvironment env;
    AppModel model;
    test::TempDir dir;
    std::unique_ptr<QSettings> store() const {
        return std::make_unique<QSettings>(dir.path() + QStringLiteral("/app.ini"), QSettings::IniFormat);
    }
};

QWidget *generalPage(Fixture &f) {
    f.model.setFinderRegistered(true);
    f.model.setFinderEnabled(false);
    auto *view = new SettingsView(&f.model, nullptr, f.store(), std::make_shared<RefusingLoginItem>());
    view->findChild<MiniSwitch *>(QStringLiteral("launch-at-login"))->click();
    return view;
}

QWidget *lockedPage(Fixture &f) {
    f.model.setLocked(true);
    return new SettingsView(&f.model, nullptr, f.store(), std::make_shared<RefusingLoginItem>());
}

// The confirmation alone, as its window shows it.
QWidget *signOutPage(Fixture &f) {
    f.model.setPendingInFinder(3);
    auto *holder = new QWidget;
    auto *tab = new AccountSettings(&f.model, holder);
    tab->confirmSignOut();
    QMessageBox *box = tab->signOutBox();
    box->setWindowModality(Qt::NonModal);
    return holder;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    installLook(app);
    NBOTheme::Motion::setAnimationsEnabled(false);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("settings-gallery");
    QDir().mkpath(folder);
    const QList<std::pair<QString, std::function<QWidget *(Fixture &)>>> pages = {
        {QStringLiteral("general-waiting"), generalPage},
        {QStringLiteral("sign-out"), signOutPage},
        {QStringLiteral("locked"), lockedPage},
    };
    QTextStream out(stdout);
    for (const auto &[name, build] : pages) {
        for (AppearanceKind kind : {AppearanceKind::light, AppearanceKind::dark}) {
            Appearance::shared()->setOverride(kind);
            Fixture fixture;
            std::unique_ptr<QWidget> page(build(fixture));
            page->show();
            QTest::qWait(800);
            const QString file = QStringLiteral("%1/%2-%3.png").arg(folder, name, appearanceName(kind));
            // The sign-out page is its confirmation box.
            QWidget *shown = page.get();
            if (auto *box = page->findChild<QMessageBox *>()) shown = box;
            shown->grab().save(file);
            out << file << '\n';
            // The shown tab's whole form, beyond what its scroll area shows.
            for (QScrollArea *area : page->findChildren<QScrollArea *>()) {
                if (!area->isVisible() || shown != page.get()) continue;
                const QString whole =
                    QStringLiteral("%1/%2-whole-%3.png").arg(folder, name, appearanceName(kind));
                area->widget()->grab().save(whole);
                out << whole << '\n';
            }
        }
    }
    return 0;
}
