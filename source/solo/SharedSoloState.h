#pragma once

#include "observer/ScopedSubscription.h"
#include "observer/tlk/SubscriberList.h"

#include <atomic>

/** Solo across all clients of one server: while any client is soloed, every client that
    is not is silent. With exclusive solo on, soloing one client un-solos the others.

    Everything runs on the message thread except `getSoloCount`, which the audio thread
    reads for every block. */
class SharedSoloState
{
public:
    /** The base through which a client takes part. */
    class Subscriber
    {
    public:
        Subscriber() = default;
        Subscriber(const Subscriber&) = delete;
        Subscriber& operator=(const Subscriber&) = delete;

        /** Joins the state (null leaves the current one). The solo flag starts off and
            `soloActiveStateChanged(false)` is called; joining the current state again
            changes nothing. */
        void attach(SharedSoloState* newState);

        /** Reports its own change first, then (exclusive solo, switching on) the others'
            in list order. Without a state nothing happens. */
        void setSoloActive(bool active);

        bool isSoloActive() const noexcept { return soloActive; }

        /** Message thread. */
        virtual void soloActiveStateChanged(bool /*active*/) {}

    protected:
        /** Leaves the state without a notification; the count no longer includes this
            subscriber. The state must still exist. Not virtual: a subscriber is destroyed
            only as part of the object that derives from it. */
        ~Subscriber();

    private:
        friend class SharedSoloState;

        bool soloActive = false;
        SharedSoloState* state = nullptr;
        ScopedSubscription unsubscribe;
    };

    SharedSoloState() = default;
    SharedSoloState(const SharedSoloState&) = delete;
    SharedSoloState& operator=(const SharedSoloState&) = delete;

    /** Audio thread: the number of soloed subscribers as of the last recount. */
    int getSoloCount() const noexcept { return soloCount.load(); }

    void updateSoloCount();

    /** Stores the setting; returns whether it changed. Switching it on leaves current
        solos alone until the next `setSoloActive(true)`. */
    bool setExclusive(bool exclusive);
    bool isExclusive() const noexcept { return exclusiveSoloActive; }

    /** Switches every subscriber other than `except` off, in list order, recounting after
        each. Subscribers that attach or leave during a notification do not disturb the
        walk; one that has left is not called. */
    void setExclusiveSoloActive(Subscriber* except);

private:
    tlk::SubscriberList<Subscriber> subscribers;
    std::atomic<int> soloCount { 0 };
    bool exclusiveSoloActive = true;
};
