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

// A bucket holds one second of tokens: a client silent that long has a full
// one again, the same as a client never seen.
constexpr double refilltime = 1;

bool isdue(double since, double interval)
{
    return since >= interval;
}

// The client's entry, or none when the table is full of clients that have
// been asking within the last refill time.
tratelimitstate::tclient* findclient(const nexio::tipaddress& client, double now, int32_t rate)
{
    tratelimitstate& s = ratelimitstate;
    const auto found = s.clients.find(client);
    if (found != s.clients.end()) {
        s.recent.splice(s.recent.begin(), s.recent, found->second);
        return &*found->second;
    }
    if (s.clients.size() >= s.maxclients) {
        if (s.recent.empty() || now - s.recent.back().lastseen < refilltime)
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
