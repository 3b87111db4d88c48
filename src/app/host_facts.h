// The host's facts for a session, found once when a program starts and
// handed to the engine in its SessionInfo: the station (host name), the
// operator (--operator, else the login name), the working folder, the clock
// and the results database's location.
#pragma once
#include "engine/engine.h"

namespace host_facts {

// Fills what `session` leaves open. The database comes from
// session.database, else USB_TESTER_DATABASE, else the per-user default;
// when none can be used, databaseProblem says why.
void resolve(SessionInfo& session);

}  // namespace host_facts
