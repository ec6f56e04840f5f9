#pragma once

#include "core/model/Hashing.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace nubo {

// Whole-file hashing off the calling thread (the transfer engines run on the
// sync thread, which must not stall for the seconds a large file takes). Both
// read in 1 MiB chunks and check `token` before each; failures are those of
// Hashing.
QCoro::Task<Hashing::FileDigest> hashFileInBackground(QString path, CancellationToken token);
// Feeds the first `length` bytes (all when absent) into `hasher`; returns the
// hasher together with the count of bytes fed.
struct FedHasher {
    Hashing::Hasher hasher;
    qint64 fed = 0;
};
QCoro::Task<FedHasher> feedFileInBackground(QString path, std::optional<qint64> length,
                                            Hashing::Hasher hasher, CancellationToken token);

} // namespace nubo
