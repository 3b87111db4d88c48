/*
 * Completes a session before it is used: values already set are kept, gaps are filled from the
 * system, and a database that cannot be chosen leaves a reason in the session instead of stopping
 * the program.
 */
#include "app/host_facts.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace host_facts {

namespace {

std::string hostName() {
    char name[256] = {};
    // The buffer starts zeroed and its last byte is not offered, so a cut name still ends in a
    // NUL.
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string("unknown");
}

std::string loginName() {
    if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
    return "unknown";
}

std::string workingDirectory() {
    char path[4096];
    return getcwd(path, sizeof path) != nullptr ? std::string(path) + "/" : std::string();
}

}  // namespace

void resolve(SessionInfo& session) {
    if (session.station.empty()) session.station = hostName();
    if (session.operatorName.empty()) session.operatorName = loginName();
    if (session.workingFolder.empty()) session.workingFolder = workingDirectory();
    if (!session.clock) session.clock = [] { return std::time(nullptr); };
    std::string error;
    if (!results::chooseLocation(session.database, session.databaseLocation, error)) {
        session.databaseLocation = results::Location();
        session.databaseProblem = error;
    }
}

}  // namespace host_facts
