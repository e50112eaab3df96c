// Notifiers: the table of eight, the order of callbacks, subscribing and unsubscribing
// from inside a notification, and notifications from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lumen/notifier.h"
#include "lumen_test.h"

namespace {

using lumen::test::LumenTest;

// A client whose callback records "<name><value>" and then runs an optional action.
struct Client {
    // The list links through this record itself, so a Client must stay at one address while it is
    // subscribed.
    notifier_client rec;
    std::string name;
    // Shared by all clients of a test, so the entries show the order across clients.
    std::vector<std::string> *calls;
    std::function<void(int)> action;
};

void record(void *user, int value) {
    Client *c = static_cast<Client *>(user);
    // Recorded before the action runs, so calls made by a nested notification appear after the one
    // that caused them.
    c->calls->push_back(c->name + std::to_string(value));
    if (c->action) {
        c->action(value);
    }
}

class NotifierTest : public LumenTest {
  protected:
    NotifierTest() { EXPECT_EQ(0, add_notifier(&n_, "events")); }

    Client &client(const std::string &name) {
        // Allocated one by one, because the list and the callbacks hold pointers to the clients
        // and growth of the vector must not move them.
        clients_.push_back(new Client{{}, name, &calls_, nullptr});
        // Links the record to itself, the state that means "on no list" and that lets an unused
        // client be unsubscribed.
        notifier_client_init(&clients_.back()->rec);
        return *clients_.back();
    }
    void subscribe(Client &c) { notifier_subscribe(&n_, &c.rec, record, &c); }
    // The calls of one notification, cleared before it.
    std::vector<std::string> notify(int value) {
        // Actions that notify again call notifier_notify directly; going through this helper would
        // wipe the calls recorded so far.
        calls_.clear();
        notifier_notify(&n_, value);
        return calls_;
    }

    ~NotifierTest() override {
        for (Client *c : clients_) {
            delete c;
        }
    }

    notifier n_;
    std::vector<std::string> calls_;
    std::vector<Client *> clients_;
};

using Calls = std::vector<std::string>;

// New clients go to the front of the list. A notification takes clients from the front and puts
// each one back at the front when its callback is done, so Z, Y, X becomes X, Y, Z for the next
// round.
TEST_F(NotifierTest, NewestSubscriberFirstThenOrderAlternates) {
    Client &x = client("X");
    Client &y = client("Y");
    Client &z = client("Z");
    subscribe(x);
    subscribe(y);
    subscribe(z);
    EXPECT_EQ((Calls{"Z1", "Y1", "X1"}), notify(1));
    EXPECT_EQ((Calls{"X2", "Y2", "Z2"}), notify(2));
    EXPECT_EQ((Calls{"Z3", "Y3", "X3"}), notify(3));
}

TEST_F(NotifierTest, NotifierWithoutClientsCallsNothing) {
    EXPECT_TRUE(notify(5).empty());
    EXPECT_TRUE(log().lines().empty()) << log().dump();
}

// A client that left during its own callback must not be put back afterwards. Its record is linked
// to itself again, and the other two keep alternating.
TEST_F(NotifierTest, CallbackUnsubscribingItselfIsCalledOnce) {
    Client &x = client("X");
    Client &y = client("Y");
    Client &z = client("Z");
    y.action = [&](int) { notifier_unsubscribe(&y.rec); };
    subscribe(x);
    subscribe(y);
    subscribe(z);
    EXPECT_EQ((Calls{"Z1", "Y1", "X1"}), notify(1));
    EXPECT_EQ(&y.rec, y.rec.next);
    EXPECT_EQ(&y.rec, y.rec.prev);
    EXPECT_EQ((Calls{"X2", "Z2"}), notify(2));
    EXPECT_EQ((Calls{"Z3", "X3"}), notify(3));
}

// X is still waiting for its turn when Z removes it, so unsubscribing must also work on clients
// the running notification hasn't reached.
TEST_F(NotifierTest, ClientUnsubscribedBeforeItsTurnIsNotCalled) {
    Client &x = client("X");
    Client &y = client("Y");
    Client &z = client("Z");
    z.action = [&](int) { notifier_unsubscribe(&x.rec); };
    subscribe(x);
    subscribe(y);
    subscribe(z);
    EXPECT_EQ((Calls{"Z1", "Y1"}), notify(1));
    EXPECT_EQ((Calls{"Y2", "Z2"}), notify(2));
}

// W joins the list of finished clients, not the waiting ones, so value 1 doesn't reach it. Y and
// then X are put in front of it, which makes W the last one called for value 2.
TEST_F(NotifierTest, ClientSubscribedDuringANotificationWaitsForTheNext) {
    Client &x = client("X");
    Client &y = client("Y");
    Client &w = client("W");
    y.action = [&](int v) {
        if (v == 1) {
            subscribe(w);
        }
    };
    subscribe(x);
    subscribe(y);
    EXPECT_EQ((Calls{"Y1", "X1"}), notify(1));
    EXPECT_EQ((Calls{"X2", "Y2", "W2"}), notify(2));
}

// The client is already back on the list when its callback returns, so it must not be added a
// second time: the next round calls Y just once.
TEST_F(NotifierTest, ClientResubscribedByItsOwnCallbackStaysSubscribed) {
    Client &x = client("X");
    Client &y = client("Y");
    y.action = [&](int) {
        notifier_unsubscribe(&y.rec);
        subscribe(y);
    };
    subscribe(x);
    subscribe(y);
    EXPECT_EQ((Calls{"Y1", "X1"}), notify(1));
    EXPECT_EQ((Calls{"X2", "Y2"}), notify(2));
}

// A second notification started while the first is calling Z, from Z's callback itself
// or from another thread that Z waits for: each notification calls all three clients
// once, the second ones before the first goes on.
// The parameter: whether the second notification runs on another thread.
class NotifierDuringNotificationTest : public NotifierTest,
                                       public ::testing::WithParamInterface<bool> {};

TEST_P(NotifierDuringNotificationTest, EachNotificationCallsEveryClientOnce) {
    Client &x = client("X");
    Client &y = client("Y");
    Client &z = client("Z");
    auto second = [&](int v) {
        if (GetParam()) {
            std::thread([&] { notifier_notify(&n_, v); }).join();
        } else {
            notifier_notify(&n_, v);
        }
    };
    z.action = [&](int v) {
        if (v == 1) {
            second(2);
        }
    };
    y.action = [&](int v) {
        if (v == 1) {
            second(3);
        }
    };
    subscribe(x);
    subscribe(y);
    subscribe(z);
    // The second ones leave the clients where they are; the first puts each back at the
    // head after its turn, so the next notification runs the other way round.
    EXPECT_EQ((Calls{"Z1", "Z2", "Y2", "X2", "Y1", "Z3", "Y3", "X3", "X1"}), notify(1));
    EXPECT_EQ((Calls{"X4", "Y4", "Z4"}), notify(4));
}

INSTANTIATE_TEST_SUITE_P(, NotifierDuringNotificationTest, ::testing::Bool(), [](const auto &info) {
    return std::string(info.param ? "OtherThread" : "Nested");
});

// Clients unsubscribed, subscribed and subscribed again by a nested notification's
// callbacks are seen by the outer one as by a single notification.
TEST_F(NotifierTest, NestedNotificationsKeepUnsubscriptionsAndNewcomers) {
    Client &x = client("X");
    Client &y = client("Y");
    Client &w = client("W");
    y.action = [&](int v) {
        if (v == 1) {
            notifier_notify(&n_, 2);
        } else if (v == 2) {
            notifier_unsubscribe(&x.rec);
            subscribe(w);
            notifier_unsubscribe(&y.rec);
            subscribe(y);
        }
    };
    subscribe(x);
    subscribe(y);
    EXPECT_EQ((Calls{"Y1", "Y2"}), notify(1));
    EXPECT_EQ((Calls{"Y3", "W3"}), notify(3));
}

// A null callback has no call to record, but the client still takes its place in the list. It is
// unsubscribed before it is subscribed again with a real callback, since one record can be linked
// only once.
TEST_F(NotifierTest, NullCallbackIsSkippedAndStaysSubscribed) {
    Client &x = client("X");
    Client &y = client("Y");
    subscribe(x);
    notifier_subscribe(&n_, &y.rec, nullptr, &y);
    EXPECT_EQ((Calls{"X1"}), notify(1));
    // A record off the list points to itself, so any other neighbour means it is still linked.
    EXPECT_NE(&y.rec, y.rec.next) << "still on the list";
    EXPECT_TRUE(notify(2) == Calls{"X2"});
    notifier_unsubscribe(&y.rec);
    notifier_subscribe(&n_, &y.rec, record, &y);
    EXPECT_EQ((Calls{"Y3", "X3"}), notify(3));
}

// Unsubscribing leaves a self-linked record as it is, so it may be repeated or come before any
// subscription.
TEST_F(NotifierTest, UnsubscribingAnUnsubscribedClientChangesNothing) {
    Client &x = client("X");
    Client &y = client("Y");
    subscribe(x);
    notifier_unsubscribe(&y.rec);
    EXPECT_EQ(&y.rec, y.rec.next);
    EXPECT_EQ((Calls{"X1"}), notify(1));
    notifier_unsubscribe(&x.rec);
    notifier_unsubscribe(&x.rec);
    EXPECT_TRUE(notify(2).empty());
}

TEST_F(NotifierTest, NinthNotifierIsRefused) {
    notifier more[8];
    // Starts at 1 because the fixture's "events" already holds one of the eight places; more[0] is
    // kept for the refused ninth.
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(0, add_notifier(&more[i], ("n" + std::to_string(i)).c_str()));
    }
    EXPECT_EQ(-12, add_notifier(&more[0], "ninth"));
    EXPECT_TRUE(log().contains("No space to add notifier 'ninth'", "leds-notifier"))
        << log().dump();
    // Has to come before the lookup below, which logs a line of its own and would become the last
    // one.
    EXPECT_EQ(6, log().lines().back().priority);
    EXPECT_EQ(nullptr, find_notifier("ninth"));
    EXPECT_TRUE(log().contains("Notifier 'ninth' not found", "leds-notifier"));
    EXPECT_EQ(&n_, find_notifier("events"));
    EXPECT_EQ(&more[7], find_notifier("n7"));
}

// A repeated name is not refused. Both registrations succeed, and the lookup stops at the earlier
// one.
TEST_F(NotifierTest, SameNameFindsTheFirstRegistered) {
    notifier a;
    notifier b;
    ASSERT_EQ(0, add_notifier(&a, "dup"));
    ASSERT_EQ(0, add_notifier(&b, "dup"));
    EXPECT_EQ(&a, find_notifier("dup"));
}

// The name is cut when stored but not when looked up, so the full 40 characters don't match their
// own notifier; a caller has to ask for the first 31.
TEST_F(NotifierTest, LongNameIsStoredAsItsFirst31Characters) {
    const std::string name40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    ASSERT_EQ(40u, name40.size());
    notifier a;
    ASSERT_EQ(0, add_notifier(&a, name40.c_str()));
    EXPECT_EQ(name40.substr(0, 31), std::string(a.name));
    EXPECT_EQ(nullptr, find_notifier(name40.c_str()));
    EXPECT_TRUE(log().contains("Notifier '" + name40 + "' not found", "leds-notifier"));
    EXPECT_EQ(&a, find_notifier(name40.substr(0, 31).c_str()));
}

TEST_F(NotifierTest, FindNeedsTheExactName) {
    EXPECT_EQ(nullptr, find_notifier("event"));
    EXPECT_EQ(nullptr, find_notifier("events2"));
    EXPECT_EQ(&n_, find_notifier("events"));
}

// Real threads: notifications of one notifier from several threads while clients come
// and go and notifiers are registered and looked up. Meant for the TSan build.
TEST_F(NotifierTest, ConcurrentNotificationsKeepTheListWhole) {
    constexpr int kNotifiers = 4;
    constexpr int kRounds = 5000;
    constexpr int kSteady = 5;
    struct Counter {
        notifier_client rec;
        std::atomic<int> calls{0};
    };
    auto count = [](void *user, int) {
        static_cast<Counter *>(user)->calls.fetch_add(1, std::memory_order_relaxed);
    };
    Counter steady[kSteady];
    Counter churn[2];
    for (Counter &c : steady) {
        notifier_client_init(&c.rec);
        notifier_subscribe(&n_, &c.rec, count, &c);
    }
    for (Counter &c : churn) {
        notifier_client_init(&c.rec);
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kNotifiers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                notifier_notify(&n_, t);
            }
        });
    }
    for (Counter &c : churn) {
        threads.emplace_back([&, cp = &c] {
            while (!stop.load()) {
                notifier_subscribe(&n_, &cp->rec, count, cp);
                notifier_unsubscribe(&cp->rec);
            }
        });
    }
    notifier extra[7];
    threads.emplace_back([&] {
        for (int i = 0; i < 7; ++i) {
            add_notifier(&extra[i], ("extra" + std::to_string(i)).c_str());
            EXPECT_EQ(&extra[i], find_notifier(("extra" + std::to_string(i)).c_str()));
        }
    });
    // Looks up names in the slots being filled, not just the first one.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            notifier *found = find_notifier(("extra" + std::to_string(i % 7)).c_str());
            EXPECT_TRUE(found == nullptr || found == &extra[i % 7]);
        }
        EXPECT_EQ(&n_, find_notifier("events"));
    });

    for (int t = 0; t < kNotifiers; ++t) {
        threads[t].join();
    }
    stop.store(true);
    for (size_t t = kNotifiers; t < threads.size(); ++t) {
        threads[t].join();
    }

    // Every notification calls every steady client, whatever runs beside it.
    for (Counter &c : steady) {
        EXPECT_EQ(kNotifiers * kRounds, c.calls.load());
    }
    // Afterwards every steady client is on the list exactly once, the churning ones not.
    int churned[2] = {churn[0].calls.load(), churn[1].calls.load()};
    int before[kSteady];
    for (int i = 0; i < kSteady; ++i) {
        before[i] = steady[i].calls.load();
    }
    notifier_notify(&n_, 99);
    for (int i = 0; i < kSteady; ++i) {
        EXPECT_EQ(before[i] + 1, steady[i].calls.load()) << "steady client " << i;
    }
    EXPECT_EQ(churned[0], churn[0].calls.load());
    EXPECT_EQ(churned[1], churn[1].calls.load());
    for (Counter &c : steady) {
        notifier_unsubscribe(&c.rec);
    }
}

}  // namespace
