#pragma once

// The end of a thread as the thread message queues see it. Private to the layer.

// Marks the calling thread's message queue dead, so that later posts to the thread fail. The
// thread's own end does the same; the layer's threads call this before their handle is
// signalled. Any thread, on itself; nothing happens for a thread without a queue.
void EndThreadMessageQueue();
