// The per-client token buckets of the time server's rate limit, kept in a
// hash table over a recency list so that finding, refreshing and dropping a
// client each take constant time.
#include "server/ratelimit.h"

#include <algorithm>

tratelimitstate ratelimitstate;

namespace {

// The interval in which an over-limit client gets one RATE reply, and the
// one in which it gets one log line, in seconds.
constexpr double kissinterval = 1;
constexpr double loginterval = 60;

// An interval has passed since an event.
bool isdue(double since, double interval)
{
    return since >= interval;
}

tratelimitstate::tclient& findclient(const nexio::tipaddress& client, double now, int32_t rate)
{
    tratelimitstate& s = ratelimitstate;
    const auto found = s.clients.find(client);
    if (found != s.clients.end()) {
        s.recent.splice(s.recent.begin(), s.recent, found->second);
        return *found->second;
    }
    if (s.clients.size() >= s.maxclients && !s.recent.empty()) {
        s.clients.erase(s.recent.back().address);
        s.recent.pop_back();
    }
    tratelimitstate::tclient fresh;
    fresh.address = client;
    fresh.tokens = rate;
    fresh.lastseen = now;
    s.recent.push_front(fresh);
    s.clients.emplace(client, s.recent.begin());
    return s.recent.front();
}

} // namespace

size_t tratelimitstate::thash::operator()(const nexio::tipaddress& address) const
{
    // FNV-1a over the family and the address bytes.
    uint64_t hash = 1469598103934665603ULL ^ static_cast<uint64_t>(address.family);
    for (const uint8_t byte : address.address)
        hash = (hash ^ byte) * 1099511628211ULL;
    return static_cast<size_t>(hash);
}

tratecheck checkrate(const nexio::tipaddress& client, double now, int32_t rate)
{
    if (rate <= 0)
        return {};
    tratelimitstate::tclient& entry = findclient(client, now, rate);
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
