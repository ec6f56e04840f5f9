#pragma once

#include <QSet>
#include <QString>

#include <exception>
#include <string>

namespace nubo {

// Keeps local paths built from outside names inside the folder they are meant for.
class PathSafety {
public:
    // A name that is not one plain component, or a child that leads outside its folder.
    class Violation : public std::exception {
    public:
        explicit Violation(QString path);
        // The refused name, or the file-system path of the refused child.
        const QString &path() const { return m_path; }
        const char *what() const noexcept override { return m_what.c_str(); }

    private:
        QString m_path;
        std::string m_what;
    };

    // False for "", ".", "..", names with "/" or NUL, and names of 256 UTF-8 bytes or more.
    static bool isSafeComponent(const QString &name);
    // `folder` + "/" + `name`, refused when the name is unsafe, when the child
    // resolves outside the folder, or when the child is a dangling symbolic
    // link (a later write would follow it wherever it points).
    static QString child(const QString &folder, const QString &name);
    // The child of `folder` under a name that none of its entries has, names
    // compared by NameRules::key (case and canonical composition folded):
    // `name` sanitised (fallback "sans-nom"), or its first free " (n)"
    // variant (NameRules::nextFree). `taken` holds further keys that count as
    // used; a folder that cannot be listed counts as empty. Throws Violation
    // like child().
    static QString freeChild(const QString &folder, const QString &name, const QSet<QString> &taken = {});
    // Whether `candidate` is `folder` or lies inside it, both by their real paths.
    static bool contains(const QString &folder, const QString &candidate);
    // `path` cleaned, with symbolic links resolved as far as the path exists;
    // the components that do not exist stay as written.
    static QString realPath(const QString &path);
};

} // namespace nubo
