/*
 * Builds the common pieces of the settings tabs from form sections and rows, and gives server-fed
 * sections their life cycle. The helpers create a control, name it, add it as a row and return it
 * so that the tab can update it later. A server section keeps its changing rows in one inner
 * layout and ties its request to its visibility.
 */
#include "app/settings/SettingsParts.h"

#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/TextBlock.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nubo {

// `tab` must not have a layout yet, since one is installed here; `form` is reparented into the
// scrolled page.
void setSettingsPage(QWidget *tab, GroupedForm *form) {
    auto *scroll = new QScrollArea(tab);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The sections keep their height at the top; the rest stays empty.
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(form);
    column->addStretch(1);
    scroll->setWidget(page);
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

MiniSwitch *addSwitch(FormSection *section, const QString &label, const QString &name,
                      const std::function<void(bool)> &changed) {
    auto *toggle = new MiniSwitch;
    toggle->setObjectName(name);
    // Uses clicked rather than toggled, so setting the switch from code does not call `changed`
    // and store the value again. The switch is also the context object, which ends the connection
    // with it.
    QObject::connect(toggle, &QAbstractButton::clicked, toggle, changed);
    section->addRow(new FormRow(label, toggle));
    return toggle;
}

NBOText *addNote(FormSection *section, const QString &text, const QString &name, const ThemeColor &color) {
    auto *note = new NBOText(text, NBOTheme::caption(), color);
    note->setObjectName(name);
    section->addRow(contentRow(note));
    return note;
}

NBOText *addValue(FormSection *section, const QString &label, const QString &name) {
    auto *value = new NBOText(QString(), NBOTheme::body(), NBOTheme::textSecondary());
    value->setObjectName(name);
    value->setMaxLines(1);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    section->addRow(new FormRow(label, value));
    return value;
}

QPushButton *addButton(FormSection *section, const QString &text, const QString &name) {
    auto *button = new QPushButton(actionText(text));
    button->setObjectName(name);
    // Keeps Enter in a dialog from pressing this button.
    button->setAutoDefault(false);
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(button);
    row->addStretch(1);
    section->addRow(contentRow(holder));
    return button;
}

void clearRows(QLayout *rows) {
    // Deleting a layout item does not delete its widget, hence the separate handling.
    while (QLayoutItem *item = rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden now, deleted at the next turn (or with its parent).
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// The request is not started here: load() is pure virtual and the derived part does not exist yet.
// The first show event starts it.
ServerSection::ServerSection(const QString &title, AppModel *model, QWidget *parent)
    : FormSection(title, parent)
    , m_model(model)
    , m_load(new KeyedTask(model, this)) {
    auto *content = new QWidget;
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // The whole content is a single row of the section, so rebuilding it leaves the section's own
    // structure alone.
    addRow(content);
}

ServerSection::~ServerSection() = default;

void ServerSection::showEvent(QShowEvent *event) {
    FormSection::showEvent(event);
    load();
}

void ServerSection::hideEvent(QHideEvent *event) {
    FormSection::hideEvent(event);
    m_load->cancel();
}

} // namespace nubo
