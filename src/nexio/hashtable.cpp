// An FNV-1a style hash with its own starting value, folded to 14 bits.
#include "nexio/hashtable.h"

namespace nexio {

// Keeps keys with their values in bucket lists: hashkey picks the list, and findentry compares
// full keys because different ones can share a bucket. hashadd does not look for an existing key,
// so a duplicate goes in front and hides the older item until hashremove, which deletes one item
// per call, takes it out.
int32_t hashkey(std::string_view key)
{
    uint32_t value = 0x0CE942FAu;
    for (const char c : key) {
        value ^= static_cast<unsigned char>(c);
        value *= 0x01000193u;
    }
    // The mask covers the bucket range only while hashbuckets is a power of two.
    return static_cast<int32_t>(value & (hashbuckets - 1));
}

static thashitem* findentry(const thashtable& table, std::string_view key)
{
    for (tlinklist* node = table[hashkey(key)]; node != nullptr; node = node->next) {
        auto* item = static_cast<thashitem*>(node);
        if (item->key == key)
            return item;
    }
    return nullptr;
}

void hashadd(thashtable& table, std::string_view key, intptr_t value)
{
    auto* item = new thashitem;
    item->bucket = hashkey(key);
    item->key = key;
    item->value = value;
    listinsert(table[item->bucket], item);
}

void hashremove(thashtable& table, std::string_view key)
{
    thashitem* item = findentry(table, key);
    if (item == nullptr)
        return;
    listunlink(table[item->bucket], item);
    delete item;
}

intptr_t hashfind(const thashtable& table, std::string_view key)
{
    const thashitem* item = findentry(table, key);
    // A missing key gives the same 0 as a stored value of 0.
    return item != nullptr ? item->value : 0;
}

} // namespace nexio
