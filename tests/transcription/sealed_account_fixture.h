// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A sealed account on the fake backend whose meeting holds a sealed
// transcript and sealed notes, and the options of content reads bound to it.
#pragma once

#include <span>
#include <string_view>

#include "custody/custody_fixtures.h"
#include "sealing/account_mode_latch.h"
#include "sealing/sealed_content_adapters.h"
#include "sync/sealed_write_fixture.h"

namespace elvarin::transcription {

class SealedAccountTest : public sync::SealedWriteTest {
 protected:
  void SetUp() override {
    sync::SealedWriteTest::SetUp();
    records->answer = [this](int) { return record(); };
    const core::json::Value body{{"account_id", account}, {"content_mode", "sealed"}, {"sealing_enabled", true}};
    mode_latch.refresh(account, [body](const std::string&) { return body; });
    seal("transcript", R"({"status":"final","pass":"batch","language":"en",)"
                       R"("segments":[{"speaker":"You","start":0,"end":1,"text":"Hi"}]})");
    seal("notes", R"({"notes":{"title":"Weekly","summary":"","key_points":["a"],"action_items":[],"decisions":[],)"
                  R"("questions_and_answers":[],"follow_ups":[],"participants":["You"]},)"
                  R"("model":"m1","generated_at":"2026-01-01T00:00:00Z"})");
  }

  sync::ContentReadsOptions reads_options() {
    sync::ContentReadsOptions options;
    options.account_id = account;
    options.latch = &mode_latch;
    options.custody = records;
    return options;
  }

  sealing::AccountModeLatch mode_latch{temp.path() / "Elvarin.AccountMode"};

 private:
  // The account's full custody record with its key identity.
  custody::CustodyRecord record() const {
    custody::CustodyRecordFields fields = custody::identity_fields();
    fields.account_id = account;
    return custody::CustodyRecord::make(std::move(fields));
  }
  // As a sealed write of the meeting's `obj` leaves it.
  void seal(std::string_view obj, std::string_view document) {
    const custody::CustodyRecord held = record();
    sealing::SealedContentLatchAdapter port(mode_latch);
    api::SealedContentClient writer(*api, port, account, true);
    writer.write_sealed_content(obj, meeting, std::as_bytes(std::span(document)), 0,
                                sealing::sealed_custody(held, custody::CustodyPurpose::RECOVERY), *held.key_id());
  }
};

}  // namespace elvarin::transcription
