#pragma once
// Small helpers for putting files on the virtual handheld's cards and
// reading them back.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "sim/handheld.h"

namespace cardtest {

// The node at a card path ("/a/b"), or null.
inline sim::CardNode* NodeAt(sim::CardNode& root, const std::string& path) {
    sim::CardNode* node = &root;
    std::size_t start = 1;
    while (node && start < path.size()) {
        std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        node = node->Child(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return node;
}

// Adds a file (parents must exist) with the name exactly as given, so tests
// can serve names a broken handheld would report.
inline void AddCardFile(sim::Handheld& hh, int volume, const std::string& folder, const std::string& name,
                        const sim::Bytes& data, std::uint32_t attributes = 0) {
    hh.Locked([&](sim::State& s) {
        sim::CardNode* parent = NodeAt(s.volumes.at(std::size_t(volume)).root, folder);
        auto node = std::make_unique<sim::CardNode>();
        node->name = name;
        node->attributes = attributes;
        node->created = node->modified = sim::Handheld::Now();
        node->data = data;
        parent->children.push_back(std::move(node));
        return 0;
    });
}

// The bytes of a card file, or nothing.
inline std::optional<sim::Bytes> CardFile(sim::Handheld& hh, int volume, const std::string& path) {
    return hh.Locked([&](sim::State& s) -> std::optional<sim::Bytes> {
        sim::CardNode* node = NodeAt(s.volumes.at(std::size_t(volume)).root, path);
        if (!node) return std::nullopt;
        return node->data;
    });
}

inline bool CardFolderExists(sim::Handheld& hh, int volume, const std::string& path) {
    return hh.Locked([&](sim::State& s) {
        sim::CardNode* node = NodeAt(s.volumes.at(std::size_t(volume)).root, path);
        return node && node->IsFolder();
    });
}

inline std::string ReadDesktopFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteDesktopFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace cardtest
