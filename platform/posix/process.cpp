/*
 * Starts other programs without waiting for them to end. Both public functions go through Spawn,
 * which builds the argument array, starts the child and leaves a detached thread to wait for it.
 * Their true result means that the child was started, not that it succeeded.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

extern char** environ;

namespace platform {
namespace {

bool Spawn(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
           bool searchPath) {
    std::vector<std::string> argvStorage;
    argvStorage.push_back(program);
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    // Holds pointers into argvStorage, so it is filled only once that vector has stopped growing;
    // the spawn calls need the null at the end.
    std::vector<char*> argv;
    for (auto& a : argvStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    int rc = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                        : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // Reap the child when it ends so that it leaves no zombie behind.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return true;
}

}  // namespace

bool LaunchProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::filesystem::path path(program);
    // A bare name has no parent path; the empty folder makes Spawn skip the change of directory.
    std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string();
    return Spawn(program, arguments, folder, false);
}

bool OpenWithDesktop(const std::string& pathOrUrl) {
    return Spawn("xdg-open", {pathOrUrl}, {}, true);
}

}  // namespace platform
