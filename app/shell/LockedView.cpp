/*
 * Paints an opaque lock screen and asks the model to unlock. Coming on screen starts an
 * appearance, with a fresh cancellation token and one automatic prompt; clicks prompt again under
 * the same token. When the application hides the view, or the view is destroyed, that token is
 * cancelled and with it the checks still running.
 */
#include "app/shell/LockedView.h"

#include "app/model/AppModel.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/ItemViews.h"
#include "app/ui/Symbols.h"

#include <QHideEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr int lockColumnSpacing = 18;
constexpr qreal lockLogoSize = 64;

// The tint is a resolved colour fixed in the icon, so the icon has to be made again when the
// appearance changes.
QIcon unlockIcon() {
    return symbols::tintedIcon(QStringLiteral("touchid"), 18, NBOTheme::onAccent().resolved());
}

} // namespace

LockedView::LockedView(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model) {
    setObjectName(QStringLiteral("locked-view"));
    // paintEvent() fills the whole area itself.
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(lockColumnSpacing);
    column->addStretch(1);
    column->addWidget(new DriveMark(lockLogoSize, this), 0, Qt::AlignHCenter);
    auto *title = new NBOText(QStringLiteral("Nubo est verrouillé"), NBOTheme::display(), NBOTheme::textPrimary(), this);
    title->setMaxLines(1);
    column->addWidget(title, 0, Qt::AlignHCenter);
    m_unlock = new QPushButton(QStringLiteral("Déverrouiller"), this);
    m_unlock->setObjectName(QStringLiteral("unlock-button"));
    // A large control (the style sheet sets a button's height).
    m_unlock->setStyleSheet(QStringLiteral("QPushButton { min-height: 24px; padding: 6px 18px; }"));
    m_unlock->setMinimumWidth(180);
    m_unlock->setFont(NBOTheme::systemFont(14, QFont::Medium));
    m_unlock->setIconSize(QSize(18, 18));
    m_unlock->setIcon(unlockIcon());
    m_unlock->setCursor(Qt::PointingHandCursor);
    makeDefaultButton(m_unlock, this);
    column->addWidget(m_unlock, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Focus given to the screen lands on the button, ready for the keyboard.
    setFocusProxy(m_unlock);

    connect(m_unlock, &QPushButton::clicked, this, &LockedView::prompt);
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, [this] { m_unlock->setIcon(unlockIcon()); });
}

LockedView::~LockedView() {
    m_appearance.cancel();
}

void LockedView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Once per appearance: a window coming back from the task bar is no new one.
    if (m_prompted) return;
    m_prompted = true;
    // The token of an earlier appearance stays cancelled, so a new one must be in place before
    // prompt() takes a child of it.
    m_appearance = CancellationToken();
    prompt();
}

void LockedView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, as when the window is minimised. The
    // running check and m_prompted are left alone, so restoring the window does not ask a second
    // time.
    if (event->spontaneous()) return;
    // Gone from the screen: its prompts are withdrawn.
    m_appearance.cancel();
    m_prompted = false;
}

void LockedView::prompt() {
    // Counted before the model is tested, so a request made after the model is gone still counts.
    ++m_prompts;
    if (!m_model) return;
    // The task captures this guarded pointer and not the view, which may be destroyed while the
    // check runs.
    const QPointer<AppModel> model = m_model;
    m_model->spawn(QStringLiteral("unlock"), m_appearance.child(),
                   [model](CancellationToken token) { return unlock(model, token); });
}

// Static, with its parameters taken by value: they live in the coroutine's own frame, where a
// reference could dangle after the first suspension.
QCoro::Task<void> LockedView::unlock(QPointer<AppModel> model, CancellationToken token) {
    if (!model) co_return;
    try {
        co_await model->unlock(token);
    } catch (const std::exception &) {
        // Dismissed, refused or withdrawn: the screen stays and says nothing.
    }
}

void LockedView::paintEvent(QPaintEvent *) {
    // Opaque: nothing of the drive shows through.
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::background().resolved());
}

} // namespace nubo
