// Child processes for the reliability tests.
//
// A test that must watch the library die (SIGKILL), start afresh (load-time
// constructors, leds_core_init once per process) or run under a fault plan without
// touching its own process runs the scenario in a child: the test binary executes
// itself again as "<binary> --child <name> <args...>" (through the build's emulator
// when the tests run under one), which runs the function
// registered under <name> instead of the test suite. The child reports to the test
// through its standard output, one line per event; it inherits the environment
// (LUMEN_ROOT among it) and standard error.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumen::test {

using ChildFn = int (*)(const std::vector<std::string> &args);

// Registers a child scenario at load; use through LUMEN_CHILD.
struct ChildRegistrar {
    ChildRegistrar(const char *name, ChildFn fn);
};

#define LUMEN_CHILD(name)                                                                         \
    static int lumen_child_##name(const std::vector<std::string> &args);                          \
    static const ::lumen::test::ChildRegistrar lumen_child_reg_##name(#name, lumen_child_##name); \
    static int lumen_child_##name(const std::vector<std::string> &args)

// When argv asks for a child scenario, runs it and returns its exit code; otherwise
// returns -1 and the caller runs the test suite.
int run_child_if_asked(int argc, char **argv);

// One line to the parent (a line feed is added), written whole with one write(2).
void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A running child scenario, seen from the test.
class Child {
  public:
    Child(const std::string &name, const std::vector<std::string> &args = {});
    ~Child();  // kills and reaps a child still running
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    // The next line of the child's output; false at its end or after `timeout_ms`.
    bool read_line(std::string *line, int timeout_ms = 60000);
    // Every line still to come, up to the end of the output.
    std::vector<std::string> rest(int timeout_ms = 120000);
    void kill(int sig);
    // Waits for the end and returns the wait status.
    int wait();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool eof_ = false;
    bool reaped_ = false;
    int status_ = 0;
};

// "exit 0", "exit 23", "signal 6 (Aborted)": a wait status for messages.
std::string describe_status(int status);

}  // namespace lumen::test
