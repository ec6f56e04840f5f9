#pragma once

#include <QString>

#include <optional>

namespace nubo::fp {

// The type of an item's contents, named by its MIME type and ordered by the
// shared MIME database's inheritance. Four types have fixed meanings: any
// data, a folder (also the type every directory conforms to), a symbolic link
// and an alias (a file that only points to another item; no MIME package
// defines it, so it conforms to nothing but itself and data).
class ContentType {
public:
    explicit ContentType(QString name);

    static ContentType data();
    static ContentType folder();
    static ContentType directory();
    static ContentType symbolicLink();
    static ContentType aliasFile();

    // The registered type for a file-name extension (without its dot) that
    // conforms to `conformingTo`; absent when the extension names no type.
    static std::optional<ContentType> forFilenameExtension(const QString &extension,
                                                           const ContentType &conformingTo);

    const QString &name() const { return m_name; }
    // True when this type is `other`, or inherits from it. Every type that is
    // no folder, link or other inode type conforms to data.
    bool conformsTo(const ContentType &other) const;

    bool operator==(const ContentType &) const = default;

private:
    QString m_name;
};

} // namespace nubo::fp
