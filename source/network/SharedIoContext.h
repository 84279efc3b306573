#pragma once

#include <asio.hpp>

/** The one execution context of the receiver's network operations: TCP accepts and reads
    and RTP receivers complete on its pool of workers (DACP requests have a thread of their
    own, DacpRequestWorker, so that no sender's remote control can hold these), named
    "ASIO Thread 0" and up. It runs from the first getSharedIoContext() call until the
    process exits. Completion handlers are not serialised; objects that need that use a
    strand of their own. */
struct SharedIoContext
{
    /** One worker per hardware thread, never fewer than two, so that one blocked handler
        never stops the others. */
    static unsigned int workerCount();

    SharedIoContext();
    ~SharedIoContext();

    SharedIoContext(const SharedIoContext&) = delete;
    SharedIoContext& operator=(const SharedIoContext&) = delete;

    asio::io_context ioContext;
    asio::executor_work_guard<asio::io_context::executor_type> workGuard;
    asio::thread_pool threadPool;
};

SharedIoContext& getSharedIoContext();
