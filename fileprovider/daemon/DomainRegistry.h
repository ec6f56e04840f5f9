#pragma once

#include "platform/fileprovider/ProviderTypes.h"

#include <QString>

#include <optional>
#include <vector>

namespace nubo::fphost {

// The domains the user registered, in a small JSON file in the shared
// container: {"version":1,"domains":[{"identifier":…,"displayName":…}]}.
// Written whole through a temporary file renamed into place. A file that
// cannot be read as such is moved aside (a log line says where) and the
// registry starts empty.
class DomainRegistry {
public:
    explicit DomainRegistry(QString path);

    const QString &path() const { return m_path; }
    const std::vector<fp::Domain> &domains() const { return m_domains; }
    std::optional<fp::Domain> find(const QString &identifier) const;

    void load();
    // Both save at once; they throw ProviderError when the file cannot be written.
    void add(const fp::Domain &domain);
    void remove(const QString &identifier);

private:
    void save() const;

    QString m_path;
    std::vector<fp::Domain> m_domains;
};

} // namespace nubo::fphost
