#pragma once
// Owns a channel and the thread that runs its loop. The thread is stopped
// and joined before the channel is destroyed, so a channel's destructor never
// races its own loop, whatever level of the channel it belongs to.

#include <cstddef>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

#include "channels/base/channel_loop.h"

namespace tavo {

template <class Channel>
class ChannelSlot {
 public:
  ChannelSlot() = default;
  explicit ChannelSlot(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~ChannelSlot() { Reset(); }
  ChannelSlot(ChannelSlot&& other) noexcept
      : channel_(std::move(other.channel_)), thread_(std::move(other.thread_)) {}
  ChannelSlot& operator=(ChannelSlot&& other) noexcept {
    if (this != &other) {
      Reset();
      channel_ = std::move(other.channel_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  // A new channel in the slot; the one there before is stopped first.
  ChannelSlot& operator=(std::unique_ptr<Channel> channel) {
    Reset();
    channel_ = std::move(channel);
    return *this;
  }
  ChannelSlot& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Runs the channel's loop on a thread of its own (the first call only).
  void Start() {
    if (!channel_ || thread_.joinable()) return;
    channel_->MarkStarting();
    thread_ = std::jthread([channel = channel_.get()](std::stop_token stop) {
      std::stop_callback onStop(stop, [channel] { channel->Terminate(); });
      channel->Run();
    });
  }
  // Asks the loop to end, without waiting.
  void Terminate() {
    if (channel_) channel_->Terminate();
  }
  // Waits for the loop to end (a no-op on the loop's own thread).
  void Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  // Terminate, then Join.
  void Stop() {
    Terminate();
    Join();
  }
  // Stops the loop and destroys the channel; the slot is empty after.
  void Reset() {
    Stop();
    // Only on the loop's own thread can the thread still be joinable here;
    // it ends on its own once the loop returns.
    if (thread_.joinable()) thread_.detach();
    channel_.reset();
  }

  Channel* get() const { return channel_.get(); }
  Channel* operator->() const { return channel_.get(); }
  Channel& operator*() const { return *channel_; }
  explicit operator bool() const { return channel_ != nullptr; }

 private:
  std::unique_ptr<Channel> channel_;
  std::jthread thread_;
};

}  // namespace tavo
