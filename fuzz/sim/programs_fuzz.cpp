// Random programs into the loader and the 68000 core: the input is split at
// each 0xFF 0xFE into code 1, code 0 and data 0. Every run must end within
// its budget without touching anything outside the emulated memory.
#include <sim/handheld.h>
#include <sim/palmos.h>
#include <sim/profile.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

constexpr std::uint64_t kBudget = 20000;

std::vector<sim::Bytes> Split(const std::uint8_t* data, std::size_t size) {
    std::vector<sim::Bytes> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE) {
            parts.emplace_back();
            ++i;
            continue;
        }
        parts.back().push_back(data[i]);
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto hh = std::make_shared<sim::Handheld>(*sim::FindProfile("os5"));
    std::vector<sim::Bytes> parts = Split(data, size);
    sim::Database db;
    db.name = "Fuzz";
    db.type = palm::FourChar("appl");
    db.creator = palm::FourChar("Fuzz");
    db.attributes = palm::kDbAttrResource;
    db.resources.push_back({palm::FourChar("code"), 1, parts[0]});
    if (parts.size() > 1) db.resources.push_back({palm::FourChar("code"), 0, parts[1]});
    if (parts.size() > 2) db.resources.push_back({palm::FourChar("data"), 0, parts[2]});
    sim::LaunchRequest request;
    request.database = db.name;
    request.budget = kBudget;
    hh->Locked([&](sim::State& s) {
        s.databases.erase(std::remove_if(s.databases.begin(), s.databases.end(),
                                         [](const sim::Database& d) { return d.name == "Fuzz"; }),
                          s.databases.end());
        s.screenText.clear();
        s.AddDatabase(db);
        sim::LaunchResult r = sim::LaunchApplication(s, request);
        if (r.executed > kBudget) __builtin_trap();
        return 0;
    });
    return 0;
}
