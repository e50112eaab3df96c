/*
 * Named notifiers with subscribed callbacks, for the library's users: one user creates
 * a notifier under a name, others find it by name, subscribe and get every value that is
 * notified.
 *
 * Conventions of this header:
 *  - Records belong to the caller. A registered notifier stays in use for the life of
 *    the process (there is no removal); a client record must stay valid until it is
 *    unsubscribed and every notification that may be calling it has returned.
 *  - A client is subscribed to at most one notifier at a time; call
 *    notifier_client_init() on it once before its first subscription.
 *  - Lock: one process-wide lock guards the table of eight notifiers, every client list
 *    and every client's links. No other lock is taken under it and it is never held
 *    while a callback runs: callbacks may call every function here, also on the
 *    notifier that is calling them. Any thread may call any function.
 *  - Pointer arguments must not be null, except a client's callback.
 *  - Messages go to the log at priority 6 (E) with the tag "leds-notifier".
 */
#ifndef LUMEN_NOTIFIER_H
#define LUMEN_NOTIFIER_H

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* A subscriber. Its links point at itself while it is not subscribed. */
typedef struct notifier_client {
    struct notifier_client *next;
    struct notifier_client *prev;
    void *user_data;                              /* handed to the callback unchanged */
    void (*callback)(void *user_data, int value); /* null: stays subscribed, skipped */
} notifier_client;

typedef struct notifier_client_list {
    notifier_client *next;
    notifier_client *prev;
} notifier_client_list;

/* A notifier: set up by add_notifier(). */
typedef struct notifier {
    notifier_client_list clients; /* subscribers, most recently called or added first;
                                     a notification under way keeps a mark of its own
                                     in it */
    char name[32];                /* at most 31 characters */
} notifier;

/* Does nothing: the table and its lock are ready at load. Kept for callers that call it
 * before their first use. */
void notifier_init(void);
/* Registers `n` under `name` (copied, cut to 31 characters) in the first free slot of
 * the table, after emptying its client list. Names are not checked for duplicates.
 * Result: 0; -12 when all eight slots are taken ("No space to add notifier '%s'"), with
 * nothing registered. Takes the lock. */
int add_notifier(notifier *n, const char *name);
/* The notifier registered first under exactly `name`, or null with "Notifier '%s' not
 * found". A name longer than 31 characters never matches. Takes no lock (the table only
 * gains entries, each complete before it is published). */
notifier *find_notifier(const char *name);
/* Makes the client unsubscribed (links to itself); callback and user_data are left
 * alone. Takes no lock: not on a subscribed client. */
void notifier_client_init(notifier_client *client);
/* Stores `callback` (may be null) and `user_data` in the client and puts it at the head
 * of n's list. A client subscribed during a notification of `n` is first called by the
 * next one. Takes the lock. */
void notifier_subscribe(notifier *n, notifier_client *client, void (*callback)(void *, int),
                        void *user_data);
/* Takes the client off its list; a client not subscribed is left as it is. A client
 * unsubscribed before its turn in a running notification is not called by it. Takes
 * the lock; does not wait for a callback of the client that is running. */
void notifier_unsubscribe(notifier_client *client);
/* Calls every client subscribed when the call starts exactly once, unless it is
 * unsubscribed before its turn, with (user_data, value), on this thread and with no lock
 * held. Clients are called from the head, and each is put back at the head after its
 * turn, so the first notification after a series of subscriptions calls the newest
 * first and the next notification runs in the opposite order. Several notifications of
 * one notifier may run at once, one from inside another's callback or on other threads:
 * each calls every client subscribed at its own start once, and while others run it
 * leaves the clients in their places. No allocation. Takes the lock between callbacks. */
void notifier_notify(notifier *n, int value);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
