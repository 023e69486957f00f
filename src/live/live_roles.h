// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <memory>

#include "audio/live_frame_source.h"
#include "audio/stop_signal.h"
#include "live/live_call.h"
#include "net/websocket_connection.h"

namespace elvarin::live {

// The sender's body ("elvarin-live-audio-sender"): pulls the frames and
// sends each non-empty one as a binary message, then the stop text. A
// failure is recorded with its stage ("frames" or "send"), then the socket
// is closed through the attempt. Stops quietly once the attempt aborts.
void run_live_sender(const std::shared_ptr<LiveCall>& call, const std::shared_ptr<net::WebSocketConnection>& socket,
                     const std::shared_ptr<audio::LiveFrameSource>& frames);

// The monitor's body ("elvarin-live-monitor"): until `stop`, runs the
// attempt check each time the call's wake is notified and at the next
// deadline on the attempt's clock (the recovery and quit deadlines, and the
// end of the drain), never in between. After the recording's stop (outside
// a recovery window) it lets the sender drain for up to 1 s, until
// `sender_ended` (notified on the call's wake). It closes the socket through
// the attempt once the check cancels or times out.
void run_live_monitor(const std::shared_ptr<LiveCall>& call, const std::shared_ptr<net::WebSocketConnection>& socket,
                      const std::shared_ptr<audio::StopSignal>& stop,
                      const std::shared_ptr<const std::atomic<bool>>& sender_ended);

}  // namespace elvarin::live
