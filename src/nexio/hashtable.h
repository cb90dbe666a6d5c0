// String-keyed hash tables of a fixed 16384 buckets, each bucket an intrusive
// list with the newest entry first. The event core keeps its descriptor
// tables in them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "nexio/linklist.h"

namespace nexio {

constexpr int32_t hashbuckets = 16384;

struct thashitem : tlinklist {
    int32_t bucket = 0;
    std::string key;
    intptr_t value = 0;
};

using thashtable = std::array<tlinklist*, hashbuckets>;

// The bucket 0..16383 of key.
int32_t hashkey(std::string_view key);

// Adds an entry at the head of its bucket, without looking for the same key.
void hashadd(thashtable& table, std::string_view key, intptr_t value);

// Removes and destroys the first entry with exactly this key, if any.
void hashremove(thashtable& table, std::string_view key);

// The value of the first entry with exactly this key, or 0.
intptr_t hashfind(const thashtable& table, std::string_view key);

} // namespace nexio
