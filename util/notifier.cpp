// Named notifiers: a process-wide table of eight, each notifier with a circular list of
// subscribed clients.
//
// notifier_lock guards the table's writers, every notifier's client list, every
// client's links and the chain of notifications under way. It stands alone: no other
// lock is taken under it, and it is never held while a callback runs, so callbacks may
// use every operation here, also on the notifier that is calling them. Everything runs
// on the caller's thread.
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

lumen::Mutex notifier_lock;
std::atomic<notifier *> notifier_table[kNotifierSlots] = {};

#define NOTIFIER_ASSERT_HELD() LUMEN_ASSERT_HELD(notifier_lock, NOTIFIER_TAG, "notifier_lock")

// A notification under way keeps a mark in its notifier's list: the clients behind the
// mark (up to the head) are still to be called by it, those in front are done or came
// later. Clients cross a mark only when its own notification moves the mark past them,
// so several notifications of one notifier, nested or on other threads, each keep their
// own set. A mark is a client record of the notifying call's stack, told from a client
// by its user data; it is never called.
char mark_tag;

struct Notification {
    notifier *n;
    notifier_client mark;
    Notification *next;  // the chain of notifications under way, newest first
};

// Requires notifier_lock.
Notification *active_notifications = nullptr;

bool is_mark(const notifier_client *c) {
    return c->callback == nullptr && c->user_data == &mark_tag;
}

// Requires notifier_lock.
void unlink_locked(notifier_client *c) {
    NOTIFIER_ASSERT_HELD();
    lumen::ilist::unlink(c);
    lumen::ilist::self_link(c);
}

// Requires notifier_lock.
void insert_head_locked(notifier_client_list *head, notifier_client *c) {
    NOTIFIER_ASSERT_HELD();
    lumen::ilist::push_front(head, c);
}

// The first client behind the notification's mark, or null when it has called them
// all. Requires notifier_lock.
notifier_client *next_client_locked(Notification *self) {
    NOTIFIER_ASSERT_HELD();
    const notifier_client *end = lumen::ilist::as_node(&self->n->clients);
    for (notifier_client *c = self->mark.next; c != end; c = c->next) {
        if (!is_mark(c)) {
            return c;
        }
    }
    return nullptr;
}

// Whether no other notification of the same notifier is under way, so that no other
// mark is in its list. Requires notifier_lock.
bool alone_locked(const Notification *self) {
    NOTIFIER_ASSERT_HELD();
    for (const Notification *other = active_notifications; other; other = other->next) {
        if (other != self && other->n == self->n) {
            return false;
        }
    }
    return true;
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

    Notification self{n, {}, active_notifications};
    self.mark.user_data = &mark_tag;
    self.mark.callback = nullptr;
    active_notifications = &self;
    insert_head_locked(&n->clients, &self.mark);

    while (notifier_client *c = next_client_locked(&self)) {
        // Passing the client first means an unsubscription during its callback, or its
        // subscription again, leaves this notification's set alone.
        unlink_locked(&self.mark);
        lumen::ilist::insert_after(c, &self.mark);
        if (c->callback) {
            void (*callback)(void *, int) = c->callback;
            void *user_data = c->user_data;
            notifier_lock.unlock();
            callback(user_data, value);
            notifier_lock.lock();
        }
        // Only the mark's own links say whether the client is still where it was: a
        // client unsubscribed meanwhile is not touched again. A notification alone puts
        // its clients back at the head, which turns the order round for the next one;
        // beside others it leaves them in place, since the head lies in front of the
        // other marks and would take the client out of their sets.
        if (self.mark.prev == c && alone_locked(&self)) {
            unlink_locked(c);
            insert_head_locked(&n->clients, c);
        }
    }

    unlink_locked(&self.mark);
    Notification **link = &active_notifications;
    while (*link != &self) {
        link = &(*link)->next;
    }
    *link = self.next;
}
