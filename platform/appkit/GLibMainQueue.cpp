/*
 * Wraps a MainQueue::Queue in a custom GLib source. On each loop turn Prepare tells GLib how long
 * it may sleep, Check looks at the wake descriptor and the deadline afterwards, and Dispatch runs
 * the due tasks.
 */
#include "appkit/GLibMainQueue.h"

#include <glib.h>

#include <cmath>

#include "mainqueue/MainQueue.h"

namespace AppKit {
namespace {

// GLib allocates this struct and hands back a GSource pointer, so base must stay the first member
// for the casts to hold.
struct QueueSource {
  GSource base;
  MainQueue::Queue* queue;
  gpointer fdTag;
};

gboolean Due(MainQueue::Queue& queue) {
  const auto next = queue.TimeUntilNext();
  return next && next->count() <= 0;
}

gboolean Prepare(GSource* source, gint* timeout) {
  auto* s = reinterpret_cast<QueueSource*>(source);
  const auto next = s->queue->TimeUntilNext();
  if (!next) {
    *timeout = -1;
    return FALSE;
  }
  if (next->count() <= 0) {
    *timeout = 0;
    return TRUE;
  }
  // Rounded up, because cutting 0.4 ms down to 0 would make the loop spin until the deadline. The
  // cap keeps the cast within gint.
  const double ms = std::ceil(std::chrono::duration<double, std::milli>(*next).count());
  *timeout = ms > 1e9 ? 1000000000 : static_cast<gint>(ms);
  return FALSE;
}

gboolean Check(GSource* source) {
  auto* s = reinterpret_cast<QueueSource*>(source);
  if (s->fdTag != nullptr && (g_source_query_unix_fd(source, s->fdTag) & G_IO_IN) != 0) return TRUE;
  return Due(*s->queue);
}

gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<QueueSource*>(source)->queue->RunDue();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kFuncs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

}  // namespace

unsigned AttachQueueToGLib(MainQueue::Queue& queue) {
  GSource* source = g_source_new(&kFuncs, sizeof(QueueSource));
  auto* s = reinterpret_cast<QueueSource*>(source);
  s->queue = &queue;
  s->fdTag = nullptr;
  if (queue.WakeDescriptor() >= 0) {
    s->fdTag = g_source_add_unix_fd(source, queue.WakeDescriptor(), G_IO_IN);
  }
  g_source_set_name(source, "main queue");
  const guint id = g_source_attach(source, nullptr);
  // The context holds its own reference from here on.
  g_source_unref(source);
  return id;
}

void ServeMainQueueFromGLib() {
  static const unsigned attached = AttachQueueToGLib(MainQueue::Main());
  (void)attached;
}

}  // namespace AppKit
