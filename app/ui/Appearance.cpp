/*
 * Reduces the desktop's settings, the palette's lightness and the overrides to two results: an
 * appearance kind and a reduced-motion flag. The constructor computes both from what is known
 * locally, then subscribes to the portal and sends asynchronous reads. Answers and later signals
 * meet in apply(), which stores the value and calls update(); the override setters end there too.
 * update() emits only when a result differs from the stored one. The instance in the shared slot
 * also passes its changes to the relay, so listeners need not know which instance is current.
 */
#include "app/ui/Appearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

namespace nubo {

namespace {

// read() sends these strings and apply() compares against them, so a Read answer and a
// SettingChanged signal for the same key take the same branch.
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString a11yNamespace = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString highContrastKey = QStringLiteral("high-contrast");
const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// Read answers a variant that holds the value, older portals a variant that
// holds a variant: peel them all.
QVariant unwrap(QVariant value) {
    // Each pass removes one layer: a number inside two variants takes two passes, and the third
    // finds a plain value and stops. The bound keeps the loop finite however deep the nesting.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = qvariant_cast<QDBusVariant>(value).variant();
        } else if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
            if (argument.currentType() != QDBusArgument::VariantType) break;
            value = qdbus_cast<QDBusVariant>(argument).variant();
        } else {
            break;
        }
    }
    return value;
}

// Returns a reference to the pointer, so callers can replace the shared instance as well as read
// it.
Appearance *&sharedSlot() {
    static Appearance *instance = nullptr;
    return instance;
}

} // namespace

// The relay has no parent and is not tied to an Appearance, so a connection made to it outlasts
// replaceShared().
AppearanceRelay *AppearanceRelay::instance() {
    static AppearanceRelay *relay = new AppearanceRelay;
    return relay;
}

QString appearanceName(AppearanceKind kind) {
    switch (kind) {
    case AppearanceKind::light:
        return QStringLiteral("light");
    case AppearanceKind::dark:
        return QStringLiteral("dark");
    case AppearanceKind::highContrastLight:
        return QStringLiteral("light-high-contrast");
    case AppearanceKind::highContrastDark:
        return QStringLiteral("dark-high-contrast");
    }
    return {};
}

// Ignores case and surrounding spaces, so " Dark " reads as dark. Anything unknown gives nullopt,
// which the constructor takes as no override.
std::optional<AppearanceKind> appearanceFromName(const QString &name) {
    const QString text = name.trimmed().toLower();
    for (AppearanceKind kind : {AppearanceKind::light, AppearanceKind::dark, AppearanceKind::highContrastLight,
                                AppearanceKind::highContrastDark})
        if (text == appearanceName(kind)) return kind;
    if (text == QStringLiteral("hc-light")) return AppearanceKind::highContrastLight;
    if (text == QStringLiteral("hc-dark")) return AppearanceKind::highContrastDark;
    return std::nullopt;
}

bool isDarkScheme(AppearanceKind kind) {
    return kind == AppearanceKind::dark || kind == AppearanceKind::highContrastDark;
}

Appearance::Appearance(const QDBusConnection &bus, const QString &service, bool readEnvironment, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_service(service) {
    // The palette needs a GUI application; under a plain QCoreApplication the lightness keeps its
    // default of 255, which resolves to light.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_paletteLightness = QGuiApplication::palette().color(QPalette::Window).lightness();
    if (readEnvironment) {
        m_override = appearanceFromName(qEnvironmentVariable("NUBO_APPEARANCE"));
        const QString reduce = qEnvironmentVariable("NUBO_REDUCE_MOTION").trimmed();
        if (reduce == QStringLiteral("1")) m_reduceOverride = true;
        if (reduce == QStringLiteral("0")) m_reduceOverride = false;
    }
    // Set directly instead of through update(), so construction emits nothing.
    m_kind = resolve();
    m_reduce = m_reduceOverride.value_or(!m_animations);
    if (!m_bus.isConnected()) return;
    // Subscribing before the first reads leaves no gap in which a change could be missed.
    m_bus.connect(m_service, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QDBusMessage)));
    read(appearanceNamespace, colorSchemeKey);
    read(a11yNamespace, highContrastKey);
    read(interfaceNamespace, animationsKey);
}

Appearance::~Appearance() {
    // Only the current shared instance empties the slot; one that was replaced earlier must not
    // clear its successor.
    if (sharedSlot() == this) sharedSlot() = nullptr;
}

Appearance *Appearance::shared() {
    Appearance *&instance = sharedSlot();
    if (!instance) {
        instance = new Appearance(QDBusConnection::sessionBus(), portalService, true);
        // Lives as long as the application object.
        if (QCoreApplication::instance()) instance->setParent(QCoreApplication::instance());
    }
    return instance;
}

// The previous instance is not deleted. It may go on following the portal, but update() no longer
// forwards its changes to the relay, because the slot holds another.
Appearance *Appearance::replaceShared(Appearance *appearance) {
    Appearance *previous = sharedSlot();
    sharedSlot() = appearance;
    if (appearance != previous) Q_EMIT AppearanceRelay::instance()->changed();
    return previous;
}

AppearanceKind Appearance::kind() const {
    return m_kind;
}

bool Appearance::highContrast() const {
    return m_kind == AppearanceKind::highContrastLight || m_kind == AppearanceKind::highContrastDark;
}

bool Appearance::reduceMotion() const {
    return m_reduce;
}

// Desktop values are still stored while an override is set, so removing it lands on the latest
// ones.
void Appearance::setOverride(std::optional<AppearanceKind> kind) {
    m_override = kind;
    update();
}

void Appearance::setReduceMotionOverride(std::optional<bool> reduce) {
    m_reduceOverride = reduce;
    update();
}

void Appearance::setPaletteWindowLightness(int lightness) {
    m_paletteLightness = lightness;
    update();
}

void Appearance::read(const QString &nameSpace, const QString &key) {
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, portalPath, settingsInterface, QStringLiteral("Read"));
    call << nameSpace << key;
    // The watcher is a child of this object and the object is the connection's context, so no
    // answer runs after destruction. A timeout after 3000 ms or an error reply leaves the stored
    // value as it was.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, nameSpace, key](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage answer = w->reply();
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return;
        // Set before apply(), so that a listener of changed() already sees it.
        m_portalAnswered = true;
        apply(nameSpace, key, unwrap(answer.arguments().constFirst()));
    });
}

void Appearance::onSettingChanged(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3) return;
    apply(arguments.at(0).toString(), arguments.at(1).toString(), unwrap(arguments.at(2)));
}

void Appearance::apply(const QString &nameSpace, const QString &key, const QVariant &value) {
    if (nameSpace == appearanceNamespace && key == colorSchemeKey) {
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        // A value that is not a number counts as no answer, and resolve() falls back to the
        // palette.
        m_colorScheme = ok ? std::optional<int>(int(scheme)) : std::nullopt;
    } else if (nameSpace == a11yNamespace && key == highContrastKey) {
        m_highContrast = value.toBool();
    } else if (nameSpace == interfaceNamespace && key == animationsKey) {
        m_animations = value.toBool();
    } else {
        // The subscription delivers changes of other settings too; they end here without a
        // recomputation.
        return;
    }
    update();
}

// An override wins outright. Otherwise the scheme corrects the palette's guess, and contrast is
// applied last: lightness 40 says dark, scheme 2 turns it light, and high contrast then gives
// highContrastLight. An empty scheme equals neither 1 nor 2.
AppearanceKind Appearance::resolve() const {
    if (m_override) return *m_override;
    bool dark = m_paletteLightness < 128;
    if (m_colorScheme == 1) dark = true;
    if (m_colorScheme == 2) dark = false;
    if (m_highContrast) return dark ? AppearanceKind::highContrastDark : AppearanceKind::highContrastLight;
    return dark ? AppearanceKind::dark : AppearanceKind::light;
}

void Appearance::update() {
    const AppearanceKind kind = resolve();
    const bool reduce = m_reduceOverride.value_or(!m_animations);
    // A stored value can change without a visible effect, such as a new colour scheme under an
    // override; listeners are then spared a repaint.
    if (kind == m_kind && reduce == m_reduce) return;
    m_kind = kind;
    m_reduce = reduce;
    Q_EMIT changed();
    if (sharedSlot() == this) Q_EMIT AppearanceRelay::instance()->changed();
}

} // namespace nubo
