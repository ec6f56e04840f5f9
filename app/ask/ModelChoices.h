#pragma once

// What the model picker offers and shows, as pure functions of the providers
// the server listed and the session's choice (no widget).

#include "nextapi/NextAI.h"

#include <QString>

#include <optional>
#include <vector>

namespace nubo {

// The choices offered for questions: every model of every provider whose
// `usable` is present and true, provider after provider, in the server's
// order. A usable provider without models adds nothing; nothing is merged.
std::vector<AIProviders::Choice> choices(const AIProviders &providers);

// The first provider with exactly that id, or null.
const AIProvider *findProvider(const AIProviders &providers, const QString &id);
// The first model of the choice's provider with the choice's model id, or
// null when the provider or the model is missing.
const AIModel *findModel(const AIProviders &providers, const AIProviders::Choice &choice);

// One model of the menu: its title, its symbol ("checkmark" for the current
// choice, else "lock.shield" on the server's own infrastructure, "globe"
// elsewhere) and the choice it makes.
struct PickerEntry {
    QString title;
    QString symbol;
    AIProviders::Choice choice;
    bool operator==(const PickerEntry &) const = default;
};

// One section of the menu: a usable provider with its models, or the last
// one, "Non autorisés pour ce compte", whose providers are plain labels.
struct PickerSection {
    QString header;
    std::vector<PickerEntry> entries;
    std::vector<QString> labels; // the providers this account may not use
    bool operator==(const PickerSection &) const = default;
};

std::vector<PickerSection> pickerSections(const AIProviders &providers,
                                          const std::optional<AIProviders::Choice> &choice);

// What the closed menu shows: the chosen model and its provider with the
// provider's symbol, or "Choisir un modèle" without a symbol.
struct PickerLabel {
    QString title;
    std::optional<QString> symbol;
    bool operator==(const PickerLabel &) const = default;
};

PickerLabel pickerLabel(const AIProviders &providers, const std::optional<AIProviders::Choice> &choice);

// The model's name in the menu: its label, then " · conçu par " and the
// creator when it has one.
QString modelTitle(const AIModel &model);

QString pickerToolTip();

} // namespace nubo
