// A bounded many-senders, one-receiver channel: the path of page results from the workers to
// the consumer. A full channel blocks its senders; the channel closes for the receiver when the
// last sender is gone, and for the senders when the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestune::engine {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(size_t capacity) : slots(capacity) {}

    std::mutex mutex;
    std::condition_variable not_full;
    std::condition_variable not_empty;
    std::vector<std::optional<T>> slots;  // ring buffer, allocated once
    size_t head = 0;
    size_t count = 0;
    size_t senders = 1;
    bool receiver_open = true;
};

}  // namespace detail

// The sending end. Copies share the channel; the channel closes when the last copy is dropped.
template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Waits while the channel is full. False (and the value dropped) when the receiver is gone.
    bool send(T value) {
        if (!state_) return false;
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        s.not_full.wait(lock, [&] { return !s.receiver_open || s.count < s.slots.size(); });
        if (!s.receiver_open) return false;
        s.slots[(s.head + s.count) % s.slots.size()].emplace(std::move(value));
        ++s.count;
        lock.unlock();
        s.not_empty.notify_one();
        return true;
    }

    // Drops this sending end now.
    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->not_empty.notify_all();
        state_.reset();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_bounded_channel(size_t capacity);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end. Dropping it closes the channel: waiting and later sends fail, and the
// values still queued are dropped.
template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next value, waiting while the channel is empty; none once it is empty and every
    // sender is gone.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        s.not_empty.wait(lock, [&] { return s.count > 0 || s.senders == 0; });
        return take(lock);
    }

    // As recv, but waits no later than `deadline`: none, with `timed_out` set, when the channel
    // is still empty and open then.
    template <class Clock, class Duration>
    std::optional<T> recv_until(const std::chrono::time_point<Clock, Duration>& deadline, bool& timed_out) {
        timed_out = false;
        if (!state_) return std::nullopt;
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        if (!s.not_empty.wait_until(lock, deadline, [&] { return s.count > 0 || s.senders == 0; })) {
            timed_out = true;
            return std::nullopt;
        }
        return take(lock);
    }

    // Values waiting in the channel.
    size_t queued() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->count;
    }

    void close() {
        if (!state_) return;
        std::vector<std::optional<T>> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_open = false;
            // Queued values are destroyed outside the lock.
            dropped.swap(state_->slots);
            state_->count = 0;
            state_->head = 0;
        }
        state_->not_full.notify_all();
        state_.reset();
    }

private:
    // The oldest value, if any, under the caller's lock (released here).
    std::optional<T> take(std::unique_lock<std::mutex>& lock) {
        auto& s = *state_;
        if (s.count == 0) return std::nullopt;
        std::optional<T> out = std::move(s.slots[s.head]);
        s.slots[s.head].reset();
        s.head = (s.head + 1) % s.slots.size();
        --s.count;
        lock.unlock();
        s.not_full.notify_one();
        return out;
    }

    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_bounded_channel(size_t capacity);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` values (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kestune::engine
