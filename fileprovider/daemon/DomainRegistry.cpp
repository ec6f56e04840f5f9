/*
 * Keeps the list of domains in memory and mirrors it in a JSON file, so that it outlives the
 * process. Loading replaces the list with the file's contents, and a file that cannot be read is
 * moved aside instead of stopping the caller. Adding and removing change the list first and then
 * rewrite the whole file; if that throws, the list goes back to what it was and the caller gets
 * the exception.
 */
#include "fileprovider/daemon/DomainRegistry.h"

#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace nubo::fphost {

namespace {

struct Entry {
    QString identifier;
    QString displayName;

    static constexpr const char *typeName = "RegisteredDomain";
    static Entry decode(const json::Reader &r) {
        return {r.required<QString>(QStringLiteral("identifier")), r.required<QString>(QStringLiteral("displayName"))};
    }
    void encode(json::Writer &w) const {
        w.add(QStringLiteral("identifier"), identifier).add(QStringLiteral("displayName"), displayName);
    }
};

struct RegistryFile {
    int version = 1;
    std::vector<Entry> domains;

    static constexpr const char *typeName = "DomainRegistry";
    static RegistryFile decode(const json::Reader &r) {
        // Braces fill the members in declaration order, so version must stay declared before
        // domains.
        RegistryFile file{r.required<int>(QStringLiteral("version")),
                          r.required<std::vector<Entry>>(QStringLiteral("domains"))};
        if (file.version != 1) r.fail(QStringLiteral("version"), QStringLiteral("unknown version"));
        return file;
    }
    void encode(json::Writer &w) const {
        w.add(QStringLiteral("version"), version).add(QStringLiteral("domains"), domains);
    }
};

} // namespace

DomainRegistry::DomainRegistry(QString path)
    : m_path(std::move(path)) {}

std::optional<fp::Domain> DomainRegistry::find(const QString &identifier) const {
    for (const fp::Domain &domain : m_domains) {
        if (domain.identifier == identifier) return domain;
    }
    return std::nullopt;
}

// A missing file is a normal empty registry and logs nothing.
void DomainRegistry::load() {
    m_domains.clear();
    QFile file(m_path);
    if (!file.exists()) return;
    try {
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("unreadable");
        const RegistryFile read = json::decode<RegistryFile>(file.readAll());
        for (const Entry &entry : read.domains) {
            // When an identifier occurs twice, the first entry wins and later ones are dropped.
            if (!find(entry.identifier)) m_domains.push_back({entry.identifier, entry.displayName});
        }
    } catch (const std::exception &error) {
        file.close();
        // The suffix is in whole seconds: a clock at 1000.7 gives ".damaged-1000".
        const QString aside = m_path + QStringLiteral(".damaged-") +
                              QString::number(qint64(Clock::shared()->now().secondsSince1970));
        // QFile::rename does not overwrite, so a leftover of the same name must go first.
        QFile::remove(aside);
        QFile::rename(m_path, aside);
        qCWarning(lcFileProvider, "domain registry unreadable (%s), set aside as %s; starting empty", error.what(),
                  qUtf8Printable(aside));
        m_domains.clear();
    }
}

// A known identifier is left as it is, even if the display name differs, and nothing is written.
void DomainRegistry::add(const fp::Domain &domain) {
    if (find(domain.identifier)) return;
    m_domains.push_back(domain);
    try {
        save();
    } catch (...) {
        m_domains.pop_back();
        throw;
    }
}

void DomainRegistry::remove(const QString &identifier) {
    // The copy restores the order as well as the entries if saving fails.
    const std::vector<fp::Domain> before = m_domains;
    std::erase_if(m_domains, [&](const fp::Domain &domain) { return domain.identifier == identifier; });
    if (m_domains.size() == before.size()) return;
    try {
        save();
    } catch (...) {
        m_domains = before;
        throw;
    }
}

void DomainRegistry::save() const {
    RegistryFile contents;
    for (const fp::Domain &domain : m_domains)
        contents.domains.push_back({domain.identifier, domain.displayName});
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    QSaveFile file(m_path);
    // QSaveFile writes to a temporary file and replaces the real one only in commit, so a failure
    // before that leaves the previous list on disk.
    if (!file.open(QIODevice::WriteOnly) || file.write(json::encode(contents)) < 0 || !file.commit())
        throw fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                          QStringLiteral("impossible d’enregistrer la liste des emplacements"));
}

} // namespace nubo::fphost
