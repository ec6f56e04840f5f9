#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <optional>

namespace nubo {

// The four appearances the application draws in.
enum class AppearanceKind { light, dark, highContrastLight, highContrastDark };

// "light", "dark", "light-high-contrast", "dark-high-contrast" and back; the
// short forms "hc-light" and "hc-dark" are read too.
QString appearanceName(AppearanceKind kind);
std::optional<AppearanceKind> appearanceFromName(const QString &name);
// Whether the appearance's colour scheme is dark (high-contrast dark counts).
bool isDarkScheme(AppearanceKind kind);

// Tells of every change of the shared appearance, also when the shared
// instance is replaced; views and the installed look follow it.
class AppearanceRelay : public QObject {
    Q_OBJECT
public:
    static AppearanceRelay *instance();

Q_SIGNALS:
    void changed();
};

// What the desktop asks of the application's look: a light or dark colour
// scheme, high contrast, and reduced motion.
//
// The colour scheme comes from the desktop portal's "color-scheme" of
// "org.freedesktop.appearance" (1 dark, 2 light); while the portal has not
// answered, or answers "no preference", it follows the lightness of the
// platform palette's window colour. High contrast and reduced motion come
// from GNOME's "high-contrast" (org.gnome.desktop.a11y.interface) and
// "enable-animations" (org.gnome.desktop.interface) keys, read through the
// portal's Settings interface. The portal's SettingChanged signal is
// followed. The environment overrides both: NUBO_APPEARANCE (an appearance
// name) and NUBO_REDUCE_MOTION ("1" or "0"); so does setOverride().
//
// One shared instance serves the application (shared()); it lives on the GUI
// thread. Every change emits changed(), after which every token re-resolves
// (the look installed by installLook() repaints every widget).
class Appearance : public QObject {
    Q_OBJECT
public:
    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

    // Asks the portal named `service` on `bus`; with `readEnvironment` the
    // environment overrides apply.
    Appearance(const QDBusConnection &bus, const QString &service, bool readEnvironment, QObject *parent = nullptr);
    ~Appearance() override;

    // The application's instance (the real portal on the session bus, with
    // the environment overrides), made on first use.
    static Appearance *shared();
    // Puts `appearance` in place of the shared instance (none: the default
    // again, made on next use) and tells the relay; returns the previous one,
    // which the caller then owns. For tests and tools.
    static Appearance *replaceShared(Appearance *appearance);

    AppearanceKind kind() const;
    bool isDark() const { return isDarkScheme(kind()); }
    bool highContrast() const;
    bool reduceMotion() const;

    // Fixes the appearance (none: follow the desktop again).
    void setOverride(std::optional<AppearanceKind> kind);
    void setReduceMotionOverride(std::optional<bool> reduce);

    // The portal answered at least one of its reads.
    bool portalAnswered() const { return m_portalAnswered; }
    // The lightness (0-255) of the platform palette's window colour that the
    // fallback reads; taken when the instance is made.
    void setPaletteWindowLightness(int lightness);

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    // The portal's SettingChanged(namespace, key, value).
    void onSettingChanged(const QDBusMessage &message);

private:
    void read(const QString &nameSpace, const QString &key);
    void apply(const QString &nameSpace, const QString &key, const QVariant &value);
    void update();
    AppearanceKind resolve() const;

    QDBusConnection m_bus;
    QString m_service;
    std::optional<AppearanceKind> m_override;
    std::optional<bool> m_reduceOverride;
    std::optional<int> m_colorScheme; // the portal's value
    bool m_highContrast = false;
    bool m_animations = true;
    int m_paletteLightness = 255;
    bool m_portalAnswered = false;
    AppearanceKind m_kind = AppearanceKind::light;
    bool m_reduce = false;
};

} // namespace nubo
