// palmsim: a virtual Palm OS handheld on a pty, a TCP connection or an
// inherited descriptor. See sim/README.md.

#include <platform/console.h>
#include <platform/utf8_path.h>
#include <sim/handheld.h>
#include <sim/palmos.h>
#include <sim/profile.h>
#include <sim/simulator.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Scripts can tell the cases apart: 2 means the request itself was bad (an option, a value, the
// events file, a state folder of another profile), 1 means the request was understood but the run
// or its outcome failed.
constexpr int kExitOk = 0, kExitFailure = 1, kExitUsage = 2;

// The text repeats defaults as plain words, such as 400000000 for --budget and 14238 for the port,
// while the values in force are set in main. Change both places together, and add a line here for
// each new branch of the option chain.
void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: palmsim [options]\n"
                 "  Where the handheld sits (default: a new pty, its slave path printed first):\n"
                 "    --pty                  a new pty (the default; not available on Windows)\n"
                 "    --pty-link PATH        also make PATH a symlink to the pty slave\n"
                 "    --tcp HOST:PORT        connect as a network-HotSync handheld (port 14238 default)\n"
                 "    --fd N                 serve on the inherited, connected descriptor N\n"
                 "  What it is and holds:\n"
                 "    --profile NAME         handheld profile (--profiles lists them; default os41)\n"
                 "    --content DIR          load every .prc/.pdb/.pqa of DIR into RAM\n"
                 "    --state DIR            keep RAM, cards and user info in DIR across runs\n"
                 "    --card DIR             a card volume backed by host folder DIR (twice for two)\n"
                 "    --empty                no built-in default content\n"
                 "    --install-helper       install the on-device helper (creator sVFS)\n"
                 "    --open-on-device NAME  a program on the handheld holds database NAME open\n"
                 "    --helper builtin|code  helper calls: the installed helper's code when it has\n"
                 "                           some (default), or built-in answers\n"
                 "  Running a handheld program instead of serving a line:\n"
                 "    --launch NAME          run application NAME from RAM (normal launch) and stop\n"
                 "    --screen OUT.png       write its screen there\n"
                 "    --events FILE          events it gets (key CHR, pen X Y, nil, stop; see README)\n"
                 "    --budget N             at most N 68000 instructions (default 400000000)\n"
                 "    --log                  with --launch: one line per system call\n"
                 "  The line:\n"
                 "    --baud N               pace pty bytes at N/10 per second (new rate after CMP)\n"
                 "    --sessions N           serve N sessions, 0 = until interrupted (default 1)\n"
                 "    --pause MS             pause before the next session (default 500)\n"
                 "    --ack-timeout MS       wait for an acknowledgement before resending (1500)\n"
                 "    --idle-timeout MS      end a session when the desktop is silent (60000)\n"
                 "    --log                  print one line per DLP request served\n"
                 "  Faults:\n"
                 "    --drop-packet N        never send the Nth packet\n"
                 "    --drop-rate R          drop each packet with probability R (0..1)\n"
                 "    --corrupt-packet N     damage the Nth packet\n"
                 "    --corrupt-rate R       damage each packet with probability R\n"
                 "    --incoming-corrupt-rate R   treat received packets as damaged with probability R\n"
                 "    --seed N               seed of the random faults\n"
                 "    --duplicate-acks       send every acknowledgement twice\n"
                 "    --delay MS             wait before each answer\n"
                 "    --tickle MS            send a tickle every MS while idle or delaying\n"
                 "    --error-flag N         set the error flag on the answer to request N\n"
                 "    --db-error NAME:CODE   answer DLP error CODE for the database NAME\n"
                 "    --stop-after BYTES     fall silent after sending BYTES\n"
                 "    --hang-up-after BYTES  close the line after sending BYTES\n"
                 "    --hang-up-at N         close the line instead of answering request N\n"
                 "    --endless-listings     card folder listings start over instead of ending\n");
}

// The handler does nothing but set this flag, because little else is allowed inside a signal
// handler. The type is the one the language guarantees can be written there in one piece, and
// volatile makes the wait loop in main read it afresh.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

// Accepts the whole text as one integer or fails. On failure out may already have been
// overwritten, so callers must look at the result before using it.
bool ParseNumber(const std::string& text, long long& out) {
    char* end = nullptr;
    // strtoll reports overflow through errno and leaves it alone on success, so a stale value from
    // an earlier call has to be cleared first.
    errno = 0;
    // Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, while "010" is octal
    // and gives 8.
    out = std::strtoll(text.c_str(), &end, 0);
    // The end pointer must have reached the terminator, so "12x" fails. Empty text would also end
    // there, with value 0, and is therefore refused separately.
    return errno == 0 && end && *end == 0 && !text.empty();
}

// Both ends of the range are accepted, and exponent forms work: "1e-2" is 0.01. The two
// comparisons also reject "nan", since a comparison with it is false, and "inf", which lies above
// 1.
bool ParseRate(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end && *end == 0 && out >= 0 && out <= 1;
}

// --launch: runs the program, writes its screen, says how it ended.
int Launch(sim::Handheld& hh, const std::string& name, const std::string& screen,
           const std::string& eventsFile, std::uint64_t budget, bool log, bool saveState) {
    sim::LaunchRequest request;
    request.database = name;
    request.budget = budget;
    request.log = log;
    // Without --events the request keeps its default event list. With it, the file is read whole
    // and parsed before the program starts, so a bad script ends the call with the usage code and
    // nothing has run.
    if (!eventsFile.empty()) {
        std::ifstream in(platform::PathFromUtf8(eventsFile));
        if (!in) {
            std::fprintf(stderr, "palmsim: cannot read %s\n", eventsFile.c_str());
            return kExitUsage;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!sim::ParseEventScript(text.str(), request.events, error)) {
            std::fprintf(stderr, "palmsim: %s: %s\n", eventsFile.c_str(), error.c_str());
            return kExitUsage;
        }
    }
    // The complete program run takes place inside one Locked call, which supplies the state it
    // works on. The result is a separate value that can be used after the call returns.
    sim::LaunchResult r = hh.Locked([&](sim::State& s) { return sim::LaunchApplication(s, request); });
    // The call lines are collected during the run and printed when it is over, so nothing shows up
    // here while a long program is still executing.
    for (const auto& line : r.calls) std::printf("%s\n", line.c_str());
    // WritePng reports success with exactly 1, so any other result counts as failure.
    if (!screen.empty() && r.screen.WritePng(platform::PathFromUtf8(screen)) != 1) {
        std::fprintf(stderr, "palmsim: cannot write %s\n", screen.c_str());
        return kExitFailure;
    }
    // Saving needs both a changed handheld and a --state folder. A failed save is reported but
    // leaves the exit code to the way the program ended.
    if (r.changed && saveState) {
        std::string error;
        if (!hh.SaveState(&error)) std::fprintf(stderr, "palmsim: cannot save state: %s\n", error.c_str());
    }
    // The summary goes to stderr, which keeps stdout to the system call lines for whoever pipes
    // them.
    std::fprintf(stderr, "palmsim: %s %s after %llu instructions%s%s\n", name.c_str(),
                 sim::LaunchEndText(r.end), static_cast<unsigned long long>(r.executed),
                 r.message.empty() ? "" : ": ", r.message.c_str());
    // A program that comes back from its launch by itself gives 0. Any other ending, such as using
    // up the budget, gives 1 even though the screen may have been written.
    return r.end == sim::LaunchResult::End::Returned ? kExitOk : kExitFailure;
}

}  // namespace

// Works in three stages: read all options, build the handheld from profile, cards, saved state and
// content, then either launch one program or serve a line until it finishes or a signal arrives.
// The building steps depend on their order, since later ones act on what earlier ones put in
// place.
int main(int argc, char** argv) {
    // Arguments and output in UTF-8 (Windows: from the wide command line, to the console's code page).
    std::vector<std::string> args = platform::ProgramArguments(argc, argv);
    platform::UseUtf8Console();
    std::string profileName = "os41", linkPath, tcp, contentDir, stateDir, launch, screen, eventsFile,
                helperMode = "code";
    long long budget = 400'000'000;
    std::vector<std::string> cards, openOnDevice;
    // -1 stands for "no --fd given". The option cannot produce it, because number() refuses
    // negative values.
    int fd = -1;
    bool empty = false, installHelper = false, log = false;
    sim::SessionOptions options;
    // A reference into options, so the fault settings made below reach the simulator along with
    // the rest of options.
    auto& f = options.faults;

    // An index rather than a range loop, because value() moves i forward past the argument it
    // consumes.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as it stands, even if it looks like an option: "--launch --log"
        // asks for a program named "--log". The name a still refers to the option after i moves,
        // so messages name the right one.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "palmsim: %s needs a value\n", a.c_str());
                std::exit(kExitUsage);
            }
            out = args[++i];
        };
        // Reads a value that must be zero or more. It ends the process on bad input, so the
        // branches below can use the result without a check.
        auto number = [&]() {
            std::string v;
            value(v);
            long long n;
            if (!ParseNumber(v, n) || n < 0) {
                std::fprintf(stderr, "palmsim: %s: not a number: %s\n", a.c_str(), v.c_str());
                std::exit(kExitUsage);
            }
            return n;
        };
        auto rate = [&]() {
            std::string v;
            value(v);
            double r;
            if (!ParseRate(v, r)) {
                std::fprintf(stderr, "palmsim: %s: not a rate between 0 and 1: %s\n", a.c_str(), v.c_str());
                std::exit(kExitUsage);
            }
            return r;
        };
        // Acts as soon as it is reached, so options after it are not looked at, while a mistake
        // before it has already ended the process.
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return kExitOk;
        } else if (a == "--profiles") {
            for (const auto& p : sim::Profiles())
                std::printf("%-12s %s\n", p.name.c_str(), p.description.c_str());
            return kExitOk;
        } else if (a == "--profile") {
            value(profileName);
        } else if (a == "--launch") {
            value(launch);
        } else if (a == "--screen") {
            value(screen);
        } else if (a == "--events") {
            value(eventsFile);
        } else if (a == "--budget") {
            budget = number();
        } else if (a == "--helper") {
            // The word is checked here but applied only after the loop, since --profile may come
            // later and decides which profile receives the setting.
            value(helperMode);
            if (helperMode != "builtin" && helperMode != "code") {
                std::fprintf(stderr, "palmsim: --helper takes builtin or code\n");
                return kExitUsage;
            }
        } else if (a == "--pty") {
            // The default line; named for scripts that want to say so.
        } else if (a == "--pty-link") {
            value(linkPath);
        } else if (a == "--tcp") {
            value(tcp);
        } else if (a == "--fd") {
            // A descriptor takes precedence over --tcp and the pty when the line is chosen below,
            // whatever the order of the options.
            fd = int(number());
        } else if (a == "--content") {
            value(contentDir);
        } else if (a == "--state") {
            value(stateDir);
        } else if (a == "--card") {
            std::string c;
            value(c);
            // Cards are only collected here. They are mounted in this order once the handheld
            // exists.
            cards.push_back(c);
        } else if (a == "--empty") {
            empty = true;
        } else if (a == "--install-helper") {
            installHelper = true;
        } else if (a == "--open-on-device") {
            std::string n;
            value(n);
            openOnDevice.push_back(n);
        } else if (a == "--baud") {
            options.baud = std::uint32_t(number());
        } else if (a == "--sessions") {
            options.sessions = int(number());
        } else if (a == "--pause") {
            options.pauseBetweenSessions = std::chrono::milliseconds(number());
        } else if (a == "--ack-timeout") {
            // Zero is raised to 1 ms, so a timeout is never shorter than that. The literal is 1LL
            // because std::max needs both arguments to have the type that number() returns.
            options.ackTimeout = std::chrono::milliseconds(std::max(1LL, number()));
        } else if (a == "--idle-timeout") {
            options.idleTimeout = std::chrono::milliseconds(std::max(1LL, number()));
        } else if (a == "--log") {
            // One switch for two uses: Launch passes it to the program run for system calls, and
            // otherwise it installs the sink that prints served requests.
            log = true;
        } else if (a == "--drop-packet") {
            f.dropPacket = int(number());
        } else if (a == "--drop-rate") {
            f.dropRate = rate();
        } else if (a == "--corrupt-packet") {
            f.corruptPacket = int(number());
        } else if (a == "--corrupt-rate") {
            f.corruptRate = rate();
        } else if (a == "--incoming-corrupt-rate") {
            f.incomingCorruptRate = rate();
        } else if (a == "--seed") {
            f.seed = std::uint32_t(number());
        } else if (a == "--duplicate-acks") {
            f.duplicateAcks = true;
        } else if (a == "--delay") {
            f.answerDelay = std::chrono::milliseconds(number());
        } else if (a == "--tickle") {
            f.tickleInterval = std::chrono::milliseconds(number());
        } else if (a == "--error-flag") {
            f.errorFlagOnAnswer = int(number());
        } else if (a == "--db-error") {
            std::string v;
            value(v);
            // The last colon separates the code, so a name may contain colons itself: "a:b:5"
            // gives name "a:b" and code 5.
            const auto colon = v.rfind(':');
            long long code = 0;
            // The code must be from 1 to 65535. ParseNumber also takes hexadecimal, so "Name:0x10"
            // means code 16.
            if (colon == std::string::npos || !ParseNumber(v.substr(colon + 1), code) || code <= 0 ||
                code > 0xFFFF) {
                std::fprintf(stderr, "palmsim: --db-error wants NAME:CODE, got %s\n", v.c_str());
                return kExitUsage;
            }
            f.errorDatabase = v.substr(0, colon);
            f.databaseError = int(code);
        } else if (a == "--stop-after") {
            f.stopAfterBytes = std::uint64_t(number());
        } else if (a == "--hang-up-after") {
            f.hangUpAfterBytes = std::uint64_t(number());
        } else if (a == "--hang-up-at") {
            f.hangUpAtRequest = int(number());
        } else if (a == "--endless-listings") {
            f.endlessListings = true;
        } else {
            std::fprintf(stderr, "palmsim: unknown option %s (see --help)\n", a.c_str());
            return kExitUsage;
        }
    }

    auto profile = sim::FindProfile(profileName);
    // Must happen before the handheld is built from the profile. The test is needed because the
    // unknown-profile case is handled just after this.
    if (profile) profile->helperBuiltin = helperMode == "builtin";
    if (!profile) {
        std::fprintf(stderr, "palmsim: no profile \"%s\"; choose one of:", profileName.c_str());
        for (const auto& n : sim::ProfileNames()) std::fprintf(stderr, " %s", n.c_str());
        std::fprintf(stderr, "\n");
        return kExitUsage;
    }

    if (!stateDir.empty()) {
        // A state folder holds one handheld: refuse to start another profile on it.
        std::string error;
        if (!sim::Handheld::CheckStateProfile(platform::PathFromUtf8(stateDir), profile->name, &error)) {
            std::fprintf(stderr, "palmsim: %s\n", error.c_str());
            return kExitUsage;
        }
    }

    // Shared ownership, because the simulator is handed the same handheld that main keeps using.
    auto hh = std::make_shared<sim::Handheld>(*profile);
    // Default content goes in before the cards, the saved state and the content folder, so each of
    // those steps works on a handheld that already has it.
    if (!empty) hh->AddDefaultContent();
    for (const auto& c : cards) {
        std::string error;
        // Asked inside the loop so that the notice appears only when --card was given, and once,
        // since the loop is left right after it.
        if (!hh->Locked([](sim::State& s) { return s.profile.cardSupport; })) {
            std::fprintf(stderr, "palmsim: profile %s has no card slots; --card ignored\n",
                         profile->name.c_str());
            break;
        }
        // Keeps the count at two or fewer by giving up the last volume: with A and B mounted,
        // adding C leaves A and C.
        if (hh->Locked([](sim::State& s) { return s.volumes.size() >= 2; }))
            hh->Locked([](sim::State& s) {
                s.volumes.pop_back();
                return 0;
            });
        // A card folder that cannot be mounted stops the start-up, unlike trouble with the state
        // or content folders, which is printed and passed over.
        if (!hh->AddHostVolume(platform::PathFromUtf8(c), "", &error)) {
            std::fprintf(stderr, "palmsim: card %s: %s\n", c.c_str(), error.c_str());
            return kExitFailure;
        }
    }
    if (!stateDir.empty()) {
        std::string error;
        // Comes after the card loop so that the volumes exist when they are bound, and before
        // LoadState reads the same folder.
        hh->BindVolumes(platform::PathFromUtf8(stateDir));
        // A false result without an error text is passed over silently. With a text it is printed,
        // and the start continues either way.
        if (!hh->LoadState(platform::PathFromUtf8(stateDir), &error) && !error.empty())
            std::fprintf(stderr, "palmsim: state %s: %s\n", stateDir.c_str(), error.c_str());
    }
    if (!contentDir.empty()) {
        std::vector<std::string> errors;
        // Runs after the state has been loaded, so the files are added to the restored handheld.
        // Files that fail are listed one by one and do not stop the others.
        const int n = hh->LoadContentFolder(platform::PathFromUtf8(contentDir), &errors);
        for (const auto& e : errors) std::fprintf(stderr, "palmsim: skipped %s\n", e.c_str());
        std::fprintf(stderr, "palmsim: loaded %d databases from %s\n", n, contentDir.c_str());
    }
    if (installHelper) hh->InstallHelper();
    for (const auto& name : openOnDevice) {
        // Done after every step that can bring in databases, so NAME may come from default
        // content, the state folder, the content folder or the helper. An unknown name only draws
        // a message.
        const bool found = hh->Locked([&](sim::State& s) {
            sim::Database* db = s.FindDatabase(name);
            if (db) db->openOnDevice = true;
            return db != nullptr;
        });
        if (!found) std::fprintf(stderr, "palmsim: --open-on-device: no database \"%s\"\n", name.c_str());
    }
    // Stores the handheld as set up before anything runs on it. Launch saves again only if the
    // program changed something, so without this step new content could go unsaved.
    if (!stateDir.empty()) {
        std::string error;
        if (!hh->SaveState(&error)) std::fprintf(stderr, "palmsim: cannot save state: %s\n", error.c_str());
    }

    // Leaves before the signal handlers are installed, so an interrupt during a launch has its
    // default effect and ends the process.
    if (!launch.empty())
        return Launch(*hh, launch, screen, eventsFile, std::uint64_t(budget), log, !stateDir.empty());

    if (log)
        options.logSink = [](const std::string& line) {
            // The flush after each line lets a reader on a pipe see requests as they are served
            // instead of in blocks.
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#ifdef SIGPIPE  // hosts with broken-pipe signals (not Windows)
    // Writing to a line whose other end is closed would otherwise kill the process. With the
    // signal ignored the write returns an error instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    std::unique_ptr<sim::Simulator> run;
    if (fd >= 0) {
        run = sim::Simulator::ServeFd(hh, options, fd);
    } else if (!tcp.empty()) {
        std::string host = tcp;
        std::uint16_t port = 14238;
        // The port is whatever follows the last colon: "host:99" connects to port 99, and "host"
        // alone keeps 14238. A colon with nothing after it is refused, because ParseNumber rejects
        // empty text.
        const auto colon = tcp.rfind(':');
        if (colon != std::string::npos) {
            long long p = 0;
            if (!ParseNumber(tcp.substr(colon + 1), p) || p <= 0 || p > 65535) {
                std::fprintf(stderr, "palmsim: bad port in %s\n", tcp.c_str());
                return kExitUsage;
            }
            host = tcp.substr(0, colon);
            port = std::uint16_t(p);
        }
        run = sim::Simulator::ConnectTcp(hh, options, host, port);
        std::fprintf(stderr, "palmsim: %s handheld connecting to %s:%u\n", profile->name.c_str(),
                     host.c_str(), port);
    } else {
        std::string error;
        run = sim::Simulator::ServePty(hh, options, linkPath, &error);
        if (!run) {
            std::fprintf(stderr, "palmsim: %s\n", error.c_str());
            return kExitFailure;
        }
        // The bare slave path is the first thing on stdout and is flushed at once, so a script can
        // read it and open the pty while this process goes on serving. The readable version goes
        // to stderr.
        std::printf("%s\n", run->SlavePath().c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "palmsim: %s handheld on %s%s%s\n", profile->name.c_str(),
                     run->SlavePath().c_str(), linkPath.empty() ? "" : " linked from ", linkPath.c_str());
    }
    // The pty branch has already reported its own failure, so this catches the descriptor and TCP
    // cases.
    if (!run) {
        std::fprintf(stderr, "palmsim: cannot start\n");
        return kExitFailure;
    }
    // A signal only sets the flag, so it is noticed when the current wait ends, after about 200 ms
    // at most.
    while (!gStop && !run->WaitFinished(std::chrono::milliseconds(200))) {
    }
    // Stop comes before the session count and last ending are read, so the summary describes a run
    // that has been told to end.
    run->Stop();
    std::fprintf(stderr, "palmsim: %d session(s), last: %s\n", run->SessionsEnded(),
                 sim::SessionEndName(run->LastEnd()));
    // Only the last session decides the exit code. Earlier sessions may have ended badly and the
    // result can still be 0.
    return run->LastEnd() == sim::SessionEnd::EndConnection || run->LastEnd() == sim::SessionEnd::Stopped
               ? kExitOk
               : kExitFailure;
}
