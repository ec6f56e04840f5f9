#pragma once

#include "app/ask/ModelChoices.h"

#include <QToolButton>

#include <optional>

class QMenu;

namespace nubo {

// The compact menu through which the next question's model is chosen: one
// section per usable provider with its models (the chosen one checked), then
// the providers this account may not use. The closed menu names the choice.
// It keeps its ideal size; picking a model says so through chosen().
class ModelPicker : public QToolButton {
    Q_OBJECT
public:
    explicit ModelPicker(QWidget *parent = nullptr);

    // Rebuilds the menu and the label for `providers` and the session's choice.
    void setProviders(const AIProviders &providers, const std::optional<AIProviders::Choice> &choice);

    const std::vector<PickerSection> &sections() const { return m_sections; }
    const PickerLabel &label() const { return m_label; }
    QMenu *choices() const { return m_menu; }

Q_SIGNALS:
    void chosen(const AIProviders::Choice &choice);

private:
    void rebuild();

    QMenu *m_menu;
    AIProviders m_providers;
    std::optional<AIProviders::Choice> m_choice;
    std::vector<PickerSection> m_sections;
    PickerLabel m_label;
};

} // namespace nubo
