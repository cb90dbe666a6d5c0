// List insertion and removal. A node counts as listed when it is the head or
// has a predecessor; the check keeps a second insertion from making a cycle.
#include "nexio/linklist.h"

#include <stdexcept>

namespace nexio {

void listinsert(tlinklist*& head, tlinklist* node)
{
    if (node == head || node->prev != nullptr)
        throw std::runtime_error("linklist double insertion detected");
    node->next = head;
    node->prev = nullptr;
    if (head != nullptr)
        head->prev = node;
    head = node;
}

void listunlink(tlinklist*& head, tlinklist* node)
{
    if (node == head)
        head = node->next;
    if (node->prev != nullptr)
        node->prev->next = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
}

} // namespace nexio
