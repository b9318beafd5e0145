// The bounded channel: order, capacity, closing from either end.
#include "core/engine/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace kestune::engine;
using namespace std::chrono_literals;

namespace {

// A copied sender keeps the channel open on its own account; the channel closes when the last one
// goes, and values queued by then are still handed out before recv gives nullopt.
TEST(EngineChannel, FifoAndCloseWhenLastSenderGoes) {
    auto [tx, rx] = make_bounded_channel<int>(4);
    {
        Sender<int> tx2 = tx;
        EXPECT_TRUE(tx.send(1));
        EXPECT_TRUE(tx2.send(2));
        EXPECT_TRUE(tx.send(3));
    }
    EXPECT_EQ(rx.queued(), 3u);
    // tx is the last sender once tx2 has gone with its block. Unreleased, it would leave the
    // fourth recv below waiting on an open, empty channel.
    tx.release();
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 3);
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(EngineChannel, ReceiveUntilADeadline) {
    auto [tx, rx] = make_bounded_channel<int>(4);
    bool timed_out = false;
    // Empty and open: nothing by the deadline.
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 5ms, timed_out), std::nullopt);
    EXPECT_TRUE(timed_out);
    // A value waiting comes at once, even past the deadline.
    ASSERT_TRUE(tx.send(7));
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() - 1ms, timed_out), 7);
    EXPECT_FALSE(timed_out);
    // A value sent while the receiver waits wakes it.
    std::thread late([&tx] {
        std::this_thread::sleep_for(10ms);
        tx.send(8);
    });
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 10s, timed_out), 8);
    EXPECT_FALSE(timed_out);
    late.join();
    // Closed and empty: the end, not a time-out.
    tx.release();
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 10s, timed_out), std::nullopt);
    EXPECT_FALSE(timed_out);
}

TEST(EngineChannel, FullChannelBlocksUntilTaken) {
    auto [tx, rx] = make_bounded_channel<int>(2);
    std::atomic<int> sent{0};
    // Moved into the thread, tx is the only sender and goes with it, which is what lets the last
    // recv below see the end.
    std::thread producer([&, tx = std::move(tx)]() mutable {
        for (int i = 0; i < 5; ++i) {
            if (!tx.send(i)) return;
            sent.fetch_add(1);
        }
    });
    std::this_thread::sleep_for(50ms);
    // Values 0 and 1 fill both places, so the third send is still waiting and has not been
    // counted.
    EXPECT_EQ(sent.load(), 2);
    EXPECT_EQ(rx.queued(), 2u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rx.recv(), i);
    producer.join();
    EXPECT_EQ(sent.load(), 5);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(EngineChannel, ClosedReceiverFailsBlockedAndLaterSends) {
    auto [tx, rx] = make_bounded_channel<std::shared_ptr<int>>(1);
    auto queued = std::make_shared<int>(7);
    // Watches the value without owning it: after the move the channel holds the only reference.
    std::weak_ptr<int> watch = queued;
    ASSERT_TRUE(tx.send(std::move(queued)));
    std::atomic<int> result{-1};
    // The one place is taken, so this send waits. The result stays -1 until it returns, then
    // becomes 1 if accepted or 0 if refused.
    std::thread blocked([&, tx2 = tx] () mutable { result = tx2.send(std::make_shared<int>(8)) ? 1 : 0; });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(result.load(), -1);
    rx.close();
    blocked.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(tx.send(std::make_shared<int>(9)));
    // The value left in the channel was dropped with it.
    EXPECT_TRUE(watch.expired());
}

TEST(EngineChannel, ManySenders) {
    auto [tx, rx] = make_bounded_channel<int>(3);
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([s, tx2 = tx]() mutable {
            // Sender and position share one number: sender 2's value 37 goes as 2037, and the
            // reader splits it with / 1000 and % 1000.
            for (int i = 0; i < 100; ++i) tx2.send(s * 1000 + i);
        });
    }
    // Only the threads' copies remain after this, so the loop below ends once the last thread has
    // gone and the queue is empty.
    tx.release();
    std::vector<int> last(4, -1);
    int n = 0;
    while (auto v = rx.recv()) {
        const int s = *v / 1000;
        EXPECT_GT(*v % 1000, last[s]);  // each sender's values keep their order
        last[s] = *v % 1000;
        ++n;
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(n, 400);
}

}  // namespace
