#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

// Cuts the connections of a port that overstay. A connection sets its deadline with a
// plain store, and one timer of the port looks over them all a few times a second:
// far cheaper under ten thousand connections than a timer set and cancelled for every
// read and write, whose queue all the io_context's threads share.
class Deadlines : public std::enable_shared_from_this<Deadlines> {
public:
    class Entry {
    public:
        virtual ~Entry() = default;
        // Past the deadline: the connection ends itself, on its own strand.
        virtual void Expire() = 0;

        void ExpireAfter(std::chrono::milliseconds timeout) {
            At = (std::chrono::steady_clock::now() + timeout).time_since_epoch().count();
        }
        void ExpireAt(std::chrono::steady_clock::time_point when) {
            At = when.time_since_epoch().count();
        }
        void ExpireNever() { At = 0; }

    private:
        friend class Deadlines;
        std::atomic<std::chrono::steady_clock::rep> At{0};
    };

    // Looks every quarter of `timeout`, at most every second.
    Deadlines(boost::asio::io_context& io, std::chrono::milliseconds timeout);

    void Add(const std::shared_ptr<Entry>& entry);
    void Remove(Entry* entry);  // from the entry's destructor
    void Start();               // on a shared Deadlines: the timer keeps it while it waits
    void Stop();

private:
    void Look();

    boost::asio::steady_timer Timer;
    const std::chrono::milliseconds Every;
    std::mutex Lock;
    std::unordered_map<Entry*, std::weak_ptr<Entry>> Entries;
    bool Stopped = false;
};
