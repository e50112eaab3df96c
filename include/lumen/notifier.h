/* Named notifiers with subscribed callbacks. One lock guards the table and every
 * client list; it is never held while a callback runs. */
#ifndef LUMEN_NOTIFIER_H
#define LUMEN_NOTIFIER_H

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef struct notifier_client {
    struct notifier_client *next;
    struct notifier_client *prev;
    void *user_data;
    void (*callback)(void *user_data, int value);
} notifier_client;

typedef struct notifier_client_list {
    notifier_client *next;
    notifier_client *prev;
} notifier_client_list;

typedef struct notifier {
    notifier_client_list clients;
    char name[32];
} notifier;

void notifier_init(void);
int add_notifier(notifier *n, const char *name);
notifier *find_notifier(const char *name);
void notifier_client_init(notifier_client *client);
void notifier_subscribe(notifier *n, notifier_client *client, void (*callback)(void *, int),
                        void *user_data);
void notifier_unsubscribe(notifier_client *client);
void notifier_notify(notifier *n, int value);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
