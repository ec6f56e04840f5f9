#include "app/ui/KeyedTask.h"
#include "app/model/AppModel.h"
#include "platform/Clock.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace nubo;
using namespace nubo::test;

namespace {

// A load that waits `seconds` of the clock, then writes its label where the
// view keeps it, unless a later start overtook it.
struct LoadView {
    KeyedTask *task = nullptr;
    std::vector<QString> shown;
    int cancelled = 0;
};

QCoro::Task<void> slowLoad(LoadView *view, QPointer<KeyedTask> owner, QString label, double seconds,
                           CancellationToken token, quint64 generation) {
    try {
        co_await nubo::sleep(seconds, token);
    } catch (const CancelledError &) {
        ++view->cancelled;
        throw;
    }
    if (!owner || !owner->isCurrent(generation)) co_return;
    view->shown.push_back(label);
}

KeyedTask::Start loading(LoadView *view, QString label, double seconds) {
    return [view, label, seconds](CancellationToken token, quint64 generation) {
        return slowLoad(view, QPointer<KeyedTask>(view->task), label, seconds, token, generation);
    };
}

} // namespace

TEST(KeyedTaskTest, TheLastStartWinsAndEarlierOnesAreCancelled) {
    ManualTime time;
    LoadView view;
    KeyedTask task(nullptr);
    view.task = &task;
    int finished = 0;
    QObject::connect(&task, &KeyedTask::finished, [&finished] { ++finished; });

    task.restart(QStringLiteral("a"), loading(&view, QStringLiteral("a"), 5));
    task.restart(QStringLiteral("b"), loading(&view, QStringLiteral("b"), 1));
    EXPECT_TRUE(task.isRunning());
    time->advance(2);
    settle();
    EXPECT_EQ(view.shown, std::vector<QString>{QStringLiteral("b")});
    EXPECT_EQ(view.cancelled, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(task.isRunning());

    // The same key again starts nothing; another one does.
    EXPECT_FALSE(task.ensure(QStringLiteral("b"), loading(&view, QStringLiteral("b2"), 1)));
    EXPECT_TRUE(task.ensure(QStringLiteral("c"), loading(&view, QStringLiteral("c"), 1)));
    time->advance(1);
    settle();
    EXPECT_EQ(view.shown, (std::vector<QString>{QStringLiteral("b"), QStringLiteral("c")}));

    // A cancelled load shows nothing and its key may start again.
    task.restart(QStringLiteral("d"), loading(&view, QStringLiteral("d"), 1));
    task.cancel();
    time->advance(1);
    settle();
    EXPECT_EQ(view.shown.size(), 2u);
    EXPECT_TRUE(task.ensure(QStringLiteral("c"), loading(&view, QStringLiteral("c"), 0)));
}

TEST(KeyedTaskTest, TheOwnersEndAndTheModelsStopEndTheTask) {
    ManualTime time;
    TestEnvironment env;
    AppModel model(env.environment);
    LoadView view;
    {
        KeyedTask task(&model);
        view.task = &task;
        task.restart(QStringLiteral("a"), loading(&view, QStringLiteral("a"), 60));
        settle();
    }
    settle();
    EXPECT_EQ(view.cancelled, 1);

    auto task = std::make_unique<KeyedTask>(&model);
    view.task = task.get();
    task->restart(QStringLiteral("b"), loading(&view, QStringLiteral("b"), 60));
    // The model's stop cancels the load and waits for it to end.
    awaitStop(model.stop());
    EXPECT_EQ(view.cancelled, 2);
    EXPECT_TRUE(view.shown.empty());
    // Once the model stopped nothing starts.
    task->restart(QStringLiteral("c"), loading(&view, QStringLiteral("c"), 0));
    settle();
    EXPECT_TRUE(view.shown.empty());
}
