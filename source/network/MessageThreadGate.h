#pragma once

#include <functional>

/** Posts work to the message thread from any thread for as long as the framework's message
    loop exists. Once the framework begins to shut down (quitting the application, or a host
    unloading the last plug-in instance) posts are dropped instead of racing the deletion of
    its message manager; a framework started again opens the gate again, once its message
    thread has said so. Network, receive and browse threads post only through here. */
class MessageThreadGate
{
public:
    /** Posts `work`; false, and `work` is dropped, when no message loop will take it. */
    static bool post(std::function<void()> work);

    /** Opens the gate from the message thread of a running framework. A host that loads a
        plug-in again after unloading every instance starts the framework anew, with a
        message thread of its own that no post comes from: its first instance calls this
        there, or every post of the process would be dropped from then on. */
    static void openOnMessageThread();
};
