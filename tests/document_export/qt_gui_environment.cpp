// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <cstdlib>
#include <memory>

namespace elvarin::document_export {
namespace {

// The PDF writer needs the fonts of a QGuiApplication; one offscreen
// application serves the whole test program.
class QtGuiEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  void TearDown() override { application_.reset(); }

 private:
  int argc_ = 1;
  char name_[32] = "elvarin_document_export_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> application_;
};

[[maybe_unused]] testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new QtGuiEnvironment);

}  // namespace
}  // namespace elvarin::document_export
