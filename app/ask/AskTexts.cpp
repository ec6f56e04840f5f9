/*
 * Turns the panel's item, the server's providers and an answer's data into the scope of a question
 * and the French texts shown around it. The functions work from their arguments alone and keep no
 * state. No item and the drive's root folder both mean the whole drive for the scope and the
 * title; a file or another folder narrows them. Missing optional data leads to a shorter or more
 * general text, not to an error.
 */
#include "app/ask/AskTexts.h"

#include "app/ask/ModelChoices.h"
#include "core/model/ShownText.h"

namespace nubo {

namespace {

bool isFile(const std::optional<DriveItem> &item) {
    return item && item->kind == ItemKind::file;
}

// The drive's root folder has no parent.
bool isRootFolder(const DriveItem &item) {
    return item.kind == ItemKind::folder && !item.parentID;
}

} // namespace

AIScope askScope(const std::optional<DriveItem> &item) {
    if (!item) return AIScope::all();
    // The kind is tested first, so a file without a parent is still a single file and not the
    // root.
    if (item->kind == ItemKind::file) return AIScope::files({item->id});
    if (isRootFolder(*item)) return AIScope::all();
    return AIScope::folder(item->id);
}

QString askTitle(const std::optional<DriveItem> &item) {
    if (!item || isRootFolder(*item)) return QStringLiteral("Demander à mon Drive");
    return QStringLiteral("Demander à ") + quotedName(item->name);
}

QString askSubtitle(const std::optional<DriveItem> &item) {
    if (!item) return QStringLiteral("Les réponses viennent de vos propres documents indexés.");
    if (isFile(item)) return QStringLiteral("Les réponses viennent de ce document seulement.");
    return QStringLiteral("Les réponses viennent des documents de ce dossier.");
}

QStringList askExamples(const std::optional<DriveItem> &item) {
    if (isFile(item))
        return {QStringLiteral("Résume ce document"), QStringLiteral("Quelles sont les dates importantes ?"),
                QStringLiteral("Quels montants sont mentionnés ?")};
    // A folder, the root and no item share this second list.
    return {QStringLiteral("Quels documents parlent de budget ?"),
            QStringLiteral("Que dit le dernier compte rendu ?")};
}

QString unavailableMessage(const AIProviders &providers) {
    const QString noModel = QStringLiteral(
        "Aucun modèle n’est configuré sur ce serveur. La recherche dans le contenu fonctionne sans "
        "modèle ; les questions en langage naturel demandent qu’un administrateur en configure un.");
    QStringList external;
    // Only labels of providers that are both external and configured are collected; with none, the
    // message is the general one.
    for (const AIProvider &provider : providers.providers)
        if (!provider.local && provider.configured) external << provider.label;
    if (external.isEmpty() || !providers.external) return noModel;
    if (!providers.external->server)
        return QStringLiteral(
            "Un fournisseur externe est configuré mais l’administrateur du serveur ne l’a pas "
            "activé, et aucun modèle local n’est disponible.");
    // Past this line the server allows the external provider and the account does not. For labels
    // A and B the text then holds "(A, B)".
    if (providers.external->account) return noModel;
    return QStringLiteral("Le serveur propose un fournisseur externe (") +
           external.join(QStringLiteral(", ")) +
           QStringLiteral(
               "), mais votre compte ne l’a pas autorisé. Vous pouvez l’autoriser dans Paramètres › "
               "Compte : des passages de vos documents seront alors envoyés à ce fournisseur pour "
               "chaque question.");
}

QString answerFooter(const AIDone &done, const std::optional<AIProviders> &providers) {
    const AIProvider *provider =
        providers && done.provider ? findProvider(*providers, *done.provider) : nullptr;
    // The model is looked up only under a known provider, and a non-null `provider` also proves
    // that `providers` holds a value. Otherwise the server's model id is shown as it is.
    const AIModel *model = provider && done.model
                               ? findModel(*providers, AIProviders::Choice{*done.provider, *done.model})
                               : nullptr;
    QStringList parts;
    if (model) {
        QString part = model->label;
        if (model->creator) part += QStringLiteral(" (") + *model->creator + QStringLiteral(")");
        parts << part;
    } else if (done.model) {
        parts << *done.model;
    }
    if (provider)
        parts << QStringLiteral("via ") + provider->label;
    else if (done.provider)
        parts << QStringLiteral("via ") + *done.provider;
    // Zero is shown as "0 jetons"; only a missing or negative count is dropped. A full line reads
    // "M (C) · via P · 120 jetons".
    if (done.usage && done.usage->outputTokens && *done.usage->outputTokens >= 0)
        parts << QString::number(*done.usage->outputTokens) + QStringLiteral(" jetons");
    return parts.join(QStringLiteral(" · "));
}

QString sourceTitle(const AISource &source) {
    // Page 0 passes this test and is shown as "p. 0".
    if (!source.page || *source.page < 0) return shownName(source.name);
    return shownName(source.name) + QStringLiteral(" — p. ") + QString::number(*source.page);
}

QString unindexedText(const std::vector<AIUnindexed> &unindexed) {
    QStringList names;
    for (const AIUnindexed &document : unindexed)
        names << shownName(document.name);
    // An empty list would still give the opening words and the full stop.
    return QStringLiteral("Non pris en compte, faute de texte indexé : ") + names.join(QStringLiteral(", ")) +
           QStringLiteral(".");
}

QString sourceMissingText(const AISource &source) {
    return quotedName(source.name) + QStringLiteral(" n’est pas encore dans la copie locale de votre Drive.");
}

} // namespace nubo
