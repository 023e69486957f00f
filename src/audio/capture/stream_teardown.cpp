// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/stream_teardown.h"

#include <system_error>
#include <utility>

#include "core/bounded_thread.h"

namespace elvarin::audio {
namespace {

void close_all(std::vector<std::shared_ptr<InputStream>>& streams,
               std::shared_ptr<AudioHostSession>& session) noexcept {
  for (std::shared_ptr<InputStream>& stream : streams) {
    if (!stream) continue;
    try {
      if (stream->is_active()) stream->stop();
    } catch (...) {
      // A device error while stopping changes nothing: the stream is closed next.
    }
    try {
      stream->close();
    } catch (...) {
      // Closing a vanished device fails; the stream is dropped all the same.
    }
    stream.reset();
  }
  session.reset();
}

}  // namespace

bool close_streams_within(std::vector<std::shared_ptr<InputStream>> streams, std::shared_ptr<AudioHostSession> session,
                          std::chrono::milliseconds bound) noexcept {
  bool any = session != nullptr;
  for (const auto& stream : streams) any = any || stream != nullptr;
  if (!any) return true;
  try {
    core::BoundedThread closer("elvarin-capture-close", [streams, session]() mutable { close_all(streams, session); });
    // The thread holds its own references now.
    streams.clear();
    session.reset();
    return closer.wait_for(bound);
  } catch (const std::system_error&) {
    // No thread to spare: close here, however long it takes.
    close_all(streams, session);
    return true;
  }
}

bool ask_within(std::function<void()> question, std::chrono::milliseconds bound) noexcept {
  try {
    core::BoundedThread asker("elvarin-capture-query", std::move(question));
    return asker.wait_for(bound);
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace elvarin::audio
