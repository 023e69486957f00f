// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QFrame>
#include <QStringList>
#include <QTimer>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

class QLabel;

namespace elvarin::ui {

class ProcessingSteps;

enum class StepState { kPending, kActive, kDone, kFailed };
std::string_view to_token(StepState state) noexcept;  // "pending", "active", "done", "failed"
// What a screen reader says of the state: "Pending", "In progress", "Done",
// "Failed".
QString step_state_text(StepState state);

// A step's 20 px mark: ring, spinning arc, check or cross; its accessible
// name is the state in words.
class StepIcon : public QWidget {
 public:
  StepIcon(ProcessingSteps* card, QWidget* parent);
  void set_state(StepState state);
  StepState state() const noexcept { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ProcessingSteps* card_;
  StepState state_ = StepState::kPending;
};

// The card of processing steps after Stop. The spinner runs only while a
// step is active and repaints only that step's icon. Each step's label
// carries its state in words as its accessible description. GUI thread only.
class ProcessingSteps : public QFrame {
 public:
  static const QStringList DEFAULT_STEPS;
  static constexpr int kTickMs = 33;
  static constexpr int kDegreesPerTick = 9;

  explicit ProcessingSteps(const QStringList& steps = {}, QWidget* parent = nullptr);

  void start();
  void advance_to(int index);
  void complete();
  void fail(std::optional<int> index = std::nullopt);

  int count() const noexcept { return static_cast<int>(labels_.size()); }
  StepState state_of(int index) const;
  QLabel* label(int index) const { return labels_.at(static_cast<std::size_t>(index)); }
  StepIcon* icon(int index) const { return icons_.at(static_cast<std::size_t>(index)); }
  int spinner_angle() const noexcept { return angle_; }
  bool spinning() const noexcept { return spin_.isActive(); }
  // One spinner step, as the timer runs it.
  void tick();

 private:
  void refresh();

  std::vector<QLabel*> labels_;
  std::vector<StepIcon*> icons_;
  int active_ = -1;
  std::set<int> done_;
  std::optional<int> failed_;
  int angle_ = 0;
  QTimer spin_;
};

}  // namespace elvarin::ui
