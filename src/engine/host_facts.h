// What the engine asks the host for itself: its name, the login, the working
// folder and the local time, for the board report and the recordings.
#pragma once
#include <ctime>
#include <string>

namespace host_facts {

// ISO 8601 with the offset, as in 2027-01-03T08:01:02+0100.
std::string localTime(std::time_t when = std::time(nullptr));
std::string hostName();
std::string loginName();
// With its '/' at the end; empty when unknown.
std::string workingDirectory();

}  // namespace host_facts
