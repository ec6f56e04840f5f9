/*
 * Paints a rounded storage gauge and builds the foot of the sidebar, two stacked buttons that put
 * the model's sync status and quota into words. The constructor lays out the widgets, connects the
 * model's two signals to refreshStatus() and refreshQuota(), then calls both once to fill the
 * labels. Data flows from the model to the widgets, while clicks go to the navigator's section.
 * The gauge keeps its target in m_used and m_limit and the fraction on screen in m_shown, which
 * setQuota() moves towards that target.
 */
#include "app/shell/SidebarFooter.h"

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/ShellWidgets.h"
#include "app/shell/SyncStatusIcon.h"
#include "app/shell/SyncStatusText.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/TextBlock.h"
#include "sync/SyncStatus.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace nubo {

// ---- QuotaBar ----

QuotaBar::QuotaBar(qint64 used, qint64 limit, QWidget *parent)
    : QWidget(parent)
    , m_used(used)
    , m_limit(limit)
    , m_shown(fraction(used, limit)) {
    setObjectName(QStringLiteral("quota-bar"));
    setAccessibleName(QStringLiteral("Stockage"));
    setAccessibleDescription(accessibilityValue());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // m_shown already equals the target here, so a new bar is drawn at its value at once and only
    // later setQuota() calls animate.
    m_motion = new MotionModifier(NBOTheme::Motion::progress(), this);
}

double QuotaBar::fraction(qint64 used, qint64 limit) {
    // Rules out a division by zero and negative fractions; a use above the limit is capped below,
    // so 150 of 100 gives 1.0.
    if (limit <= 0 || used <= 0) return 0;
    return std::min(double(used) / double(limit), 1.0);
}

qreal QuotaBar::fillWidth(qreal width, double fraction) {
    // At width 200, a fraction of 0.001 would fill 0.2 pixels and is raised to 4, while 0 stays 0.
    // The outer min keeps the fill inside a bar narrower than that floor.
    return std::min(width, std::max(width * fraction, fraction > 0 ? minimumFill : 0.0));
}

void QuotaBar::setQuota(qint64 used, qint64 limit) {
    // A repeated quota must not start the motion again.
    if (used == m_used && limit == m_limit) return;
    // Starts from the fraction on screen, not the old target, so a change in the middle of an
    // animation goes on without a jump.
    const double from = m_shown;
    m_used = used;
    m_limit = limit;
    // Read after the two members are stored, because fraction() without arguments computes from
    // them.
    const double to = fraction();
    setAccessibleDescription(accessibilityValue());
    m_motion->run([this, from, to](qreal p) {
        // Going from 0.2 to 0.6, p = 0.5 draws 0.4 and p = 1 lands on the target.
        m_shown = from + (to - from) * p;
        update();
    });
}

QString QuotaBar::accessibilityValue() const {
    // Rounded down, so 999 of 1000 bytes reads as 99, not 100.
    return QString::number(qint64(std::floor(fraction() * 100))) + QStringLiteral(" % utilisés");
}

QSize QuotaBar::sizeHint() const {
    return {120, barHeight};
}

QSize QuotaBar::minimumSizeHint() const {
    return {int(minimumFill) * 2, barHeight};
}

void QuotaBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal radius = height() / 2.0;
    painter.setBrush(NBOTheme::hairline().resolved());
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    const qreal fill = fillWidth(width(), m_shown);
    if (fill <= 0) return;
    // The colour follows the target and the width follows m_shown, so crossing 0.9 recolours the
    // bar while its fill is still moving.
    painter.setBrush((isWarning() ? NBOTheme::warning() : NBOTheme::accent()).resolved());
    painter.drawRoundedRect(QRectF(0, 0, fill, height()), radius, radius);
}

// ---- SidebarFooter ----

SidebarFooter::SidebarFooter(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav) {
    setObjectName(QStringLiteral("sidebar-footer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 0, 14, 10);
    column->setSpacing(6);
    // The hairline is painted across the whole width; this keeps its room.
    column->addSpacing(1 + 4);

    m_statusButton = new PlainButton(this);
    m_statusButton->setObjectName(QStringLiteral("sync-status"));
    m_statusButton->content()->setSpacing(6);
    m_statusButton->content()->setContentsMargins(2, 3, 2, 3);
    // The model must not be null here: its status is read directly, and it is the sender of the
    // connections below.
    m_icon = new SyncStatusIcon(model->status(), 15, m_statusButton);
    auto *lines = new QWidget(m_statusButton);
    auto *linesColumn = new QVBoxLayout(lines);
    linesColumn->setContentsMargins(0, 0, 0, 0);
    linesColumn->setSpacing(0);
    m_detail = new NBOText(QString(), NBOTheme::callout(), NBOTheme::textPrimary(), lines);
    m_detail->setMaxLines(1);
    m_speed = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textTertiary(), lines);
    m_speed->setMaxLines(1);
    linesColumn->addWidget(m_detail);
    linesColumn->addWidget(m_speed);
    m_statusButton->content()->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_statusButton->content()->addWidget(lines, 1, Qt::AlignVCenter);
    // Lets eventFilter() rebuild the tooltip just before the button shows it.
    m_statusButton->installEventFilter(this);
    column->addWidget(m_statusButton);

    m_storageButton = new PlainButton(this);
    m_storageButton->setObjectName(QStringLiteral("sidebar-storage"));
    auto *storage = new QVBoxLayout;
    storage->setContentsMargins(2, 4, 2, 3);
    storage->setSpacing(3);
    // The bar starts empty, so the first quota with some use runs up from 0.
    m_quotaBar = new QuotaBar(0, 0, m_storageButton);
    m_storage = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textSecondary(), m_storageButton);
    m_storage->setMaxLines(1);
    storage->addWidget(m_quotaBar);
    storage->addWidget(m_storage);
    m_storageButton->content()->addLayout(storage, 1);
    column->addWidget(m_storageButton);

    connect(m_statusButton, &QAbstractButton::clicked, this, [this] {
        // m_nav turns null once the navigator is destroyed, and the click then does nothing.
        if (m_nav) m_nav->setSection(SidebarItem::transfers);
    });
    connect(m_storageButton, &QAbstractButton::clicked, this, [this] {
        if (m_nav) m_nav->setSection(SidebarItem::storage);
    });
    connect(model, &AppModel::statusChanged, this, &SidebarFooter::refreshStatus);
    connect(model, &AppModel::quotaChanged, this, &SidebarFooter::refreshQuota);
    // The signals report later changes only, so the first values are pulled here, once every child
    // widget exists.
    refreshStatus();
    refreshQuota();
}

QString SidebarFooter::speedLine(const SyncStatus &status) {
    // The finite test is needed for NaN, which compares false with 1024 and would pass the second
    // test. An empty result makes refreshStatus() hide the line.
    const TransferSummary &transfers = status.transfers;
    // A speed that is no finite number reads as none.
    if (!std::isfinite(transfers.speed) || transfers.speed <= 1024) return {};
    QString line = formatSpeed(transfers.speed);
    // 10485760 bytes left at 2097152 per second gives 5 seconds. The speed is above 1024 by now,
    // so the division cannot be by zero.
    if (transfers.bytesLeft >= 1 && transfers.running >= 1)
        line += QStringLiteral(" · ") + formatDuration(double(transfers.bytesLeft) / transfers.speed);
    return line;
}

QString SidebarFooter::storageLine(const Quota &quota) {
    return formatByteCount(quota.free()) + QStringLiteral(" libres sur ") + formatByteCount(quota.limit);
}

QString SidebarFooter::detailText() const {
    return m_detail->text();
}

QString SidebarFooter::speedText() const {
    // isHidden() reads the label's own flag, so the answer holds even while the window is not on
    // screen.
    return m_speed->isHidden() ? QString() : m_speed->text();
}

QString SidebarFooter::storageText() const {
    return m_storage->text();
}

void SidebarFooter::refreshStatus() {
    if (!m_model) return;
    const SyncStatus &status = m_model->status();
    m_icon->setStatus(status);
    m_detail->setText(syncStatusDetailText(status));
    const QString speed = speedLine(status);
    m_speed->setText(speed);
    m_speed->setHidden(speed.isEmpty());
    m_statusButton->setToolTip(plainToolTip(syncStatusShortText(status)));
    // The button speaks for both labels, so its name joins them; m_detail must already hold the
    // new text.
    m_statusButton->setAccessibleName(speed.isEmpty() ? m_detail->text() : m_detail->text() + QStringLiteral(", ") + speed);
}

void SidebarFooter::refreshQuota() {
    if (!m_model) return;
    const std::optional<Quota> &quota = m_model->quota();
    // A limit of zero or less counts as no quota and hides the whole button, leaving its old texts
    // untouched.
    const bool shown = quota && quota->limit > 0;
    m_storageButton->setHidden(!shown);
    if (!shown) return;
    // Must come before the accessible name below, which reads the percentage back from the bar;
    // that value is final even while the fill still animates.
    m_quotaBar->setQuota(quota->used, quota->limit);
    m_storage->setText(storageLine(*quota));
    m_storageButton->setAccessibleName(QStringLiteral("Stockage, ") + m_quotaBar->accessibilityValue() +
                                       QStringLiteral(", ") + m_storage->text());
}

bool SidebarFooter::eventFilter(QObject *watched, QEvent *event) {
    // The last synchronisation reads relative to now: refresh it when asked.
    if (watched == m_statusButton && event->type() == QEvent::ToolTip && m_model)
        m_statusButton->setToolTip(plainToolTip(syncStatusShortText(m_model->status())));
    // The event is not consumed, so the button goes on to show the tooltip just set.
    return QWidget::eventFilter(watched, event);
}

void SidebarFooter::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), NBOTheme::hairline().resolved());
}

} // namespace nubo
