#pragma once

#include "nextapi/NextAdmin.h"

#include <QString>

#include <exception>
#include <vector>

namespace nubo {

// The dashboard's rows, read from the server's report as it came: every
// figure is looked up key by key, and a missing key or a value of another
// kind takes the row's fallback. Nothing here fails.
enum class AdminState {
    ok,         // the server says it works
    failed,     // the server says it does not
    unreported, // the server says nothing (or something of another kind)
    never,      // a backup check that has no record on this server
};

// The tint of a job's status pill.
enum class AdminTint { success, warning, danger };

struct AdminRow {
    enum class Kind {
        info,    // label and selectable value
        status,  // a state symbol, the label, the detail
        note,    // a line of secondary text
        job,     // the kind, its status pill, the count
        failure, // a warning line about failed previews
    };
    Kind kind = Kind::info;
    QString label;
    QString text; // the value, the detail, the note, the job's count line or the warning
    AdminState state = AdminState::unreported;
    QString status; // a job's status
    AdminTint tint = AdminTint::warning;
    bool operator==(const AdminRow &) const = default;
};

struct AdminSection {
    QString title;
    QString symbol;
    std::vector<AdminRow> rows;
    bool operator==(const AdminSection &) const = default;
};

// The sections of a report, in order: "Serveur", "Traitements" and "Outils
// du nœud" always, "Index du contenu" and "Sauvegardes" when the report has
// their objects.
std::vector<AdminSection> adminSections(const AdminSystem &system);

// The text of a failed load: the administrators-only text for a 404, the
// French message of the error otherwise.
QString adminFailureText(std::exception_ptr error);

} // namespace nubo
