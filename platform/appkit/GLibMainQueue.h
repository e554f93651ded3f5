// Serves the process's main queue from GLib's default main context: a source that wakes on the
// queue's descriptor, times out at its next deadline and runs what is due. Then one GLib main loop
// on the main thread runs both the queue's tasks and GTK (the screen output).
//
// Threads: call on the main thread, which must own the queue (MainQueue::Queue::
// BindToCurrentThread) and run the default context.
#pragma once

namespace MainQueue {
class Queue;
}

namespace AppKit {

// Attaches the source for the process's main queue, once; later calls do nothing.
void ServeMainQueueFromGLib();

// A source for `queue` on the default context; returns its id for g_source_remove.
unsigned AttachQueueToGLib(MainQueue::Queue& queue);

}  // namespace AppKit
