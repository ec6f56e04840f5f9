/*
 * Shows a sync status as a tinted symbol and fades it in a loop while work is under way. The
 * constructor, setStatus() and the appearance signal all lead to refresh(), which asks
 * syncStatusLook() for symbol, tint and pulse, then starts or stops the animation to match.
 * m_pulse tracks the running animation, which writes its values to the symbol's opacity.
 */
#include "app/shell/SyncStatusIcon.h"

#include "app/ui/Appearance.h"
#include "app/ui/Components.h"

#include <QHBoxLayout>
#include <QVariantAnimation>

namespace nubo {

namespace {

// One beat of the pulse: full, faded, full again.
constexpr int pulseMilliseconds = 1600;
constexpr qreal pulseFloor = 0.35;

} // namespace

const ThemeColor &syncStatusColor(SyncStatusLook::Tint tint) {
    switch (tint) {
    case SyncStatusLook::Tint::accent:
        return NBOTheme::accent();
    case SyncStatusLook::Tint::warning:
        return NBOTheme::warning();
    case SyncStatusLook::Tint::success:
        return NBOTheme::success();
    case SyncStatusLook::Tint::textSecondary:
        return NBOTheme::textSecondary();
    }
    // Reached only by a value outside the enumerators; the function must still return a valid
    // reference.
    return NBOTheme::textSecondary();
}

SyncStatusIcon::SyncStatusIcon(const SyncStatus &status, qreal side, QWidget *parent)
    : QWidget(parent)
    , m_status(status) {
    setObjectName(QStringLiteral("sync-status-icon"));
    setAccessibleName(QString());
    auto *box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    m_symbol = new NBOSymbol(QString(), side, NBOTheme::success(), this);
    box->addWidget(m_symbol);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A switch of reduced motion has to start or stop the pulse even when the status stays the
    // same.
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, &SyncStatusIcon::refresh);
    refresh();
}

void SyncStatusIcon::setStatus(const SyncStatus &status) {
    if (status == m_status) return;
    m_status = status;
    refresh();
}

QString SyncStatusIcon::symbol() const {
    return m_symbol->symbol();
}

const ThemeColor &SyncStatusIcon::color() const {
    return m_symbol->color();
}

bool SyncStatusIcon::isPulsing() const {
    // A stopped animation is deleted later by the event loop, so a set pointer alone does not
    // prove that it runs.
    return m_pulse && m_pulse->state() == QAbstractAnimation::Running;
}

QSize SyncStatusIcon::sizeHint() const {
    return m_symbol->sizeHint();
}

void SyncStatusIcon::refresh() {
    const SyncStatusLook look = syncStatusLook(m_status);
    m_symbol->setSymbol(look.symbol);
    m_symbol->setColor(syncStatusColor(look.tint));
    // Reduced motion is read anew at every change, as the desktop may switch it.
    const bool pulse =
        look.pulses && !Appearance::shared()->reduceMotion() && NBOTheme::Motion::animationsEnabled();
    // Starts only when no animation exists, so repeated refreshes do not restart the beat.
    if (pulse && !m_pulse) {
        auto *animation = new QVariantAnimation(this);
        animation->setStartValue(1.0);
        // Opacity is 1 at 0 ms, 0.35 at 800 ms and 1 at 1600 ms, so each loop joins the next
        // without a jump.
        animation->setKeyValueAt(0.5, pulseFloor);
        animation->setEndValue(1.0);
        animation->setDuration(pulseMilliseconds);
        animation->setEasingCurve(QEasingCurve::InOutSine);
        animation->setLoopCount(-1);
        connect(animation, &QVariantAnimation::valueChanged, m_symbol,
                [symbol = m_symbol](const QVariant &value) { symbol->setOpacity(value.toReal()); });
        m_pulse = animation;
        // The animation deletes itself after stopping, and the QPointer then becomes null.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else if (!pulse && m_pulse) {
        m_pulse->stop();
        // Stopping leaves the opacity wherever the beat was, so it is put back to full.
        m_symbol->setOpacity(1);
    }
}

} // namespace nubo
