// A test subscriber of a light sensor: records each value it is handed, with the
// work-queue time at which its callback ran.
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "lumen/light_sensor.h"
#include "platform/clock.h"

namespace lumen::test {

struct Report {
    uint64_t ms;
    uint32_t value;
};

class ReportCapture {
  public:
    ReportCapture() {
        link_.self = this;
        als_client_init(&link_.client, &ReportCapture::on_value);
    }
    ReportCapture(const ReportCapture &) = delete;
    ReportCapture &operator=(const ReportCapture &) = delete;

    als_client *client() { return &link_.client; }

    std::vector<Report> reports() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }
    std::vector<uint32_t> values() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<uint32_t> out;
        for (const Report &r : reports_) {
            out.push_back(r.value);
        }
        return out;
    }
    size_t count() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.clear();
    }

  private:
    static void on_value(als_client *client, uint32_t value) {
        ReportCapture *self = reinterpret_cast<Link *>(client)->self;
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->reports_.push_back({lumen::clock::now_us() / 1000u, value});
    }

    // The client as a member of a plain record, the way a software LED holds it.
    struct Link {
        als_client client;
        ReportCapture *self;
    } link_;
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// Entries of a /proc/self directory ("fd", "task"): open descriptors and live threads.
inline int proc_self_count(const char *what) {
    std::string path = std::string("/proc/self/") + what;
    DIR *d = opendir(path.c_str());
    if (!d) {
        return -1;
    }
    int n = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') {
            ++n;
        }
    }
    closedir(d);
    return n - (std::string(what) == "fd" ? 1 : 0);  // the directory's own descriptor
}

}  // namespace lumen::test
