/*
 * Draws one transfer as a row of icon, name, progress bar and status line, and turns its buttons
 * and context menu into commands on the model. The constructor builds the widgets once. After that
 * refresh() writes the stored transfer into them, whether a new value came through setTransfer,
 * the model's policy changed or the appearance did. Buttons and menu entries both end in
 * perform(), which starts the work on the model and leaves the row's display alone until new data
 * arrives. The compact form has no inline buttons but keeps the context menu.
 */
#include "app/transfers/TransferRow.h"

#include "app/model/AppModel.h"
#include "app/model/DriveDomain.h"
#include "app/shell/CommandActions.h"
#include "app/shell/ItemMenu.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "sync/TransferPolicy.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace nubo {

namespace {

using transfers::TransferCommand;

// The icon's side: the title 3 text style in the full form, the body's in the compact one.
constexpr qreal fullIconSide = 20;
constexpr qreal compactIconSide = 15;
// The small progress bar's height and the inline buttons' symbol side.
constexpr int barHeight = 5;
constexpr qreal buttonSymbolSide = 14;

// Keeps the alpha channel, as #AARRGGBB, so that a translucent theme colour stays translucent in
// the style sheet; the plain name() would drop it.
QString colourText(const QColor &colour) {
    return colour.name(QColor::HexArgb);
}

// The row's bar: a progress bar whose accessible value reads as a percentage
// ("99 %"), where Qt's own says the bare number.
class TransferProgressBar : public QProgressBar {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;
};

// Serves the bar's value to assistive technology both as text ("42 %") and as numbers through the
// value interface. The numbers are read from the bar at each call, so during an animation they
// follow the value drawn, not the target.
class TransferProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TransferProgressAccessible(QWidget *bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(bar()->value()) + QStringLiteral(" %");
        return QAccessibleWidget::text(t);
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        // The cast must come before the conversion to void *. The value interface is a second base
        // class, so its address differs from that of the object, and a bare this would make the
        // caller use the wrong part.
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QVariant currentValue() const override { return bar()->value(); }
    // Does nothing, because progress is reported and cannot be set from outside.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    // The static cast holds because the factory below creates this interface for a
    // TransferProgressBar only.
    QProgressBar *bar() const { return static_cast<QProgressBar *>(widget()); }
};

// Qt asks this factory about objects of other kinds too. Returning nullptr for them lets the other
// factories answer. The qobject_cast relies on Q_OBJECT in the bar's class, which is why the moc
// output is included at the end.
QAccessibleInterface *transferProgressAccessible(const QString &, QObject *object) {
    if (auto *bar = qobject_cast<TransferProgressBar *>(object)) return new TransferProgressAccessible(bar);
    return nullptr;
}

} // namespace

TransferRow::TransferRow(AppModel *model, const Transfer &transfer, bool compact, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_t(transfer)
    , m_compact(compact) {
    setObjectName(QStringLiteral("transfer-row"));
    auto *row = new QHBoxLayout(this);
    row->setSpacing(10);
    row->setContentsMargins(0, compact ? 0 : 2, 0, compact ? 0 : 2);

    m_icon = new NBOSymbol(transfers::directionSymbol(transfer.direction), compact ? compactIconSide : fullIconSide,
                           transfers::stateTint(transfer.state), this);
    m_icon->setObjectName(QStringLiteral("transfer-icon"));
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    column->setContentsMargins(0, 0, 0, 0);
    auto *nameLine = new QHBoxLayout;
    nameLine->setSpacing(5);
    nameLine->setContentsMargins(0, 0, 0, 0);
    m_name = new NBOText(transfer.name, compact ? NBOTheme::callout() : NBOTheme::body(), NBOTheme::textPrimary(),
                         this);
    m_name->setObjectName(QStringLiteral("transfer-name"));
    m_name->setMaxLines(1);
    // Cutting in the middle keeps both the start of a long name and its ending, where the file
    // extension stands.
    m_name->setElideMode(Qt::ElideMiddle);
    m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_pill = new NBOPill(QStringLiteral("En premier"), QStringLiteral("bolt.fill"), NBOTheme::accent(), this);
    m_pill->setObjectName(QStringLiteral("transfer-urgent"));
    nameLine->addWidget(m_name, 1);
    nameLine->addWidget(m_pill, 0, Qt::AlignVCenter);
    column->addLayout(nameLine);

    // A function-local static runs the lambda once, for the first row built in the process, and
    // before that row creates its bar. Later rows find the factory in place.
    static const bool accessible = [] {
        QAccessible::installFactory(transferProgressAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    m_bar = new TransferProgressBar(this);
    m_bar->setObjectName(QStringLiteral("transfer-progress"));
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFormat(QStringLiteral("%v %"));
    m_bar->setFixedHeight(barHeight);
    column->addWidget(m_bar);

    m_status = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textSecondary(), this);
    m_status->setObjectName(QStringLiteral("transfer-status"));
    m_status->setMaxLines(2);
    column->addWidget(m_status);
    row->addLayout(column, 1);

    row->addSpacing(4);
    if (!compact) {
        m_buttonBox = new QWidget(this);
        m_buttonLayout = new QHBoxLayout(m_buttonBox);
        m_buttonLayout->setContentsMargins(0, 0, 0, 0);
        m_buttonLayout->setSpacing(2);
        row->addWidget(m_buttonBox, 0, Qt::AlignVCenter);
    }

    m_motion = new MotionModifier(NBOTheme::Motion::progress(), this);
    // The policy has a part in the status text, so a change of it must redraw the row even when
    // the transfer itself stays equal.
    if (model) connect(model, &AppModel::policyChanged, this, &TransferRow::refresh);
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, [this] {
        m_shownButtons.clear(); // their symbols are drawn in the colours of the moment
        refresh();
    });
    refresh();
}

// An equal transfer returns early, so callers may hand over the same value repeatedly without
// causing a redraw.
void TransferRow::setTransfer(const Transfer &transfer) {
    if (transfer == m_t) return;
    m_t = transfer;
    refresh();
}

// Writes the whole display from m_t and the policy, so it can run at any time and in any number.
// The bar and buttons compare with what they last showed and skip work that would change nothing.
void TransferRow::refresh() {
    const Transfer &t = m_t;
    m_icon->setSymbol(transfers::directionSymbol(t.direction));
    m_icon->setColor(transfers::stateTint(t.state));
    m_name->setText(t.name);
    m_pill->setVisible(transfers::showsUrgentPill(t));

    // Without a model, or once it has been destroyed, the status reads as if nothing were
    // deferred.
    const bool deferring = m_model && m_model->policy().deferringBackground;
    m_status->setText(transfers::statusText(t, deferring));
    m_status->setColor(t.state == TransferState::failed ? NBOTheme::danger() : NBOTheme::textSecondary());

    const bool progress = transfers::showsProgress(t);
    m_bar->setVisible(progress);
    m_bar->setAccessibleName(transfers::progressName(t));
    // The style sheet holds colours as fixed text, so they are resolved here for the current
    // appearance; this is why an appearance change has to call refresh() again.
    const QColor fill =
        (t.state == TransferState::running ? NBOTheme::accent() : NBOTheme::textTertiary()).resolved();
    const QString look = QStringLiteral("QProgressBar { border: none; border-radius: 2px; background: %1; }"
                                        "QProgressBar::chunk { border-radius: 2px; background: %2; }")
                             .arg(colourText(NBOTheme::well().resolved()), colourText(fill));
    // Setting a style sheet makes Qt style the widget afresh, which would be wasteful on each
    // progress step, so an unchanged one is skipped.
    if (m_bar->styleSheet() != look) m_bar->setStyleSheet(look);
    moveBar(transfers::progressPercent(t));
    updateButtons();
}

// Glides the bar to a new percentage. It starts from the value drawn now, so a target that arrives
// midway does not make the bar jump: from 40 to 70, half way gives 40 + 30 * 0.5 = 55, and a new
// target of 90 then sets out from 55.
void TransferRow::moveBar(int percent) {
    // Compares with the target, not the drawn value, so a refresh for another reason leaves a
    // running animation alone.
    if (percent == m_barTarget) return;
    // A negative target means that no percentage has been shown yet. Start and end are then equal,
    // and the bar appears at its value without sweeping up to it.
    const int from = m_barTarget < 0 ? percent : m_bar->value();
    m_barTarget = percent;
    QPointer<QProgressBar> bar = m_bar;
    m_motion->run([bar, from, percent](qreal progress) {
        if (bar) bar->setValue(from + qRound(qreal(percent - from) * progress));
    });
}

// Rebuilds the inline buttons only when the wanted list differs from the one shown, so a progress
// update does not replace a button under the pointer. Clearing m_shownButtons beforehand forces
// the rebuild.
void TransferRow::updateButtons() {
    if (!m_buttonLayout) return;
    const std::vector<transfers::TransferButton> wanted = transfers::rowActions(m_t);
    if (wanted == m_shownButtons) return;
    m_shownButtons = wanted;
    while (QLayoutItem *item = m_buttonLayout->takeAt(0)) {
        // takeAt hands over the layout item, which is deleted here, but not its widget. The button
        // goes later through the event loop, since its own click may still be on the call stack.
        if (QWidget *widget = item->widget()) widget->deleteLater();
        delete item;
    }
    const QColor colour = NBOTheme::textSecondary().resolved();
    for (const transfers::TransferButton &want : wanted) {
        auto *button = new QToolButton(m_buttonBox);
        button->setObjectName(QStringLiteral("transfer-button"));
        button->setProperty("symbol", want.symbol);
        button->setIcon(symbols::tintedIcon(want.symbol, buttonSymbolSide, colour));
        button->setIconSize(QSize(int(buttonSymbolSide), int(buttonSymbolSide)));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setAutoRaise(true);
        button->setToolTip(plainToolTip(want.help));
        // The button shows only an icon, so this name is what a screen reader has to tell it by.
        button->setAccessibleName(want.accessibleName);
        const TransferCommand command = want.command;
        connect(button, &QToolButton::clicked, this, [this, command] { perform(command); });
        m_buttonLayout->addWidget(button);
    }
}

// Reads the layout, not the child widgets, so replaced buttons that still await deletion are left
// out. The compact form gives an empty list.
QList<QToolButton *> TransferRow::buttons() const {
    QList<QToolButton *> shown;
    if (!m_buttonLayout) return shown;
    for (int i = 0; i < m_buttonLayout->count(); ++i)
        if (auto *button = qobject_cast<QToolButton *>(m_buttonLayout->itemAt(i)->widget())) shown.append(button);
    return shown;
}

std::vector<ItemMenuEntry> TransferRow::menuEntries() const {
    std::vector<ItemMenuEntry> entries;
    // The entries may outlive the row, so each holds a guarded pointer and does nothing once the
    // row is gone. The const_cast is needed because perform() is not const, while building the
    // list changes nothing.
    const QPointer<TransferRow> self(const_cast<TransferRow *>(this));
    for (const transfers::TransferMenuEntry &entry : transfers::rowMenu(m_t)) {
        const TransferCommand command = entry.command;
        entries.push_back({ItemMenuEntry::Kind::button, entry.title, entry.symbol, entry.destructive, [self, command] {
                               if (self) self->perform(command);
                           }});
    }
    return entries;
}

// The one way from buttons and menu to the model. The id is read from m_t when the command runs,
// not when the button or entry was made. Without a model the command is dropped.
void TransferRow::perform(TransferCommand command) {
    if (!m_model) return;
    // The task holds the model and the id, never the row.
    const auto change = [this](commands::TransferOperation operation) {
        commands::changeTransfer(*m_model, m_t.id, operation);
    };
    switch (command) {
    case TransferCommand::raisePriority:
        change(commands::TransferOperation::raisePriority);
        break;
    case TransferCommand::pause:
        change(commands::TransferOperation::pause);
        break;
    case TransferCommand::resume:
        change(commands::TransferOperation::resume);
        break;
    case TransferCommand::cancel:
        change(commands::TransferOperation::cancel);
        break;
    case TransferCommand::remove:
        change(commands::TransferOperation::remove);
        break;
    case TransferCommand::reveal:
        revealInFinder();
        break;
    }
}

void TransferRow::revealInFinder() {
    // A transfer with no local path has nothing to show in the Finder, so the command ends here
    // quietly.
    if (!m_model || m_t.localPath.isEmpty()) return;
    // The work is handed to the model under a name, so it does not depend on the row staying
    // alive.
    m_model->adopt(QStringLiteral("reveal download"), m_model->driveDomain().showFile(m_t.localPath));
}

void TransferRow::contextMenuEvent(QContextMenuEvent *event) {
    popUpMenu(menuEntries(), event->globalPos(), this);
    // Accepting the event keeps it from going on to the parent widget, which could otherwise open
    // a menu of its own.
    event->accept();
}

} // namespace nubo

#include "TransferRow.moc"
