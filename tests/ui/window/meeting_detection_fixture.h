// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QThread>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/meeting_candidate.h"
#include "ui/window/detection/meeting_detection_prompt.h"

namespace elvarin::ui {

inline pipeline::MeetingCandidate candidate(const char* provider, std::int64_t pid) {
  return *pipeline::MeetingCandidate::make(provider, pid);
}

// Answers each scan from a script (an empty script sees nothing); can fail
// every scan, and can hold a scan until the test lets it finish.
class ScriptedScanner final : public pipeline::MeetingScanner {
 public:
  std::vector<pipeline::MeetingCandidate> scan() override {
    std::unique_lock lock(mutex_);
    ++calls_;
    threads_.push_back(QThread::currentThread());
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    if (fail_) throw std::runtime_error("scanner failed");
    if (script_.empty()) return {};
    auto next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  void push(std::vector<pipeline::MeetingCandidate> seen) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(seen));
  }
  void set_fail(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The thread each scan ran on, in order.
  std::vector<QThread*> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<pipeline::MeetingCandidate>> script_;
  bool fail_ = false;
  bool hold_ = false;
  int calls_ = 0;
  std::vector<QThread*> threads_;
};

// Every offer made, every close, and the answer of the open one.
struct PromptLog {
  std::vector<std::string> opened;
  int closed = 0;
  CallPrompt::Answered answer;
};

class RecordedPrompt final : public CallPrompt {
 public:
  explicit RecordedPrompt(PromptLog& log) : log_(log) {}
  void open(const std::string& name, Answered answered) override {
    log_.opened.push_back(name);
    log_.answer = std::move(answered);
  }
  void close() override {
    ++log_.closed;
    log_.answer = nullptr;
  }

 private:
  PromptLog& log_;
};

}  // namespace elvarin::ui
