// Named notifiers: a process-wide table of eight, each notifier with a circular list of
// subscribed clients.
//
// notifier_lock guards the table's writers, every notifier's client list and every
// client's links. It stands alone: no other lock is taken under it, and it is never
// held while a callback runs, so callbacks may use every operation here, also on the
// notifier that is calling them. Everything runs on the caller's thread.
//
// find_notifier reads the table without the lock. The slots are atomic pointers: a
// notifier is complete before add_notifier publishes it with a release store, and the
// reader's acquire load then sees the whole record. Slots are only ever filled.
#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include <atomic>

#include "lumen/notifier.h"
#include "platform/intrusive.h"
#include "platform/log.h"
#include "platform/sync.h"

#define NOTIFIER_TAG "leds-notifier"

namespace {

constexpr int kNotifierSlots = 8;

pthread_mutex_t notifier_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<notifier *> notifier_table[kNotifierSlots] = {};

// A list node is either a client or a list head (a notifier's `clients`, or the cursor
// of a running notification); the list helper reaches a head's links as the head's own
// members, never through a client record that is not there.
bool is_empty(const notifier_client_list *head) {
    return lumen::ilist::empty(head);
}

// Requires notifier_lock. The client may be on its notifier's list or on the private
// list of a notification under way.
void unlink_locked(notifier_client *c) {
    lumen::ilist::unlink(c);
    lumen::ilist::self_link(c);
}

// Requires notifier_lock.
void insert_head_locked(notifier_client_list *head, notifier_client *c) {
    lumen::ilist::push_front(head, c);
}

}  // namespace

extern "C" void notifier_init(void) {}

extern "C" int add_notifier(notifier *n, const char *name) {
    lumen::MutexGuard guard(notifier_lock);
    for (std::atomic<notifier *> &slot : notifier_table) {
        if (slot.load(std::memory_order_relaxed)) {
            continue;
        }
        lumen::ilist::init(&n->clients);
        strncpy(n->name, name, sizeof n->name - 1);
        n->name[sizeof n->name - 1] = '\0';
        slot.store(n, std::memory_order_release);
        return 0;
    }
    __android_log_print(LOG_PRIO_ERROR, NOTIFIER_TAG, "No space to add notifier '%s'", name);
    return -ENOMEM;
}

extern "C" notifier *find_notifier(const char *name) {
    for (std::atomic<notifier *> &slot : notifier_table) {
        notifier *n = slot.load(std::memory_order_acquire);
        if (n && strcmp(n->name, name) == 0) {
            return n;
        }
    }
    __android_log_print(LOG_PRIO_ERROR, NOTIFIER_TAG, "Notifier '%s' not found", name);
    return nullptr;
}

extern "C" void notifier_client_init(notifier_client *client) {
    lumen::ilist::self_link(client);
}

extern "C" void notifier_subscribe(notifier *n, notifier_client *client,
                                   void (*callback)(void *, int), void *user_data) {
    lumen::MutexGuard guard(notifier_lock);
    client->callback = callback;
    client->user_data = user_data;
    insert_head_locked(&n->clients, client);
}

extern "C" void notifier_unsubscribe(notifier_client *client) {
    lumen::MutexGuard guard(notifier_lock);
    unlink_locked(client);
}

extern "C" void notifier_notify(notifier *n, int value) {
    lumen::MutexGuard guard(notifier_lock);

    // The notification works through a private list headed by this cursor, so that
    // clients subscribed meanwhile land on the notifier's own list and are left for the
    // next notification, and other notifications of the same notifier can run at once.
    // The clients keep their order and stay properly linked, so unsubscribing one of
    // them (from a callback or another thread) unlinks it from the private list.
    notifier_client_list cursor;
    lumen::ilist::move_all(&n->clients, &cursor);

    while (!is_empty(&cursor)) {
        notifier_client *c = cursor.next;
        if (c->callback) {
            void (*callback)(void *, int) = c->callback;
            void *user_data = c->user_data;
            pthread_mutex_unlock(&notifier_lock);
            callback(user_data, value);
            pthread_mutex_lock(&notifier_lock);
        }
        // A client unlinked meanwhile has left the private list already.
        if (c->next == c) {
            continue;
        }
        unlink_locked(c);
        insert_head_locked(&n->clients, c);
    }
}
