/*
 * Runs cases on our core and on the emulator and reports where the end states differ. runCore
 * executes one case directly, while runQemu writes a list of cases into one binary file, feeds it
 * to the harness in a single process and reads back fixed-size records. Both produce Outcomes,
 * which compare turns into text, empty for agreement. explain repeats this over growing prefixes
 * of a case to find the item where the two part.
 */
#include "difftest.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "m68k/cpu.h"

namespace m68kdiff {

namespace {

constexpr uint32_t kStackTop = kScratch + kScratchSize - 16;
// Operands live below the stack area of the scratch memory.
constexpr uint32_t kDataEnd = kScratch + 384;
constexpr uint16_t kEndMarker = 0xF000;  // a line F word placed after the code
constexpr uint64_t kCaseBudget = 20000;
// Sixteen registers take 64 bytes and the status word 2, then comes the scratch memory: 578 bytes
// per case.
constexpr size_t kRecordOut = 66 + kScratchSize;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

Outcome runCore(const Case& c) {
    // The 16 spare bytes leave room for the end marker when the code fills all of kCodeMax.
    std::vector<uint8_t> mem(kCode + kCodeMax + 16, 0);
    std::memcpy(mem.data() + kScratch, c.start.mem.data(), kScratchSize);
    if (!c.code.empty()) std::memcpy(mem.data() + kCode, c.code.data(), c.code.size());
    uint32_t end = kCode + static_cast<uint32_t>(c.code.size());
    mem[end] = kEndMarker >> 8;
    mem[end + 1] = kEndMarker & 0xFF;

    m68k::Cpu cpu(mem);
    Outcome out;
    bool finished = false;
    cpu.setExceptionHook([&](m68k::Cpu& core, unsigned vector) {
        // The marker counts as a normal end just at the address behind the code; a line F word met
        // anywhere else is a failure.
        if (vector == m68k::kVecLineF && core.pc == end) {
            finished = true;
        } else {
            char buf[96];
            std::snprintf(buf, sizeof buf, "%s at %06X", m68k::vectorName(vector), core.instructionAddress());
            out.reason = buf;
        }
        core.requestStop();
        return true;
    });
    cpu.setSsp(kCode + kCodeMax);
    cpu.setSr(c.start.ccr);  // user mode
    // Loaded after the switch to user mode, so A7 here is the user stack pointer.
    for (int i = 0; i < 8; ++i) {
        cpu.d[i] = c.start.d[i];
        cpu.a[i] = c.start.a[i];
    }
    cpu.pc = kCode;
    m68k::RunResult r = cpu.run(kCaseBudget);
    // A reason left by the hook wins; this covers a run that ended with no exception, such as an
    // endless loop.
    if (!finished && out.reason.empty())
        out.reason = r.reason == m68k::StopReason::Budget ? "budget" : "stopped";
    out.ok = finished;
    for (int i = 0; i < 8; ++i) {
        out.end.d[i] = cpu.d[i];
        out.end.a[i] = cpu.a[i];
    }
    out.end.ccr = cpu.ccr();
    std::memcpy(out.end.mem.data(), mem.data() + kScratch, kScratchSize);
    return out;
}

std::vector<Outcome> runQemu(const std::vector<Case>& cases, const std::string& qemu,
                             const std::string& harness, const std::string& workFile) {
    std::vector<uint8_t> in;
    for (const Case& c : cases) {
        put32(in, static_cast<uint32_t>(c.code.size()));
        for (uint32_t v : c.start.d) put32(in, v);
        for (uint32_t v : c.start.a) put32(in, v);
        in.push_back(0);
        // The flags go in the low byte of a big-endian word, and two padding bytes bring the
        // header to 4 + 64 + 4 = 72 bytes.
        in.push_back(static_cast<uint8_t>(c.start.ccr));
        in.push_back(0);
        in.push_back(0);
        in.insert(in.end(), c.start.mem.begin(), c.start.mem.end());
        in.insert(in.end(), c.code.begin(), c.code.end());
    }
    in.resize(in.size() + 72, 0);  // a zero length ends the run
    std::string inName = workFile + ".in", outName = workFile + ".out";
    {
        // The inner block closes the file, which flushes it before the emulator opens it.
        std::ofstream f(inName, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
    }
    std::string cmd =
        "'" + qemu + "' -cpu m68000 '" + harness + "' < '" + inName + "' > '" + outName + "' 2>/dev/null";
    int rc = std::system(cmd.c_str());
    std::vector<uint8_t> data;
    {
        std::ifstream f(outName, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::remove(inName.c_str());
    std::remove(outName.c_str());
    std::vector<Outcome> outs(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // The third case needs 3 * 578 = 1734 bytes of output; with fewer, it and all later ones
        // count as not finished. A missing output file gives no bytes and so fails every case.
        if ((i + 1) * kRecordOut > data.size()) {
            outs[i].reason = "emulator stopped (exit status " + std::to_string(rc) + ")";
            continue;
        }
        const uint8_t* p = data.data() + i * kRecordOut;
        for (int r = 0; r < 8; ++r) {
            outs[i].end.d[r] = get32(p + 4 * r);
            outs[i].end.a[r] = get32(p + 32 + 4 * r);
        }
        // The word at offset 64 is big-endian, so its low byte holds the flags; the mask keeps X,
        // N, Z, V and C.
        outs[i].end.ccr = p[65] & 0x1F;
        std::memcpy(outs[i].end.mem.data(), p + 66, kScratchSize);
        outs[i].ok = true;
    }
    return outs;
}

std::string compare(const Outcome& ours, const Outcome& theirs) {
    std::ostringstream s;
    // A case that did not finish has no end state worth comparing, so its reason is returned in
    // place of differences, ours first.
    if (!ours.ok) return "our core: " + ours.reason;
    if (!theirs.ok) return "qemu: " + theirs.reason;
    char buf[128];
    for (int i = 0; i < 8; ++i) {
        if (ours.end.d[i] != theirs.end.d[i]) {
            std::snprintf(buf, sizeof buf, "D%d ours %08X qemu %08X; ", i, ours.end.d[i], theirs.end.d[i]);
            s << buf;
        }
        if (ours.end.a[i] != theirs.end.a[i]) {
            std::snprintf(buf, sizeof buf, "A%d ours %08X qemu %08X; ", i, ours.end.a[i], theirs.end.a[i]);
            s << buf;
        }
    }
    if (ours.end.ccr != theirs.end.ccr) {
        std::snprintf(buf, sizeof buf, "CCR ours %02X qemu %02X; ", ours.end.ccr, theirs.end.ccr);
        s << buf;
    }
    for (uint32_t i = 0; i < kScratchSize; ++i) {
        if (ours.end.mem[i] != theirs.end.mem[i]) {
            std::snprintf(buf, sizeof buf, "mem %06X ours %02X qemu %02X; ", kScratch + i, ours.end.mem[i],
                          theirs.end.mem[i]);
            s << buf;
            // Registers are listed in full but memory stops at the first differing byte, since one
            // wrong store can change many.
            break;
        }
    }
    return s.str();
}

std::string describe(const Case& c) {
    std::ostringstream s;
    char buf[64];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(buf, sizeof buf, "D%d=%08X A%d=%08X\n", i, c.start.d[i], i, c.start.a[i]);
        s << buf;
    }
    std::snprintf(buf, sizeof buf, "CCR=%02X\ncode:", c.start.ccr);
    s << buf;
    // Instructions are whole words, so the code size must be even for i + 1 to stay in range.
    for (size_t i = 0; i < c.code.size(); i += 2) {
        std::snprintf(buf, sizeof buf, " %02X%02X", c.code[i], c.code[i + 1]);
        s << buf;
    }
    s << "\n" << c.listing;
    return s.str();
}

}  // namespace m68kdiff

namespace m68kdiff {

std::string explain(const Case& c, const std::string& qemu, const std::string& harness,
                    const std::string& workFile) {
    std::vector<Case> prefixes;
    for (size_t end : c.itemEnds) {
        // Each prefix restarts from the initial state with the code cut after one more item;
        // itemEnds of 4 and 10 give programs of 4 and 10 bytes.
        Case p = c;
        p.code.resize(end);
        prefixes.push_back(p);
    }
    std::vector<Outcome> theirs = runQemu(prefixes, qemu, harness, workFile);
    std::vector<std::string> names;
    std::istringstream lines(c.listing);
    for (std::string l; std::getline(lines, l);) names.push_back(l);
    size_t begin = 0;
    for (size_t i = 0; i < prefixes.size(); ++i) {
        std::string diff = compare(runCore(prefixes[i]), theirs[i]);
        if (!diff.empty()) {
            std::ostringstream s;
            s << "item " << i << " (" << (i < names.size() ? names[i] : "?") << "):";
            char buf[16];
            for (size_t b = begin; b < c.itemEnds[i]; b += 2) {
                std::snprintf(buf, sizeof buf, " %02X%02X", c.code[b], c.code[b + 1]);
                s << buf;
            }
            s << "\n  " << diff << "\n  before:";
            if (i > 0) {
                // The previous prefix agreed, so our core's end state stands for both sides. Item
                // 0 prints nothing here, as it starts from the case's own state.
                Outcome o = runCore(prefixes[i - 1]);
                for (int r = 0; r < 8; ++r) {
                    std::snprintf(buf, sizeof buf, " D%d=%08X", r, o.end.d[r]);
                    s << buf;
                }
                std::snprintf(buf, sizeof buf, " CCR=%02X", o.end.ccr);
                s << buf;
            }
            return s.str();
        }
        begin = c.itemEnds[i];
    }
    return "no disagreement";
}

}  // namespace m68kdiff
