#pragma once
// Pieces shared by the sim's source files.

#include <sim/simulator.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "line.h"

namespace sim {

struct Simulator::Shared {
    SessionOptions options;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> requests;
    Counters counters;
    int sessionsEnded = 0;
    SessionEnd lastEnd = SessionEnd::None;
    std::uint32_t negotiatedBaud = 0;
    bool finished = false;
    std::atomic<bool> stop{false};
    StopSignal stopSignal;  // raised with `stop`

    void Log(const std::string& line);
    void SessionDone(SessionEnd end);
};

// Calendar conversions of the handheld's clock (no time zones: the
// handheld keeps local time).
void PalmTimeToDlpDate(palm::PalmTime t, std::uint8_t* out);  // 0 gives eight zero bytes
palm::PalmTime DlpDateToPalmTime(const std::uint8_t* in);     // year 0 gives 0

// Runs one session on the line; returns how it ended. Request lines go to
// shared.Log, counters into shared.counters (under its mutex at the end).
SessionEnd RunSession(Line& line, Handheld& handheld, Simulator::Shared& shared, Framing framing);

// Database <-> database file bytes.
bool DatabaseFromFileBytes(const std::uint8_t* data, std::size_t size, Database& db, std::string* error);
bool DatabaseToFileBytes(const Database& db, std::vector<std::uint8_t>& out);
bool DatabaseFromFile(const std::filesystem::path& path, Database& db, std::string* error);
bool DatabaseToFile(const Database& db, const std::filesystem::path& path);

// Card volumes: loading from and writing through to a host folder.
void LoadVolumeFromHost(Volume& volume);
bool WriteThrough(const Volume& volume, const std::vector<std::string>& components);  // file or folder
bool RemoveOnHost(const Volume& volume, const std::vector<std::string>& components);
bool RenameOnHost(const Volume& volume, const std::vector<std::string>& from,
                  const std::vector<std::string>& to);
void ClearHost(const Volume& volume);

}  // namespace sim
