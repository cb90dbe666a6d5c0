// The intrusive doubly linked list node on which the hash tables and the byte
// queue build. A list is a head variable holding its first node or none.
#pragma once

namespace nexio {

struct tlinklist {
    tlinklist* next = nullptr;
    tlinklist* prev = nullptr;
    virtual ~tlinklist() = default;
};

// Puts node at the head of the list; raises std::runtime_error
// "linklist double insertion detected" when node is already in a list.
void listinsert(tlinklist*& head, tlinklist* node);

// Takes node out of the list and clears its links.
void listunlink(tlinklist*& head, tlinklist* node);

} // namespace nexio
