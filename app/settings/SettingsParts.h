#pragma once

// Pieces the settings tabs share: each tab is a grouped form in a scroll
// area; its switches, notes and label-and-value rows are made here.

#include "app/shell/GroupedForm.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Theme.h"

#include <QPointer>
#include <QString>

#include <functional>

class QLayout;
class QVBoxLayout;
class QPushButton;
class QScrollArea;

namespace nubo {

class AppModel;
class KeyedTask;
class NBOText;

// Fills `tab` with a vertical scroll area without frame around `form`,
// which takes its width.
void setSettingsPage(QWidget *tab, GroupedForm *form);

// A switch row named `name`; `changed` hears the user's clicks only (the
// form sets the shown value itself without it).
MiniSwitch *addSwitch(FormSection *section, const QString &label, const QString &name,
                      const std::function<void(bool)> &changed);

// A note below a control: wrapped plain text in the caption font and the
// secondary colour unless told otherwise.
NBOText *addNote(FormSection *section, const QString &text, const QString &name = QString(),
                 const ThemeColor &color = NBOTheme::textSecondary());

// A label-and-value row whose value is plain text; gives the value's widget.
NBOText *addValue(FormSection *section, const QString &label, const QString &name);

// A row of one push button at the leading edge.
QPushButton *addButton(FormSection *section, const QString &text, const QString &name);

// Takes every row out of `rows`: each is hidden at once and deleted at the
// next turn of the event loop, since the click that asked for the change may
// come from one of them.
void clearRows(QLayout *rows);

// A switch whose click changes nothing by itself: it shows what its owner
// sets, and a click only reports the value the user asked for.
class ReportingSwitch : public MiniSwitch {
    Q_OBJECT
public:
    using MiniSwitch::MiniSwitch;

protected:
    void nextCheckState() override {}
};

// A section fed by a server request: its load starts each time it shows
// and is cancelled when it goes. Its rows are the content of `rows()`,
// which the section rebuilds whenever what it shows changes.
class ServerSection : public FormSection {
    Q_OBJECT
public:
    ServerSection(const QString &title, AppModel *model, QWidget *parent = nullptr);
    ~ServerSection() override;

    virtual void load() = 0;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    QVBoxLayout *rows() const { return m_rows; }

    QPointer<AppModel> m_model;
    KeyedTask *m_load;

private:
    QVBoxLayout *m_rows;
};

} // namespace nubo
