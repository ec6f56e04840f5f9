/*
 * Draws a strip that offers to turn on the drive's file manager location, and polls the model
 * while the strip is on display. Model signals and the dismissal signal all lead to refresh(),
 * which decides through shouldShow() and starts or stops the polling to match. The polling is a
 * coroutine spawned on the model, so it can outlive the widget and holds only guarded pointers and
 * a cancellation token. The dismissal is stored in QSettings, and a process-wide relay tells open
 * banners to look again.
 */
#include "app/shell/FinderBanner.h"

#include "app/model/AppModel.h"
#include "app/model/DriveDomain.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/Symbols.h"
#include "platform/Clock.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace nubo {

FinderBannerDismissal *FinderBannerDismissal::instance() {
    // Created on first use and never deleted, so it outlives the banners connected to it.
    static auto *relay = new FinderBannerDismissal;
    return relay;
}

bool FinderBannerDismissal::dismissed() {
    return QSettings().value(key, false).toBool();
}

void FinderBannerDismissal::dismiss() {
    QSettings settings;
    // Stored before the signal goes out: each banner's refresh() reads dismissed() afresh and
    // would stay visible on the old value.
    settings.setValue(key, true);
    settings.sync();
    Q_EMIT instance()->changed();
}

namespace {

QIcon closeIcon() {
    return symbols::tintedIcon(QStringLiteral("xmark"), 12, NBOTheme::textSecondary().resolved());
}

} // namespace

FinderEnableBanner::FinderEnableBanner(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model) {
    setObjectName(QStringLiteral("finder-enable-banner"));
    auto *row = new QHBoxLayout(this);
    // The extra pixel at the top leaves room for the hairline that paintEvent() draws there.
    row->setContentsMargins(16, 10 + 1, 16, 10);
    row->setSpacing(12);
    row->addWidget(new NBOSymbol(QStringLiteral("folder.badge.questionmark"), 22, NBOTheme::accent(), this), 0,
                   Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new NBOText(QStringLiteral("Activez Nubo dans le gestionnaire de fichiers"), NBOTheme::bodyMedium(),
                              NBOTheme::textPrimary(), this);
    title->setMaxLines(1);
    auto *message = new NBOText(
        QStringLiteral("L’emplacement Nubo n’est pas actif : Nubo l’ajoute à votre gestionnaire de fichiers dès "
                       "que vous l’activez. D’ici là, vos fichiers restent accessibles dans cette fenêtre."),
        NBOTheme::callout(), NBOTheme::textSecondary(), this);
    texts->addWidget(title);
    texts->addWidget(message);
    row->addLayout(texts, 1);
    m_settings = new QPushButton(QStringLiteral("Activer l’emplacement"), this);
    m_settings->setObjectName(QStringLiteral("finder-settings-button"));
    m_settings->setProperty("accent", true);
    m_settings->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_settings, 0, Qt::AlignVCenter);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("finder-banner-close"));
    m_close->setAutoRaise(true);
    m_close->setIcon(closeIcon());
    m_close->setIconSize(QSize(12, 12));
    m_close->setAccessibleName(QStringLiteral("Masquer"));
    m_close->setToolTip(QStringLiteral("Masquer"));
    m_close->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_close, 0, Qt::AlignVCenter);

    connect(m_settings, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->adopt(QStringLiteral("file manager location"), m_model->enableFinderLocation());
    });
    connect(m_close, &QToolButton::clicked, this, [] { FinderBannerDismissal::dismiss(); });
    connect(FinderBannerDismissal::instance(), &FinderBannerDismissal::changed, this, &FinderEnableBanner::refresh);
    // The icon is tinted with one resolved colour, so a change of appearance needs a new one.
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, [this] { m_close->setIcon(closeIcon()); });
    for (auto signal : {&AppModel::finderRegisteredChanged, &AppModel::finderEnabledChanged, &AppModel::phaseChanged})
        connect(model, signal, this, &FinderEnableBanner::refresh);
    // The signals only report later changes, so the initial state is worked out here.
    refresh();
}

FinderEnableBanner::~FinderEnableBanner() {
    stopWatching();
}

bool FinderEnableBanner::shouldShow() const {
    return m_model && m_model->finderRegistered() && !m_model->finderEnabled() && !FinderBannerDismissal::dismissed();
}

void FinderEnableBanner::refresh() {
    const bool shown = shouldShow();
    setHidden(!shown);
    if (shown)
        startWatching();
    else
        stopWatching();
}

void FinderEnableBanner::startWatching() {
    // refresh() runs on every connected signal, so a watch in progress must not be doubled.
    if (m_watching) return;
    m_watching = true;
    // A cancelled token stays cancelled, so each watch gets its own. Flag and token are both set
    // before spawn(), because watch() compares the token and clears the flag when it ends.
    m_watch = CancellationToken();
    if (!m_model) return;
    const QPointer<FinderEnableBanner> self(this);
    const QPointer<AppModel> model = m_model;
    m_model->spawn(QStringLiteral("file manager banner"), m_watch,
                   [self, model](CancellationToken token) { return watch(self, model, token); });
}

void FinderEnableBanner::stopWatching() {
    if (!m_watching) return;
    m_watching = false;
    m_watch.cancel();
}

QCoro::Task<void> FinderEnableBanner::watch(QPointer<FinderEnableBanner> self, QPointer<AppModel> model,
                                            CancellationToken token) {
    // Leaving the signed-in phase ends the loop even if the banner is still shown. The flag
    // cleared below then lets the refresh() of a later phaseChanged start a new watch.
    while (!token.isCancelled() && model && model->phase() == AppModel::Phase::signedIn &&
           model->finderRegistered() && !model->finderEnabled()) {
        try {
            co_await nubo::sleep(refreshSeconds, token);
        } catch (const CancelledError &) {
            // A wait cut short still asks once more; the loop then ends.
        }
        // The model may have been destroyed during the wait.
        if (!model) break;
        try {
            co_await model->refreshFinderState();
        } catch (const std::exception &) {
            // The next turn asks again.
        }
    }
    // Only the current watch may clear the flag. If the banner was hidden and shown again
    // meanwhile, m_watch holds a newer token, so this older coroutine leaves the new watch marked
    // as running.
    if (self && self->m_watch == token) self->m_watching = false;
}

void FinderEnableBanner::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::canvas().resolved());
    // Laid over the canvas, which shows through wherever the tint is translucent. The hairline
    // comes last so that neither fill covers it.
    painter.fillRect(rect(), NBOTheme::accentSoft().resolved());
    painter.fillRect(QRect(0, 0, width(), 1), NBOTheme::hairline().resolved());
}

} // namespace nubo
