/*
 * Turns the server's providers and the session's choice into a tool button with a popup menu.
 * setProviders stores both and calls rebuild, which derives the sections and the closed label
 * through the pure functions of ModelChoices, then recreates the menu's actions from them. A pick
 * only emits chosen() with the entry's choice: the check mark and the label move once the owner
 * passes the new choice back through setProviders.
 */
#include "app/ask/ModelPicker.h"

#include "app/ui/Components.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QWidgetAction>

namespace nubo {

namespace {

constexpr qreal menuSymbolSide = 14;

// A section's title in the menu: a line of text that cannot be chosen.
QAction *sectionHeader(const QString &text, QMenu *menu) {
    auto *action = new QWidgetAction(menu);
    action->setText(actionText(text));
    action->setEnabled(false);
    auto *holder = new QWidget(menu);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(12, 6, 12, 2);
    QFont font = NBOTheme::caption();
    font.setWeight(QFont::DemiBold);
    auto *title = new NBOText(text, font, NBOTheme::textSecondary(), holder);
    title->setMaxLines(1);
    layout->addWidget(title);
    action->setDefaultWidget(holder);
    return action;
}

} // namespace

ModelPicker::ModelPicker(QWidget *parent)
    : QToolButton(parent) {
    setObjectName(QStringLiteral("model-picker"));
    setFont(NBOTheme::caption());
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(plainToolTip(pickerToolTip()));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("model-picker-menu"));
    // The menu opens under the button and returns at once: the choice comes
    // back through its entries.
    connect(this, &QToolButton::clicked, this, [this] {
        // An empty menu is not opened. The point (0, height()) is the button's lower left corner,
        // turned into the screen coordinates that popup() expects.
        if (!m_menu->isEmpty()) m_menu->popup(mapToGlobal(QPoint(0, height())));
    });
    // The icons are tinted with colours resolved while building, so a change of appearance has to
    // build them again.
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, &ModelPicker::rebuild);
    rebuild();
}

void ModelPicker::setProviders(const AIProviders &providers,
                               const std::optional<AIProviders::Choice> &choice) {
    // Equal input leaves the current actions alone. While no section exists yet, even equal input
    // goes through to rebuild.
    if (providers == m_providers && choice == m_choice && !m_sections.empty()) return;
    m_providers = providers;
    m_choice = choice;
    rebuild();
}

void ModelPicker::rebuild() {
    m_sections = pickerSections(m_providers, m_choice);
    m_label = pickerLabel(m_providers, m_choice);
    const QColor ink = NBOTheme::textSecondary().resolved();
    const QColor selected = NBOTheme::onAccent().resolved();

    setText(actionText(m_label.title));
    setAccessibleName(m_label.title);
    setProperty("symbol", m_label.symbol.value_or(QString()));
    setIcon(m_label.symbol ? symbols::tintedIcon(*m_label.symbol, menuSymbolSide, ink) : QIcon());

    // An entry may be delivering the pick that brought this rebuild.
    for (QAction *old : m_menu->actions()) {
        // Taken out at once, so old and new entries never stand side by side, but deleted only
        // once control is back in the event loop.
        m_menu->removeAction(old);
        old->deleteLater();
    }
    for (const PickerSection &section : m_sections) {
        m_menu->addAction(sectionHeader(section.header, m_menu));
        for (const PickerEntry &entry : section.entries) {
            QAction *action = m_menu->addAction(
                symbols::tintedIcon(entry.symbol, menuSymbolSide, ink, selected), actionText(entry.title));
            action->setProperty("symbol", entry.symbol);
            // The lambda needs its own copy: `entry` refers into m_sections, which the next
            // rebuild replaces.
            const AIProviders::Choice made = entry.choice;
            connect(action, &QAction::triggered, this, [this, made] { emit chosen(made); });
        }
        for (const QString &label : section.labels) {
            QAction *action = m_menu->addAction(actionText(label));
            action->setEnabled(false);
        }
    }
    adjustSize();
}

} // namespace nubo
