#pragma once

#include <QString>
#include <QStringList>

namespace nubo {

// Whether Nubo starts when the user's session opens. The changes throw a
// std::runtime_error whose text is the French description shown to the user.
class LoginItem {
public:
    virtual ~LoginItem();
    // The entry that applies starts Nubo.
    virtual bool enabled() const = 0;
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

// The login item as an XDG autostart entry, "<application id>.desktop":
// the user's in "<config home>/autostart" overrides one of the same name in
// the "autostart" folder of a system configuration folder. Registering
// writes the user's entry (atomically) from the installed launcher entry,
// with an Exec line that runs this executable with --autostart, quoted as
// Desktop Entry files quote (no shell ever reads it). Unregistering removes
// the user's entry, and writes one with Hidden=true when a system-wide entry
// would still start Nubo.
class AutostartLoginItem : public LoginItem {
public:
    struct Places {
        QString configHome;     // $XDG_CONFIG_HOME
        QStringList configDirs; // $XDG_CONFIG_DIRS, most important first
        QString launcherEntry;  // the installed launcher entry; empty when none
        QString executable;     // this program's absolute path
        QString appId;
    };
    // The places of this session and program.
    static Places systemPlaces();

    explicit AutostartLoginItem(Places places = systemPlaces());

    bool enabled() const override;
    void registerItem() override;
    void unregisterItem() override;

    // The user's entry.
    QString entryPath() const;
    // One argument of an Exec value, quoted when it holds a reserved
    // character, "%" doubled.
    static QString execArgument(const QString &argument);
    // An Exec key's raw value split into its arguments (string escapes,
    // then quoting, undone).
    static QStringList execArguments(const QString &rawValue);
    // The string escapes of a Desktop Entry value.
    static QString escapeValue(const QString &value);

    // The French description of a failed change.
    static QString failure(const QString &reason);

private:
    // Whether the entry file at `path` starts Nubo.
    bool starts(const QString &path) const;
    // The system-wide entry that would apply without the user's; empty when none.
    QString systemEntry() const;
    void write(const QByteArray &contents) const;

    Places m_places;
};

} // namespace nubo
