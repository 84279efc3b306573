#include "network/SharedIoContext.h"

#include "qsl-common-cpp/logging/Log.h"

#include <juce_core/juce_core.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <thread>

namespace
{
void runWorker(asio::io_context& context, unsigned int index)
{
    juce::Thread::setCurrentThreadName("ASIO Thread " + juce::String(index));

    // A handler that throws must not end the worker: log it and go on serving the others.
    for (;;)
    {
        try
        {
            context.run();
            return;
        }
        catch (const std::exception& e)
        {
            LOG_ERROR("Network handler failed: {}", e.what());
        }
        catch (...)
        {
            LOG_ERROR("Network handler failed with an unknown exception");
        }
    }
}
} // namespace

unsigned int SharedIoContext::workerCount()
{
    return std::max(2u, std::thread::hardware_concurrency());
}

SharedIoContext::SharedIoContext()
    : workGuard(asio::make_work_guard(ioContext))
    , threadPool(workerCount())
{
    // Handlers on the workers sign and unwrap with OpenSSL, which keeps state per thread.
    // Initialising it fully here (the plain initialisation registers no clean-up) makes its
    // clean-up at exit run after this context's destructor has joined the workers: it is
    // never torn down under a running worker, and it frees what each worker held.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS
                            | OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);

    for (unsigned int i = 0; i < workerCount(); ++i)
        asio::post(threadPool, [this, i] { runWorker(ioContext, i); });
}

SharedIoContext::~SharedIoContext()
{
    ioContext.stop();
    threadPool.join();
}

SharedIoContext& getSharedIoContext()
{
    static SharedIoContext instance;
    return instance;
}
