/*
 * Checks which local copies the model refuses to evict when space is freed. The test puts
 * transfers and a conflict straight into the model, asks which ids hold unsent changes, then
 * evicts a mix of both sorts and counts the calls that reach the fake domain.
 */
#include "tests/app/session/SessionFixture.h"

#include "app/model/DriveDomain.h"
#include "sync/SyncConflict.h"
#include "sync/Transfer.h"

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

Transfer upload(const QString &item, TransferState state) {
    Transfer transfer;
    transfer.id = item + QStringLiteral("-upload");
    transfer.direction = TransferDirection::upload;
    transfer.state = state;
    transfer.itemID = item;
    return transfer;
}

class UnsentCopiesTest : public SessionTest {};

} // namespace

// Freeing space never removes a copy that holds a change not sent yet: an
// upload still to run, or an open conflict (its file and its copy).
TEST_F(UnsentCopiesTest, CopiesWithUnsentChangesAreKept) {
    model->setTransfers({upload("queued", TransferState::queued), upload("running", TransferState::running),
                         upload("paused", TransferState::paused), upload("done", TransferState::done),
                         upload("failed", TransferState::cancelled)});
    SyncConflict conflict;
    conflict.id = QStringLiteral("C");
    conflict.itemID = QStringLiteral("server");
    conflict.copyID = QStringLiteral("copy");
    model->setConflicts({conflict});
    // "failed" carries the cancelled state: like "done" it is no longer waiting to be sent, so
    // neither is kept. "plain" has no transfer at all.
    const QStringList ids{"queued", "running", "paused", "done", "failed", "server", "copy", "plain"};
    const QSet<QString> unsent = model->unsentAmong(ids);
    EXPECT_EQ(unsent, (QSet<QString>{"queued", "running", "paused", "server", "copy"}));

    env.domains->registerDomain(driveDomainIdentifier(), true);
    const AppModel::EvictionCounts counts = blockOn(model->evictUnchanged({"queued", "plain", "copy"}));
    // Only "plain" goes. The two refused copies count as failed and cause no evict call.
    EXPECT_EQ(counts.evicted, 1);
    EXPECT_EQ(counts.failed, 2);
    EXPECT_EQ(env.domains->callsOf(QStringLiteral("evict")).size(), 1u);
}
