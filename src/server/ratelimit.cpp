// The per-client token buckets of the time server's rate limit, kept in a
// hash table over a recency list so that finding, refreshing and dropping a
// client each take constant time, and the overflow's shared bucket.
#include "server/ratelimit.h"

#include <algorithm>

tratelimitstate ratelimitstate;

namespace {

// The interval in which an over-limit client gets one RATE reply, and the
// one in which it gets one log line, in seconds.
constexpr double kissinterval = 1;
constexpr double loginterval = 60;

bool isdue(double since, double interval)
{
    return since >= interval;
}

// Whether forgetting the client changes nothing: its bucket is full again,
// as a client never seen gets it, and a kiss would be due to it anyway.
bool forgettable(const tratelimitstate::tclient& entry, double now, int32_t rate)
{
    const double elapsed = now - entry.lastseen;
    return entry.tokens + elapsed * rate >= rate && (!entry.limited || isdue(now - entry.lastkiss, kissinterval));
}

// The client's entry, or none when the table is full of clients that may
// not be forgotten yet.
tratelimitstate::tclient* findclient(const nexio::tipaddress& client, double now, int32_t rate)
{
    tratelimitstate& s = ratelimitstate;
    const auto found = s.clients.find(client);
    if (found != s.clients.end()) {
        s.recent.splice(s.recent.begin(), s.recent, found->second);
        return &*found->second;
    }
    if (s.clients.size() >= s.maxclients) {
        if (s.recent.empty() || !forgettable(s.recent.back(), now, rate))
            return nullptr;
        s.clients.erase(s.recent.back().address);
        s.recent.pop_back();
    }
    tratelimitstate::tclient fresh;
    fresh.address = client;
    fresh.tokens = rate;
    fresh.lastseen = now;
    s.recent.push_front(fresh);
    s.clients.emplace(client, s.recent.begin());
    return &s.recent.front();
}

tratecheck spend(tratelimitstate::tclient& entry, double now, int32_t rate)
{
    const double elapsed = std::max(now - entry.lastseen, 0.0);
    entry.tokens = std::min<double>(rate, entry.tokens + elapsed * rate);
    entry.lastseen = std::max(now, entry.lastseen);
    if (entry.tokens >= 1) {
        entry.tokens -= 1;
        return {};
    }
    tratecheck check;
    check.decision = tratedecision::silence;
    const bool first = !entry.limited;
    entry.limited = true;
    if (first || isdue(now - entry.lastkiss, kissinterval)) {
        entry.lastkiss = now;
        check.decision = tratedecision::kiss;
    }
    if (first || isdue(now - entry.lastlog, loginterval)) {
        entry.lastlog = now;
        check.logit = true;
    }
    return check;
}

} // namespace

tratecheck checkrate(const nexio::tipaddress& address, double now, int32_t rate)
{
    if (rate <= 0)
        return {};
    tratelimitstate& s = ratelimitstate;
    tratelimitstate::tclient* entry = findclient(clientof(address), now, rate);
    if (entry != nullptr)
        return spend(*entry, now, rate);
    if (!s.overflowstarted) {
        s.overflow.tokens = rate;
        s.overflow.lastseen = now;
        s.overflowstarted = true;
    }
    tratecheck check = spend(s.overflow, now, rate);
    check.overflow = true;
    return check;
}
