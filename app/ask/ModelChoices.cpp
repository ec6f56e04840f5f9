/*
 * Turns the provider list into what a model picker shows: the selectable pairs, the sections with
 * their entries, and the label of the current choice. A choice is a provider id plus a model id,
 * and both are needed to find a model. Usability filters what is offered, but not the lookups, so
 * a choice already made can still be labelled when its provider is no longer usable.
 */
#include "app/ask/ModelChoices.h"

namespace nubo {

namespace {

bool isUsable(const AIProvider &provider) {
    // A provider that does not say whether it is usable counts as not usable.
    return provider.usable.value_or(false);
}

QString providerSymbol(const AIProvider &provider) {
    return provider.local ? QStringLiteral("lock.shield") : QStringLiteral("globe");
}

} // namespace

std::vector<AIProviders::Choice> choices(const AIProviders &providers) {
    std::vector<AIProviders::Choice> offered;
    for (const AIProvider &provider : providers.providers) {
        if (!isUsable(provider)) continue;
        for (const AIModel &model : provider.models)
            offered.push_back({provider.id, model.id});
    }
    return offered;
}

// The result points into `providers`, so it must not outlive that object or a change to its list.
const AIProvider *findProvider(const AIProviders &providers, const QString &id) {
    for (const AIProvider &provider : providers.providers)
        if (provider.id == id) return &provider; // exact, code unit by code unit
    return nullptr;
}

// The search stays within the chosen provider, so the same model id under another one does not
// match.
const AIModel *findModel(const AIProviders &providers, const AIProviders::Choice &choice) {
    const AIProvider *provider = findProvider(providers, choice.provider);
    if (!provider) return nullptr;
    for (const AIModel &model : provider->models)
        if (model.id == choice.model) return &model;
    return nullptr;
}

QString modelTitle(const AIModel &model) {
    if (!model.creator) return model.label;
    return model.label + QStringLiteral(" · conçu par ") + *model.creator;
}

std::vector<PickerSection> pickerSections(const AIProviders &providers,
                                          const std::optional<AIProviders::Choice> &choice) {
    std::vector<PickerSection> sections;
    // Filled during the loop but appended after it, which keeps the refused providers last
    // whatever their place in the list.
    PickerSection refused{QStringLiteral("Non autorisés pour ce compte"), {}, {}};
    for (const AIProvider &provider : providers.providers) {
        if (!isUsable(provider)) {
            // A provider neither usable nor configured is left out altogether.
            if (provider.configured) refused.labels.push_back(provider.label);
            continue;
        }
        // A usable provider without models still gets its header, with no entries.
        PickerSection section;
        section.header = provider.label + QStringLiteral(" — ") +
                         (provider.local ? QStringLiteral("sur l’infrastructure Strato")
                                         : QStringLiteral("fournisseur externe"));
        for (const AIModel &model : provider.models) {
            const AIProviders::Choice made{provider.id, model.id};
            // Both ids are compared, so a model offered by two providers is ticked under the
            // chosen one only.
            const bool chosen = choice && choice->provider == provider.id && choice->model == model.id;
            section.entries.push_back(
                {modelTitle(model), chosen ? QStringLiteral("checkmark") : providerSymbol(provider), made});
        }
        sections.push_back(std::move(section));
    }
    if (!refused.labels.empty()) sections.push_back(std::move(refused));
    return sections;
}

PickerLabel pickerLabel(const AIProviders &providers, const std::optional<AIProviders::Choice> &choice) {
    const AIProvider *provider = choice ? findProvider(providers, choice->provider) : nullptr;
    if (!provider) return {QStringLiteral("Choisir un modèle"), std::nullopt};
    // `choice` holds a value here, since a provider was found from it. A model no longer listed is
    // shown by its raw id.
    const AIModel *model = findModel(providers, *choice);
    const QString name = model ? modelTitle(*model) : choice->model;
    return {name + QStringLiteral("  —  via ") + provider->label, providerSymbol(*provider)};
}

QString pickerToolTip() {
    return QStringLiteral(
        "Le modèle (et qui l’a conçu) est une chose ; le fournisseur, c’est-à-dire le service "
        "qui y donne accès, en est une autre.");
}

} // namespace nubo
