/*
 * Drives the general settings tab through its named widgets: a test changes the model or clicks,
 * then reads back visibility, texts and stored settings. The tab shares the fixture's model with
 * the test, and a fake login item scripts what the system reports. The second half runs the
 * autostart entry on real files in temporary folders, standing in for the user's configuration,
 * the system's and the installed launcher. Those tests register, read the written entry and
 * unregister, while the last one checks the quoting functions alone.
 */
#include "app/settings/GeneralSettings.h"
#include "app/settings/LoginItem.h"
#include "app/shell/GroupedForm.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "core/store/MetadataStore.h"
#include "tests/app/settings/SettingsFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <sys/stat.h>

namespace nubo::test {
namespace {

class GeneralTest : public SettingsTest {
protected:
    std::unique_ptr<GeneralSettings> tab() {
        return std::make_unique<GeneralSettings>(&model, login, nullptr,
                                                 GeneralSettings::About{QStringLiteral("1.2"), QString()});
    }
    // Asks for visibility relative to the tab because the tests do not put the tab on screen, and
    // plain isVisible is false under a hidden window. A name that finds no widget also reads as
    // not shown.
    static bool shown(QWidget *tab, const char *name) {
        QWidget *widget = tab->findChild<QWidget *>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(tab);
    }
    // The test keeps its own pointer to the item handed to the tab, so it can set the next outcome
    // before a click and count the calls after it.
    std::shared_ptr<FakeLoginItem> login = std::make_shared<FakeLoginItem>();
};

TEST_F(GeneralTest, FinderRowsFollowTheLocationsState) {
    struct Case {
        bool registered, enabled, waiting, open;
        const char *noteStart;
    };
    // Waiting means registered but not yet enabled, and opening needs both. The first two rows
    // share one note, since the location is unusable in either.
    const Case cases[] = {
        {false, false, false, false, "Sans l’emplacement"},
        {true, false, true, false, "Sans l’emplacement"},
        {true, true, false, true, "Nubo est un emplacement"},
    };
    // One tab serves the whole loop, so the rows have to follow the model's changes without the
    // tab being rebuilt.
    auto general = tab();
    for (const Case &c : cases) {
        model.setFinderRegistered(c.registered);
        model.setFinderEnabled(c.enabled);
        EXPECT_EQ(shown(general.get(), "finder-waiting"), c.waiting) << c.registered << c.enabled;
        EXPECT_EQ(shown(general.get(), "finder-activate"), c.waiting);
        EXPECT_EQ(shown(general.get(), "finder-open"), c.open);
        EXPECT_TRUE(named<NBOText>(general.get(), QStringLiteral("finder-note"))
                        ->text()
                        .startsWith(QString::fromUtf8(c.noteStart)));
    }
}

TEST_F(GeneralTest, TheLoginSwitchShowsTheSystemsStatusAndTheLastFailure) {
    login->statusAfterChange = false; // registered, but waiting for approval
    auto general = tab();
    auto *toggle = named<MiniSwitch>(general.get(), QStringLiteral("launch-at-login"));
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    EXPECT_EQ(login->calls, 1);
    // The change threw nothing but the reported status stayed false, so the switch must fall back
    // to off instead of keeping the position the click gave it. Without an exception there is no
    // error row either.
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(shown(general.get(), "login-error"));

    // Without an override the fake reports true after registering and false after unregistering.
    login->statusAfterChange.reset();
    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    // The fake throws before it touches its status, so the item stays registered and the switch
    // must return to on, with the exception's text shown unaltered.
    login->failure = QStringLiteral("L’ouverture à la connexion n’a pas pu être modifiée : refus");
    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(shown(general.get(), "login-error"));
    EXPECT_EQ(named<NBOText>(general.get(), QStringLiteral("login-error"))->text(), *login->failure);
    // The next change that works has to clear the earlier failure, both in the row and in
    // loginError().
    login->failure.reset();
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(shown(general.get(), "login-error"));
    EXPECT_FALSE(general->loginError());
}

TEST_F(GeneralTest, TheDropZoneSwitchStoresCallsTheHookAndKeepsTheFolder) {
    // Stored while the drop zone is still off, to show that neither switching on nor switching off
    // overwrites the chosen folder.
    model.settings()->setDropZoneFolderID(QStringLiteral("F1"));
    auto general = tab();
    EXPECT_FALSE(shown(general.get(), "drop-zone-folder"));
    named<MiniSwitch>(general.get(), QStringLiteral("drop-zone"))->click();
    EXPECT_TRUE(model.settings()->dropZone());
    EXPECT_EQ(env.windows->dropZoneUpdates, 1);
    EXPECT_TRUE(shown(general.get(), "drop-zone-folder"));
    named<MiniSwitch>(general.get(), QStringLiteral("drop-zone"))->click();
    // The hook runs once for each change, off as well as on. Switching off only hides the picker,
    // so the same folder is still there when the zone comes back.
    EXPECT_EQ(env.windows->dropZoneUpdates, 2);
    EXPECT_FALSE(shown(general.get(), "drop-zone-folder"));
    EXPECT_EQ(model.settings()->dropZoneFolderID(), QStringLiteral("F1"));
}

// Puts the parent next to the id so that the tree reads easily in the tests. A nullopt parent
// marks the top of the tree.
DriveItem item(const char *id, std::optional<QString> parent, const char *name, ItemKind kind) {
    return driveItem(QString::fromUtf8(id), QString::fromUtf8(name), kind, std::move(parent));
}

TEST_F(GeneralTest, TheDestinationsAreTheRootsDirectSubFolders) {
    model.settings()->setDropZone(true);
    auto general = tab();
    auto *picker = named<FormPicker>(general.get(), QStringLiteral("drop-zone-folder"));
    ASSERT_EQ(picker->count(), 1); // signed out
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Mon Drive"));

    auto store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
    model.setStore(store);
    EXPECT_EQ(picker->count(), 1); // no "root" key yet
    // Only Bureau and Archives qualify: notes.txt is a file and Sous-dossier lies one level too
    // deep. Bureau is inserted first, yet Archives must be listed first, so the order comes from
    // the names.
    store->upsert({item("root", std::nullopt, "", ItemKind::folder),
                   item("B", QStringLiteral("root"), "Bureau", ItemKind::folder),
                   item("A", QStringLiteral("root"), "Archives", ItemKind::folder),
                   item("f", QStringLiteral("root"), "notes.txt", ItemKind::file),
                   item("deep", QStringLiteral("A"), "Sous-dossier", ItemKind::folder)});
    // The key holds the id of the root folder, which here happens to be spelled the same as the
    // key.
    store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
    // The items and the key were written straight to the store, so the revision is bumped after
    // both for the picker to list them. Mon Drive and the two folders make three entries.
    model.bumpRevision();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(1), QStringLiteral("Archives"));
    EXPECT_EQ(picker->itemText(2), QStringLiteral("Bureau"));
    EXPECT_EQ(picker->currentIndex(), 0);

    // Setting the index in code does not emit activated, which stands for a user's choice, so the
    // test emits it by hand. Entry 2 is Bureau, hence the stored id B.
    picker->setCurrentIndex(2);
    emit picker->activated(2);
    EXPECT_EQ(model.settings()->dropZoneFolderID(), QStringLiteral("B"));
    // A nested folder chosen elsewhere selects nothing and stays stored.
    model.settings()->setDropZoneFolderID(QStringLiteral("deep"));
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(model.settings()->dropZoneFolderID(), QStringLiteral("deep"));
    picker->setCurrentIndex(0);
    emit picker->activated(0);
    // The first entry is stored as no folder at all, not as the root's id.
    EXPECT_EQ(model.settings()->dropZoneFolderID(), std::nullopt);
}

TEST_F(GeneralTest, AboutRows) {
    auto general = tab();
    EXPECT_EQ(named<NBOText>(general.get(), QStringLiteral("about-version"))->text(),
              QStringLiteral("1.2"));
    EXPECT_EQ(named<NBOText>(general.get(), QStringLiteral("about-server"))->text(),
              QStringLiteral("127.0.0.1"));
}

// ---- the autostart entry ----

class AutostartTest : public ::testing::Test {
protected:
    // Every location the login item reads or writes is given here, which keeps the tests out of
    // the real user's configuration. Each call also rewrites the launcher file.
    AutostartLoginItem::Places
    places(const QString &executable = QStringLiteral("/opt/nubo/bin/nubo")) const {
        AutostartLoginItem::Places p;
        p.configHome = home.path();
        p.configDirs = {system.path()};
        p.launcherEntry = launcher();
        p.executable = executable;
        p.appId = QStringLiteral("org.nubo.Nubo");
        return p;
    }
    QString launcher() const {
        const QString path = apps.file(QStringLiteral("org.nubo.Nubo.desktop"));
        // The second group has an Exec line of its own, so a registration that copied the launcher
        // whole would carry the extra action into the autostart entry.
        writeFile(path,
                  "[Desktop Entry]\nType=Application\nName=Nubo\nExec=/usr/bin/nubo\nIcon=org.nubo.Nubo\n"
                  "[Desktop Action new]\nExec=/usr/bin/nubo --new\n");
        return path;
    }
    QString systemEntry() const { return system.path() + QStringLiteral("/autostart/org.nubo.Nubo.desktop"); }
    TempDir home;
    TempDir system;
    TempDir apps;
};

TEST_F(AutostartTest, RegisterWritesAnEntryThatStartsThisProgramAndUnregisterRemovesIt) {
    AutostartLoginItem item(places());
    EXPECT_FALSE(item.enabled());
    item.registerItem();
    EXPECT_TRUE(item.enabled());
    const QByteArray written = readFile(item.entryPath());
    // The command comes from the running executable's path, not from the launcher's /usr/bin/nubo,
    // while other keys such as Icon are taken over from the launcher.
    EXPECT_TRUE(written.contains("Exec=/opt/nubo/bin/nubo --autostart\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("Icon=org.nubo.Nubo\n"));
    EXPECT_FALSE(written.contains("--new"));
    item.unregisterItem();
    // With no system-wide entry to mask, unregistering deletes the file outright.
    EXPECT_FALSE(QFileInfo::exists(item.entryPath()));
    EXPECT_FALSE(item.enabled());
}

TEST_F(AutostartTest, APathWithReservedCharactersIsQuotedAndReadBack) {
    const QString odd = QStringLiteral("/opt/mes apps/\"n\\u$bo\"/100%/nubo");
    AutostartLoginItem item(places(odd));
    item.registerItem();
    const QByteArray written = readFile(item.entryPath());
    // Two layers are visible here. Quoting puts one backslash before each quote, dollar and
    // backslash and doubles the percent sign, then value escaping doubles every backslash: the
    // path's single backslash becomes two, then four.
    EXPECT_TRUE(written.contains(R"(Exec="/opt/mes apps/\\"n\\\\u\\$bo\\"/100%%/nubo" --autostart)"))
        << written.toStdString();
    // Being enabled depends on decoding the written command back to this same executable, so
    // quoting and parsing must stay exact inverses.
    EXPECT_TRUE(item.enabled());
    const qsizetype exec = written.indexOf("Exec=") + 5;
    EXPECT_EQ(AutostartLoginItem::execArguments(
                  QString::fromUtf8(written.mid(exec, written.indexOf('\n', exec) - exec))),
              (QStringList{odd, QStringLiteral("--autostart")}));
}

TEST_F(AutostartTest, ASystemWideEntryIsHiddenByTheUsersOnUnregister) {
    writeFile(systemEntry(), "[Desktop Entry]\nType=Application\nName=Nubo\nExec=nubo --autostart\n");
    AutostartLoginItem item(places());
    // The bare command nubo counts as this program although the executable is a full path.
    EXPECT_TRUE(item.enabled());
    item.unregisterItem();
    EXPECT_FALSE(item.enabled());
    // The system's file is left in place, so the user's entry of the same name overrides it with
    // Hidden=true. Registering again replaces that override.
    EXPECT_TRUE(readFile(item.entryPath()).contains("Hidden=true"));
    item.registerItem();
    EXPECT_TRUE(item.enabled());

    // Switched off system-wide, or starting another program: not enabled, nothing written.
    QFile::remove(item.entryPath());
    // In the second entry nubo appears only inside an argument, which must not count as starting
    // this program. As each entry is already off, unregistering has nothing to override.
    for (const QByteArray &entry :
         {QByteArray("[Desktop Entry]\nExec=nubo\nX-GNOME-Autostart-enabled=false\n"),
          QByteArray("[Desktop Entry]\nExec=/usr/bin/other --nubo\n"),
          QByteArray("[Desktop Entry]\nExec=nubo\nHidden=true\n")}) {
        writeFile(systemEntry(), entry);
        EXPECT_FALSE(item.enabled()) << entry.toStdString();
        item.unregisterItem();
        EXPECT_FALSE(QFileInfo::exists(item.entryPath()));
    }
}

TEST_F(AutostartTest, UnwritablePlacesThrowTheFrenchTextAndChangeNothing) {
    // A folder where the entry goes.
    {
        AutostartLoginItem item(places());
        // A directory at the entry's own path can be neither written nor removed as a file, so
        // both operations fail, even for root.
        ASSERT_TRUE(QDir().mkpath(item.entryPath()));
        try {
            item.registerItem();
            FAIL() << "registered";
        } catch (const std::runtime_error &error) {
            // Only the prefix is compared, because the reason after it depends on the system's
            // error.
            EXPECT_TRUE(
                QString::fromUtf8(error.what())
                    .startsWith(QStringLiteral("L’ouverture à la connexion n’a pas pu être modifiée : ")));
        }
        EXPECT_THROW(item.unregisterItem(), std::runtime_error);
        EXPECT_FALSE(item.enabled());
        QDir(item.entryPath()).removeRecursively();
    }
    // A read-only autostart folder (root ignores the mode: nothing to check then).
    AutostartLoginItem item(places());
    const QString folder = home.path() + QStringLiteral("/autostart");
    // The folder has to exist before its mode can change. Mode 0500 allows listing but no new
    // files, and 0700 is restored at the end so that the folder can be emptied again.
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0500);
    if (::geteuid() != 0) {
        EXPECT_THROW(item.registerItem(), std::runtime_error);
        EXPECT_FALSE(item.enabled());
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

TEST(AutostartQuoting, Arguments) {
    // A space or a reserved character brings quotes, with a backslash before the quote, dollar,
    // backquote and backslash. A percent sign is only doubled, and an empty argument becomes a
    // bare pair of quotes so that it is not lost.
    const std::pair<const char *, const char *> cases[] = {
        {"/usr/bin/nubo", "/usr/bin/nubo"},
        {"/a b/nubo", "\"/a b/nubo\""},
        {"/a\"b", R"("/a\"b")"},
        {"/a$b`c", R"("/a\$b\`c")"},
        {"/a\\b", R"("/a\\b")"},
        {"/100%", "/100%%"},
        {"", "\"\""},
    };
    for (const auto &[argument, quoted] : cases) {
        EXPECT_EQ(AutostartLoginItem::execArgument(QString::fromUtf8(argument)), QString::fromUtf8(quoted))
            << argument;
        // Reading takes the text as it stands in the file, so the value escaping is added first
        // and execArguments has to undo both layers.
        const QString written =
            AutostartLoginItem::escapeValue(AutostartLoginItem::execArgument(QString::fromUtf8(argument)));
        EXPECT_EQ(AutostartLoginItem::execArguments(written), QStringList{QString::fromUtf8(argument)})
            << argument;
    }
}

} // namespace
} // namespace nubo::test
