#pragma once

#include <QString>

namespace nubo::fphost {

// Makes `path` ready to be mounted on: creates it with mode 0700 (and its
// missing parents) when it does not exist, and first detaches the stale
// mount of a daemon that ended without unmounting. Throws ProviderError with
// a description for the user when the path exists and is not an empty
// folder, or cannot be made.
void prepareMountPoint(const QString &path);

// Detaches the mount on `path` at once: forced for root (which also ends the
// kernel's connection), lazily through fusermount3 for a user (the
// connection ends when the last file open in it is closed).
void detachMount(const QString &path);

} // namespace nubo::fphost
