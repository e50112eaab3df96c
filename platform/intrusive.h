// The library's one intrusive list and its one container-of. Plain functions on the
// caller's records; the caller's lock guards the list.
//
// A list is a ring of nodes through a head. Nodes and head each have `next` and `prev`
// members pointing at nodes; the head may be a record of another type (a sensor's or a
// notifier's client list), so it stands in the ring as the address `as_node(head)`,
// which is only ever compared with, never used as a node: every link is reached as a
// member of the record that really is there.
#pragma once

#include <stddef.h>

#include <type_traits>

// The record of type `type` that has `ptr` as its member `member`.
#define LUMEN_CONTAINER_OF(ptr, type, member) \
    (reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, member)))

namespace lumen::ilist {

// The node type of a head (or of a node: a node heads nothing but has the same links).
template <typename Head>
using node_of = typename std::remove_pointer<decltype(Head::next)>::type;

// A head stands in the ring as its own address; its links sit where a node's do, so a
// link is reached by its offset whichever kind of record holds it.
template <typename Head>
node_of<Head> *as_node(Head *head) {
    using Node = node_of<Head>;
    static_assert(offsetof(Head, next) == offsetof(Node, next) &&
                      offsetof(Head, prev) == offsetof(Node, prev),
                  "a head has its links where a node has them");
    return reinterpret_cast<Node *>(head);
}
template <typename Head>
const node_of<Head> *as_node(const Head *head) {
    return as_node(const_cast<Head *>(head));
}

template <typename Node>
Node *&next_of(Node *node) {
    return *reinterpret_cast<Node **>(reinterpret_cast<char *>(node) + offsetof(Node, next));
}
template <typename Node>
Node *&prev_of(Node *node) {
    return *reinterpret_cast<Node **>(reinterpret_cast<char *>(node) + offsetof(Node, prev));
}

template <typename Head>
void init(Head *head) {
    head->next = as_node(head);
    head->prev = as_node(head);
}

template <typename Head>
bool empty(const Head *head) {
    return head->next == as_node(head);
}

template <typename Node>
void insert_after(Node *pos, Node *node) {
    Node *after = next_of(pos);
    node->next = after;
    node->prev = pos;
    prev_of(after) = node;
    next_of(pos) = node;
}

template <typename Head>
void push_front(Head *head, node_of<Head> *node) {
    insert_after(as_node(head), node);
}

template <typename Head>
void push_back(Head *head, node_of<Head> *node) {
    insert_after(head->prev, node);
}

// Takes the node out of whatever ring holds it; its own links are left as they were.
template <typename Node>
void unlink(Node *node) {
    Node *before = node->prev;
    Node *after = node->next;
    next_of(before) = after;
    prev_of(after) = before;
}

// A node that is in no list points at itself.
template <typename Node>
void self_link(Node *node) {
    node->next = node;
    node->prev = node;
}

// Moves every node of `from`, in order, to `to`; `from` is left empty.
template <typename Head>
void move_all(Head *from, Head *to) {
    if (empty(from)) {
        init(to);
        return;
    }
    to->next = from->next;
    to->prev = from->prev;
    prev_of(to->next) = as_node(to);
    next_of(to->prev) = as_node(to);
    init(from);
}

}  // namespace lumen::ilist
