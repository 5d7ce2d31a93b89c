#pragma once

// The one asio io_context of the process and the strands of the serial queues. Only sources of
// the Platform layer include this header: the layers above see SerialQueue and the loopback
// classes, never asio.

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace wick::platform {

class SerialQueue;

using Strand = asio::strand<asio::io_context::executor_type>;

// The size of the pool that runs the shared io_context: enough for a few services to make
// progress while one handler is busy, small enough to be cheap. Half the cores, within these
// bounds.
inline constexpr unsigned kMinimumIoThreads = 2;
inline constexpr unsigned kMaximumIoThreads = 4;

// Created on first use and run by the pool until the process ends; its destructor (at static
// destruction) stops it, joins the pool and destroys handlers that never ran.
asio::io_context& sharedIoContext();

// Number of threads running the shared context.
unsigned ioThreadCount();

// The strand behind a SerialQueue, for the Platform components whose asio objects (sockets,
// timers) must run their handlers on their owner's queue.
struct SerialQueueAccess {
    static Strand strand(const SerialQueue& queue);
};

} // namespace wick::platform
