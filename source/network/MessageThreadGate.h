#pragma once

#include <functional>

/** Posts work to the message thread from any thread for as long as the framework's message
    loop exists. Once the framework begins to shut down (quitting the application, or a host
    unloading the last plug-in instance) posts are dropped instead of racing the deletion of
    its message manager; a framework started again opens the gate again. Network, receive
    and browse threads post only through here. */
class MessageThreadGate
{
public:
    /** Posts `work`; false, and `work` is dropped, when no message loop will take it. */
    static bool post(std::function<void()> work);
};
