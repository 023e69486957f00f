// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "history_test_support.h"

namespace elvarin::ui::history {
namespace {

using sealing::ContentMode;
using sealing::FieldAuthority;

const std::string kOwner = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

enum class Given { kMissing, kThrows, kAnswers };

struct ProviderCase {
  const char* name;
  Given given;
};
void PrintTo(const ProviderCase& c, std::ostream* out) { *out << c.name; }

class ProvidersTest : public HistoryFixture, public ::testing::WithParamInterface<ProviderCase> {
 protected:
  // A provider that is missing, throws, or gives `answer`.
  template <class Function, class Answer>
  static Function pick(Given given, Answer answer) {
    switch (given) {
      case Given::kMissing:
        return nullptr;
      case Given::kThrows:
        return [](auto&&...) -> decltype(answer()) { throw core::RuntimeError("provider unavailable"); };
      case Given::kAnswers:
        return [answer](auto&&...) { return answer(); };
    }
    return nullptr;
  }
};

// The one provider that has no closed answer: without the window's lock an
// edit could interleave with a whole-row save, so no view is built.
TEST_F(HistoryFixture, TheViewRefusesToBeBuiltWithoutTheAccountDataLock) {
  HistoryProviders p = providers();
  p.account_fence.reset();
  EXPECT_THROW(make_view(std::move(p)), core::ValueError);
}

TEST_P(ProvidersTest, EveryReaderIsClosedUnlessItsProviderAnswers) {
  const Given given = GetParam().given;
  const bool answers = given == Given::kAnswers;
  HistoryProviders p = providers();
  p.cache_owner = pick<decltype(p.cache_owner)>(given, [] { return std::optional<std::string>(kOwner); });
  p.content_mode = pick<decltype(p.content_mode)>(given, [] {
    return history_logic::ContentModeReply{kOwner, ContentMode::PLAINTEXT};
  });
  p.transport_authority =
      pick<decltype(p.transport_authority)>(given, [] { return FieldAuthority::PLAINTEXT_AFFIRMED; });
  p.cloud_pass_gate = pick<decltype(p.cloud_pass_gate)>(given, [] { return true; });
  p.acceptance_context = pick<decltype(p.acceptance_context)>(given, [] { return AcceptanceContext(binding()); });
  int observed = 0;
  if (given != Given::kMissing) {
    p.sealed_observer = [&observed, given](const std::string&) {
      ++observed;
      if (given == Given::kThrows) throw core::RuntimeError("observer failed");
    };
  }
  int guards = 0;
  if (answers) {
    p.folder_receipt_guard = [&guards](std::shared_ptr<const window_logic::CredentialBoundarySource>,
                                       const std::string&) -> window_logic::FolderReceiptWriter {
      ++guards;
      return [](const core::Folder&, std::uint64_t) { return true; };
    };
  }
  auto view = make_view(std::move(p));
  settle(*view);

  EXPECT_EQ(view->cache_owner_id(), answers ? std::optional<std::string>(kOwner) : std::nullopt);
  const history_logic::ResolvedContentMode mode = view->content_mode();
  EXPECT_EQ(mode.mode, answers ? ContentMode::PLAINTEXT : ContentMode::SEALED);
  EXPECT_EQ(view->transport_authority(), answers ? FieldAuthority::PLAINTEXT_AFFIRMED : FieldAuthority::UNRESOLVED);
  EXPECT_EQ(view->cloud_pass_open(kOwner), answers);
  EXPECT_EQ(view->current_acceptance_context().has_value(), answers);
  EXPECT_NO_THROW(view->observe_sealed(kOwner));
  EXPECT_EQ(observed, given == Given::kMissing ? 0 : 1);
  EXPECT_EQ(static_cast<bool>(view->folder_receipt_writer(nullptr, kOwner)), answers);
  EXPECT_EQ(guards, answers ? 1 : 0);
  EXPECT_EQ(store_->lists(), answers ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Providers, ProvidersTest,
                         ::testing::Values(ProviderCase{"missing", Given::kMissing},
                                           ProviderCase{"throws", Given::kThrows},
                                           ProviderCase{"answers", Given::kAnswers}),
                         [](const ::testing::TestParamInfo<ProviderCase>& info) {
                           return std::string(info.param.name);
                         });

using ProviderReadTest = HistoryFixture;

TEST_F(ProviderReadTest, AnEmptyCacheOwnerIsNoOwner) {
  HistoryProviders p = providers();
  p.cache_owner = [] { return std::optional<std::string>(""); };
  auto view = make_view(std::move(p));
  settle(*view);
  EXPECT_EQ(view->cache_owner_id(), std::nullopt);
  EXPECT_EQ(view->content_mode(), (history_logic::ResolvedContentMode{std::nullopt, ContentMode::SEALED}));
}

}  // namespace
}  // namespace elvarin::ui::history
