// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "pairing/discovery/discovery_ports.h"

namespace elvarin::ui {

class MutationQueue;

using DiscoveryJob = elvarin::pairing::DiscoveryPorts::Job;
using DiscoverySubmit = std::function<void(DiscoveryJob job)>;
using DiscoverySchedule =
    std::function<std::shared_ptr<elvarin::pairing::WakeHandle>(double delay_seconds, std::function<void()> fire)>;
using DiscoveryDeliver = std::function<void(std::function<void()> callback)>;

// The toolkit's side of pending-request discovery: its jobs on the pairing
// controller's serial worker, its wakes on single-shot timers and its
// settlements back on the GUI thread.

// Queues each job on `queue`'s worker thread, in order. A job the queue
// drops unrun (a shutdown with jobs waiting) is destroyed unrun, which is
// how discovery's jobs report themselves through `deliver`. Called on the
// GUI thread; raises core::RuntimeError "The pairing worker is gone." once
// the queue is destroyed, and passes on the queue's own shutdown refusal.
DiscoverySubmit discovery_submit(MutationQueue* queue);

// Arms a single-shot precise timer, a child of `owner`, that calls `fire`
// once on the owner's thread after the delay (seconds, rounded up to whole
// milliseconds; a negative or non-finite delay is zero). Cancelling the
// handle, or dropping it, disarms the timer; cancel is idempotent and may
// follow the firing. Nothing fires once the owner is gone. GUI thread:
// arm, cancel and drop there.
DiscoverySchedule discovery_schedule(QObject* owner);

// Queues each callback to run on `owner`'s thread, from any thread, never
// inside the call itself. A callback queued after the owner is gone, or
// still waiting when it goes, never runs. Build it on the owner's thread.
DiscoveryDeliver discovery_deliver(QObject* owner);

// The three ports above, filled into `ports`.
void install_discovery_qt_ports(elvarin::pairing::DiscoveryPorts& ports, MutationQueue* queue, QObject* owner);

}  // namespace elvarin::ui
