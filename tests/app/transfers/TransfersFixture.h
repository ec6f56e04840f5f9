#pragma once

#include "app/model/Navigator.h"
#include "sync/Transfer.h"
#include "tests/app/browser/MirrorFixture.h"
#include "tests/app/shell/CommandsFixture.h"

#include <QCoreApplication>

#include <vector>

namespace nubo::test {

// A transfer of the model's list, as the queue lists it.
inline Transfer listed(const QString &id, TransferState state, TransferDirection direction = TransferDirection::upload) {
    Transfer t;
    t.id = id;
    t.name = id + QStringLiteral(".bin");
    t.state = state;
    t.direction = direction;
    t.size = 1000;
    t.priority = 10;
    t.localPath = QStringLiteral("/tmp/") + t.name;
    return t;
}

// Lets queued calls and deferred deletions run.
inline void settleEvents() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace nubo::test
