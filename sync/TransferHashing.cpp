/*
 * Runs file hashing through inBackground and hands the result back to the awaiting coroutine;
 * paths, lengths and tokens are captured by value, so the work does not depend on the coroutine's
 * own variables.
 */
#include "sync/TransferHashing.h"

#include "platform/Background.h"

#include <functional>

namespace nubo {

QCoro::Task<Hashing::FileDigest> hashFileInBackground(QString path, CancellationToken token) {
    std::function<Hashing::FileDigest()> work = [path, token] {
        return Hashing::sha256HexOfFile(path, token);
    };
    co_return co_await inBackground<Hashing::FileDigest>(std::move(work));
}

QCoro::Task<FedHasher> feedFileInBackground(QString path, std::optional<qint64> length,
                                            Hashing::Hasher hasher, CancellationToken token) {
    // std::function needs a copyable callable, so the closure shares the hasher through a pointer;
    // the hasher itself is moved in here and out again after feeding.
    auto state = std::make_shared<Hashing::Hasher>(std::move(hasher));
    std::function<FedHasher()> work = [path, length, state, token] {
        FedHasher out;
        out.fed = Hashing::sha256HexOfFile(path, length, *state, token);
        out.hasher = std::move(*state);
        return out;
    };
    co_return co_await inBackground<FedHasher>(std::move(work));
}

} // namespace nubo
