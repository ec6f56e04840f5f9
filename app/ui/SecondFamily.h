#pragma once

#include "app/ui/Theme.h"
#include "nextapi/NextJSON.h"

#include <QString>

#include <exception>
#include <optional>
#include <utility>
#include <variant>

namespace nubo {

class AppModel;
class Navigator;
struct ActivityEvent;
struct DriveItem;
struct NextFile;

// The load state of a view that shows what a server request returned:
// loading (the initial state), ready with the value, or failed with the
// French message to show (as a rule userMessage() of the error).
template <class T> class Loadable {
public:
    struct Failed {
        QString message;
        bool operator==(const Failed &) const = default;
    };

    Loadable() = default; // loading
    static Loadable loading() { return {}; }
    static Loadable ready(T value) { return Loadable(State(std::in_place_index<1>, std::move(value))); }
    static Loadable failed(QString message) { return Loadable(State(std::in_place_index<2>, Failed{std::move(message)})); }

    bool isLoading() const { return m_state.index() == 0; }
    bool isReady() const { return m_state.index() == 1; }
    bool isFailed() const { return m_state.index() == 2; }
    // The value when ready, else null.
    const T *value() const { return std::get_if<1>(&m_state); }
    // The message when failed, else none.
    std::optional<QString> failure() const {
        if (const Failed *failed = std::get_if<2>(&m_state)) return failed->message;
        return std::nullopt;
    }
    bool operator==(const Loadable &) const = default;

private:
    using State = std::variant<std::monostate, T, Failed>;
    explicit Loadable(State state)
        : m_state(std::move(state)) {}
    State m_state;
};

// The one French text that views show for a failed request or action, from
// either server family: a second-family error by its code (the table of
// known codes; the error's own description otherwise), a cancellation as
// "cancelled", a transport failure as the offline text, and any other error
// (a DriveError among them) by its own description.
QString userMessage(std::exception_ptr error);
QString userMessage(const std::exception &error);

// The symbol and French sentence of an activity-journal event.
struct ActivityPresentation {
    QString symbol;
    QString text;
    bool operator==(const ActivityPresentation &) const = default;
};
ActivityPresentation activityPresentation(const ActivityEvent &event);
// Who did it: "Nubo", "Visiteur anonyme", "Vous", the display name, or
// "Quelqu’un".
QString actorLabel(const ActivityEvent &event);
// "3 fichiers et 1 dossier" from the counts of "files" and "folders"; empty
// when neither is positive.
QString countsSummary(const NextJSON::Object &meta);
// The number under `key` truncated toward zero (saturating); 0 when the key is
// missing or holds anything but a number.
qint64 metaCount(const QString &key, const NextJSON::Object &meta);

// The French plural title and the colour of a file-kind key of the server
// ("image", "pdf", …); any other key is its own title and tertiary text colour.
QString kindTitle(const QString &key);
ThemeColor kindColor(const QString &key);

// A second-family file as a drive item: the mirror's row when the mirror knows
// the id, otherwise one built from the file's own fields.
DriveItem driveItem(const NextFile &file, const AppModel &model);
// Shows a second-family file in the browser of `nav`: clears the search,
// opens its folder (the root when it has none or it is the mirror's root) and
// selects it.
void revealInBrowser(AppModel &model, const NextFile &file, Navigator &nav);
// The same for the item `id` in `folder`.
void revealInBrowser(AppModel &model, const QString &id, const std::optional<QString> &folder,
                     Navigator &nav);
// Where an item lies: "Mon Drive", or "Mon Drive › " and its folders joined
// by " › ". Without a mirror, or when the mirror fails, "Mon Drive".
QString locationText(const AppModel &model, const DriveItem &item);

} // namespace nubo
