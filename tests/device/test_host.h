/*
 * Stands in for the program's side of the worker interface, so that tests can run workers without
 * a window. Calls from worker threads are stored under one mutex, and the two posts also wake
 * whoever waits on cv. A test reads the members directly and must hold the mutex while a worker
 * may still run.
 */
#pragma once
// A WorkerHost for tests: records what workers post and the error boxes
// they ask for; settings live in a map.

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/worker_host.h"

namespace devtest {

class TestHost : public device::WorkerHost {
  public:
    std::future<int> ShowErrorBox(const std::string& message, device::BoxStyle) override {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(message);
        // With heldAnswer set, the caller's future stays unready until the test sets a value on
        // the matching promise in held. Otherwise it is ready at once with kButtonOk.
        if (heldAnswer) {
            held.emplace_back();
            // The future stays valid when held grows later, since moving a promise keeps its
            // shared state.
            return held.back().get_future();
        }
        std::promise<int> p;
        p.set_value(device::kButtonOk);
        return p.get_future();
    }
    void PostWorkerDone(int code, int flag) override {
        std::lock_guard<std::mutex> lock(mutex);
        done.push_back({code, flag});
        cv.notify_all();
    }
    void PostHandheldConnected() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++connectedPosts;
        cv.notify_all();
    }
    int ReadSettingInt(const std::string& section, const std::string& name, int fallback) override {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = ints.find(section + "/" + name);
        // A missing key gives the fallback and adds no entry, so the map holds only what was
        // written or preset.
        return it == ints.end() ? fallback : it->second;
    }
    void WriteSettingInt(const std::string& section, const std::string& name, int value) override {
        std::lock_guard<std::mutex> lock(mutex);
        ints[section + "/" + name] = value;
    }
    std::string ReadSettingText(const std::string& section, const std::string& name,
                                const std::string& fallback) override {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = texts.find(section + "/" + name);
        return it == texts.end() ? fallback : it->second;
    }
    void WriteSettingText(const std::string& section, const std::string& name,
                          const std::string& value) override {
        std::lock_guard<std::mutex> lock(mutex);
        texts[section + "/" + name] = value;
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> errors;
    std::vector<std::pair<int, int>> done;
    int connectedPosts = 0;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> texts;
    bool heldAnswer = false;  // error boxes stay open until answered
    std::vector<std::promise<int>> held;
};

}  // namespace devtest
